// The knot strip: its layout, the knot selection it shares with the curve editor, the rebuilt knob
// pairs and toggles of the selected knot, units and style.

#include "editor/SplineEditor.h"
#include "editor/SplineKnotEditor.h"
#include "tests/editor/editor_controls_support.h"

namespace
{
using editor_controls_test::colourNear;

// Puts a knot strip and a curve editor on the same spline parameters, so that a test can act on
// one of them, or on a parameter, and check the other. The two start unconnected: tests of the
// strip alone leave them so, while those of the shared selection call connect() first. Knots are
// counted from 0 in calls, but from 1 in parameter names and selector ids, so index 4 is "k5" and
// item 5.
class KnotEditorTest : public editor_controls_test::ControlsTest
{
protected:
    // Links the two editors in both directions, since each must tell the other about a selection.
    // The units are set first, so the curve already has them when the strip receives it.
    void connect()
    {
        curve.setAxisUnits("dB", "dB");
        knots.setSplineEditor(&curve);
        curve.setKnotEditor(&knots);
    }

    // Looks the pair up on each call, because a rebuild replaces the pairs. A reference kept from
    // before a selection change or a forced selectKnot() would refer to a destroyed slider.
    juce::Slider& knob(SplineKnotEditor::KnotControl which, int channel)
    {
        return knots.getKnotControl(which)->getKnob(channel).getControl();
    }

