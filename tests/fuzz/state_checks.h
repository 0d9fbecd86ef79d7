#pragma once

// The promises a restore keeps for any bytes a host hands to setStateInformation, checked by the
// saved-state fuzzer and by the regression suite that replays its findings:
//  - a blob that is not one of the plug-in's own states leaves every setting as it was;
//  - a blob that is accepted is a stable state: what it saves loads again and saves the same bytes.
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
    acceptedStateNotStable,
};

class StateChecks
{
public:
    StateCheckResult check(const std::uint8_t* data, std::size_t size)
    {
        if (!atDefaults)
            restore(defaults.getData(), defaults.getSize());

        restore(data, size);
        const juce::MemoryBlock after = saved();
        atDefaults = sameBytes(after, defaults);
        if (!isOwnState(data, size))
            return atDefaults ? StateCheckResult::passed : StateCheckResult::refusedBlobChangedSettings;

        // Deliver what the restore posted to the message thread, as a host's event loop would. (The
        // dispatch loop sleeps for a millisecond when nothing is pending, so a refused blob skips it.)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(0);

        restore(after.getData(), after.getSize());
        return sameBytes(saved(), after) ? StateCheckResult::passed : StateCheckResult::acceptedStateNotStable;
    }

private:
    void restore(const void* data, std::size_t size)
    {
        processor->setStateInformation(data, static_cast<int>(size));
    }

    juce::MemoryBlock saved()
    {
        juce::MemoryBlock block;
        processor->getStateInformation(block);
        return block;
    }

    // MemoryBlock's own comparison passes a null pointer to memcmp for empty blocks.
    static bool sameBytes(const juce::MemoryBlock& a, const juce::MemoryBlock& b)
    {
        return a.getSize() == b.getSize() && (a.getSize() == 0 || std::memcmp(a.getData(), b.getData(), a.getSize()) == 0);
    }

    static bool isOwnState(const std::uint8_t* data, std::size_t size)
    {
        const auto xml = readStateXml(data, static_cast<int>(size));
        return xml != nullptr && xml->hasTagName("DRALVENOR2-PARAMETERS");
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<DralvenorAudioProcessor> processor = std::make_unique<DralvenorAudioProcessor>();
    juce::MemoryBlock defaults = saved();
    // Every input starts from the default settings; while an input leaves them as they were (most
    // do), there is nothing to restore.
    bool atDefaults = true;
};
