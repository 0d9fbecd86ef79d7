# hosting suites: the built module through JUCE's VST3 hosting

# Through JUCE's VST3 hosting, as a DAW loads it: identity, parameters, buses, latency, state and
# processing of the built bundle.
dralvenor_add_test(hosting_test
    SOURCES hosting_fixture.cpp juce_gui_environment.cpp hosting_bundle_test.cpp hosting_processing_test.cpp hosting_state_test.cpp
        hosting_lookahead_test.cpp
    LIBS dralvenor_hosting
    LABELS hosting)
add_dependencies(hosting_test Dralvenor_VST3)
target_compile_definitions(hosting_test PRIVATE
    "DRALVENOR_TEST_BUNDLE=\"${DRALVENOR_VST3_BUNDLE}\""
    "DRALVENOR_VERSION=\"${PROJECT_VERSION}\"")
# The VST3 interface declarations, to read the module's factory as a DAW's scanner does (outside our
# warnings: they are JUCE's copy of the interfaces).
set(dralvenor_vst3_interfaces ${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK)
target_include_directories(hosting_test SYSTEM PRIVATE ${dralvenor_vst3_interfaces})

# The offline host's command line, run as a user runs it.
dralvenor_add_test(render_tool_test
    SOURCES render_tool_test.cpp render_tool_files_test.cpp render_tool_cli_test.cpp render_tool_figures_test.cpp render_tool_curve_test.cpp
        render_tool_reference_test.cpp render_tool_display_test.cpp
        render_tool_formats_test.cpp render_tool_lookahead_test.cpp
    LIBS dralvenor_hosting dralvenor_engine
    LABELS hosting)
add_dependencies(render_tool_test Dralvenor_VST3 Dralvenor_LV2 dralvenor-render dralvenor-demo dralvenor-snapshot)
target_compile_definitions(render_tool_test PRIVATE
    "DRALVENOR_TEST_BUNDLE=\"${DRALVENOR_VST3_BUNDLE}\""
    "DRALVENOR_TEST_LV2_BUNDLE=\"$<TARGET_FILE_DIR:Dralvenor_LV2>\""
    "DRALVENOR_RENDER_TOOL=\"$<TARGET_FILE:dralvenor-render>\""
    "DRALVENOR_DEMO_TOOL=\"$<TARGET_FILE:dralvenor-demo>\""
    "DRALVENOR_SNAPSHOT_TOOL=\"$<TARGET_FILE:dralvenor-snapshot>\""
    "DRALVENOR_WITH_XVFB=\"${PROJECT_SOURCE_DIR}/tools/with-xvfb\""
    "DRALVENOR_DOCS_DIR=\"${PROJECT_SOURCE_DIR}/docs\"")

# The module's and the LV2 binary's dynamic symbol tables, read from the files, and the module
# loaded, used and unloaded twice in one process.
dralvenor_add_test(module_symbols_test SOURCES module_symbols_test.cpp LIBS ${CMAKE_DL_LIBS} LABELS hosting)
add_dependencies(module_symbols_test Dralvenor_VST3 Dralvenor_LV2)
target_compile_definitions(module_symbols_test PRIVATE
    "DRALVENOR_TEST_MODULE=\"$<TARGET_FILE:Dralvenor_VST3>\""
    "DRALVENOR_TEST_LV2_BINARY=\"$<TARGET_FILE:Dralvenor_LV2>\"")
target_include_directories(module_symbols_test SYSTEM PRIVATE ${dralvenor_vst3_interfaces})

# What the module's edit controller declares of each parameter (a choice is a list).
dralvenor_add_test(vst3_parameter_info_test SOURCES vst3_parameter_info_test.cpp LIBS ${CMAKE_DL_LIBS} LABELS hosting)
add_dependencies(vst3_parameter_info_test Dralvenor_VST3)
target_compile_definitions(vst3_parameter_info_test PRIVATE "DRALVENOR_TEST_MODULE=\"$<TARGET_FILE:Dralvenor_VST3>\"")
target_include_directories(vst3_parameter_info_test SYSTEM PRIVATE ${dralvenor_vst3_interfaces})

# Resident memory per instance within the budget of its oversampling setting, through the memory
# benchmark tool (a process of its own hosting ten instances). Sanitizer runtimes keep memory of
# their own, so only plain builds measure it.
if(DRALVENOR_BENCH AND NOT DRALVENOR_SANITIZE AND NOT DRALVENOR_TSAN)
    dralvenor_add_test(memory_test SOURCES memory_test.cpp LIBS sampwise LABELS hosting)
    add_dependencies(memory_test memory_bench)
    target_compile_definitions(memory_test PRIVATE "DRALVENOR_MEMORY_BENCH=\"$<TARGET_FILE:memory_bench>\"")
endif()

# The built LV2 bundle through JUCE's LV2 hosting, beside the VST3 module. The program gives itself
# a private HOME with the bundle in its ~/.lv2 (the discovered tests' properties cannot carry a
# second variable): JUCE's LV2 hosting looks in ~/.lv2 first.
dralvenor_add_test(lv2_test
    SOURCES hosting_fixture.cpp juce_gui_environment.cpp lv2_bundle_test.cpp settings_in_force_test.cpp lv2_state_test.cpp
    LIBS dralvenor_hosting
    LABELS hosting)
add_dependencies(lv2_test Dralvenor_VST3 Dralvenor_LV2)
# The VST3 interfaces, to ask the module for its latency as a VST3 host does.
target_include_directories(lv2_test SYSTEM PRIVATE ${dralvenor_vst3_interfaces})
target_compile_definitions(lv2_test PRIVATE
    "DRALVENOR_TEST_BUNDLE=\"${DRALVENOR_VST3_BUNDLE}\""
    "DRALVENOR_TEST_LV2_BUNDLE=\"$<TARGET_FILE_DIR:Dralvenor_LV2>\""
    "DRALVENOR_LV2_URI=\"${DRALVENOR_LV2_URI}\""
    "DRALVENOR_LV2_TEST_HOME=\"${CMAKE_CURRENT_BINARY_DIR}/lv2_test_home\""
    "DRALVENOR_STATE_REGRESSIONS=\"${CMAKE_CURRENT_SOURCE_DIR}/fuzz/state_regressions\""
    "DRALVENOR_PRESETS_DIR=\"${PROJECT_SOURCE_DIR}/presets\"")

# The audio thread through JUCE's wrappers in the built VST3 module and LV2 bundle, allocations
# counted by replacement allocation functions that the executable exports to the modules it loads.
dralvenor_add_test(wrapper_realtime_test
    SOURCES wrapper_realtime_test.cpp hosting_fixture.cpp juce_gui_environment.cpp allocation_counter.cpp
    LIBS dralvenor_hosting
    LABELS hosting)
add_dependencies(wrapper_realtime_test Dralvenor_VST3 Dralvenor_LV2)
target_compile_definitions(wrapper_realtime_test PRIVATE
    "DRALVENOR_TEST_BUNDLE=\"${DRALVENOR_VST3_BUNDLE}\""
    "DRALVENOR_TEST_LV2_BUNDLE=\"$<TARGET_FILE_DIR:Dralvenor_LV2>\""
    "DRALVENOR_LV2_TEST_HOME=\"${CMAKE_CURRENT_BINARY_DIR}/lv2_test_home\"")

# The built LV2 binary through the plain LV2 interface (a host of its own, no JUCE hosting), against
# the parameter table read in process: what the plug-in announces as patch:Set messages.
dralvenor_add_test(lv2_instance_test SOURCES lv2_instance_test.cpp LIBS Dralvenor ${CMAKE_DL_LIBS} LABELS hosting)
target_include_directories(lv2_instance_test PRIVATE ${JUCE_MODULES_DIR})
add_dependencies(lv2_instance_test Dralvenor_LV2)
target_compile_definitions(lv2_instance_test PRIVATE
    "DRALVENOR_TEST_LV2_BINARY=\"$<TARGET_FILE:Dralvenor_LV2>\""
    "DRALVENOR_TEST_LV2_BUNDLE=\"$<TARGET_FILE_DIR:Dralvenor_LV2>\""
    "DRALVENOR_LV2_URI=\"${DRALVENOR_LV2_URI}\"")

# The built LV2 binary's editor in the plain LV2 host, on a private Xvfb (tools/with-xvfb): what it
# writes to the host's ports.
add_executable(lv2_editor_test lv2_editor_test.cpp)
target_link_libraries(lv2_editor_test PRIVATE X11 ${CMAKE_DL_LIBS} GTest::gtest GTest::gtest_main dralvenor_warnings)
target_include_directories(lv2_editor_test PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(lv2_editor_test Dralvenor_LV2)
target_compile_definitions(lv2_editor_test PRIVATE
    "DRALVENOR_TEST_LV2_BINARY=\"$<TARGET_FILE:Dralvenor_LV2>\""
    "DRALVENOR_TEST_LV2_BUNDLE=\"$<TARGET_FILE_DIR:Dralvenor_LV2>\""
    "DRALVENOR_LV2_URI=\"${DRALVENOR_LV2_URI}\"")
add_test(NAME lv2_editor_test COMMAND ${PROJECT_SOURCE_DIR}/tools/with-xvfb $<TARGET_FILE:lv2_editor_test>)
set_tests_properties(lv2_editor_test PROPERTIES LABELS "hosting;xserver" TIMEOUT 120)

# The built LV2 bundle's TTL files through lv2_validate and parsed with sordi, against the parameter
# table read in process.
dralvenor_add_test(lv2_ttl_test SOURCES lv2_ttl_test.cpp LIBS Dralvenor LABELS hosting)
target_include_directories(lv2_ttl_test PRIVATE ${JUCE_MODULES_DIR})
add_dependencies(lv2_ttl_test Dralvenor_LV2)
target_compile_definitions(lv2_ttl_test PRIVATE
    "DRALVENOR_TEST_LV2_BUNDLE=\"$<TARGET_FILE_DIR:Dralvenor_LV2>\""
    "DRALVENOR_LV2_URI=\"${DRALVENOR_LV2_URI}\""
    DRALVENOR_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    DRALVENOR_VERSION_MINOR=${PROJECT_VERSION_MINOR}
    DRALVENOR_VERSION_PATCH=${PROJECT_VERSION_PATCH})
