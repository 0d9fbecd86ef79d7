# editor suites: look and feel, bound controls, knot and envelope strips, gain meter; in process,
# rendered to images without a display. Also run under ThreadSanitizer for the hand-over of
# parameter changes from other threads.
dralvenor_add_test(editor_controls_test
    SOURCES
        bound_controls_test.cpp
        juce_gui_environment.cpp
        envelope_editor_test.cpp
        gain_meter_test.cpp
        knot_editor_test.cpp
        look_and_feel_test.cpp
    LIBS Dralvenor
    LABELS editor threads)
target_include_directories(editor_controls_test PRIVATE ${JUCE_MODULES_DIR})