    SplineEditor curve{*processor.parameterViews().spline, state};
    // Declared after the curve, so it is destroyed first and the curve it may point to outlives
    // it.
    SplineKnotEditor knots{*processor.parameterViews().spline, state, "Mid-Side"};
};

// As the editor places the strip, and at its own default size.
const std::array<juce::Point<int>, 2> kKnotStripSizes{{{538, 128}, {360, 120}}};

TEST_F(KnotEditorTest, HeaderAboveOneRowOfCaptionsAndFourPairs)
{
    for (const auto size : kKnotStripSizes)
    {
        SCOPED_TRACE(size.toString());
        knots.setSize(size.x, size.y);
        const juce::Rectangle<int> strip = knots.getLocalBounds();
        auto& label = knots.getSelectedKnotLabel();
        auto& selector = knots.getKnotSelector();
        auto& active = knots.getActiveToggle().getControl();
        auto& linked = knots.getLinkedToggle().getControl();

        // The header: label, selector and the two toggles, left to right, within the band above the
        // row, the selector wholly in it and not on the label.
        const juce::Rectangle<int> header = strip.withBottom(knots.getChannelLabels().getY());
        for (juce::Component* item : std::initializer_list<juce::Component*>{&label, &selector, &active, &linked})
            EXPECT_TRUE(header.contains(item->getBounds())) << item->getBounds().toString();
        EXPECT_LE(label.getRight(), selector.getX());
        EXPECT_LE(selector.getRight(), active.getX());
        EXPECT_GE(selector.getHeight(), header.getHeight() * 3 / 4) << "a selector to hit, not a sliver";
        // The toggles may touch: the first one's text (drawn within its text area) must end before
        // the second one's tick box.
        const auto textAreaEnd = static_cast<float>(
            active.getX() + lookAndFeel.toggleGeometry(active.getWidth(), active.getHeight()).textArea.getRight());
        const float tickBoxStart = static_cast<float>(linked.getX())
                                   + lookAndFeel.toggleGeometry(linked.getWidth(), linked.getHeight()).tickBox.getX();
        EXPECT_LT(textAreaEnd, tickBoxStart);
        EXPECT_LE(linked.getRight(), strip.getRight());

        // Below it, the captions and the x, y, tangent and smoothness pairs, down to the bottom but
        // for the rounding of the header's height (a quarter of the strip).
        std::vector<juce::Component*> row{&knots.getChannelLabels()};
        // The casts rely on the enumerators running from 0 to 3 in the order x, y, tangent,
        // smoothness.
        for (int i = 0; i < 4; ++i)
            row.push_back(knots.getKnotControl(static_cast<SplineKnotEditor::KnotControl>(i)));
        EXPECT_TRUE(editor_controls_test::formsOneFramedRow(row, strip.withTop(header.getBottom())));
        EXPECT_LT(strip.getBottom() - row.front()->getBottom(), 4);
        EXPECT_GE(header.getHeight(), strip.getHeight() / 5);
        // Entry 0 is the captions and entry 1 the x pair that the others are measured against, so
        // the comparison starts at 2.
        for (size_t i = 2; i < row.size(); ++i)
            EXPECT_EQ(row[i]->getWidth(), row[1]->getWidth()) << i;
        EXPECT_GT(row[1]->getWidth(), 2 * row[0]->getWidth());
    }
}

TEST_F(KnotEditorTest, EveryTextFitsInTheEditorInBothChannelModes)
{
    using editor_controls_test::textFits;
    knots.setSize(538, 128);
    EXPECT_TRUE(textFits(knots.getSelectedKnotLabel()));
    EXPECT_TRUE(textFits(knots.getActiveToggle().getControl(), lookAndFeel));
    EXPECT_TRUE(textFits(knots.getLinkedToggle().getControl(), lookAndFeel));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(textFits(knots.getKnotControl(static_cast<SplineKnotEditor::KnotControl>(i))->getCaption())) << i;
    // Both modes are tried on the same strip, as the parameter changes the channel captions and so
    // the width they need.
    for (const float midSide : {0.0f, 1.0f})
    {
        setValue("Mid-Side", midSide);
        EXPECT_TRUE(textFits(knots.getChannelLabels().getLabel(0))) << midSide;
        // "Right" is squeezed in the 44-pixel captions.
        EXPECT_TRUE(textFits(knots.getChannelLabels().getLabel(1),
                             midSide > 0.0f ? 1.0f : editor_controls_test::kLegibleSqueeze))
            << midSide;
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
        // Ids start at 1 because a JUCE combo box keeps 0 for "nothing selected".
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
    // Set before the knot is chosen, so the values must be picked up by the pairs built for it.
    setValue("X_k5_ch0", -30.0f);
    setValue("Tangent_k5_ch0", 2.5f);
    // Notifies synchronously, so both editors must have changed by the time the call returns; the
    // checks below do not run the message loop.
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
    // Knot 1, selected before, is off by default and must still be off.
    EXPECT_FLOAT_EQ(valueOf("enabled_k1"), 0.0f);
}

TEST_F(KnotEditorTest, ClickingAKnotInTheCurveEditorSelectsItHere)
{
    connect();
    // The curve needs its size before a knot can be located in it and clicked.
    curve.setSize(455, 455);
    const auto knot7 = curve.knotPosition(6, 0);
    curve.mouseDown(editor_controls_test::mouseEventAt(curve, knot7));
    curve.mouseUp(editor_controls_test::mouseEventAt(curve, knot7));

    // Runs the message loop until the selection arrives, so the click may be reported
    // asynchronously.
    EXPECT_TRUE(runMessageLoopUntil([&] { return knots.getSelectedKnot() == 6; }));
    EXPECT_EQ(knots.getKnotSelector().getSelectedId(), 7);
    // Knot 7 has its default x, -96 + 7 * 102 / 9 = -16.67.
    EXPECT_NEAR(knob(SplineKnotEditor::xControl, 0).getValue(), -16.67, 0.005);
}

TEST_F(KnotEditorTest, ReselectingWithoutForceKeepsTheControls)
{
    knots.selectKnot(2, false);
    auto* before = knots.getKnotControl(SplineKnotEditor::smoothnessControl);
    knots.selectKnot(2, false);
    // The same address means the pair was kept. The pointer is only compared, never followed, as
    // the forced rebuild below destroys what it points to.
    EXPECT_EQ(knots.getKnotControl(SplineKnotEditor::smoothnessControl), before);

    knots.selectKnot(2, true);
    EXPECT_NE(knots.getKnotControl(SplineKnotEditor::smoothnessControl), before);

    before = knots.getKnotControl(SplineKnotEditor::smoothnessControl);
    // The nearest indices outside 0 to 7. Even with force they must change neither the selection
    // nor the pairs.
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
    // Stored while the knot is linked, so it must stay hidden until the link is released. Channel
    // 0 keeps its default, -96 + 5 * 102 / 9 = -39.33.
    setValue("X_k5_ch1", -70.0f);
    auto& secondX = knob(SplineKnotEditor::xControl, 1);
    // Linked by default: channel 1's knob shows channel 0's x.
    EXPECT_NEAR(secondX.getValue(), -39.33, 0.005);

    knots.getLinkedToggle().getControl().setToggleState(false, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(valueOf("linked_k5"), 0.0f);
    // Channel 1's own value reappears, so linking did not overwrite it. The reference is still
    // used here, which requires that toggling the link does not rebuild the pairs.
    EXPECT_DOUBLE_EQ(secondX.getValue(), -70.0);

    // The opposite direction: the parameter changes and the toggle and knob must follow.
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
        // Force is needed in the second case: knot 3 is then already selected, and an unforced
        // call would keep the knobs with the first case's units.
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
    // Knot 5 differs from the initial knot 0, so new pairs are built without force. They did not
    // exist when setStyle() was called, so the strip has to remember the style and pass it on.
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
    EXPECT_EQ(image.getPixelAt(537, 10).getAlpha(), 0);
    // Row 32 is the last of the 33, counted from 0, and so the bottom line of the frame; row 10 is
    // inside the band and row 40 below it.
    EXPECT_TRUE(colourNear(image.getPixelAt(300, 32), style.line));
    EXPECT_TRUE(colourNear(image.getPixelAt(300, 10), style.background));
    EXPECT_EQ(image.getPixelAt(300, 40).getAlpha(), 0);
}
} // namespace
