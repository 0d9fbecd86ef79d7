// The level history in process: the figures the processor publishes per block, the switch between
// the curve and the history and how the state keeps it, and the levels drawn at their heights.

#include "message_loop.h"
#include "shell_test_support.h"

#include "editor/PluginEditor.h"
#include "shell/PluginProcessor.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace
{
using Content = DralvenorAudioProcessorEditor::Content;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
const juce::Identifier historyProperty{"showHistory"};

// A 440 Hz sine at a level in dBFS, different per channel when asked.
Stereo sine(int numSamples, double leftDb, double rightDb)
{
    Stereo signal;
    for (int i = 0; i < numSamples; ++i)
    {
        const double phase = std::sin(2.0 * M_PI * 440.0 * i / sampleRate);
        signal.left.push_back(std::pow(10.0, leftDb / 20.0) * phase);
        signal.right.push_back(std::pow(10.0, rightDb / 20.0) * phase);
    }
    return signal;
}

double largestMagnitude(const std::vector<double>& samples, size_t start, size_t count)
{
    double largest = 0.0;
    for (size_t i = start; i < start + count; ++i)
        largest = std::max(largest, std::abs(samples[i]));
    return largest;
}

class HistoryTest : public ProcessorFixture
{
protected:
    juce::ValueTree& state() { return processor().parameters.apvts->state; }

    DralvenorAudioProcessorEditor& openEditor()
    {
        editor.reset(static_cast<DralvenorAudioProcessorEditor*>(processor().createEditorIfNeeded()));
        editor->setVisible(true); // as the host shows it in its window
        return *editor;
    }
    void closeEditor()
    {
        processor().editorBeingDeleted(editor.get());
        editor.reset();
    }
    Content& content() { return editor->getContent(); }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock blob;
        processor().getStateInformation(blob);
        return blob;
    }
    void restore(const juce::MemoryBlock& blob) { processor().setStateInformation(blob.getData(), static_cast<int>(blob.getSize())); }

    // The saved state with the root's history switch set to a text, or removed.
    juce::MemoryBlock savedWithHistoryText(const std::optional<juce::String>& text)
    {
        const juce::MemoryBlock blob = save();
        auto xml = juce::AudioProcessor::getXmlFromBinary(blob.getData(), static_cast<int>(blob.getSize()));
        if (text)
            xml->setAttribute(historyProperty, *text);
        else
            xml->removeAttribute(historyProperty);
        juce::MemoryBlock changed;
        juce::AudioProcessor::copyXmlToBinary(*xml, changed);
        return changed;
    }

    ~HistoryTest() override { closeEditor(); }

    std::unique_ptr<DralvenorAudioProcessorEditor> editor;
};

// --- the figures per block ---------------------------------------------------------------------

TEST_F(HistoryTest, NothingIsPublishedWhileNobodyListens)
{
    prepare(sampleRate, blockSize);
    run(sine(blockSize * 4, -12.0, -12.0), blockSize);
    processor().levelHistory.setListening(true);
    EXPECT_EQ(processor().levelHistory.popAll([](const LevelFrame&) {}), 0u);
}

// Each block's frame holds the left and right peaks of what came in and what went out, whether the
// compressor works on left and right or on mid and side, and the block's duration.
TEST_F(HistoryTest, EachBlockPublishesTheLeftAndRightPeaksAroundThePlugIn)
{
    for (const bool midSide : {false, true})
    {
        SCOPED_TRACE(midSide ? "mid/side" : "left/right");
        renew();
        set("Mid-Side", midSide ? 1.0f : 0.0f);
        useMinusSixCurve();
        prepare(sampleRate, blockSize);
        processor().levelHistory.setListening(true);
        const Stereo input = sine(blockSize * 40, -12.0, -30.0);
        const Stereo output = run(input, blockSize);

        std::vector<LevelFrame> frames;
        processor().levelHistory.popAll([&](const LevelFrame& frame) { frames.push_back(frame); });
        ASSERT_EQ(frames.size(), 40u);
        for (size_t b = 0; b < frames.size(); ++b)
        {
            const size_t start = b * blockSize;
            EXPECT_NEAR(frames[b].peakIn[0], largestMagnitude(input.left, start, blockSize), 1e-6) << "block " << b;
            EXPECT_NEAR(frames[b].peakIn[1], largestMagnitude(input.right, start, blockSize), 1e-6) << "block " << b;
            EXPECT_NEAR(frames[b].peakOut[0], largestMagnitude(output.left, start, blockSize), 1e-6) << "block " << b;
            EXPECT_NEAR(frames[b].peakOut[1], largestMagnitude(output.right, start, blockSize), 1e-6) << "block " << b;
            EXPECT_FLOAT_EQ(frames[b].seconds, static_cast<float>(blockSize / sampleRate));
        }
        // The gain is the one the meter shows: the curve's 6 dB off on channel 0, settled by now.
        EXPECT_FLOAT_EQ(frames.back().gainDb[0], processor().meterGain[0].load());
        if (!midSide)
        {
            EXPECT_NEAR(frames.back().gainDb[0], -6.0f, 0.5f);
        }
    }
}

