// The envelope strip: its layout, its five knob pairs with captions, units and bindings, and its
// channel captions.

#include "editor/GammaEnvEditor.h"
#include "tests/editor/editor_controls_support.h"

namespace
{
// Checks the GammaEnvEditor strip by reading its child components directly and by moving values
// between its controls and the processor's parameters. The fixture builds a new strip for each
// test, so sizes, parameter values and styles set in one test do not reach the next. Layout tests
// set a size first and then measure the children. Binding tests go both ways: a knob or link
// button is changed and the parameter read, or a parameter is changed and the knob or caption
// read.
class EnvelopeEditorTest : public editor_controls_test::ControlsTest
{
protected:
    // Built after the base fixture, whose state and processor it uses, and destroyed before it.
    // The last argument names the parameter that switches the second caption between "Right" and
    // "Side".
    GammaEnvEditor envelope{state, processor.parameterViews().envelope, "Mid-Side"};
};

// As the editor places the strip, and at its own default size.
const std::array<juce::Point<int>, 2> kEnvelopeSizes{{{584, 128}, {730, 160}}};

TEST_F(EnvelopeEditorTest, CaptionsAndFivePairsFormOneRowInTheDocumentedOrder)
{
    // Left-to-right order. It differs from the child order checked in StackingOrderAndCaptions,
    // where the release delay comes before the attack delay.
    const std::array<LinkableControl<AttachedSlider>*, 5> controls{&envelope.getRmsTime(), &envelope.getAttack(),
                                                                   &envelope.getRelease(), &envelope.getAttackDelay(),
                                                                   &envelope.getReleaseDelay()};
    for (const auto size : kEnvelopeSizes)
    {
        SCOPED_TRACE(size.toString());
        envelope.setSize(size.x, size.y);
        std::vector<juce::Component*> row{&envelope.getChannelLabels()};
        row.insert(row.end(), controls.begin(), controls.end());
        EXPECT_TRUE(editor_controls_test::formsOneFramedRow(row, envelope.getLocalBounds()));
        EXPECT_EQ(envelope.getChannelLabels().getHeight(), size.y) << "full height";
        // Widths are whole pixels and compared exactly, so no pair may be even one pixel wider to
        // use up a remainder.
        for (auto* control : controls)
            EXPECT_EQ(control->getWidth(), controls[0]->getWidth()) << control->getCaption().getText();
        // The pairs are as wide as their panels' share, not squeezed behind the captions.
        EXPECT_GT(controls[0]->getWidth(), 2 * envelope.getChannelLabels().getWidth());
    }
}

TEST_F(EnvelopeEditorTest, EveryCaptionFitsInTheEditorInBothChannelModes)
{
    using editor_controls_test::kLegibleSqueeze;
    using editor_controls_test::textFits;
    envelope.setSize(584, 128);
    auto& channels = envelope.getChannelLabels();
    // Fatal, because the loop below dereferences this pointer.
    ASSERT_NE(channels.getLinkLabel(), nullptr);
    for (const float midSide : {0.0f, 1.0f})
    {
        // Set before measuring, since the second caption's text, and with it the allowed squeeze,
        // depends on the mode.
        setValue("Mid-Side", midSide);
        SCOPED_TRACE(midSide > 0.0f ? "mid/side" : "left/right");
        EXPECT_TRUE(textFits(channels.getLabel(0)));
        // "Right" is squeezed in the 44-pixel captions.
        EXPECT_TRUE(textFits(channels.getLabel(1), midSide > 0.0f ? 1.0f : kLegibleSqueeze));
        EXPECT_TRUE(textFits(*channels.getLinkLabel()));
    }
    // The two delays' captions are squeezed in the 108-pixel pairs.
    const std::pair<LinkableControl<AttachedSlider>*, float> captions[] = {
        {&envelope.getRmsTime(), 1.0f},
        {&envelope.getAttack(), 1.0f},
        {&envelope.getRelease(), 1.0f},
        {&envelope.getAttackDelay(), kLegibleSqueeze},
        {&envelope.getReleaseDelay(), kLegibleSqueeze},
    };
    for (const auto& [control, smallestScale] : captions)
        EXPECT_TRUE(textFits(control->getCaption(), smallestScale));

    // At its own default size every caption fits unsqueezed.
    envelope.setSize(730, 160);
    for (const auto& caption : captions)
        EXPECT_TRUE(textFits(caption.first->getCaption()));
}

TEST_F(EnvelopeEditorTest, PairsCaptionsUnitsAndBindings)
{
    struct Case
    {
        // A reference to the strip's own control, so changes made through a case act on the strip
        // under test.
        LinkableControl<AttachedSlider>& control;
        const char* caption;
        const char* base;
        const char* suffix;
        // Goes to channel 0 as it is and to channel 1 doubled, so both must be within the
        // parameter's range: the release case uses 400 and 800.
        float value;
    };
    const Case cases[] = {
        {envelope.getRmsTime(), "RMS Time", "RMS-Time", "ms", 30.0f},
        {envelope.getAttack(), "Attack", "Attack", "ms", 5.0f},
        {envelope.getRelease(), "Release", "Release", "ms", 400.0f},
        {envelope.getAttackDelay(), "Attack Delay", "Attack-Delay", "%", 10.0f},
        {envelope.getReleaseDelay(), "Release Delay", "Release-Delay", "%", 12.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.base);
        // Each joined name below is a temporary String, and toRawUTF8 points into it, so the
        // pointer is good only within that one statement.
        const juce::String base(c.base);
        EXPECT_EQ(c.control.getCaption().getText(), c.caption);
        ASSERT_NE(c.control.getLinkButton(), nullptr);
        EXPECT_TRUE(c.control.getLinkButton()->getControl().getToggleState());

        auto& first = c.control.getKnob(0).getControl();
        auto& second = c.control.getKnob(1).getControl();
        EXPECT_EQ(first.getTextValueSuffix(), c.suffix);
        EXPECT_EQ(second.getTextValueSuffix(), c.suffix);

        // Synchronous notification runs the listeners before the call returns, so the parameter
        // can be read on the next line without a message loop.
        first.setValue(c.value, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ(valueOf((base + "_ch0").toRawUTF8()), c.value);
        // Doubling keeps the channels apart: for RMS time the second knob must end at 60, while
        // one that followed channel 0 would show 30.
        setValue((base + "_ch1").toRawUTF8(), c.value * 2.0f);
        c.control.getLinkButton()->getControl().setToggleState(false, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ(valueOf((base + "_is_linked").toRawUTF8()), 0.0f);
        EXPECT_DOUBLE_EQ(second.getValue(), c.value * 2.0f);
    }
}

TEST_F(EnvelopeEditorTest, StackingOrderAndCaptions)
{
    // Back to front, as JUCE numbers children: index 0 is rearmost, so the channel captions lie on
    // top of all the pairs.
    const std::array<juce::Component*, 6> expected{&envelope.getAttack(),       &envelope.getRelease(),
                                                   &envelope.getReleaseDelay(), &envelope.getAttackDelay(),
                                                   &envelope.getRmsTime(),      &envelope.getChannelLabels()};
    // Fixes the exact count first, so an additional child fails here and the loop's indices all
    // exist.
    ASSERT_EQ(envelope.getNumChildComponents(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(envelope.getChildComponent(i), expected[static_cast<size_t>(i)]) << i;

    ASSERT_NE(envelope.getChannelLabels().getLinkLabel(), nullptr);
    EXPECT_EQ(envelope.getChannelLabels().getLabel(1).getText(), "Right");
    setValue("Mid-Side", 1.0f);
    EXPECT_EQ(envelope.getChannelLabels().getLabel(1).getText(), "Side");
}

TEST_F(EnvelopeEditorTest, StyleReachesCaptionsAndPairs)
{
    PanelStyle style;
    style.background = juce::Colour(0x99000000);
    style.line = juce::Colour(0xff7f7f7f);
    envelope.setStyle(style);
    EXPECT_EQ(envelope.getChannelLabels().getStyle().background, style.background);
    // The captions are checked by background and the pairs by line colour, so both set fields must
    // pass through setStyle.
    for (auto* control : {&envelope.getRmsTime(), &envelope.getAttack(), &envelope.getRelease(),
                          &envelope.getAttackDelay(), &envelope.getReleaseDelay()})
        EXPECT_EQ(control->getStyle().line, style.line);
}
} // namespace
