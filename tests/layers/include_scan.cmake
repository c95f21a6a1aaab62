# cmake -DROOT=<source folder> -P include_scan.cmake
# The folders below the window include no toolkit header; no product source includes a path
# that starts with "..", which would step around the include folders the build gives it.
cmake_policy(VERSION 3.25)
set(below_the_window audio batch cli engine platform)
set(product app audio batch cli engine help platform settings ui)

set(failures "")
set(scanned 0)
foreach(folder IN LISTS product)
  # A scan of the folder, not the build's source lists, so that a file the build does not list yet
  # is checked too.
  file(GLOB_RECURSE files "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  list(LENGTH files count)
  math(EXPR scanned "${scanned} + ${count}")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
      if(folder IN_LIST below_the_window AND line MATCHES "include[ \t]*[<\"]wx/")
        string(APPEND failures "\n  ${file}: ${line}")
      endif()
      if(line MATCHES "include[ \t]*[<\"]\\.\\.")
        string(APPEND failures "\n  ${file}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(scanned EQUAL 0)
  message(FATAL_ERROR "no sources found under ${ROOT}")
endif()
if(failures)
  message(FATAL_ERROR "includes that cross the layers:${failures}")
endif()
message(STATUS "${scanned} sources scanned")
