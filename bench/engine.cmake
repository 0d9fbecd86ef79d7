# engine benchmarks; the block layer's row runs the plug-in's processor itself.
dralvenor_add_benchmark(engine_bench SOURCES engine_bench.cpp block_layer_bench.cpp LIBS dralvenor_engine Dralvenor)
target_include_directories(engine_bench SYSTEM PRIVATE ${JUCE_MODULES_DIR})
