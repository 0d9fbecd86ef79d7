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
