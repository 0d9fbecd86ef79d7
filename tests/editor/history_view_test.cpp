// The level history in process: the figures the processor publishes per block, the switch between
// the curve and the history and how the state keeps it, and the levels drawn at their heights.

#include "tests/support/message_loop.h"
#include "tests/shell/shell_test_support.h"

#include "editor/PluginEditor.h"
#include "shell/PluginProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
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
    juce::ValueTree& state() { return processor().parameterTree().state; }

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
    void restore(const juce::MemoryBlock& blob)
    {
        processor().setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    }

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
    processor().blockLevelHistory().setListening(true);
    EXPECT_EQ(processor().blockLevelHistory().popAll([](const LevelFrame&) {}), 0u);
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
        processor().blockLevelHistory().setListening(true);
        const Stereo input = sine(blockSize * 40, -12.0, -30.0);
        const Stereo output = run(input, blockSize);

        std::vector<LevelFrame> frames;
        processor().blockLevelHistory().popAll([&](const LevelFrame& frame) { frames.push_back(frame); });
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
        EXPECT_FLOAT_EQ(frames.back().gainDb[0], processor().publishedGainDb(0).load());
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
        {"1", 1},
        {"0", 0},
        {"2", std::nullopt},
        {"-1", std::nullopt},
        {"on", std::nullopt},
        {"", std::nullopt},
        {"1.0", std::nullopt},
        {"1x", std::nullopt},
        {"99999999999999999999", std::nullopt},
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
    LevelHistory& ring = processor().blockLevelHistory();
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

// Wherever the mouse is over the curve and whatever the window's width, the readout of the values
// under it stays clear of the button that switches to the history (both sat in the square's lower
// right corner, the readout under the button).
TEST_F(HistoryTest, TheCurvesHoverReadoutNeverSitsUnderTheSwitch)
{
    openEditor();
    const SplineEditor& curve = content().splineEditor;
    ASSERT_TRUE(curve.isVisible());
    using Editor = DralvenorAudioProcessorEditor;
    for (const int width : {Editor::minimumWidth, Editor::defaultWidth, Editor::designWidth, Editor::maximumWidth})
    {
        SCOPED_TRACE("width " + std::to_string(width));
        editor->setSize(width, Editor::heightForWidth(width));
        const juce::Rectangle<float> button =
            editor->getLocalArea(&content(), content().historyButton.getBounds().toFloat());
        for (int y = 0; y < curve.getHeight(); y += 3)
            for (int x = 0; x < curve.getWidth(); x += 3)
            {
                const juce::Rectangle<int> readout = curve.hoverTextBounds({x, y});
                ASSERT_FALSE(readout.isEmpty()) << "mouse at " << x << ", " << y;
                ASSERT_TRUE(curve.getLocalBounds().contains(readout)) << "mouse at " << x << ", " << y;
                ASSERT_FALSE(editor->getLocalArea(&curve, readout.toFloat()).intersects(button))
                    << "mouse at " << x << ", " << y << ": \"" << curve.hoverText({x, y}) << "\"";
            }
    }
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
                ring.push(LevelFrame{{peak, peak * 0.5f},
                                     {peak * 0.5f, peak * 0.25f},
                                     {gainDb, 0.0f},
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
        return std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen())
               + std::abs(a.getBlue() - b.getBlue());
    }
    bool isOutput(juce::Colour pixel) const
    {
        const juce::Colour area = view.outputColours[static_cast<size_t>(channel)];
        return distance(pixel, view.backgroundColour.overlaidWith(area)) < 20;
    }
    bool isInput(juce::Colour pixel) const { return distance(pixel, view.inputColour) < 90; }
    // The band is translucent: a grid line under it shows through.
    bool isReduction(juce::Colour pixel) const
    {
        return distance(pixel, view.backgroundColour.overlaidWith(view.reductionColour)) < 40
               || distance(pixel, view.gridColour.overlaidWith(view.reductionColour)) < 40;
    }
};

// The first row of the lane, from its top, in one pixel column of the picture (`fromRight` short of
// the history's right edge) that passes `test`, in the view's own units; NaN when none does.
double firstRow(const juce::Image& picture, const LevelHistoryView& view, int channel, float scale,
                const std::function<bool(juce::Colour)>& test, float fromRight = 12.0f)
{
    const juce::Rectangle<float> lane = view.laneOf(channel);
    const int x = juce::roundToInt((view.plotOf(channel).getRight() - fromRight) * scale);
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
    const int x = juce::roundToInt((view.plotOf(channel).getRight() - 12.0f) * scale);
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
                EXPECT_NEAR(
                    firstRow(picture, view, channel, scale, [&](juce::Colour p) { return painted.isOutput(p); }),
                    heightOf(c.inputDb[channel] + gain), 2.5);
                EXPECT_NEAR(
                    bandBottom(picture, view, channel, scale, [&](juce::Colour p) { return painted.isReduction(p); }),
                    gain == 0.0 ? lane.getY() - 1.0 : heightOf(gain), 2.5);
            }
        }
        closeEditor();
    }
}

