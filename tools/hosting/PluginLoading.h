#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace hosting
{
// The one plug-in class found in a VST3 bundle (a folder ending in .vst3) or an LV2 bundle (a
// folder ending in .lv2), as a host's plug-in scan describes it.
struct BundleDescription
{
    juce::PluginDescription description;
    juce::String error;

    bool found() const { return error.isEmpty(); }
};

BundleDescription describeBundle(const juce::File& bundle);

// The URI of the plug-in an LV2 bundle declares in its manifest, or empty when it declares none.
juce::String lv2PluginUri(const juce::File& bundle);

// Creates the bundle's plug-in through JUCE's hosting of its format, the same path a DAW takes.
// Returns null and fills `error` when the bundle is missing, holds no plug-in or refuses to start.
// Must be called on the message thread. JUCE's LV2 hosting looks in ~/.lv2, /usr/lib/lv2 and
// /usr/local/lib/lv2 first: a bundle there with the same URI is the one that loads.
std::unique_ptr<juce::AudioPluginInstance> loadBundle(const juce::File& bundle, double sampleRate, int blockSize,
                                                      juce::String& error);

// On Linux a VST3 plug-in whose editor is closed services its own messages on a thread of its own,
// so what it does there after a parameter or state change (reconfiguring itself, reporting a new
// latency) reaches the host later, through the host's message loop. This runs that loop (the
// calling thread must be the host's message thread) until the reported latency has stayed the same
// for `quietMilliseconds`, or at most `timeoutMilliseconds`.
void settle(juce::AudioPluginInstance& plugin, int quietMilliseconds = 250, int timeoutMilliseconds = 5000);

// prepareToPlay, with the parameter values the host held before it. JUCE's LV2 hosting makes a new
// instance in every prepareToPlay, restored from the old one's state with its control ports'
// values, and hands a value set on a port's parameter to the port only with the next block: a
// value set since the last block was lost.
void prepareKeepingParameterValues(juce::AudioPluginInstance& plugin, double sampleRate, int blockSize);

// The layout of a stereo effect with or without its stereo side-chain input.
juce::AudioProcessor::BusesLayout stereoLayout(bool withSideChain);
} // namespace hosting
