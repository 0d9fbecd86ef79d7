// The processor on three threads at once, as hosts drive it: an audio thread processing blocks the
// way JUCE's plug-in wrapper calls them (under the callback lock, skipped while processing is
// suspended), the message thread with the editor open changing parameters and saving and
// restoring states, and a third thread doing the same. Run under ThreadSanitizer it must report
// nothing; in any build, no block may see the oversampling reconfigured while it runs.

#include "tests/shell/processor_test_access.h"
#include "shell/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>

namespace
{
struct BlockRecord
{
    std::uint32_t order;
    bool linearPhase;
    int latency;
};

BlockRecord oversamplingOf(const DralvenorAudioProcessor& processor)
{
    const auto& main = ProcessorTestAccess::mainOversampler(processor);
    return {main.getOrder(), main.isLinearPhase(), main.latencySamples()};
}

bool operator==(const BlockRecord& a, const BlockRecord& b)
{
    return a.order == b.order && a.linearPhase == b.linearPhase && a.latency == b.latency;
}

// Moves a few parameters, the oversampling ones among them, as a host's automation lane or a
// user's edits would, from whichever thread calls it.
void moveParameters(DralvenorAudioProcessor& processor, std::mt19937& random)
{
    const auto& parameters = processor.getParameters();
    std::uniform_int_distribution<int> anyParameter(0, parameters.size() - 1);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 4; ++i)
        parameters[anyParameter(random)]->setValueNotifyingHost(unit(random));
    auto& oversampling = processor.parameterViews().oversampling;
    oversampling.order->setValueNotifyingHost(unit(random));
    oversampling.linearPhase.parameter()->setValueNotifyingHost(unit(random) < 0.5f ? 0.0f : 1.0f);
}

void saveAndRestore(DralvenorAudioProcessor& processor, juce::MemoryBlock& kept, std::mt19937& random)
{
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    if (kept.getSize() > 0 && random() % 2 == 0)
        processor.setStateInformation(kept.getData(), static_cast<int>(kept.getSize()));
    kept = state;
}

TEST(Threads, AudioMessageAndThirdThreadShareTheProcessorSafely)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    DralvenorAudioProcessor processor;
    constexpr int blockSize = 256;
    processor.setRateAndBufferSizeDetails(48000.0, blockSize);
    processor.prepareToPlay(48000.0, blockSize);
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::atomic<long> suspendedBlocks{0};
    std::atomic<long> overlaps{0};
    std::atomic<long> thirdThreadRounds{0};

    std::thread audio([&] {
        juce::AudioBuffer<double> buffer(processor.getTotalNumInputChannels(), blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;
        while (!stop.load())
        {
            for (int i = 0; i < blockSize; ++i, phase += 0.031)
                for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                    buffer.setSample(channel, i, 0.3 * std::sin(phase + channel));
            // What JUCE's plug-in wrappers do around every block.
            const juce::ScopedLock callback(processor.getCallbackLock());
            if (processor.isSuspended())
            {
                buffer.clear();
                ++suspendedBlocks;
                continue;
            }
            const BlockRecord before = oversamplingOf(processor);
            processor.processBlock(buffer, midi);
            if (!(oversamplingOf(processor) == before))
                ++overlaps;
            ++blocks;
        }
    });

    std::thread third([&] {
        std::mt19937 random(11);
        juce::MemoryBlock kept;
        while (!stop.load())
        {
            moveParameters(processor, random);
            saveAndRestore(processor, kept, random);
            ++thirdThreadRounds;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    // The message thread: the editor's timers, the bridges' deliveries, and edits of its own.
    std::mt19937 random(5);
    juce::MemoryBlock kept;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int messageRounds = 0;
    while (std::chrono::steady_clock::now() < end)
    {
        moveParameters(processor, random);
        saveAndRestore(processor, kept, random);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        ++messageRounds;
    }
    stop.store(true);
    audio.join();
    third.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    editor.reset();

    std::printf("%ld blocks (%ld skipped while suspended), %d message-thread rounds, %ld third-thread rounds\n",
                blocks.load(), suspendedBlocks.load(), messageRounds, thirdThreadRounds.load());
    EXPECT_EQ(overlaps.load(), 0) << "the oversampling changed while a block ran";
    EXPECT_GT(blocks.load(), 0);
    EXPECT_GT(thirdThreadRounds.load(), 10);
    EXPECT_GT(messageRounds, 10);
}
} // namespace