// WCAG's contrast ratio of two opaque colours, from their relative luminance.
double contrastRatio(juce::Colour a, juce::Colour b)
{
    const auto luminance = [](juce::Colour c) {
        const auto linear = [](juce::uint8 component) {
            const double v = component / 255.0;
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.getRed()) + 0.7152 * linear(c.getGreen()) + 0.0722 * linear(c.getBlue());
    };
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

float magnitudeOf(float db) { return std::pow(10.0f, db / 20.0f); }

// Eight and a half seconds of blocks with these peaks (dBFS) and gains (dB) per channel, read by
// the open editor's history, which then holds them in every column.
void playSteady(LevelHistory& ring, LevelHistoryView& view, const std::array<float, 2>& inDb,
                const std::array<float, 2>& outDb, const std::array<float, 2>& gainDb)
{
    ASSERT_TRUE(ring.isListening());
    const auto blocks = static_cast<int>(8.5 * sampleRate / blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        ASSERT_TRUE(ring.push(LevelFrame{{magnitudeOf(inDb[0]), magnitudeOf(inDb[1])},
                                         {magnitudeOf(outDb[0]), magnitudeOf(outDb[1])},
                                         gainDb,
                                         static_cast<float>(blockSize / sampleRate)}));
        if (b % 1000 == 999)
            view.readHistory();
    }
    view.readHistory();
}

// The input a small reduction above the output, level with it, far above it, and under it (make-up
// gain): in the picture the input's first pixel from the top is at the input's height and the
// output's at the output's, the higher level's shows above the other's (the input's when they are
// level), and the two differ at least 3 to 1 in contrast. (The input was an area under the
// output's line, so with a small reduction its top lay hidden under the line.)
TEST_F(HistoryTest, TheInputStaysInSightWhereItMeetsTheOutput)
{
    struct Case
    {
        const char* name;
        float inputDb;
        float outputDb;
    };
    const Case cases[] = {
        {"level", -12.0f, -12.0f},
        {"0.3 dB reduction", -12.0f, -12.3f},
        {"1 dB reduction", -19.0f, -20.0f},
        {"12 dB reduction", -6.0f, -18.0f},
        {"4 dB above the input", -24.0f, -20.0f},
    };
    state().setProperty(historyProperty, 1, nullptr);
    openEditor();
    LevelHistoryView& view = content().historyView;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Channel 1 six dB lower, with the same gain.
        const float gain = std::min(c.outputDb - c.inputDb, 0.0f);
        playSteady(processor().blockLevelHistory(), view, {c.inputDb, c.inputDb - 6.0f},
                   {c.outputDb, c.outputDb - 6.0f}, {gain, gain});
        for (const float scale : {1.0f, 2.0f})
        {
            SCOPED_TRACE("scale " + std::to_string(scale));
            const juce::Image picture = view.createComponentSnapshot(view.getLocalBounds(), true, scale);
            for (int channel = 0; channel < 2; ++channel)
            {
                SCOPED_TRACE("channel " + std::to_string(channel));
                const juce::Rectangle<float> lane = view.laneOf(channel);
                const auto heightOf = [&](double db) { return lane.getY() + lane.getHeight() * db / -60.0; };
                const double shift = channel == 0 ? 0.0 : -6.0;
                const Painted painted{view, channel};
                for (const float fromRight : {12.0f, 100.0f, 300.0f})
                {
                    SCOPED_TRACE("x " + std::to_string(fromRight) + " from the right");
                    const auto isInput = [&](juce::Colour p) { return painted.isInput(p); };
                    const auto isOutput = [&](juce::Colour p) { return painted.isOutput(p); };
                    const double inputTop = firstRow(picture, view, channel, scale, isInput, fromRight);
                    const double outputTop = firstRow(picture, view, channel, scale, isOutput, fromRight);
                    EXPECT_NEAR(inputTop, heightOf(c.inputDb + shift), 1.5);
                    EXPECT_NEAR(outputTop, heightOf(c.outputDb + shift), 2.5);
                    if (c.inputDb >= c.outputDb)
                        EXPECT_LT(inputTop, outputTop) << "the input does not show above the output";
                    else
                        EXPECT_LT(outputTop, inputTop) << "the output does not show above the input";

                    const int x = juce::roundToInt((view.plotOf(channel).getRight() - fromRight) * scale);
                    const auto pixelAt = [&](double row) {
                        return picture.getPixelAt(x, juce::roundToInt(row * scale));
                    };
                    EXPECT_GE(contrastRatio(pixelAt(inputTop), pixelAt(outputTop)), 3.0);
                }
            }
        }
    }
}

