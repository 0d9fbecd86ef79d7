# editor window suites: the window and its layout and the curve editor in process, then the editor
# of the built bundle in a real X server.
function(dralvenor_add_editor_window_test name)
    dralvenor_add_test(${name} ${ARGN} juce_gui_environment.cpp LIBS Dralvenor LABELS editor)
    target_include_directories(${name} PRIVATE ${JUCE_MODULES_DIR})
endfunction()

dralvenor_add_editor_window_test(editor_layout_test SOURCES editor_layout_test.cpp)
dralvenor_add_editor_window_test(spline_editor_test SOURCES spline_editor_test.cpp)

# The editor of the built bundle through JUCE's VST3 hosting in a real X server. The whole suite runs
# as one test against a private Xvfb, which tools/with-xvfb starts and stops around it.
add_executable(editor_host_test editor_host_test.cpp)
target_link_libraries(editor_host_test PRIVATE dralvenor_editor_window GTest::gtest GTest::gtest_main dralvenor_warnings)
add_dependencies(editor_host_test Dralvenor_VST3 dralvenor-snapshot)
target_compile_definitions(editor_host_test PRIVATE
    "DRALVENOR_TEST_BUNDLE=\"${DRALVENOR_VST3_BUNDLE}\""
    "DRALVENOR_SNAPSHOT_TOOL=\"$<TARGET_FILE:dralvenor-snapshot>\"")
add_test(NAME editor_host_test COMMAND ${PROJECT_SOURCE_DIR}/tools/with-xvfb $<TARGET_FILE:editor_host_test>)
set_tests_properties(editor_host_test PROPERTIES LABELS "editor;xserver" TIMEOUT 300)

# The standalone application started as a user starts it, on a private Xvfb with no audio device
# and a private HOME (it keeps its audio settings there): its window, a screenshot of it
# (standalone-window.png in the test's folder) and a clean exit when the window is closed.
add_executable(standalone_app_test standalone_app_test.cpp)
find_package(X11 REQUIRED)
target_link_libraries(standalone_app_test PRIVATE dralvenor_editor_window X11::X11 GTest::gtest GTest::gtest_main dralvenor_warnings)
add_dependencies(standalone_app_test Dralvenor_Standalone)
target_compile_definitions(standalone_app_test PRIVATE "DRALVENOR_STANDALONE_APP=\"$<TARGET_FILE:Dralvenor_Standalone>\"")
set(dralvenor_standalone_test_home ${CMAKE_CURRENT_BINARY_DIR}/standalone_test_home)
file(MAKE_DIRECTORY ${dralvenor_standalone_test_home})
add_test(NAME standalone_app_test COMMAND ${PROJECT_SOURCE_DIR}/tools/with-xvfb $<TARGET_FILE:standalone_app_test>)
set_tests_properties(standalone_app_test PROPERTIES LABELS "editor;xserver" TIMEOUT 120
                     ENVIRONMENT "HOME=${dralvenor_standalone_test_home}")
