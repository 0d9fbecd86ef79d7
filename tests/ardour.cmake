# ardour suite: the built plug-in in a headless Ardour 7 session, against the render tool

# Ardour's scanner and interpreter are not instrumented and cannot load a sanitizer build's module.
if(DRALVENOR_SANITIZE OR DRALVENOR_FUZZ OR DRALVENOR_TSAN)
    return()
endif()

dralvenor_add_test(ardour_session_test
    SOURCES ardour/ardour_session_test.cpp hosting_fixture.cpp juce_gui_environment.cpp
    LIBS dralvenor_hosting
    LABELS ardour)
add_dependencies(ardour_session_test Dralvenor_VST3 dralvenor-render)
# The LV2 rows run once the build makes an LV2 bundle (a Dralvenor_LV2 target); until then they skip.
set(dralvenor_lv2_bundle "")
if(TARGET Dralvenor_LV2)
    add_dependencies(ardour_session_test Dralvenor_LV2)
    set(dralvenor_lv2_bundle "$<TARGET_FILE_DIR:Dralvenor_LV2>")
endif()
target_compile_definitions(ardour_session_test PRIVATE
    "DRALVENOR_TEST_BUNDLE=\"${DRALVENOR_VST3_BUNDLE}\""
    "DRALVENOR_LV2_BUNDLE=\"${dralvenor_lv2_bundle}\""
    "DRALVENOR_LV2_URI=\"${DRALVENOR_LV2_URI}\""
    "DRALVENOR_RENDER_TOOL=\"$<TARGET_FILE:dralvenor-render>\""
    "DRALVENOR_ARDOUR_SCRIPTS=\"${CMAKE_CURRENT_SOURCE_DIR}/ardour\"")
