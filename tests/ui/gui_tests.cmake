# Window tests: each runs with a real wxApp on a screen (Xvfb when no display is set).
set(KV_GUI_TEST_RUNNER "${CMAKE_CURRENT_LIST_DIR}/run_with_display.sh")
# Pictures the window tests take for review stay in the build tree.
set(KV_TEST_SHOTS "${CMAKE_BINARY_DIR}/shots")
include_guard(GLOBAL)

add_library(kv_gui_test_main STATIC "${CMAKE_CURRENT_LIST_DIR}/gui_test_main.cpp")
target_compile_definitions(kv_gui_test_main PRIVATE KV_GUI_TEST_RUNNER="${KV_GUI_TEST_RUNNER}")
target_link_libraries(kv_gui_test_main PUBLIC kv_settings kv_test_support kv_wx GTest::gtest)
# The test application implements the window's flags interface (a header of its own) and calls
# nothing in the window library, so the settings and help tests need not link the window.
target_include_directories(kv_gui_test_main PRIVATE $<TARGET_PROPERTY:kv_ui,INTERFACE_INCLUDE_DIRECTORIES>)

# kv_add_gui_test(NAME SOURCE LIBS...): one executable, one ctest entry per test case, labelled
# "gui" (besides the area's own label) with a longer timeout.
function(kv_add_gui_test name source)
  get_filename_component(area "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN} kv_gui_test_main GTest::gtest)
  target_compile_definitions(${name} PRIVATE KV_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data"
                             KV_TEST_SHOTS="${KV_TEST_SHOTS}")
  gtest_discover_tests(${name} TEST_PREFIX "${area}." DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS gui TIMEOUT 120)
endfunction()
