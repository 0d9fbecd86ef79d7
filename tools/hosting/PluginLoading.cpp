#include "tools/hosting/PluginLoading.h"

namespace hosting
{
BundleDescription describeVst3Bundle(const juce::File& bundle)
{
    BundleDescription result;
    if (!bundle.exists())
    {
        result.error = "no plug-in bundle at " + bundle.getFullPathName();
        return result;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, bundle.getFullPathName());
    if (found.isEmpty())
    {
        result.error = "no VST3 plug-in could be loaded from " + bundle.getFullPathName();
        return result;
    }
    result.description = *found.getFirst();
    return result;
}

std::unique_ptr<juce::AudioPluginInstance> loadVst3Bundle(const juce::File& bundle, double sampleRate,
                                                          int blockSize, juce::String& error)
{
    const auto described = describeVst3Bundle(bundle);
    if (!described.found())
    {
        error = described.error;
        return nullptr;
    }

    juce::VST3PluginFormat format;
    auto instance = format.createInstanceFromDescription(described.description, sampleRate, blockSize, error);
    if (instance == nullptr && error.isEmpty())
        error = "the plug-in in " + bundle.getFullPathName() + " could not be created";
    return instance;
}

void settle(juce::AudioPluginInstance& plugin, int quietMilliseconds, int timeoutMilliseconds)
{
    constexpr int sliceMilliseconds = 5;
    int latency = plugin.getLatencySamples();
    int quiet = 0;
    for (int waited = 0; quiet < quietMilliseconds && waited < timeoutMilliseconds; waited += sliceMilliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(sliceMilliseconds);
        quiet = plugin.getLatencySamples() == latency ? quiet + sliceMilliseconds : 0;
        latency = plugin.getLatencySamples();
    }
}

juce::AudioProcessor::BusesLayout stereoLayout(bool withSideChain)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::stereo());
    layout.inputBuses.add(withSideChain ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    return layout;
}
} // namespace hosting
