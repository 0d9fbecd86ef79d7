// The gain meter at its place in the editor (71 x 457) on the square-root scale of +-36 dB: where
// values sit, which way the bars grow, the holds and their reset, and which texts are shown.

#include "editor/GainVuMeter.h"
#include "tests/editor/editor_controls_support.h"

#include <cmath>

namespace
{
class GainMeterTest : public editor_controls_test::ControlsTest
{
protected:
    GainMeterTest()
    {
        gains[0].store(0.0f);
        gains[1].store(0.0f);
        meter.setSize(71, 457);
    }

    // One repaint as the timer would do it, with the published gains of both channels.
    juce::Image show(float channel0, float channel1)
    {
        gains[0].store(channel0);
        gains[1].store(channel1);
        return render(meter);
    }

    void click() { meter.mouseDown(editor_controls_test::mouseEventAt(meter, {35.0f, 100.0f})); }

    // Whether a row of a channel's column (sampled in its middle) shows the bar or a hold.
    static bool lit(const juce::Image& image, int channel, int y)
    {
        const auto colour = image.getPixelAt(channel == 0 ? 11 : 59, y);
        return colour.getBrightness() > 0.2f;
    }

    std::array<std::atomic<float>, 2> gains;
    GainVuMeter meter{&gains[0],
                      &gains[1],
                      36.0f,
                      [](float x) { return std::sqrt(x); },
                      juce::Colour(0xff008000),
                      juce::Colour(0xffff0000)};
};

TEST_F(GainMeterTest, ScalePositions)
{
    // Half height 228.5; a value v sits sqrt(|v| / 36) of it away from the middle.
    const std::pair<float, float> cases[] = {
        {0.0f, 228.5f},
        {36.0f, 0.0f},
        {-36.0f, 457.0f},
        {-9.0f, 342.75f},
        {9.0f, 114.25f},
        {-1.0f, 228.5f + 228.5f / 6.0f},
        {4.0f, 228.5f - 228.5f / 3.0f},
        {-100.0f, 457.0f},
        {50.0f, 0.0f},
    };
    for (const auto& [value, y] : cases)
        EXPECT_NEAR(meter.positionOf(value), y, 1e-3f) << value;
}

TEST_F(GainMeterTest, BarsGrowDownForReductionAndUpForGain)
{
    const auto image = show(-9.0f, 12.0f);
    // Channel 0: from the middle down to -9 dB, half way to the bottom edge (342.75).
    EXPECT_FALSE(lit(image, 0, 200));
    EXPECT_TRUE(lit(image, 0, 260));
    EXPECT_TRUE(lit(image, 0, 340));
    EXPECT_FALSE(lit(image, 0, 360));
    // Channel 1: from the middle up to +12 dB, at 228.5 * (1 - sqrt(1/3)) = 96.6.
    EXPECT_FALSE(lit(image, 1, 80));
    EXPECT_TRUE(lit(image, 1, 100));
    EXPECT_TRUE(lit(image, 1, 190));
    EXPECT_FALSE(lit(image, 1, 300));
    // Green at the middle, yellow half way, red at the edges.
    EXPECT_GT(image.getPixelAt(11, 232).getGreen(), 100);
    EXPECT_LT(image.getPixelAt(11, 232).getRed(), 60);
    EXPECT_GT(image.getPixelAt(59, 114).getRed(), 200);
    EXPECT_GT(image.getPixelAt(59, 114).getGreen(), 200);
}

TEST_F(GainMeterTest, ValuesBeyondTheRangeFillTheColumnAndHoldAtTheEdge)
{
    EXPECT_TRUE(lit(show(-60.0f, 0.0f), 0, 450));
    EXPECT_FLOAT_EQ(meter.getLowest(0), -36.0f);

    // With the bar back at -3 dB the hold stays as a 4-pixel block at the bottom edge.
    const auto image = show(-3.0f, 0.0f);
    const auto view = meter.channelView(0, -3.0f);
    EXPECT_TRUE(view.lowestAtEdge);
    EXPECT_TRUE(view.lowestText.isEmpty());
    EXPECT_FALSE(lit(image, 0, 440));
    EXPECT_FALSE(lit(image, 0, 452));
    for (int y = 453; y < 456; ++y)
        EXPECT_TRUE(lit(image, 0, y)) << y;
}

TEST_F(GainMeterTest, HoldsFollowTheExtremesUntilAClick)
{
    show(-9.0f, 3.0f);
    show(-20.0f, 6.0f);
    show(-3.0f, -2.0f);
    EXPECT_FLOAT_EQ(meter.getLowest(0), -20.0f);
    EXPECT_FLOAT_EQ(meter.getHighest(0), 0.0f);
    EXPECT_FLOAT_EQ(meter.getLowest(1), -2.0f);
    EXPECT_FLOAT_EQ(meter.getHighest(1), 6.0f);

    // The lowest hold of channel 0 is drawn at -20 dB while its bar ends at -3 dB.
    auto image = render(meter);
    const auto holdRow = static_cast<int>(meter.positionOf(-20.0f));
    EXPECT_TRUE(lit(image, 0, holdRow) || lit(image, 0, holdRow + 1));
    EXPECT_FALSE(lit(image, 0, holdRow - 10));

    click();
    EXPECT_FLOAT_EQ(meter.getLowest(0), 0.0f);
    EXPECT_FLOAT_EQ(meter.getHighest(1), 0.0f);

    // After the reset the holds restart from 0: with gain below 0 dB the highest hold lies on the
    // middle line and shows no text.
    image = show(-3.0f, -2.0f);
    EXPECT_FLOAT_EQ(meter.getLowest(0), -3.0f);
    EXPECT_FLOAT_EQ(meter.getHighest(0), 0.0f);
    const auto view = meter.channelView(0, -3.0f);
    EXPECT_FLOAT_EQ(view.highestY, 228.5f);
    EXPECT_TRUE(view.highestText.isEmpty());
    EXPECT_FALSE(lit(image, 0, 300)) << "the old -20 dB hold is gone";
}

TEST_F(GainMeterTest, ResizeResetsTheHolds)
{
    show(-12.0f, 12.0f);
    meter.setSize(71, 400);
    EXPECT_FLOAT_EQ(meter.getLowest(0), 0.0f);
    EXPECT_FLOAT_EQ(meter.getHighest(1), 0.0f);
}

TEST_F(GainMeterTest, CurrentValueTextAppearsFromATenthOfADecibel)
{
    struct Case
    {
        float value;
        juce::Rectangle<int> text;
    };
    // Columns are 71 / 3 = 23.67 wide; the middle is row 228.
    const Case cases[] = {
        {0.0f, {}},
        {-0.05f, {}},
        {0.05f, {}},
        {-0.1f, {0, 230, 23, 20}},
        {0.1f, {0, 210, 23, 20}},
        {-24.0f, {0, 230, 23, 20}},
        {6.0f, {0, 210, 23, 20}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(meter.channelView(0, c.value).valueText, c.text) << c.value;
    EXPECT_EQ(meter.channelView(1, -0.1f).valueText, juce::Rectangle<int>(47, 230, 23, 20));
}

TEST_F(GainMeterTest, HoldTextsOnlyWhereTheyFitBetweenLineAndEdge)
{
    struct Case
    {
        float lowest;
        float highest;
        juce::Rectangle<int> lowestText;
        juce::Rectangle<int> highestText;
        bool lowestAtEdge;
        bool highestAtEdge;
    };
    // A hold's text needs 20 pixels towards the middle and 24 towards its edge.
    const Case cases[] = {
        {0.0f, 0.0f, {}, {}, false, false},
        // -0.3 dB lies 20.9 pixels below the middle, -0.25 dB 19.0.
        {-0.3f, 0.3f, {0, 253, 23, 20}, {0, 183, 23, 20}, false, false},
        {-0.25f, 0.25f, {}, {}, false, false},
        {-9.0f, 12.0f, {0, 346, 23, 20}, {0, 72, 23, 20}, false, false},
        // +28 dB sits at 27.0, +30 dB at 19.9: too close to the top for its text.
        {-28.0f, 28.0f, {0, 434, 23, 20}, {0, 2, 23, 20}, false, false},
        {-30.0f, 30.0f, {}, {}, false, false},
        // Within 4 pixels of an edge the hold is a block at the edge.
        {-34.0f, 34.0f, {}, {}, false, false},
        {-35.0f, 35.0f, {}, {}, true, true},
        {-36.0f, 36.0f, {}, {}, true, true},
    };
    for (const auto& c : cases)
    {
        show(c.lowest, 0.0f);
        show(c.highest, 0.0f);
        ASSERT_FLOAT_EQ(meter.getLowest(0), juce::jmin(0.0f, c.lowest));
        const auto view = meter.channelView(0, 0.0f);
        EXPECT_EQ(view.lowestText, c.lowestText) << c.lowest;
        EXPECT_EQ(view.highestText, c.highestText) << c.highest;
        EXPECT_EQ(view.lowestAtEdge, c.lowestAtEdge) << c.lowest;
        EXPECT_EQ(view.highestAtEdge, c.highestAtEdge) << c.highest;
        click();
    }
}

TEST_F(GainMeterTest, ScaleFrameAndBackground)
{
    meter.setBackgroundColour(juce::Colour(0x99000000));
    const auto image = show(0.0f, 0.0f);
    const juce::Colour line{0xff808080};
    // The outer frame and the middle third's frame; the tick rectangles share the middle line.
    EXPECT_TRUE(editor_controls_test::colourNear(image.getPixelAt(0, 100), line));
    EXPECT_TRUE(editor_controls_test::colourNear(image.getPixelAt(70, 100), line));
    EXPECT_TRUE(editor_controls_test::colourNear(image.getPixelAt(35, 228), line));
    // +6 dB: the top line of its rectangle at 228.5 * (1 - sqrt(1/6)) = 135.2, truncated.
    EXPECT_TRUE(editor_controls_test::colourNear(image.getPixelAt(35, 135), line));
    // Between tick lines the middle third shows the panel colour, the channel columns black.
    EXPECT_TRUE(editor_controls_test::colourNear(image.getPixelAt(30, 20), juce::Colour(0x99000000)));
    EXPECT_TRUE(editor_controls_test::colourNear(image.getPixelAt(11, 20), juce::Colours::black));
}
} // namespace
