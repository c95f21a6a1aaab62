# cmake -DREADELF= -DFILE= "-DSONAMES=a;b" [-DRENDER=ON -DWORK=] -P linked_libraries.cmake
# The audio libraries are linked, not opened at run time: FILE needs each of SONAMES, and with
# RENDER the batch program renders one note to Opus and to MP3 (which uses all of them) while
# the dynamic loader says how it came by each one: needed by the program, never loaded on request.
cmake_policy(VERSION 3.25)
execute_process(COMMAND "${READELF}" --dynamic "${FILE}" RESULT_VARIABLE status
                OUTPUT_VARIABLE dynamic ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT dynamic MATCHES "\\(NEEDED\\)")
  message(FATAL_ERROR "cannot read the libraries of ${FILE}: ${errors}")
endif()
foreach(soname IN LISTS SONAMES)
  string(FIND "${dynamic}" "Shared library: [${soname}]" at)
  if(at LESS 0)
    message(FATAL_ERROR "${FILE} does not need ${soname}")
  endif()
endforeach()
message(STATUS "${FILE} needs ${SONAMES}")
if(NOT RENDER)
  return()
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
# One note, a quarter long, in a one-track format 0 file.
execute_process(COMMAND printf "MThd\\0\\0\\0\\6\\0\\0\\0\\1\\0\\140MTrk\\0\\0\\0\\14\\0\\220\\74\\144\\140\\200\\74\\100\\0\\377\\57\\0"
                OUTPUT_FILE "${WORK}/note.mid" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not write ${WORK}/note.mid")
endif()
set(log "")
foreach(format opus mp3)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env LD_DEBUG=files "LD_DEBUG_OUTPUT=${WORK}/loader.${format}"
                          "${FILE}" -q -f ${format} -o "${WORK}/out" "${WORK}/note.mid"
                  RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${FILE} -f ${format} failed on one note: ${errors}")
  endif()
  file(GLOB written "${WORK}/loader.${format}.*")
  foreach(part IN LISTS written)
    file(READ "${part}" text)
    string(APPEND log "${text}")
  endforeach()
endforeach()
foreach(soname IN LISTS SONAMES)
  string(REGEX MATCH "file=${soname} \\[0\\]; +needed by [^\n]*" needed "${log}")
  if(NOT needed)
    message(FATAL_ERROR "the dynamic loader did not report ${soname} as needed; its log:\n${log}")
  endif()
  string(REGEX MATCH "file=${soname} \\[0\\]; +dynamically loaded by [^\n]*" opened "${log}")
  if(opened)
    message(FATAL_ERROR "${soname} is opened at run time: ${opened}")
  endif()
endforeach()
message(STATUS "rendering, the loader found each of ${SONAMES} among what the program needs")
