# Run by cpack on the files staged for each package (CPACK_PRE_BUILD_SCRIPTS).
# For the .deb it does what Debian's own packaging does: man pages
# compressed with gzip -9n (no name or time inside, so that the same pages
# give the same bytes) and a changelog, compressed too. `make install` and
# the .tar.gz keep the pages as they are.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(_root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
find_program(_gzip gzip REQUIRED)

file(GLOB _pages "${_root}/share/man/man*/*")
foreach(_page IN LISTS _pages)
  if(NOT _page MATCHES "\\.gz$")
    execute_process(COMMAND "${_gzip}" -9nf "${_page}" RESULT_VARIABLE _failed)
    if(_failed)
      message(FATAL_ERROR "gzip could not compress ${_page}")
    endif()
  endif()
endforeach()

# A package made from the project's own tree is native to Debian, whose
# changelog is then changelog.gz. Its date is SOURCE_DATE_EPOCH's where set.
string(TIMESTAMP _date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(_doc "${_root}/${CPACK_PROJECT_DOCDIR}")
file(WRITE "${_doc}/changelog"
     "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Version ${CPACK_PACKAGE_VERSION}; the changes are in the project's history.

 -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${_date}
")
execute_process(COMMAND "${_gzip}" -9nf "${_doc}/changelog"
                RESULT_VARIABLE _failed)
if(_failed)
  message(FATAL_ERROR "gzip could not compress ${_doc}/changelog")
endif()
