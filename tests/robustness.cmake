# robustness suites: hostile hosts, bad audio, damaged state, threads

# Writes the fuzzer's seed corpus of real saved states (tests/fuzz/state_seeds); run by hand when the
# state format changes: make_state_seeds tests/fuzz/state_seeds
add_executable(make_state_seeds fuzz/make_state_seeds.cpp)
target_link_libraries(make_state_seeds PRIVATE Dralvenor dralvenor_warnings)
target_include_directories(make_state_seeds PRIVATE ${JUCE_MODULES_DIR})

# Writes the wrapper-state fuzzer's seeds (tests/fuzz/wrapper_state_seeds) from the saved-state
# seeds through the built module; run by hand when either format changes:
# make_wrapper_state_seeds tests/fuzz/state_seeds tests/fuzz/wrapper_state_seeds
add_executable(make_wrapper_state_seeds fuzz/make_wrapper_state_seeds.cpp)
target_link_libraries(make_wrapper_state_seeds PRIVATE dralvenor_hosting dralvenor_warnings)
target_compile_definitions(make_wrapper_state_seeds PRIVATE "DRALVENOR_TEST_BUNDLE=\"${DRALVENOR_VST3_BUNDLE}\"")
add_dependencies(make_wrapper_state_seeds Dralvenor_VST3)

if(DRALVENOR_FUZZ)
    # The saved-state fuzzer runs for a bounded time from the seed corpus of real saved states.
    # New inputs it finds go to the build tree, never into the sources. libFuzzer links the C++
    # library ahead of the sanitizer runtime, hence verify_asan_link_order=0.
    add_executable(state_fuzzer fuzz/state_fuzzer.cpp)
    target_link_libraries(state_fuzzer PRIVATE Dralvenor)
    target_include_directories(state_fuzzer PRIVATE ${JUCE_MODULES_DIR})
    target_link_options(state_fuzzer PRIVATE -fsanitize=fuzzer)
    set(DRALVENOR_FUZZ_SECONDS 60 CACHE STRING "How long CTest runs the state fuzzer")
    add_test(NAME state_fuzzer
        COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0
                $<TARGET_FILE:state_fuzzer> -max_total_time=${DRALVENOR_FUZZ_SECONDS} -seed=1 -timeout=10
                -print_final_stats=1 -dict=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/state.dict
                ${CMAKE_CURRENT_BINARY_DIR}/state_corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/state_seeds
                ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/state_regressions)
    set_tests_properties(state_fuzzer PROPERTIES LABELS "fuzz" TIMEOUT 600)
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/state_corpus)

    # The wrapper-state fuzzer drives JUCE's VST3 component state entry in the built module (built
    # in this tree too, with coverage), through JUCE's VST3 hosting; seeded with real component
    # states (a few kilobytes; longer inputs only slow the search down). Its findings are replayed by
    # wrapper_state_test.
    add_executable(wrapper_state_fuzzer fuzz/wrapper_state_fuzzer.cpp)
    target_link_libraries(wrapper_state_fuzzer PRIVATE dralvenor_hosting)
    target_link_options(wrapper_state_fuzzer PRIVATE -fsanitize=fuzzer)
    target_compile_definitions(wrapper_state_fuzzer PRIVATE "DRALVENOR_TEST_BUNDLE=\"${DRALVENOR_VST3_BUNDLE}\"")
    add_dependencies(wrapper_state_fuzzer Dralvenor_VST3)
    set(DRALVENOR_WRAPPER_FUZZ_SECONDS 30 CACHE STRING "How long CTest runs the wrapper-state fuzzer")
    add_test(NAME wrapper_state_fuzzer
        COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 DISPLAY=:9999
                $<TARGET_FILE:wrapper_state_fuzzer> -max_total_time=${DRALVENOR_WRAPPER_FUZZ_SECONDS} -seed=1
                -timeout=10 -max_len=16384 -print_final_stats=1 -dict=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/wrapper_state.dict
                ${CMAKE_CURRENT_BINARY_DIR}/wrapper_state_corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/wrapper_state_seeds)
    set_tests_properties(wrapper_state_fuzzer PROPERTIES LABELS "fuzz" TIMEOUT 600)
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/wrapper_state_corpus)
endif()

