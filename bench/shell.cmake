# shell benchmarks

# The whole plug-in beside Debian's LV2 compressors, every one through JUCE's hosting of its format,
# round robin in one process (see README). A program of its own rather than a Google Benchmark: the
# rows take turns within each repetition.
add_executable(plugin_cpu_bench plugin_cpu_bench.cpp)
target_link_libraries(plugin_cpu_bench PRIVATE dralvenor_render_curves dralvenor_warnings)
add_dependencies(plugin_cpu_bench Dralvenor_VST3)
target_compile_definitions(plugin_cpu_bench PRIVATE "DRALVENOR_BENCH_BUNDLE=\"${DRALVENOR_VST3_BUNDLE}\"")

# Resident memory per instance: N instances of the built bundle through JUCE's VST3 hosting, each
# set to one oversampling order and phase mode, prepared and run for a second (see README).
add_executable(memory_bench memory_bench.cpp)
target_link_libraries(memory_bench PRIVATE dralvenor_hosting dralvenor_warnings)
add_dependencies(memory_bench Dralvenor_VST3)
target_compile_definitions(memory_bench PRIVATE "DRALVENOR_BENCH_BUNDLE=\"${DRALVENOR_VST3_BUNDLE}\"")
