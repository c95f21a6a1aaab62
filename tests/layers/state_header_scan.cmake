# cmake -DROOT=<source folder> -P state_header_scan.cmake
# The engine's state record stays inside the engine: no source outside engine/ (the other
# libraries, the programs, the tests, the benchmarks, the fuzz targets) includes
# engine/engine_state.h. They reach the engine through engine.h and hand its song or pool on.
cmake_policy(VERSION 3.25)
set(outside app audio batch bench cli fuzz help platform settings tests ui)

set(failures "")
set(scanned 0)
foreach(folder IN LISTS outside)
  file(GLOB_RECURSE files "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  list(LENGTH files count)
  math(EXPR scanned "${scanned} + ${count}")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
      if(line MATCHES "include[ \t]*[<\"]([^>\"]*/)?engine_state\\.h[>\"]")
        string(APPEND failures "\n  ${file}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(scanned EQUAL 0)
  message(FATAL_ERROR "no sources found under ${ROOT}")
endif()
if(failures)
  message(FATAL_ERROR "the engine's state header included outside the engine:${failures}")
endif()
message(STATUS "${scanned} sources outside the engine scanned")
