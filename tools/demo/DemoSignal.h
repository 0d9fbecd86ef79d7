#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A stereo demo loop made here rather than shipped: drums (kick, snare, hi-hats panned left and
// right) and a bass line at 120 BPM, with loud transients over a quieter body, which is what a
// compressor has to work on. The same arguments always give the same samples.
juce::AudioBuffer<float> makeDemoSignal(double sampleRate, double seconds);
