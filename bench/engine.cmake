# engine benchmarks
dralvenor_add_benchmark(engine_bench SOURCES engine_bench.cpp LIBS dralvenor_engine)
