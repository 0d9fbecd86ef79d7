# sampwise benchmarks

# The oversamplers side by side: the project's IIR and FIR cascades, JUCE's oversampler (through the
# shared hosting configuration of JUCE) and libsoxr.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
dralvenor_add_benchmark(oversampling_bench
    SOURCES
        oversampling_bench.cpp
        oversampling_quality.cpp
        oversampling_sampwise.cpp
        oversampling_juce.cpp
        oversampling_soxr.cpp
    LIBS
        sampwise
        dralvenor_host_juce
        PkgConfig::SOXR)
# JUCE's headers are not held to the project's warning flags.
target_include_directories(oversampling_bench SYSTEM PRIVATE ${JUCE_MODULES_DIR})
