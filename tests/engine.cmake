# engine suites: plain C++, linked against the engine alone
dralvenor_add_test(spline_test SOURCES spline_test.cpp LIBS dralvenor_engine LABELS dsp)
dralvenor_add_test(gamma_env_test SOURCES gamma_env_test.cpp LIBS dralvenor_engine LABELS dsp)
dralvenor_add_test(engine_state_test SOURCES engine_state_test.cpp LIBS dralvenor_engine LABELS dsp)
dralvenor_add_test(vector_math_test SOURCES vector_math_test.cpp LIBS dralvenor_engine LABELS dsp)
dralvenor_add_test(engine_reference_test SOURCES engine_reference_test.cpp engine_reference.cpp LIBS dralvenor_engine LABELS dsp)
dralvenor_add_test(feedback_path_test SOURCES feedback_path_test.cpp LIBS dralvenor_engine LABELS dsp)
