# sampwise benchmarks
