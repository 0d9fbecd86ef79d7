# engine suites: plain C++, linked against the engine alone
dralvenor_add_test(spline_test SOURCES spline_test.cpp LIBS dralvenor_engine LABELS dsp)
dralvenor_add_test(gamma_env_test SOURCES gamma_env_test.cpp LIBS dralvenor_engine LABELS dsp)
dralvenor_add_test(engine_state_test SOURCES engine_state_test.cpp LIBS dralvenor_engine LABELS dsp)
dralvenor_add_test(vector_math_test SOURCES vector_math_test.cpp LIBS dralvenor_engine LABELS dsp)
dralvenor_add_test(engine_reference_test SOURCES engine_reference_test.cpp engine_reference.cpp LIBS dralvenor_engine LABELS dsp)
dralvenor_add_test(vector_width_test SOURCES vector_width_test.cpp LIBS dralvenor_engine LABELS dsp)
# Every four-lane entry point, wrapped so that the test counts its calls (mangled names: a renamed or
# changed entry point fails the link).
dralvenor_add_test(vector_width_dispatch_test SOURCES vector_width_dispatch_test.cpp LIBS dralvenor_engine sampwise
                   LABELS dsp)
foreach(entry_point _Z14logInPlaceAvx2Pdjdd _Z14expInPlaceAvx2Pdj
                    _Z25advanceDetectorFramesAvx2R13DetectorFrontPKdPDv2_dj
                    _Z31shapeGainsWithPreparedCurveAvx2R12LevelShapingRK13PreparedCurvePDv2_dj
                    _Z17forwardPassesAvx2RKN8sampwise3fir9FftTablesEPdS4_
                    _Z17inversePassesAvx2RKN8sampwise3fir9FftTablesEPdS4_
                    _Z23upsampleAllpassPairAvx2RKN8sampwise21AllpassPairKernelArgsEPKdPdj
                    _Z25downsampleAllpassPairAvx2RKN8sampwise21AllpassPairKernelArgsEPKdPdj)
    target_link_options(vector_width_dispatch_test PRIVATE "LINKER:--wrap=${entry_point}")
endforeach()
# The AVX2 units of every library export nothing but their entry points (see avx2_symbols.cmake), as
# the build compiles them and unoptimised, as a Debug build does, where no inline function is inlined
# that need not be. Sanitizer builds add instrumentation symbols of their own and run on this
# machine's AVX2 alike, so only the plain build checks it.
if(NOT DRALVENOR_SANITIZE AND NOT DRALVENOR_TSAN AND NOT DRALVENOR_FUZZ)
    set(built_objects "")
    set(unoptimised_objects "")
    foreach(library dralvenor_lanes dralvenor_engine sampwise sampwise_fir)
        get_target_property(library_dir ${library} SOURCE_DIR)
        get_target_property(avx2_units ${library} SOURCES)
        list(FILTER avx2_units INCLUDE REGEX "Avx2\\.cpp$")
        list(TRANSFORM avx2_units PREPEND ${library_dir}/)
        add_library(${library}_avx2_unoptimised OBJECT ${avx2_units})
        target_link_libraries(${library}_avx2_unoptimised PRIVATE ${library} dralvenor_warnings)
        target_compile_options(${library}_avx2_unoptimised PRIVATE $<TARGET_PROPERTY:${library},COMPILE_OPTIONS>)
        # Each unit's own options (its instruction set), then -O0 after the build type's level.
        foreach(unit IN LISTS avx2_units)
            get_source_file_property(unit_options ${unit} DIRECTORY ${library_dir} COMPILE_OPTIONS)
            set_source_files_properties(${unit} PROPERTIES COMPILE_OPTIONS "${unit_options};-O0")
        endforeach()
        list(APPEND built_objects "$<JOIN:$<TARGET_OBJECTS:${library}>,|>")
        list(APPEND unoptimised_objects "$<JOIN:$<TARGET_OBJECTS:${library}_avx2_unoptimised>,|>")
    endforeach()
    list(JOIN built_objects "|" built_objects)
    list(JOIN unoptimised_objects "|" unoptimised_objects)
    add_test(NAME Avx2Units.DefineOnlyTheirEntryPoints
             COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DOBJECTS=${built_objects}"
                     "-DUNOPTIMISED_OBJECTS=${unoptimised_objects}" -P ${CMAKE_CURRENT_SOURCE_DIR}/avx2_symbols.cmake)
    set_tests_properties(Avx2Units.DefineOnlyTheirEntryPoints PROPERTIES LABELS dsp)
endif()
dralvenor_add_test(knot_search_test SOURCES knot_search_test.cpp LIBS dralvenor_engine LABELS dsp)
