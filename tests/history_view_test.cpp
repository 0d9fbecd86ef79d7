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

    EXPECT_EQ(content().historyView.getBounds(), content().splineEditor.getBounds()) << "the history takes the square";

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

// --- the columns -------------------------------------------------------------------------------

// A loud second, then half a quiet one, in blocks shorter and longer than a column: the newest
// columns hold the quiet level and its gain, the older ones the loud, whatever the block length.
// (Found while looking at a screenshot: a column carried over the loudest level of every block
// before it, so a falling level never showed.)
TEST(LevelHistoryColumns, EachColumnHoldsOnlyTheBlocksThatFellIntoIt)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const float loud = 0.25f;
    const float quiet = 0.015849f; // -36 dBFS
    for (const int framesPerBlock : {64, 256, 1000, 4096})
    {
        SCOPED_TRACE("blocks of " + std::to_string(framesPerBlock));
        LevelHistory ring(8192);
        LevelHistoryView view(ring);
        ring.setListening(true);
        const auto play = [&](float peak, float gainDb, double seconds) {
            const auto blocks = static_cast<int>(seconds * sampleRate / framesPerBlock);
            for (int b = 0; b < blocks; ++b)
                ring.push(LevelFrame{{peak, peak * 0.5f}, {peak * 0.5f, peak * 0.25f}, {gainDb, 0.0f},
                                     static_cast<float>(framesPerBlock / sampleRate)});
            view.readHistory();
        };
        play(loud, -6.0f, 1.0);
        play(quiet, -1.0f, 0.5);
        const double quietDb = 20.0 * std::log10(quiet);
        const double loudDb = 20.0 * std::log10(loud);
        // 20 ms columns: the newest 10 lie well inside the quiet half second, 30 to 40 back in the loud one.
        for (int age = 0; age < 10; ++age)
        {
            const auto& column = view.columnAt(age);
            EXPECT_NEAR(column.peakInDb[0], quietDb, 0.01) << "age " << age;
            EXPECT_NEAR(column.peakInDb[1], quietDb - 6.02, 0.01) << "age " << age;
            EXPECT_NEAR(column.peakOutDb[0], quietDb - 6.02, 0.01) << "age " << age;
            EXPECT_FLOAT_EQ(column.gainDb[0], -1.0f) << "age " << age;
        }
        for (int age = 30; age < 40; ++age)
        {
            EXPECT_NEAR(view.columnAt(age).peakInDb[0], loudDb, 0.01) << "age " << age;
            EXPECT_FLOAT_EQ(view.columnAt(age).gainDb[0], -6.0f) << "age " << age;
        }
        ring.setListening(false);
    }
}

// --- the picture -------------------------------------------------------------------------------

// What a pixel of the history shows; a thin line's core keeps most of its colour.
struct Painted
{
    const LevelHistoryView& view;
    int channel;

    static int distance(juce::Colour a, juce::Colour b)
    {
        return std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen()) + std::abs(a.getBlue() - b.getBlue());
    }
    bool isOutput(juce::Colour pixel) const { return distance(pixel, view.outputColours[static_cast<size_t>(channel)]) < 90; }
    bool isInput(juce::Colour pixel) const
    {
        return distance(pixel, view.backgroundColour.overlaidWith(view.inputColours[static_cast<size_t>(channel)])) < 20;
    }
    bool isReduction(juce::Colour pixel) const { return distance(pixel, view.backgroundColour.overlaidWith(view.reductionColour)) < 40; }
};

// The first row of the lane, from its top, in one pixel column of the picture that passes `test`,
// in the view's own units; NaN when none does.
double firstRow(const juce::Image& picture, const LevelHistoryView& view, int channel, float scale,
                const std::function<bool(juce::Colour)>& test)
{
    const juce::Rectangle<float> lane = view.laneOf(channel);
    const int x = juce::roundToInt((lane.getRight() - 12.0f) * scale);
    for (int y = juce::roundToInt(lane.getY() * scale); y < juce::roundToInt(lane.getBottom() * scale); ++y)
        if (test(picture.getPixelAt(x, y)))
            return y / static_cast<double>(scale);
    return std::nan("");
}

// The last row of the band that hangs from the lane's top (the lane's top row less one when none).
// It starts below the 0 dB grid line along the top.
double bandBottom(const juce::Image& picture, const LevelHistoryView& view, int channel, float scale,
                  const std::function<bool(juce::Colour)>& test)
{
    const juce::Rectangle<float> lane = view.laneOf(channel);
    const int x = juce::roundToInt((lane.getRight() - 12.0f) * scale);
    const int first = juce::roundToInt((lane.getY() + 2.0f) * scale);
    int y = first;
    while (y < juce::roundToInt(lane.getBottom() * scale) && test(picture.getPixelAt(x, y)))
        ++y;
    return y == first ? lane.getY() - 1.0 : (y - 1) / static_cast<double>(scale);
}

// Two seconds of sines of known levels through a curve of known gain, then the view's picture at
// the design size and at twice it: each level's trace at the height the dB scale gives it (a pixel
// is 0.27 dB at the design size). The heights come from the scale's definition, 0 dB at the lane's
// top and -60 dB at its bottom, not from the view's own mapping.
TEST_F(HistoryTest, KnownLevelsThroughAKnownCurveAreDrawnAtTheirHeights)
{
    struct Case
    {
        const char* name;
        bool minusSixCurve;
        double inputDb[2];
        // What each channel's lane must show; channel 1 is checked only where its gain is known.
        double expectedGainDb[2];
        bool checkChannel1;
    };
    const Case cases[] = {
        {"only the anchor: no gain change", false, {-12.0, -24.0}, {0.0, 0.0}, true},
        {"6 dB off channel 0", true, {-12.0, -24.0}, {-6.0, 0.0}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        renew();
        if (c.minusSixCurve)
            useMinusSixCurve();
        state().setProperty(historyProperty, 1, nullptr);
        openEditor();
        ASSERT_TRUE(content().isShowingHistory());
        prepare(sampleRate, blockSize);
        run(sine(static_cast<int>(sampleRate) * 2, c.inputDb[0], c.inputDb[1]), blockSize);
        LevelHistoryView& view = content().historyView;
        view.readHistory();

        for (const float scale : {1.0f, 2.0f})
        {
            SCOPED_TRACE("scale " + std::to_string(scale));
            const juce::Image picture = view.createComponentSnapshot(view.getLocalBounds(), true, scale);
            for (int channel = 0; channel < (c.checkChannel1 ? 2 : 1); ++channel)
            {
                SCOPED_TRACE("channel " + std::to_string(channel));
                const juce::Rectangle<float> lane = view.laneOf(channel);
                const auto heightOf = [&](double db) { return lane.getY() + lane.getHeight() * db / -60.0; };
                const Painted painted{view, channel};
                const double gain = c.expectedGainDb[channel];
                EXPECT_NEAR(firstRow(picture, view, channel, scale, [&](juce::Colour p) { return painted.isInput(p); }),
                            heightOf(c.inputDb[channel]), 2.5);
                EXPECT_NEAR(firstRow(picture, view, channel, scale, [&](juce::Colour p) { return painted.isOutput(p); }),
                            heightOf(c.inputDb[channel] + gain), 2.5);
                EXPECT_NEAR(bandBottom(picture, view, channel, scale, [&](juce::Colour p) { return painted.isReduction(p); }),
                            gain == 0.0 ? lane.getY() - 1.0 : heightOf(gain), 2.5);
            }
        }
        closeEditor();
    }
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
