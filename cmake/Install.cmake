# Install rules and packages. `cmake --install` puts the programs in bin/,
# the man pages in share/man/man1/ and the READMEs, doc/, the benchmark
# results (bench/), the sample files (examples/) and the licence (as
# copyright, where a .deb keeps it) in share/doc/sidecmp/; `cpack` in a build folder makes a .tar.gz and a .deb
# on Linux. A Windows build puts everything in one folder, the .zip's: the
# programs, and beside them the man pages, READMEs and doc/ as HTML,
# examples/, the licence as LICENSE.txt and the notices of the libraries linked into the
# programs in licenses/, which a Windows user opens with a double click.
# Every link of every page installed leads to a file installed beside it
# (.ci/check-links).
include(GNUInstallDirs)

if(NOT WIN32)
  install(TARGETS sidecmp sidepick sidesort RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES man/sidecmp.1 man/sidepick.1 man/sidesort.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The licence is installed as copyright, so the READMEs' links to it are
  # made links to that name in the copies installed; the source tree keeps
  # LICENSE, which is what a repository's viewer shows.
  foreach(_page README.md README.ja.md)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_page})
    file(READ ${PROJECT_SOURCE_DIR}/${_page} _text)
    string(REPLACE "](LICENSE)" "](copyright)" _text "${_text}")
    file(WRITE ${PROJECT_BINARY_DIR}/doc-install/${_page} "${_text}")
    install(FILES ${PROJECT_BINARY_DIR}/doc-install/${_page}
            DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endforeach()
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
  # Where the READMEs link to, and where doc/benchmarks.md does.
  install(DIRECTORY doc/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc)
  install(FILES bench/RESULTS.md bench/scaling.svg
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/bench)
  # The sample files and the monthly job that the pages run.
  install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
else()
  install(TARGETS sidecmp sidepick sidesort RUNTIME DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  # The sample files and the monthly batch file, which finds the .exe
  # files one folder up.
  install(DIRECTORY examples/ DESTINATION examples)
  # -static (cmake/mingw-w64-x86_64.cmake) links mingw-w64's start-up code
  # and winpthreads, libstdc++ and libgcc into every .exe: the .zip carries
  # their notices, as the toolchain's Debian packages installed them, in
  # licenses/ (and the GPL that the GCC notice refers to).
  if(MINGW)
    set(_notice_names mingw-w64 gcc-runtime)
    set(_notice_mingw-w64 crt2.o libmingw32.a libmingwex.a libwinpthread.a)
    set(_notice_gcc-runtime libstdc++.a libgcc.a libgcc_eh.a)
    set(_sums "")
    foreach(_name IN LISTS _notice_names)
      set(_files "")
      foreach(_lib IN LISTS _notice_${_name})
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_lib}
                        OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
        file(REAL_PATH "${_path}" _path)
        execute_process(COMMAND dpkg-query -S "${_path}"
                        OUTPUT_VARIABLE _owner ERROR_QUIET
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        string(REGEX REPLACE "[:,].*" "" _owner "${_owner}")
        set(_file /usr/share/doc/${_owner}/copyright)
        if(NOT _owner OR NOT EXISTS ${_file})
          message(WARNING "no notice found for ${_path}: the .zip will lack "
                          "it (Debian keeps it in /usr/share/doc/PACKAGE)")
          continue()
        endif()
        file(SHA256 ${_file} _sum)
        if(NOT _sum IN_LIST _sums)
          list(APPEND _sums ${_sum})
          list(APPEND _files ${_file})
        endif()
      endforeach()
      # Packages of one project share one notice; should they not, each
      # has its own file.
      set(_as ${_name}.txt)
      set(_n 1)
      foreach(_file IN LISTS _files)
        install(FILES ${_file} DESTINATION licenses RENAME ${_as})
        math(EXPR _n "${_n} + 1")
        set(_as ${_name}-${_n}.txt)
      endforeach()
    endforeach()
    if(EXISTS /usr/share/common-licenses/GPL-3)
      install(FILES /usr/share/common-licenses/GPL-3 DESTINATION licenses
              RENAME GPL-3.txt)
    endif()
  endif()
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
    "merge and sort text files by a fixed-position key")
set(CPACK_PACKAGE_DESCRIPTION [=[
sidecmp compares two text files sorted by a key cut at fixed byte
positions and prints each line as left only, right only, same or
different. sidepick prints the lines of one file whose key does, or
does not, occur in the other. These two read each file once and run in
constant memory. sidesort, the third program, sorts a file into the
order the two expect, within a memory budget, through sorted runs on a
temporary file where the file is larger. MIT licence.]=])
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

# Debian wants a name and a mail address here. The default has none that
# works (.invalid); whoever makes packages for others gives their own:
# cmake -DPACKAGE_CONTACT="Name <address>".
set(PACKAGE_CONTACT "the sidecmp authors <sidecmp@users.noreply.invalid>"
    CACHE STRING "Maintainer of the .deb: Name <address>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Library dependencies (libc6, libstdc++6, ...) are read from the programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Compressed man pages and a changelog in the .deb, as Debian's policy has.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_files.cmake)
set(CPACK_PROJECT_DOCDIR ${CMAKE_INSTALL_DOCDIR})

include(CPack)
