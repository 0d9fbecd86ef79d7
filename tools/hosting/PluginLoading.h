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

// The layout of a stereo effect with or without its stereo side-chain input.
juce::AudioProcessor::BusesLayout stereoLayout(bool withSideChain);
} // namespace hosting
