# Install rules for what the folders do not install themselves, and the Debian packages:
#
#   cmake --install build --prefix /usr/local      lays out bin/, lib/, include/corvane/,
#                                                  share/ (manuals, IDL, web page), lib/systemd/
#   bash scripts/make-packages.sh build            the .deb files, into build/packages/
#
# The packages are made by scripts/make-packages.sh from a staged `cmake --install`; this
# file tells the script what the build is (packaging.env in the build tree). The armhf
# build (cmake/toolchain-armhf.cmake) gives armhf packages, the host build amd64 ones.
# Included at the end of the top-level CMakeLists.txt, after every folder, so that it sees
# which programs and libraries exist.

# Programs whose folders install nothing themselves.
foreach(program warden specimen serialterm)
  if(TARGET ${program})
    install_binary(${program} ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

set(_packaging ${PROJECT_SOURCE_DIR}/packaging)

# A manual page for every program installed into bin/, the services, and the settings
# file the driver's service starts from.
set(_programs)
foreach(program warden specimen serialterm librunner ecohost specimenctl eventtool webconsole)
  if(TARGET ${program})
    list(APPEND _programs ${program})
    install(FILES ${_packaging}/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
install(FILES ${_packaging}/systemd/specimen@.service ${_packaging}/systemd/warden.service
        DESTINATION lib/systemd/system)
install(PROGRAMS ${_packaging}/systemd/specimen-first-start
        DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/corvane)
install(FILES ${PROJECT_SOURCE_DIR}/specimen/Specimen-config.example.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/corvane RENAME Specimen-config.xml)

# Debian's name for the target architecture; dpkg would report the build machine's.
if(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^arm-linux-gnueabihf")
  set(_package_arch armhf)
elseif(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^aarch64")
  set(_package_arch arm64)
elseif(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^i386")
  set(_package_arch i386)
else()
  set(_package_arch amd64)
endif()

set(_libraries)
foreach(library TalisIdl TalisFramework Herald Marisk)
  if(TARGET ${library})
    list(APPEND _libraries ${library})
  endif()
endforeach()
string(REPLACE ";" " " _programs "${_programs}")
string(REPLACE ";" " " _libraries "${_libraries}")
file(WRITE ${CMAKE_BINARY_DIR}/packaging.env
"# Written by cmake/Packaging.cmake: what scripts/make-packages.sh packages from this build.
PACKAGE_ARCH=${_package_arch}
PACKAGE_TRIPLET=${CMAKE_LIBRARY_ARCHITECTURE}
PACKAGE_VERSION=${PROJECT_VERSION}
PACKAGE_SOVERSION=${PROJECT_VERSION_MAJOR}
PACKAGE_LIBDIR=${CMAKE_INSTALL_LIBDIR}
PACKAGE_PROGRAMS='${_programs}'
PACKAGE_LIBRARIES='${_libraries}'
PACKAGE_SANITIZED='${SANITIZE}'
PACKAGE_CROSS='${CMAKE_CROSSCOMPILING}'
PACKAGE_CXX='${CMAKE_CXX_COMPILER}'
PACKAGE_STRIP='${CMAKE_STRIP}'
")

if(BUILD_TESTING)
  # Builds the packages, runs lintian on them, checks the units, installs them into a
  # scratch root and reads every manual page there. Slow and needs the packaging tools,
  # so it has a label of its own (the sanitizer builds leave it out).
  add_test(NAME DebianPackages
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-packages.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(DebianPackages PROPERTIES
    LABELS packages SKIP_RETURN_CODE 77 TIMEOUT 600 RUN_SERIAL ON)
endif()
