# Window tests: each runs with a real wxApp on a screen (Xvfb when no display is set).
set(KV_GUI_TEST_RUNNER "${CMAKE_CURRENT_LIST_DIR}/run_with_display.sh")
include_guard(GLOBAL)

if(NOT TARGET kv_gui_test_main)
  add_library(kv_gui_test_main STATIC "${CMAKE_CURRENT_LIST_DIR}/gui_test_main.cpp")
  target_include_directories(kv_gui_test_main PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_compile_definitions(kv_gui_test_main PRIVATE
                             KV_GUI_TEST_RUNNER="${CMAKE_CURRENT_LIST_DIR}/run_with_display.sh")
  target_link_libraries(kv_gui_test_main PUBLIC kv_wx kv_settings GTest::gtest)
endif()

# kv_add_gui_test(NAME SOURCE LIBS...): one executable, one ctest entry per test case.
function(kv_add_gui_test name source)
  get_filename_component(area "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  add_executable(${name} ${source})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${ARGN} kv_gui_test_main GTest::gtest)
  target_compile_definitions(${name} PRIVATE KV_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data"
                             KV_TEST_SHOTS="${CMAKE_BINARY_DIR}/shots")
  gtest_discover_tests(${name} TEST_PREFIX "${area}." DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${area};gui" TIMEOUT 120)
endfunction()
