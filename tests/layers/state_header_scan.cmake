# cmake -DROOT=<source folder> -P state_header_scan.cmake
# The engine's state record stays inside the engine: no source outside engine/ (the other
# libraries, the programs, the tests, the benchmarks, the fuzz targets) includes
# engine/engine_state.h. They reach the engine through engine.h and hand its song or pool on.
cmake_policy(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/source_scan.cmake")
set(outside app audio batch bench cli fuzz help platform settings tests ui)

kv_scan_sources(files ${outside})
set(failures "")
kv_scan_includes(failures "include[ \t]*[<\"]([^>\"]*/)?engine_state\\.h[>\"]" ${files})
kv_scan_end("${files}" "${failures}" "the engine's state header included outside the engine"
            "sources outside the engine")
