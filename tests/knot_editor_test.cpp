// The knot strip: its layout, the knot selection it shares with the curve editor, the rebuilt knob
// pairs and toggles of the selected knot, units and style.

#include "editor/SplineEditor.h"
#include "editor/SplineKnotEditor.h"
#include "editor_controls_support.h"

namespace
{
using editor_controls_test::colourNear;

// Both editors are built on the spline parameters and state of one processor, so a test can write
// a parameter with setValue and read it back through a knob, or turn a knob and read valueOf. They
// know nothing of each other until connect() runs; tests that skip it exercise the strip alone.
class KnotEditorTest : public editor_controls_test::ControlsTest
{
protected:
    // The link goes both ways: the strip is given the curve editor and the curve editor the strip,
    // so a selection made in either can reach the other.
    void connect()
    {
        curve.setAxisUnits("dB", "dB");
        knots.setSplineEditor(&curve);
        curve.setKnotEditor(&knots);
    }

    // Looks the pair up afresh on each call. A rebuild replaces the pairs, so a reference taken
    // here must not be used after a selection change or a forced selectKnot.
    juce::Slider& knob(SplineKnotEditor::KnotControl which, int channel)
    {
        return knots.getKnotControl(which)->getKnob(channel).getControl();
    }

    // Declared before the strip, so it is destroyed after it; the strip is given a pointer to this
    // object.
    SplineEditor curve{*processor.parameterViews().spline, state};
    SplineKnotEditor knots{*processor.parameterViews().spline, state, "Mid-Side"};
};

// Expected bounds in the strip's own coordinates. The four knob pairs share one size and one top
// edge, so only their left edges are listed, in KnotControl order.
struct KnotLayoutCase
{
    int width, height;
    juce::Rectangle<int> label, selector, activeToggle, linkedToggle, channelLabels;
    std::array<int, 4> controlX;
    juce::Point<int> controlSize;
};

TEST_F(KnotEditorTest, Layout)
{
    // The header takes a quarter of the height and the pairs the rest: 128 gives 32 and 96, 120
    // gives 30 and 90. Pairs overlap by one pixel: 43 + 124 = 167, while the next starts at 166.
    const KnotLayoutCase cases[] = {
        // In the editor.
        {538, 128, {0, 0, 116, 32}, {116, 3, 60, 25}, {203, 0, 168, 32}, {370, 0, 168, 32}, {0, 32, 44, 96},
         {43, 166, 289, 412}, {124, 96}},
        // Its own default size.
        {360, 120, {0, 0, 78, 30}, {78, 3, 60, 24}, {156, 0, 102, 30}, {258, 0, 102, 30}, {0, 30, 30, 90},
         {29, 111, 193, 275}, {83, 90}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.width) + " x " + juce::String(c.height));
        // With the default size listed second, both calls really change the size; JUCE does not
        // call resized() when the size stays the same.
        knots.setSize(c.width, c.height);
        EXPECT_EQ(knots.getSelectedKnotLabel().getBounds(), c.label);
        EXPECT_EQ(knots.getKnotSelector().getBounds(), c.selector);
        EXPECT_EQ(knots.getActiveToggle().getControl().getBounds(), c.activeToggle);
        EXPECT_EQ(knots.getLinkedToggle().getControl().getBounds(), c.linkedToggle);
        EXPECT_EQ(knots.getChannelLabels().getBounds(), c.channelLabels);
        for (int i = 0; i < 4; ++i)
        {
            const auto which = static_cast<SplineKnotEditor::KnotControl>(i);
            EXPECT_EQ(knots.getKnotControl(which)->getBounds(),
                      juce::Rectangle<int>(c.controlX[i], c.height / 4, c.controlSize.x, c.controlSize.y))
                << i;
        }
    }
}

