# shell benchmarks
