# engine suites: plain C++, linked against the engine alone
dralvenor_add_test(spline_test SOURCES spline_test.cpp LIBS dralvenor_engine LABELS dsp)
dralvenor_add_test(gamma_env_test SOURCES gamma_env_test.cpp LIBS dralvenor_engine LABELS dsp)
dralvenor_add_test(engine_state_test SOURCES engine_state_test.cpp LIBS dralvenor_engine LABELS dsp)
dralvenor_add_test(vector_math_test SOURCES vector_math_test.cpp LIBS dralvenor_engine LABELS dsp)
dralvenor_add_test(engine_reference_test SOURCES engine_reference_test.cpp engine_reference.cpp LIBS dralvenor_engine LABELS dsp)
dralvenor_add_test(vector_width_test SOURCES vector_width_test.cpp LIBS dralvenor_engine LABELS dsp)
# The AVX2 units export nothing but their entry points (see avx2_symbols.cmake). Sanitizer builds
# add instrumentation symbols of their own and run on this machine's AVX2 alike, so only the
# plain build checks it.
if(NOT DRALVENOR_SANITIZE AND NOT DRALVENOR_TSAN AND NOT DRALVENOR_FUZZ)
    add_test(NAME EngineAvx2Units.DefineOnlyTheirEntryPoints
             COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:dralvenor_engine>,|>"
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/avx2_symbols.cmake)
    set_tests_properties(EngineAvx2Units.DefineOnlyTheirEntryPoints PROPERTIES LABELS dsp)
endif()
dralvenor_add_test(feedback_path_test SOURCES feedback_path_test.cpp LIBS dralvenor_engine LABELS dsp)
