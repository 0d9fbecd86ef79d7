# shell benchmarks

# The whole plug-in through JUCE's VST3 hosting: percent of one core and ns per stereo frame at
# 48 kHz, blocks of 256, at 1x, 4x and 32x in both phase modes.
dralvenor_add_benchmark(plugin_cpu_bench SOURCES plugin_cpu_bench.cpp LIBS dralvenor_hosting)
add_dependencies(plugin_cpu_bench Dralvenor_VST3)
target_compile_definitions(plugin_cpu_bench PRIVATE "DRALVENOR_BENCH_BUNDLE=\"${DRALVENOR_VST3_BUNDLE}\"")

# Resident memory per instance: N instances of the built bundle through JUCE's VST3 hosting, each
# set to one oversampling order and phase mode, prepared and run for a second (see README).
add_executable(memory_bench memory_bench.cpp)
target_link_libraries(memory_bench PRIVATE dralvenor_hosting dralvenor_warnings)
add_dependencies(memory_bench Dralvenor_VST3)
target_compile_definitions(memory_bench PRIVATE "DRALVENOR_BENCH_BUNDLE=\"${DRALVENOR_VST3_BUNDLE}\"")
