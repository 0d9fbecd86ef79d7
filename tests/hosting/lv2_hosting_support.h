#pragma once

// What a test program needs to host the built LV2 bundle through JUCE's LV2 hosting: a private
// HOME whose ~/.lv2 holds the bundle, and a lead-in that lets the settings made take effect.

#include "tests/support/message_loop.h"
#include "tools/hosting/ParameterText.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <unistd.h>

namespace lv2_hosting
{
// A private HOME for the whole program, set before JUCE's LV2 hosting first looks in ~/.lv2, with
// the built bundle linked into its ~/.lv2 as the main job installs it: found there, as a host's
// scan finds it, and no installed copy of the same URI can stand in for it.
// One per process: CTest runs the cases in parallel, each in a program of its own.
class PrivateHome : public ::testing::Environment
{
public:
    PrivateHome(juce::File bundleToInstall, const juce::File& homesFolder)
        : bundle(std::move(bundleToInstall)), home(homesFolder.getChildFile(juce::String((int) getpid())))
    {
    }

    void SetUp() override
    {
        home.deleteRecursively();
        const auto folder = home.getChildFile(".lv2");
        ASSERT_TRUE(folder.createDirectory());
        ASSERT_TRUE(bundle.createSymbolicLink(folder.getChildFile(bundle.getFileName()), true));
        ASSERT_EQ(setenv("HOME", home.getFullPathName().toRawUTF8(), 1), 0);
    }
    void TearDown() override { home.deleteRecursively(); }

private:
    const juce::File bundle;
    const juce::File home;
};

// Chooses an order by its normalised value: JUCE 7.0.5's LV2 wrapper writes the scale points of a
// choice in normalised values but its range in indices, so JUCE's LV2 hosting labels the values
// wrongly ("2x" reads as "32x") and the order cannot be set by its text.
inline void setOrder(juce::AudioPluginInstance& plugin, int order)
{
    auto* parameter = hosting::findParameter(plugin, "Oversampling");
    ASSERT_NE(parameter, nullptr);
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost((float) order / 5.0f);
    parameter->endChangeGesture();
}

// JUCE's LV2 hosting sends parameter changes to the plug-in with the next block and reads the
// reported latency after each one. This plays silence through the prepared plug-in (running the
// host's message loop, for what the plug-in's own message thread reports) until the latency has
// been `expected` for half a second, so that the settings are in force and every smoothing has run
// out.
inline void leadIn(juce::AudioPluginInstance& plugin, int expected)
{
    const int blockSize = plugin.getBlockSize();
    const int steadyBlocksNeeded = (int) (plugin.getSampleRate() / 2) / blockSize;
    juce::AudioBuffer<float> silence(4, blockSize);
    juce::MidiBuffer midi;
    int steadyBlocks = 0;
    message_loop::runUntil([&] {
        silence.clear();
        plugin.processBlock(silence, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        steadyBlocks = plugin.getLatencySamples() == expected ? steadyBlocks + 1 : 0;
        return steadyBlocks >= steadyBlocksNeeded;
    });
    EXPECT_EQ(plugin.getLatencySamples(), expected);
}
} // namespace lv2_hosting
