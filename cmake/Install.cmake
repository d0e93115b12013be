# Install rules and packages. `cmake --install` puts the programs in bin/,
# the man pages in share/man/man1/ and the READMEs, doc/ and the licence
# (as copyright, where a .deb keeps it) in share/doc/sidecmp/; `cpack` in a
# build folder makes a .tar.gz and a .deb on Linux. A Windows build puts
# everything in one folder, the .zip's: the programs, and beside them the
# man pages, READMEs and doc/ as HTML and the licence as LICENSE.txt, which
# a Windows user opens with a double click.
include(GNUInstallDirs)

if(NOT WIN32)
  install(TARGETS sidecmp sidepick sidesort RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES man/sidecmp.1 man/sidepick.1 man/sidesort.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md README.ja.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Where the READMEs link to.
  install(DIRECTORY doc/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
else()
  install(TARGETS sidecmp sidepick sidesort RUNTIME DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  # mandoc and cmark-gfm make the HTML; `make windows` checks for them.
  find_program(MANDOC mandoc)
  find_program(CMARK_GFM cmark-gfm)
  if(MANDOC AND CMARK_GFM)
    set(_html_dir ${PROJECT_BINARY_DIR}/html)
    set(_html_files "")
    foreach(_page sidecmp sidepick sidesort)
      set(_out ${_html_dir}/${_page}.html)
      add_custom_command(
        OUTPUT ${_out}
        COMMAND ${CMAKE_COMMAND} -DTOOL=${MANDOC} -DKIND=man
                -DIN=${PROJECT_SOURCE_DIR}/man/${_page}.1 -DOUT=${_out}
                -P ${PROJECT_SOURCE_DIR}/cmake/doc_html.cmake
        DEPENDS man/${_page}.1 cmake/doc_html.cmake
        VERBATIM)
      list(APPEND _html_files ${_out})
    endforeach()
    file(GLOB _doc_pages RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/doc/*.md)
    foreach(_page README.md README.ja.md bench/RESULTS.md ${_doc_pages})
      string(REGEX REPLACE "\\.md$" ".html" _out ${_html_dir}/${_page})
      add_custom_command(
        OUTPUT ${_out}
        COMMAND ${CMAKE_COMMAND} -DTOOL=${CMARK_GFM} -DKIND=markdown
                -DIN=${PROJECT_SOURCE_DIR}/${_page} -DOUT=${_out}
                -P ${PROJECT_SOURCE_DIR}/cmake/doc_html.cmake
        DEPENDS ${_page} cmake/doc_html.cmake
        VERBATIM)
      list(APPEND _html_files ${_out})
    endforeach()
    add_custom_target(doc_html ALL DEPENDS ${_html_files})
    add_dependencies(programs doc_html)
    install(DIRECTORY ${_html_dir}/ DESTINATION .)
    install(FILES bench/scaling.svg DESTINATION bench)
  else()
    message(WARNING "mandoc or cmark-gfm not found: the .zip will hold no "
                    "HTML pages (Debian: apt-get install mandoc cmark-gfm)")
  endif()
endif()

set(CPACK_PACKAGE_NAME sidecmp)
# The version is the project's (top CMakeLists.txt), which --version prints
# too; the man pages name it as well (.TH), and CI checks that they agree.
set(CPACK_PACKAGE_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(CPACK_PACKAGE_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(CPACK_PACKAGE_VERSION_PATCH ${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the sidecmp authors")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "merge two text files sorted by a fixed-position key")
set(CPACK_PACKAGE_DESCRIPTION [=[
sidecmp compares two text files sorted by a key cut at fixed byte
positions and prints each line as left only, right only, same or
different. sidepick prints the lines of one file whose key does, or
does not, occur in the other. Both read each file once and run in
constant memory. MIT licence.]=])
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

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the sidecmp authors")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Library dependencies (libc6, libstdc++6, ...) are read from the programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