TEST_F(KnotEditorTest, BuiltOnTheFirstKnotWithOneItemPerKnot)
{
    EXPECT_EQ(knots.getBounds(), juce::Rectangle<int>(0, 0, 360, 120));
    EXPECT_EQ(knots.getSelectedKnot(), 0);
    auto& selector = knots.getKnotSelector();
    ASSERT_EQ(selector.getNumItems(), 8);
    for (int i = 0; i < 8; ++i)
    {
        // Item ids start at 1 because a JUCE ComboBox uses 0 for no selection, so knot index 4 has
        // id 5.
        EXPECT_EQ(selector.getItemId(i), i + 1);
        EXPECT_EQ(selector.getItemText(i), juce::String(i + 1));
    }
    EXPECT_EQ(knots.getSelectedKnotLabel().getText(), "Selected Knot");
    EXPECT_EQ(knots.getActiveToggle().getControl().getButtonText(), "Knot is Active");
    EXPECT_EQ(knots.getLinkedToggle().getControl().getButtonText(), "Knot is Linked");
    EXPECT_EQ(knots.getChannelLabels().getLinkLabel(), nullptr);

    // Knot 1 is off by default; its X default is -96 + 102 / 9.
    EXPECT_FALSE(knots.getActiveToggle().getControl().getToggleState());
    EXPECT_NEAR(knob(SplineKnotEditor::xControl, 0).getValue(), -84.67, 0.005);
    const std::array<const char*, 4> captions{"X", "Y", "Tangent", "Smoothness"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(knots.getKnotControl(static_cast<SplineKnotEditor::KnotControl>(i))->getCaption().getText(),
                  captions[static_cast<size_t>(i)]);
}

TEST_F(KnotEditorTest, ChoosingAnItemShowsThatKnotHereAndInTheCurveEditor)
{
    connect();
    // Parameter names count knots from 1 and channels from 0. Both values are set before the
    // selection, so the rebuilt knobs must pick up current values, not defaults.
    setValue("X_k5_ch0", -30.0f);
    setValue("Tangent_k5_ch0", 2.5f);
    // The synchronous notification runs the selection callback before this call returns, so the
    // checks need no message loop.
    knots.getKnotSelector().setSelectedId(5, juce::sendNotificationSync);

    EXPECT_EQ(knots.getSelectedKnot(), 4);
    EXPECT_EQ(curve.getSelectedKnot(), 4);
    EXPECT_DOUBLE_EQ(knob(SplineKnotEditor::xControl, 0).getValue(), -30.0);
    EXPECT_DOUBLE_EQ(knob(SplineKnotEditor::tangentControl, 0).getValue(), 2.5);

    // The knobs and toggles edit knot 5.
    knob(SplineKnotEditor::yControl, 0).setValue(-12.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(valueOf("Y_k5_ch0"), -12.0f);
    knots.getActiveToggle().getControl().setToggleState(false, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(valueOf("enabled_k5"), 0.0f);
    EXPECT_FLOAT_EQ(valueOf("enabled_k1"), 0.0f);
}

TEST_F(KnotEditorTest, ClickingAKnotInTheCurveEditorSelectsItHere)
{
    connect();
    // The size comes first because knotPosition gives a point within the component's bounds.
    curve.setSize(455, 455);
    const auto knot7 = curve.knotPosition(6, 0);
    // Press and release fall on the same point, so the knot is selected without being dragged and
    // its x keeps its default.
    curve.mouseDown(editor_controls_test::mouseEventAt(curve, knot7));
    curve.mouseUp(editor_controls_test::mouseEventAt(curve, knot7));

    // Runs the message loop until the selection arrives, rather than expecting it as soon as
    // mouseUp returns.
    EXPECT_TRUE(runMessageLoopUntil([&] { return knots.getSelectedKnot() == 6; }));
    EXPECT_EQ(knots.getKnotSelector().getSelectedId(), 7);
    // Default x for knot 7: -96 + 7 * 102 / 9 = -16.67.
    EXPECT_NEAR(knob(SplineKnotEditor::xControl, 0).getValue(), -16.67, 0.005);
}

TEST_F(KnotEditorTest, ReselectingWithoutForceKeepsTheControls)
{
    knots.selectKnot(2, false);
    // Taken after the first call, which already replaced the pairs because the selection moved
    // from 0 to 2.
    auto* before = knots.getKnotControl(SplineKnotEditor::smoothnessControl);
    knots.selectKnot(2, false);
    EXPECT_EQ(knots.getKnotControl(SplineKnotEditor::smoothnessControl), before);

    knots.selectKnot(2, true);
    // Only the addresses are compared; the old pair may no longer exist, so it must not be
    // dereferenced.
    EXPECT_NE(knots.getKnotControl(SplineKnotEditor::smoothnessControl), before);

    before = knots.getKnotControl(SplineKnotEditor::smoothnessControl);
    // The nearest indices outside 0 to 7. Even with force they leave both the selection and the
    // existing pairs alone.
    for (const int noKnot : {-1, 8})
    {
        knots.selectKnot(noKnot, true);
        EXPECT_EQ(knots.getSelectedKnot(), 2);
        EXPECT_EQ(knots.getKnotControl(SplineKnotEditor::smoothnessControl), before);
    }
    // The replaced pairs are gone: label, selector, two toggles, captions and four pairs remain.
    EXPECT_EQ(knots.getNumChildComponents(), 9);
}

TEST_F(KnotEditorTest, LinkedToggleMakesTheSecondChannelFollowTheFirst)
{
    knots.selectKnot(4, false);
    // Differs from channel 0's default of -96 + 5 * 102 / 9 = -39.33, so the knob's value tells
    // which parameter it follows.
    setValue("X_k5_ch1", -70.0f);
    // This reference is used to the end of the test, which therefore relies on link changes not
    // rebuilding the pairs.
    auto& secondX = knob(SplineKnotEditor::xControl, 1);
    // Linked by default: channel 1's knob shows channel 0's x.
    EXPECT_NEAR(secondX.getValue(), -39.33, 0.005);

    knots.getLinkedToggle().getControl().setToggleState(false, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(valueOf("linked_k5"), 0.0f);
    // Linking had not overwritten channel 1's own value, so it shows again once unlinked.
    EXPECT_DOUBLE_EQ(secondX.getValue(), -70.0);

    // The opposite direction: a parameter change must move the toggle and the knob.
    setValue("linked_k5", 1.0f);
    EXPECT_TRUE(knots.getLinkedToggle().getControl().getToggleState());
    EXPECT_NEAR(secondX.getValue(), -39.33, 0.005);
}

TEST_F(KnotEditorTest, UnitsFromTheCurveEditor)
{
    struct Case
    {
        const char* xUnit;
        const char* yUnit;
        const char* tangentSuffix;
    };
    // A slope between equal units has no unit.
    const Case cases[] = {{"dB", "dB", ""}, {"dB", "LU", "LU/dB"}};
    for (const auto& c : cases)
    {
        curve.setAxisUnits(c.xUnit, c.yUnit);
        knots.setSplineEditor(&curve);
        // Force is needed on the second pass, where knot index 3 is already selected and its pairs
        // would otherwise be kept.
        knots.selectKnot(3, true);
        for (int channel = 0; channel < 2; ++channel)
        {
            EXPECT_EQ(knob(SplineKnotEditor::xControl, channel).getTextValueSuffix(), c.xUnit);
            EXPECT_EQ(knob(SplineKnotEditor::yControl, channel).getTextValueSuffix(), c.yUnit);
            EXPECT_EQ(knob(SplineKnotEditor::tangentControl, channel).getTextValueSuffix(), c.tangentSuffix);
            EXPECT_EQ(knob(SplineKnotEditor::smoothnessControl, channel).getTextValueSuffix(), "");
        }
    }
}

TEST_F(KnotEditorTest, StyleSurvivesEveryRebuild)
{
    PanelStyle style;
    style.background = juce::Colour(0x99000000);
    style.line = juce::Colour(0xff7f7f7f);
    knots.setStyle(style);
    // Moving from knot 0 to 5 replaces the pairs after the style was set, so the new ones must be
    // given it too.
    knots.selectKnot(5, false);
    for (int i = 0; i < 4; ++i)
    {
        const auto& applied = knots.getKnotControl(static_cast<SplineKnotEditor::KnotControl>(i))->getStyle();
        EXPECT_EQ(applied.background, style.background);
        EXPECT_EQ(applied.line, style.line);
    }
    EXPECT_EQ(knots.getChannelLabels().getStyle().line, style.line);
}

TEST_F(KnotEditorTest, HeaderBandEndsAtTheLastPair)
{
    PanelStyle style;
    style.background = juce::Colour(0x99000000);
    style.line = juce::Colour(0xff7f7f7f);
    knots.setStyle(style);
    knots.setSize(538, 128);
    const auto image = render(knots, false);
    // The smoothness pair ends at 412 + 124 = 536; the band's frame is 33 rows high.
    EXPECT_TRUE(colourNear(image.getPixelAt(535, 10), style.line));
    // The last pair covers columns up to 535, so column 537 lies beyond the band though still
    // inside the 538-pixel strip.
    EXPECT_EQ(image.getPixelAt(537, 10).getAlpha(), 0);
    // Row 32 is the last of the frame's 33 rows, counted from 0, and also the top row of the
    // pairs.
    EXPECT_TRUE(colourNear(image.getPixelAt(300, 32), style.line));
    EXPECT_TRUE(colourNear(image.getPixelAt(300, 10), style.background));
    EXPECT_EQ(image.getPixelAt(300, 40).getAlpha(), 0);
}
} // namespace