// The labels beside the band name gains where the band of that depth ends: each label's middle is at
// the height the scale's definition (0 dB at the lane's top, -60 dB at its bottom) gives its gain, and
// so is the bottom of a band of that depth in the picture; the labels are drawn in the strip beside the
// history, one under the other, the first no deeper than 3 dB.
TEST_F(HistoryTest, TheReductionScaleReadsTheBandsDepth)
{
    state().setProperty(historyProperty, 1, nullptr);
    openEditor();
    LevelHistoryView& view = content().historyView;
    ASSERT_FALSE(LevelHistoryView::reductionScaleDb.empty());
    EXPECT_GE(LevelHistoryView::reductionScaleDb.front(), -3.0f);
    for (size_t label = 0; label < LevelHistoryView::reductionScaleDb.size(); ++label)
    {
        const float gain = LevelHistoryView::reductionScaleDb[label];
        SCOPED_TRACE("label " + std::to_string(gain));
        // The input under the band's end, so nothing but the band lies above it.
        playSteady(processor().blockLevelHistory(), view, {gain - 3.0f, gain - 3.0f},
                   {2.0f * gain - 3.0f, 2.0f * gain - 3.0f}, {gain, gain});
        for (const float scale : {1.0f, 2.0f})
        {
            SCOPED_TRACE("scale " + std::to_string(scale));
            const juce::Image picture = view.createComponentSnapshot(view.getLocalBounds(), true, scale);
            for (int channel = 0; channel < 2; ++channel)
            {
                SCOPED_TRACE("channel " + std::to_string(channel));
                const juce::Rectangle<float> lane = view.laneOf(channel);
                const double height = lane.getY() + lane.getHeight() * gain / -60.0;
                const juce::Rectangle<float> bounds = view.reductionLabelBounds(channel, label);
                EXPECT_NEAR(bounds.getCentreY(), height, 0.5);
                const Painted painted{view, channel};
                const auto isReduction = [&](juce::Colour p) { return painted.isReduction(p); };
                EXPECT_NEAR(bandBottom(picture, view, channel, scale, isReduction), height, 2.5);

                EXPECT_TRUE(lane.contains(bounds));
                EXPECT_FALSE(bounds.intersects(view.plotOf(channel)));
                if (label > 0)
                    EXPECT_GE(bounds.getY(), view.reductionLabelBounds(channel, label - 1).getBottom());
                const juce::Rectangle<int> pixels = (bounds * scale).toNearestInt();
                int written = 0;
                for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
                    for (int x = pixels.getX(); x < pixels.getRight(); ++x)
                        written += Painted::distance(picture.getPixelAt(x, y), view.reductionScaleColour) < 90 ? 1 : 0;
                EXPECT_GT(written, 3) << "the label is not drawn";
            }
        }
    }
}

// A legend in the upper lane shows the input's, the output's and the band's colours, inside that
// lane's history, clear of the switch below the lower lane and of the newest two seconds.
TEST_F(HistoryTest, TheLegendShowsTheThreeColours)
{
    state().setProperty(historyProperty, 1, nullptr);
    openEditor();
    LevelHistoryView& view = content().historyView;
    playSteady(processor().blockLevelHistory(), view, {-6.0f, -6.0f}, {-12.0f, -12.0f}, {-6.0f, -6.0f});
    const juce::Rectangle<float> legend = view.legendBounds();
    const juce::Rectangle<float> plot = view.plotOf(0);
    EXPECT_TRUE(plot.contains(legend));
    EXPECT_LE(legend.getRight(), plot.getRight() - plot.getWidth() * 2.0f / LevelHistoryView::secondsShown);
    EXPECT_FALSE((legend + view.getPosition().toFloat()).intersects(content().historyButton.getBounds().toFloat()));

    const juce::Image picture = view.createComponentSnapshot(view.getLocalBounds(), true, 2.0f);
    const Painted painted{view, 0};
    int input = 0;
    int output = 0;
    int reduction = 0;
    int text = 0;
    const juce::Rectangle<int> pixels = (legend * 2.0f).toNearestInt();
    for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
        for (int x = pixels.getX(); x < pixels.getRight(); ++x)
        {
            const juce::Colour pixel = picture.getPixelAt(x, y);
            input += painted.isInput(pixel) ? 1 : 0;
            output += painted.isOutput(pixel) ? 1 : 0;
            reduction += painted.isReduction(pixel) ? 1 : 0;
            text += Painted::distance(pixel, view.legendTextColour) < 60 ? 1 : 0;
        }
    EXPECT_GT(input, 10);
    EXPECT_GT(output, 50);
    EXPECT_GT(reduction, 50);
    EXPECT_GT(text, 50);
}

// A host restoring a project while the editor is open.
TEST_F(HistoryTest, ARestoredStateSwitchesTheOpenEditor)
{
    openEditor();
    restore(savedWithHistoryText(juce::String("1")));
    EXPECT_TRUE(content().isShowingHistory());
    EXPECT_TRUE(processor().blockLevelHistory().isListening());
    restore(savedWithHistoryText(juce::String("0")));
    EXPECT_FALSE(content().isShowingHistory());
    EXPECT_FALSE(processor().blockLevelHistory().isListening());
}
} // namespace
