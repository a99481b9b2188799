# install_binary(<target> <destination>): installs a program or shared library built here.
#
# install(TARGETS) would make CMake pad the build tree's RUNPATH with a trailing ':' (room
# to rewrite it in place at install time), and the loader reads an empty RUNPATH element
# as the current directory: a library dropped where someone starts a program from the
# build tree would be loaded. Installing the file instead leaves the build tree's RUNPATH
# as the linker wrote it; the installed copy has its RUNPATH removed (the libraries sit in
# the system's library directory there) and is stripped when the install asks for it. A
# shared library brings its two links along: the SONAME link the loader opens and the
# unversioned one the linker finds with -l.
function(install_binary target destination)
  install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${destination})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    install(FILES $<TARGET_SONAME_FILE:${target}> $<TARGET_LINKER_FILE:${target}>
            DESTINATION ${destination})
  endif()
  set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>")
  if(IS_ABSOLUTE "${destination}")
    set(installed "\$ENV{DESTDIR}${destination}/$<TARGET_FILE_NAME:${target}>")
  endif()
  set(strip "")
  if(CMAKE_STRIP)
    set(strip "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" \"${installed}\")
    endif()")
  endif()
  install(CODE "file(RPATH_REMOVE FILE \"${installed}\")${strip}")
endfunction()

# set_library_version(<target>): the shared library's file carries the project's version
# and its SONAME the major number (libHerald.so.0.1.0, SONAME libHerald.so.0).
function(set_library_version target)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
endfunction()