// --- the setting --------------------------------------------------------------------------------

TEST_F(HistoryTest, RestoringKeepsOnlyAZeroOrAOne)
{
    struct Case
    {
        const char* stored;
        std::optional<int> restored;
    };
    const Case cases[] = {
        {"1", 1}, {"0", 0}, {"2", std::nullopt}, {"-1", std::nullopt}, {"on", std::nullopt},
        {"", std::nullopt}, {"1.0", std::nullopt}, {"1x", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("stored \"") + c.stored + "\"");
        renew();
        state().setProperty(historyProperty, 1, nullptr); // what an invalid text must not keep
        restore(savedWithHistoryText(juce::String(c.stored)));
        ASSERT_EQ(state().hasProperty(historyProperty), c.restored.has_value());
        if (c.restored)
        {
            EXPECT_TRUE(state().getProperty(historyProperty).isInt());
            EXPECT_EQ(static_cast<int>(state().getProperty(historyProperty)), *c.restored);
        }

        // Whatever was kept saves as it was read, and again after restoring that.
        const juce::MemoryBlock first = save();
        restore(first);
        EXPECT_EQ(save(), first);
    }
}

TEST_F(HistoryTest, AStateWithoutTheSwitchShowsTheCurve)
{
    state().setProperty(historyProperty, 1, nullptr);
    restore(savedWithHistoryText(std::nullopt));
    openEditor();
    EXPECT_FALSE(content().isShowingHistory());
    EXPECT_TRUE(content().splineEditor.isVisible());
}

// --- the switch ---------------------------------------------------------------------------------

TEST_F(HistoryTest, TheButtonSwitchesTheSquareAndTheStateRemembersIt)
{
    openEditor();
    LevelHistory& ring = processor().levelHistory;
    EXPECT_TRUE(content().splineEditor.isVisible());
    EXPECT_FALSE(content().historyView.isVisible());
    EXPECT_FALSE(ring.isListening()) << "the curve alone reads no history";
    EXPECT_EQ(content().historyButton.getButtonText(), "History");

    content().historyButton.triggerClick(); // delivered through the message loop
    ASSERT_TRUE(message_loop::runUntil([&] { return content().isShowingHistory(); }));
    EXPECT_TRUE(content().historyView.isVisible());
    EXPECT_FALSE(content().splineEditor.isVisible());
    EXPECT_TRUE(ring.isListening());
    EXPECT_EQ(static_cast<int>(state().getProperty(historyProperty)), 1);
    EXPECT_EQ(content().historyButton.getButtonText(), "Curve");

    // The host hiding the window stops the writing, showing it again resumes it.
    editor->setVisible(false);
    EXPECT_FALSE(ring.isListening());
    editor->setVisible(true);
    EXPECT_TRUE(ring.isListening());

    // Closing the editor stops the writing; reopening shows the history again and listens again.
    closeEditor();
    EXPECT_FALSE(ring.isListening());
    openEditor();
    EXPECT_TRUE(content().isShowingHistory());
    EXPECT_TRUE(ring.isListening());

    content().historyButton.triggerClick();
    ASSERT_TRUE(message_loop::runUntil([&] { return !content().isShowingHistory(); }));
    EXPECT_FALSE(ring.isListening());
    EXPECT_EQ(static_cast<int>(state().getProperty(historyProperty)), 0);
}

// A host restoring a project while the editor is open.
TEST_F(HistoryTest, ARestoredStateSwitchesTheOpenEditor)
{
    openEditor();
    restore(savedWithHistoryText(juce::String("1")));
    EXPECT_TRUE(content().isShowingHistory());
    EXPECT_TRUE(processor().levelHistory.isListening());
    restore(savedWithHistoryText(juce::String("0")));
    EXPECT_FALSE(content().isShowingHistory());
    EXPECT_FALSE(processor().levelHistory.isListening());
}
} // namespace
