# cmake -DROOT=<source folder> -P namespace_scan.cmake
# Every product source keeps its code in namespace kv. Outside it stay only the includes, the
# toolkit's own forward declarations, main() and the toolkit's application macros, which must be
# global. The sources write namespace scope at the start of a line, so a line that starts with
# anything else before the first "namespace kv {" or after the last "}  // namespace kv" is code
# left outside.
cmake_policy(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/source_scan.cmake")
set(product app audio batch cli engine help platform settings ui)
set(allowed "^(class wx[A-Za-z]+,|int main\\(|wxIMPLEMENT_APP(_NO_MAIN)?\\(|wxDECLARE_APP\\()")

kv_scan_sources(files ${product})
set(failures "")
foreach(file IN LISTS files)
  file(READ "${file}" text)
  # CMake lists split at semicolons; the scan only looks at line starts.
  string(REPLACE ";" "," text "\n${text}")
  string(FIND "${text}" "\nnamespace kv {" open)
  string(FIND "${text}" "\n}  // namespace kv" close REVERSE)
  if(open EQUAL -1 OR close EQUAL -1)
    set(outside "${text}")
  else()
    string(SUBSTRING "${text}" 0 ${open} before)
    math(EXPR after_start "${close} + 1")
    string(SUBSTRING "${text}" ${after_start} -1 after)
    string(FIND "${after}" "\n" end_of_close)
    if(end_of_close EQUAL -1)
      set(after "")
    else()
      string(SUBSTRING "${after}" ${end_of_close} -1 after)
    endif()
    set(outside "${before}${after}")
  endif()
  string(REGEX MATCHALL "\n[^ \t\n#/][^\n]*" lines "${outside}")
  foreach(line IN LISTS lines)
    string(SUBSTRING "${line}" 1 -1 line)
    if(NOT line MATCHES "${allowed}")
      string(APPEND failures "\n  ${file}: ${line}")
    endif()
  endforeach()
endforeach()

kv_scan_end("${files}" "${failures}" "code outside namespace kv" "sources")
