#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace hosting
{
// The one plug-in class found in a VST3 bundle, as a host's plug-in scan describes it.
struct BundleDescription
{
    juce::PluginDescription description;
    juce::String error;

    bool found() const { return error.isEmpty(); }
};

BundleDescription describeVst3Bundle(const juce::File& bundle);

// Creates the bundle's plug-in through JUCE's VST3 hosting, the same path a DAW takes. Returns
// null and fills `error` when the bundle is missing, holds no plug-in or refuses to start. Must be
// called on the message thread.
std::unique_ptr<juce::AudioPluginInstance> loadVst3Bundle(const juce::File& bundle, double sampleRate,
                                                          int blockSize, juce::String& error);

// On Linux a VST3 plug-in whose editor is closed services its own messages on a thread of its own,
// so what it does there after a parameter or state change (reconfiguring itself, reporting a new
// latency) reaches the host later, through the host's message loop. This runs that loop (the
// calling thread must be the host's message thread) until the reported latency has stayed the same
// for `quietMilliseconds`, or at most `timeoutMilliseconds`.
void settle(juce::AudioPluginInstance& plugin, int quietMilliseconds = 250, int timeoutMilliseconds = 5000);

// The layout of a stereo effect with or without its stereo side-chain input.
juce::AudioProcessor::BusesLayout stereoLayout(bool withSideChain);
} // namespace hosting
