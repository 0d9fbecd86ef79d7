#pragma once

// The promises a restore keeps for any bytes a host hands to setStateInformation, checked by the
// saved-state fuzzer and by the regression suite that replays its findings:
//  - a blob that is not one of the plug-in's own states leaves every setting as it was;
//  - a blob that is accepted saves as the plug-in's own states do: one "PARAM" per parameter in the
//    tree's layout, each with the text the writer gives the value the parameter now holds, and no
//    root property but the editor's;
//  - what it saves loads again, into this instance and into another, and saves the same bytes;
//  - the same blob made larger than a restore reads is refused.
// (That nothing hangs or trips a sanitizer is watched by the fuzzer and the test runner.)

#include "shell/PluginProcessor.h"
#include "shell/StateBlob.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <cstring>
#include <memory>

enum class StateCheckResult
{
    passed,
    refusedBlobChangedSettings,
    acceptedStateSavedOtherThanItRuns,
    acceptedStateNotStable,
    oversizedStateAccepted,
};

class StateChecks
{
public:
    StateCheckResult check(const std::uint8_t* data, std::size_t size)
    {
        if (!atDefaults)
            restore(*processor, defaults.getData(), defaults.getSize());

        restore(*processor, data, size);
        const juce::MemoryBlock after = saved(*processor);
        atDefaults = sameBytes(after, defaults);
        if (!isOwnState(data, size))
            return atDefaults ? StateCheckResult::passed : StateCheckResult::refusedBlobChangedSettings;

        // Deliver what the restore posted to the message thread, as a host's event loop would. (The
        // dispatch loop sleeps for a millisecond when nothing is pending, so a refused blob skips it.)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(0);

        if (!savesWhatItRuns(after))
            return StateCheckResult::acceptedStateSavedOtherThanItRuns;

        // Padded behind its text, the blob reads as the same XML: only its size may refuse it.
        juce::MemoryBlock oversized(static_cast<std::size_t>(maximumStateBytes) + 1, true);
        oversized.copyFrom(data, 0, size);
        restore(*processor, oversized.getData(), oversized.getSize());
        if (!sameBytes(saved(*processor), after))
            return StateCheckResult::oversizedStateAccepted;

        for (auto* instance : {processor.get(), other.get()})
        {
            restore(*instance, after.getData(), after.getSize());
            if (!sameBytes(saved(*instance), after))
                return StateCheckResult::acceptedStateNotStable;
        }
        return StateCheckResult::passed;
    }

private:
    static void restore(DralvenorAudioProcessor& instance, const void* data, std::size_t size)
    {
        instance.setStateInformation(data, static_cast<int>(size));
    }

    static juce::MemoryBlock saved(DralvenorAudioProcessor& instance)
    {
        juce::MemoryBlock block;
        instance.getStateInformation(block);
        return block;
    }

    // MemoryBlock's own comparison passes a null pointer to memcmp for empty blocks.
    static bool sameBytes(const juce::MemoryBlock& a, const juce::MemoryBlock& b)
    {
        return a.getSize() == b.getSize()
               && (a.getSize() == 0 || std::memcmp(a.getData(), b.getData(), a.getSize()) == 0);
    }

    static bool isOwnState(const std::uint8_t* data, std::size_t size)
    {
        const auto xml = readStateXml(data, static_cast<int>(size));
        return xml != nullptr && xml->hasTagName("DRALVENOR2-PARAMETERS");
    }

    // Read with JUCE's own reader and held against the parameters themselves.
    bool savesWhatItRuns(const juce::MemoryBlock& blob) const
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary(blob.getData(), static_cast<int>(blob.getSize()));
        if (xml == nullptr || xml->getNumChildElements() != layout.size())
            return false;
        for (int i = 0; i < xml->getNumAttributes(); ++i)
            if (!editorProperties.contains(xml->getAttributeName(i)))
                return false;
        int index = 0;
        for (const auto* child : xml->getChildIterator())
        {
            const auto* parameter = processor->parameterTree().getParameter(layout[index++]);
            const float value = parameter->convertFrom0to1(parameter->getValue());
            if (!child->hasTagName("PARAM") || child->getNumAttributes() != 2
                || child->getStringAttribute("id") != parameter->paramID
                || child->getStringAttribute("value") != juce::var(value).toString())
                return false;
        }
        return true;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<DralvenorAudioProcessor> processor = std::make_unique<DralvenorAudioProcessor>();
    std::unique_ptr<DralvenorAudioProcessor> other = std::make_unique<DralvenorAudioProcessor>();
    juce::MemoryBlock defaults = saved(*processor);
    // The parameter identifiers in the order a fresh tree lays out its children.
    const juce::StringArray layout = [this] {
        juce::StringArray identifiers;
        for (const auto& child : processor->parameterTree().state)
            identifiers.add(child.getProperty("id"));
        return identifiers;
    }();
    const juce::StringArray editorProperties{"editorWidth", "showHistory"};
    // Every input starts from the default settings; while an input leaves them as they were (most
    // do), there is nothing to restore.
    bool atDefaults = true;
};
