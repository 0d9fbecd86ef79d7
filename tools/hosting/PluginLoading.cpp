/*
 * Turns a bundle path into a plug-in description or a running instance, and offers helpers for
 * preparing and steadying that instance. The file extension picks the JUCE format, the format's
 * scan yields a description, and loading goes on to create an instance from it. Failures in
 * finding or loading a plug-in come back as text beside the empty result. The remaining helpers
 * share no state: they work on an instance the caller has loaded, or build the bus layout to give
 * it.
 */
#include "tools/hosting/PluginLoading.h"

#include <vector>

namespace hosting
{
namespace
{
bool isLv2Bundle(const juce::File& bundle) { return bundle.hasFileExtension(".lv2"); }

std::unique_ptr<juce::AudioPluginFormat> formatOf(const juce::File& bundle)
{
    if (isLv2Bundle(bundle))
        return std::make_unique<juce::LV2PluginFormat>();
    // Every extension but .lv2 ends here, so an existing path of some other kind fails later, as a
    // VST3 scan that finds nothing.
    return std::make_unique<juce::VST3PluginFormat>();
}

// What a format's scan needs to find the bundle's plug-in: a VST3 module by its path, an LV2
// plug-in by its URI, among the standard folders' plug-ins or else once the bundle's folder has been
// searched (only then: lilv leaks its plug-in classes on every further search).
juce::String identifierOf(juce::AudioPluginFormat& format, const juce::File& bundle, juce::String& error)
{
    if (!isLv2Bundle(bundle))
        return bundle.getFullPathName();
    const auto uri = lv2PluginUri(bundle);
    if (uri.isEmpty())
    {
        error = "the manifest of " + bundle.getFullPathName() + " declares no LV2 plug-in";
        return uri;
    }
    juce::PluginDescription known;
    known.fileOrIdentifier = uri;
    // The search path is the folder that holds the bundle, not the bundle itself: for /build/x.lv2
    // it is /build.
    if (!format.doesPluginStillExist(known))
        format.searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), false, false);
    return uri;
}

BundleDescription describeWith(juce::AudioPluginFormat& format, const juce::File& bundle)
{
    BundleDescription result;
    if (!bundle.exists())
    {
        result.error = "no plug-in bundle at " + bundle.getFullPathName();
        return result;
    }
    const auto identifier = identifierOf(format, bundle, result.error);
    // The error is already filled in here: only the LV2 branch can give an empty identifier, and
    // it sets the reason first.
    if (identifier.isEmpty())
        return result;

    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, identifier);
    if (found.isEmpty())
    {
        result.error = "no " + format.getName() + " plug-in could be loaded from " + bundle.getFullPathName();
        return result;
    }
    result.description = *found.getFirst();
    return result;
}
} // namespace

juce::String lv2PluginUri(const juce::File& bundle)
{
    // JUCE writes each subject on a line of its own, its type on the next: "<uri>" then "a lv2:Plugin".
    juce::StringArray lines;
    lines.addLines(bundle.getChildFile("manifest.ttl").loadFileAsString());
    // Stops one short of the last line because each subject is judged together with the line after
    // it. "<urn:x>" has 7 characters, so substring(1, 6) gives "urn:x". The first match wins.
    for (int i = 0; i + 1 < lines.size(); ++i)
    {
        const auto subject = lines[i].trim();
        if (subject.startsWithChar('<') && subject.endsWithChar('>') && lines[i + 1].trim().startsWith("a lv2:Plugin"))
            return subject.substring(1, subject.length() - 1);
    }
    return {};
}

BundleDescription describeBundle(const juce::File& bundle) { return describeWith(*formatOf(bundle), bundle); }

std::unique_ptr<juce::AudioPluginInstance> loadBundle(const juce::File& bundle, double sampleRate, int blockSize,
                                                      juce::String& error)
{
    // One format object serves both the scan and the creation, so an LV2 bundle found by the
    // folder search is still known when the instance is made.
    const auto format = formatOf(bundle);
    const auto described = describeWith(*format, bundle);
    if (!described.found())
    {
        error = described.error;
        return nullptr;
    }

    auto instance = format->createInstanceFromDescription(described.description, sampleRate, blockSize, error);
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
        // Any change of latency starts the count again. With the default 250 ms that takes 50
        // unchanged slices of 5 ms in a row; the timeout counts nominal slices, at most 1000 by
        // default, not measured time.
        quiet = plugin.getLatencySamples() == latency ? quiet + sliceMilliseconds : 0;
        latency = plugin.getLatencySamples();
    }
}

void prepareKeepingParameterValues(juce::AudioPluginInstance& plugin, double sampleRate, int blockSize)
{
    std::vector<float> values;
    for (const auto* parameter : plugin.getParameters())
        values.push_back(parameter->getValue());
    plugin.prepareToPlay(sampleRate, blockSize);
    // The list is fetched again after preparing and matched to the saved values by index, within
    // the shorter of the two. Only values that differ are set, so unchanged parameters send no
    // notification.
    const auto& parameters = plugin.getParameters();
    for (int i = 0; i < parameters.size() && i < (int) values.size(); ++i)
        if (parameters[i]->getValue() != values[(size_t) i])
            parameters[i]->setValueNotifyingHost(values[(size_t) i]);
}

juce::AudioProcessor::BusesLayout stereoLayout(bool withSideChain)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::stereo());
    // A disabled set keeps the second input bus in its place, so the layout lists two input buses
    // either way, with 2 or 4 input channels in total.
    layout.inputBuses.add(withSideChain ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    return layout;
}
} // namespace hosting
