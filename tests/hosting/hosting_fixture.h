#pragma once

// The built module, loaded through JUCE's VST3 hosting exactly as a DAW loads it.

#include "tools/hosting/OfflineRenderer.h"
#include "tools/hosting/ParameterText.h"
#include "tools/hosting/PluginLoading.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace hosting_test
{
inline juce::File builtBundle() { return juce::File(DRALVENOR_TEST_BUNDLE); }

std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin(double sampleRate = 48000.0, int blockSize = 256);

// Sets a parameter by identifier in its own units; a failure is a test failure.
void set(juce::AudioProcessor& plugin, const char* identifier, const char* valueText);

// The plug-in's saved state as its host holds it, and that state given back to it.
juce::MemoryBlock stateOf(juce::AudioProcessor& plugin);
void restore(juce::AudioProcessor& plugin, const juce::MemoryBlock& state);

// Runs the host's message loop until the plug-in's reported latency satisfies `reached` and returns
// it: the plug-in's VST3 wrapper tells JUCE's hosting of a new latency through its own message
// thread, which JUCE's hosting hands on to the host's. Not within 10 s is a test failure.
int waitForLatency(juce::AudioPluginInstance& plugin, const std::function<bool(int)>& reached);

// Sets "Oversampling" and "Linear-Phase-Oversampling" on an instance in minimum phase and waits
// until the host has been told the latency of both; returns the latency.
int useOversampling(juce::AudioPluginInstance& plugin, const char* order, bool linearPhase);

// The curve with knot 4 at (-40, -40) and knot 5 at (-20, -30), both with slope 1, and the other knots
// off: below -40 dB the segment from the anchor is the identity line (gain exactly 0 dB), above
// -20 dB the curve runs parallel 10 dB under it (gain exactly -10 dB).
void setTenDecibelStep(juce::AudioProcessor& plugin);

// Renders a steady 0.5 through a plug-in set up by setTenDecibelStep (smoothing off) in blocks of
// `blockSize`, and drops "Wet" to 0 half way through while it plays: the output must be the
// compressed level before and the dry input unchanged from the next blocks on.
void expectWetAutomationReachesTheAudio(juce::AudioPluginInstance& plugin, int blockSize);

juce::AudioBuffer<float> sine(double sampleRate, int frames, double frequency, float amplitude);
juce::AudioBuffer<float> constant(int frames, float value);

// Renders whole signals through the plug-in at 48 kHz.
juce::AudioBuffer<float> render(juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& main,
                                const juce::AudioBuffer<float>* sideChain = nullptr, bool doublePrecision = false,
                                int blockSize = 256);
} // namespace hosting_test
