# Turns one page into HTML for the Windows .zip, whose users open what lies
# beside the programs with a double click:
#   cmake -DTOOL=mandoc -DKIND=man -DIN=man/sidecmp.1 -DOUT=sidecmp.html -P doc_html.cmake
#   cmake -DTOOL=cmark-gfm -DKIND=markdown -DIN=README.md -DOUT=README.html -P doc_html.cmake
# Markdown links between the pages are made links between the HTML pages,
# and headings get the ids that links to a section use.
cmake_minimum_required(VERSION 3.16)

get_filename_component(_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${_dir}")
if(KIND STREQUAL "man")
  execute_process(COMMAND "${TOOL}" -T html -O man=%N.html "${IN}"
                  OUTPUT_FILE "${OUT}" RESULT_VARIABLE _failed)
  if(_failed)
    message(FATAL_ERROR "${TOOL} could not turn ${IN} into HTML")
  endif()
  return()
endif()

execute_process(COMMAND "${TOOL}" --unsafe -e table -e autolink "${IN}"
                OUTPUT_VARIABLE _body RESULT_VARIABLE _failed)
if(_failed)
  message(FATAL_ERROR "${TOOL} could not turn ${IN} into HTML")
endif()

# page.md and page.md#part become page.html and page.html#part.
string(REGEX REPLACE "href=\"([^\":#]*)\\.md([#\"])" "href=\"\\1.html\\2" _body
       "${_body}")

# The licence lies beside the pages as LICENSE.txt.
string(REPLACE "href=\"LICENSE\"" "href=\"LICENSE.txt\"" _body "${_body}")

# A heading's id as the links write it: lower case, no punctuation but
# '-' and '_', blanks made '-'.
string(REGEX MATCHALL "<h[1-6]>[^\n]*</h[1-6]>" _headings "${_body}")
foreach(_heading IN LISTS _headings)
  string(REGEX REPLACE "^<h([1-6])>(.*)</h[1-6]>$" "\\1" _level "${_heading}")
  string(REGEX REPLACE "^<h[1-6]>(.*)</h[1-6]>$" "\\1" _text "${_heading}")
  string(REGEX REPLACE "<[^>]*>" "" _id "${_text}")
  string(TOLOWER "${_id}" _id)
  string(REGEX REPLACE "[]!\"#$%&'()*+,./:;<=>?@[^`{|}~]" "" _id "${_id}")
  # Byte by byte a class would cut into other characters.
  foreach(_mark "、" "。" "（" "）" "「" "」" "：" "・")
    string(REPLACE "${_mark}" "" _id "${_id}")
  endforeach()
  string(REPLACE " " "-" _id "${_id}")
  string(REPLACE "${_heading}" "<h${_level} id=\"${_id}\">${_text}</h${_level}>"
         _body "${_body}")
endforeach()

string(REGEX MATCH "<h1[^>]*>([^<]*)</h1>" _ "${_body}")
set(_title "${CMAKE_MATCH_1}")
file(WRITE "${OUT}" "<!DOCTYPE html>
<html>
<head>
<meta charset=\"utf-8\">
<title>${_title}</title>
<style>
body { font-family: sans-serif; max-width: 52em; margin: 1em auto; padding: 0 1em; }
pre { background: #f4f4f4; padding: 0.5em; overflow-x: auto; }
table { border-collapse: collapse; }
td, th { border: 1px solid #ccc; padding: 0.2em 0.5em; vertical-align: top; }
</style>
</head>
<body>
${_body}</body>
</html>
")
