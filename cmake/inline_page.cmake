# Makes the page one self-contained document: every <script src="NAME"></script>
# of the page whose NAME is one of SCRIPTS (files beside the page) is replaced
# by an inline <script> holding that file.
# Called as: cmake -DINPUT=page.html -DOUTPUT=out.html -DSCRIPTS=a.js,b.js -P inline_page.cmake
get_filename_component(dir "${INPUT}" DIRECTORY)
file(READ "${INPUT}" page)
string(REPLACE "," ";" SCRIPTS "${SCRIPTS}")
foreach(name IN LISTS SCRIPTS)
  set(tag "<script src=\"${name}\"></script>")
  string(FIND "${page}" "${tag}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "inline_page: ${INPUT} has no ${tag}")
  endif()
  file(READ "${dir}/${name}" code)
  string(FIND "${code}" "</script" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "inline_page: ${name} contains </script, which would end the inline script")
  endif()
  string(REPLACE "${tag}" "<script>\n${code}</script>" page "${page}")
endforeach()
file(WRITE "${OUTPUT}.tmp" "${page}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