# The fuzzer's findings and seeds replayed in every tree, through the fuzzer's own checks.
dralvenor_add_test(state_regression_test SOURCES state_regression_test.cpp LIBS Dralvenor LABELS robustness)
target_include_directories(state_regression_test PRIVATE ${JUCE_MODULES_DIR})
target_compile_definitions(state_regression_test PRIVATE
    "DRALVENOR_STATE_REGRESSIONS=\"${CMAKE_CURRENT_SOURCE_DIR}/fuzz/state_regressions\""
    "DRALVENOR_STATE_SEEDS=\"${CMAKE_CURRENT_SOURCE_DIR}/fuzz/state_seeds\"")

# Component states through JUCE's VST3 wrapper in the built module: hostile trailers and private
# trees, genuine states with their bypass, and the wrapper-state fuzzer's findings and seeds.
dralvenor_add_test(wrapper_state_test
    SOURCES wrapper_state_test.cpp hosting_fixture.cpp juce_gui_environment.cpp
    LIBS dralvenor_hosting
    LABELS robustness)
add_dependencies(wrapper_state_test Dralvenor_VST3)
target_compile_definitions(wrapper_state_test PRIVATE
    "DRALVENOR_TEST_BUNDLE=\"${DRALVENOR_VST3_BUNDLE}\""
    "DRALVENOR_WRAPPER_STATE_REGRESSIONS=\"${CMAKE_CURRENT_SOURCE_DIR}/fuzz/wrapper_state_regressions\""
    "DRALVENOR_WRAPPER_STATE_SEEDS=\"${CMAKE_CURRENT_SOURCE_DIR}/fuzz/wrapper_state_seeds\"")

dralvenor_add_test(state_blob_test SOURCES state_blob_test.cpp LIBS Dralvenor LABELS robustness)
target_include_directories(state_blob_test PRIVATE ${JUCE_MODULES_DIR})

# The built bundle through JUCE's VST3 hosting under a hostile host: rates, block sizes,
# oversampling switches while audio runs, random automation, both precisions and bus layouts.
dralvenor_add_test(stress_test
    SOURCES stress_test.cpp hosting_fixture.cpp juce_gui_environment.cpp allocation_counter.cpp output_bound.cpp
    LIBS dralvenor_hosting sampwise
    LABELS stress)
add_dependencies(stress_test Dralvenor_VST3)
target_compile_definitions(stress_test PRIVATE "DRALVENOR_TEST_BUNDLE=\"${DRALVENOR_VST3_BUNDLE}\"")

# The oversampling facade keeps its reported latency through any history of switches.
dralvenor_add_test(oversampling_switching_test SOURCES oversampling_switching_test.cpp LIBS sampwise LABELS robustness dsp)

# Damaged and extreme audio, and blocks longer than prepared, in process.
dralvenor_add_test(bad_audio_test SOURCES bad_audio_test.cpp allocation_counter.cpp LIBS Dralvenor LABELS robustness)
target_include_directories(bad_audio_test PRIVATE ${JUCE_MODULES_DIR})

# Every parameter automated at random over its whole range, and the settings that first showed the
# runaway gain above the highest knot, in process in both precisions.
dralvenor_add_test(random_automation_test SOURCES random_automation_test.cpp output_bound.cpp LIBS Dralvenor LABELS robustness)
target_include_directories(random_automation_test PRIVATE ${JUCE_MODULES_DIR})

# Saved states: random settings round trips into fresh instances, partial and out-of-range states.
dralvenor_add_test(state_robustness_test SOURCES state_robustness_test.cpp LIBS Dralvenor LABELS robustness)
target_include_directories(state_robustness_test PRIVATE ${JUCE_MODULES_DIR})

# The audio thread, the message thread with the editor open and a third thread at once; also run
# under ThreadSanitizer.
dralvenor_add_test(threads_test SOURCES threads_test.cpp LIBS Dralvenor LABELS threads)
target_include_directories(threads_test PRIVATE ${JUCE_MODULES_DIR})
