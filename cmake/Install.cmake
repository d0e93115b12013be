# Install rules and packages. `cmake --install` puts the programs in bin/
# and the man pages in share/man/man1/; `cpack` in a build folder makes a
# .tar.gz and a .deb on Linux, a .zip for a Windows build.
include(GNUInstallDirs)

install(TARGETS sidecmp sidepick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/sidecmp.1 man/sidepick.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md README.ja.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Where the READMEs link to.
install(DIRECTORY doc/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc)

set(CPACK_PACKAGE_NAME sidecmp)
# The version is the project's (top CMakeLists.txt), which --version prints
# too; the man pages name it as well (.TH), and CI checks that they agree.
set(CPACK_PACKAGE_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(CPACK_PACKAGE_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(CPACK_PACKAGE_VERSION_PATCH ${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "sidecmp developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "merge two text files sorted by a fixed-position key")
set(CPACK_PACKAGE_DESCRIPTION [=[
sidecmp compares two text files sorted by a key cut at fixed byte
positions and prints each line as left only, right only, same or
different. sidepick prints the lines of one file whose key does, or
does not, occur in the other. Both read each file once and run in
constant memory.]=])
set(CPACK_STRIP_FILES ON)

# One name pattern for every package, so that a wildcard finds it:
# sidecmp-0.2.0-linux-x86_64.deb, sidecmp-0.2.0-windows-x86_64.zip.
string(TOLOWER "${CMAKE_SYSTEM_NAME}" _pkg_system)
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _pkg_processor)
# Visual C++ says AMD64 where mingw-w64 and Linux say x86_64.
if(_pkg_processor STREQUAL "amd64")
  set(_pkg_processor x86_64)
endif()
if(_pkg_processor)
  string(APPEND _pkg_system "-${_pkg_processor}")
endif()
set(CPACK_PACKAGE_FILE_NAME
    "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${_pkg_system}")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ DEB)
endif()

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "sidecmp developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Library dependencies (libc6, libstdc++6, ...) are read from the programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
