# sampwise suites
dralvenor_add_test(halfband_iir_test SOURCES halfband_iir_test.cpp LIBS sampwise LABELS dsp)
dralvenor_add_test(oversampling_test SOURCES oversampling_test.cpp allocation_counter.cpp LIBS sampwise LABELS dsp)
dralvenor_add_test(fir_halfband_cascade_test SOURCES fir_halfband_cascade_test.cpp LIBS sampwise LABELS dsp)
dralvenor_add_test(fir_resampler_test SOURCES fir_resampler_test.cpp allocation_counter.cpp LIBS sampwise LABELS dsp)
dralvenor_add_test(fir_fast_convolution_test SOURCES fir_fast_convolution_test.cpp LIBS sampwise LABELS dsp)
