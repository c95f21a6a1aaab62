# Usage requirements shared by the targets: the toolkit, the generated build facts, and the
# header folders each library offers to the targets that link it.

# The toolkit, for the targets above the engine that use it.
find_package(wxWidgets REQUIRED COMPONENTS html core base)
add_library(kv_wx INTERFACE)
target_include_directories(kv_wx SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(kv_wx INTERFACE ${wxWidgets_DEFINITIONS})
separate_arguments(kv_wx_flags UNIX_COMMAND "${wxWidgets_CXX_FLAGS}")
target_compile_options(kv_wx INTERFACE ${kv_wx_flags})
target_link_libraries(kv_wx INTERFACE ${wxWidgets_LIBRARIES})

# build_info.h: version, data folders and the build tree's resources.
configure_file("${CMAKE_SOURCE_DIR}/app/build_info.h.in" "${CMAKE_BINARY_DIR}/generated/build_info.h" @ONLY)
add_library(kv_build_info INTERFACE)
target_include_directories(kv_build_info INTERFACE "${CMAKE_BINARY_DIR}/generated")

# kv_headers(TARGET FOLDER [HEADER...])
# Sources include "FOLDER/name.h" from the project root. The root itself would let every target
# reach every folder, so each library gets an include folder of its own in the build tree that
# holds a link to FOLDER only (or to the listed headers of FOLDER only). A target finds a folder's
# headers only when it links the library that offers them.
function(kv_headers target folder)
  set(root "${CMAKE_BINARY_DIR}/include/${target}")
  file(REMOVE_RECURSE "${root}")
  if(ARGN)
    file(MAKE_DIRECTORY "${root}/${folder}")
    foreach(header IN LISTS ARGN)
      if(NOT EXISTS "${CMAKE_SOURCE_DIR}/${folder}/${header}")
        message(FATAL_ERROR "kv_headers(${target}): no ${folder}/${header}")
      endif()
      file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${folder}/${header}" "${root}/${folder}/${header}" SYMBOLIC)
    endforeach()
  else()
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC "${root}")
endfunction()

# kv_internal_headers(TARGET FOLDER)
# For a library that offers only some of its headers (kv_headers with a list): its own sources
# reach every header of FOLDER, and the interface target TARGET_internals offers them, with the
# library, to the targets that test its inner parts (its own tests, benchmarks and checks).
function(kv_internal_headers target folder)
  set(root "${CMAKE_BINARY_DIR}/include/${target}_internals")
  file(REMOVE_RECURSE "${root}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
  target_include_directories(${target} PRIVATE "${root}")
  add_library(${target}_internals INTERFACE)
  target_include_directories(${target}_internals INTERFACE "${root}")
  target_link_libraries(${target}_internals INTERFACE ${target})
endfunction()

# The test helpers under tests/ ("support/...", "ui/...", "audio/audio_fixtures.h"), shared by the
# tests, the benchmarks and the fuzz corpus maker.
add_library(kv_test_support INTERFACE)
target_include_directories(kv_test_support INTERFACE "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(kv_test_support INTERFACE kv_platform)
