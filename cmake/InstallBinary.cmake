# install_binary(<target> <destination>): installs a program or shared library built here.
#
# install(TARGETS) would make CMake pad the build tree's RUNPATH with a trailing ':' (room
# to rewrite it in place at install time), and the loader reads an empty RUNPATH element
# as the current directory: a library dropped where someone starts a program from the
# build tree would be loaded. Installing the file instead leaves the build tree's RUNPATH
# as the linker wrote it; the installed copy has its RUNPATH removed (the libraries sit in
# the system's library directory there) and is stripped when the install asks for it.
function(install_binary target destination)
  install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${destination})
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
