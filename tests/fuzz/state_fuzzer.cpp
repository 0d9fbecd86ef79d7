// libFuzzer target for the saved-state parser: whatever bytes a host hands to
// setStateInformation, the plug-in must not crash, hang or trip a sanitizer, and a blob that is not
// one of its own states must leave every setting as it was.

#include "shell/PluginProcessor.h"
#include "shell/StateBlob.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
juce::MemoryBlock saveState(juce::AudioProcessor& processor);

struct Harness
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<DralvenorAudioProcessor> processor = std::make_unique<DralvenorAudioProcessor>();
    juce::MemoryBlock defaults = saveState(*processor);
    // Every input starts from the default settings; while an input leaves them as they were (most
    // do), there is nothing to restore.
    bool atDefaults = true;
};

juce::MemoryBlock saveState(juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

// MemoryBlock's own comparison passes a null pointer to memcmp for empty blocks.
bool sameBytes(const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.getSize() == 0 || std::memcmp(a.getData(), b.getData(), a.getSize()) == 0);
}

bool isOwnState(const std::uint8_t* data, std::size_t size)
{
    const auto xml = readStateXml(data, static_cast<int>(size));
    return xml != nullptr && xml->hasTagName("DRALVENOR2-PARAMETERS");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Harness harness;
    if (size > (1u << 20))
        return -1; // a state is a few kilobytes; larger inputs only slow the search down

    auto& processor = *harness.processor;
    if (!harness.atDefaults)
        processor.setStateInformation(harness.defaults.getData(), static_cast<int>(harness.defaults.getSize()));
    const auto& before = harness.defaults;

    processor.setStateInformation(data, static_cast<int>(size));
    const auto after = saveState(processor);
    harness.atDefaults = sameBytes(after, before);
    if (!isOwnState(data, size))
    {
        if (!harness.atDefaults)
            std::abort(); // a foreign or damaged blob changed the settings
        return 0;
    }

    // Deliver what the restore posted to the message thread, as a host's event loop would. (The
    // dispatch loop sleeps for a millisecond when nothing is pending, so a rejected blob skips it.)
    juce::MessageManager::getInstance()->runDispatchLoopUntil(0);

    // Whatever was accepted is a stable state: loading it again reproduces it byte for byte.
    processor.setStateInformation(after.getData(), static_cast<int>(after.getSize()));
    if (!sameBytes(saveState(processor), after))
        std::abort();
    return 0;
}
