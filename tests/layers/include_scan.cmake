# cmake -DROOT=<source folder> -P include_scan.cmake
# The folders below the window include no toolkit header; no product source includes a path
# that starts with "..", which would step around the include folders the build gives it.
cmake_policy(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/source_scan.cmake")
set(below_the_window audio batch cli engine platform)
set(product app audio batch cli engine help platform settings ui)

kv_scan_sources(below_files ${below_the_window})
kv_scan_sources(product_files ${product})
set(failures "")
kv_scan_includes(failures "include[ \t]*[<\"]wx/" ${below_files})
kv_scan_includes(failures "include[ \t]*[<\"]\\.\\." ${product_files})
kv_scan_end("${product_files}" "${failures}" "includes that cross the layers" "sources")
