# engine suites: plain C++, linked against the engine alone
dralvenor_add_test(spline_test SOURCES spline_test.cpp LIBS dralvenor_engine LABELS dsp)
dralvenor_add_test(gamma_env_test SOURCES gamma_env_test.cpp LIBS dralvenor_engine LABELS dsp)
dralvenor_add_test(engine_state_test SOURCES engine_state_test.cpp LIBS dralvenor_engine LABELS dsp)
dralvenor_add_test(vector_math_test SOURCES vector_math_test.cpp LIBS dralvenor_engine LABELS dsp)
dralvenor_add_test(engine_reference_test SOURCES engine_reference_test.cpp engine_reference.cpp LIBS dralvenor_engine LABELS dsp)
dralvenor_add_test(vector_width_test SOURCES vector_width_test.cpp LIBS dralvenor_engine LABELS dsp)
# The AVX2 units export nothing but their entry points (see avx2_symbols.cmake), as the build compiles
# them and unoptimised, as a Debug build does, where no inline function is inlined that need not be.
# Sanitizer builds add instrumentation symbols of their own and run on this machine's AVX2 alike, so
# only the plain build checks it.
if(NOT DRALVENOR_SANITIZE AND NOT DRALVENOR_TSAN AND NOT DRALVENOR_FUZZ)
    get_target_property(engine_dir dralvenor_engine SOURCE_DIR)
    get_target_property(avx2_units dralvenor_engine SOURCES)
    list(FILTER avx2_units INCLUDE REGEX "Avx2\\.cpp$")
    list(TRANSFORM avx2_units PREPEND ${engine_dir}/)
    add_library(engine_avx2_units_unoptimised OBJECT ${avx2_units})
    target_link_libraries(engine_avx2_units_unoptimised PRIVATE dralvenor_engine dralvenor_warnings)
    target_compile_options(engine_avx2_units_unoptimised PRIVATE $<TARGET_PROPERTY:dralvenor_engine,COMPILE_OPTIONS>)
    # Each unit's own options (its instruction set), then -O0 after the build type's level.
    foreach(unit IN LISTS avx2_units)
        get_source_file_property(unit_options ${unit} DIRECTORY ${engine_dir} COMPILE_OPTIONS)
        set_source_files_properties(${unit} PROPERTIES COMPILE_OPTIONS "${unit_options};-O0")
    endforeach()
    add_test(NAME EngineAvx2Units.DefineOnlyTheirEntryPoints
             COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:dralvenor_engine>,|>"
                     "-DUNOPTIMISED_OBJECTS=$<JOIN:$<TARGET_OBJECTS:engine_avx2_units_unoptimised>,|>"
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/avx2_symbols.cmake)
    set_tests_properties(EngineAvx2Units.DefineOnlyTheirEntryPoints PROPERTIES LABELS dsp)
endif()
dralvenor_add_test(knot_search_test SOURCES knot_search_test.cpp LIBS dralvenor_engine LABELS dsp)
