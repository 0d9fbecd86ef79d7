// The envelope strip: its layout, its five knob pairs with captions, units and bindings, and its
// channel captions.

#include "editor/GammaEnvEditor.h"
#include "editor_controls_support.h"

namespace
{
// The base class is constructed first, so state and processor exist before the editor binds to
// them, and the editor is destroyed before they are.
class EnvelopeEditorTest : public editor_controls_test::ControlsTest
{
protected:
    GammaEnvEditor envelope{state, processor.parameterViews().envelope, "Mid-Side"};
};

// controlX lists left edges in the order RMS time, attack, release, attack delay, release delay.
// All five share one width, start at y = 0 and fill the height.
struct EnvelopeLayoutCase
{
    int width, height;
    int captionsWidth;
    std::array<int, 5> controlX;
    int controlWidth;
};

// Neighbouring pairs overlap by one pixel: at width 584 the first ends at 43 + 108 = 151 and the
// second starts at 150. The first pair also starts one pixel inside the captions.
TEST_F(EnvelopeEditorTest, Layout)
{
    const EnvelopeLayoutCase cases[] = {
        {584, 128, 44, {43, 150, 257, 364, 471}, 108},
        // Its own default size: the last pair ends at 55 + 5 * 136 - 5 = 730.
        {730, 160, 55, {54, 189, 324, 459, 594}, 136},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.width);
        envelope.setSize(c.width, c.height);
        EXPECT_EQ(envelope.getChannelLabels().getBounds(), juce::Rectangle<int>(0, 0, c.captionsWidth, c.height));
        const std::array<LinkableControl<AttachedSlider>*, 5> controls{
            &envelope.getRmsTime(), &envelope.getAttack(), &envelope.getRelease(), &envelope.getAttackDelay(),
            &envelope.getReleaseDelay()};
        for (size_t i = 0; i < controls.size(); ++i)
            EXPECT_EQ(controls[i]->getBounds(), juce::Rectangle<int>(c.controlX[i], 0, c.controlWidth, c.height)) << i;
    }
    // Reads the layout left by the last case, so the 730 wide one must stay at the end of the
    // table.
    EXPECT_EQ(envelope.getReleaseDelay().getRight(), 730);
}

TEST_F(EnvelopeEditorTest, PairsCaptionsUnitsAndBindings)
{
    struct Case
    {
        LinkableControl<AttachedSlider>& control;
        const char* caption;
        const char* base;
        const char* suffix;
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
        const juce::String base(c.base);
        EXPECT_EQ(c.control.getCaption().getText(), c.caption);
        // ASSERT, because the following lines dereference the link button.
        ASSERT_NE(c.control.getLinkButton(), nullptr);
        EXPECT_TRUE(c.control.getLinkButton()->getControl().getToggleState());

        auto& first = c.control.getKnob(0).getControl();
        auto& second = c.control.getKnob(1).getControl();
        EXPECT_EQ(first.getTextValueSuffix(), c.suffix);
        EXPECT_EQ(second.getTextValueSuffix(), c.suffix);

        // Synchronous notification runs the listeners before the call returns, so the parameter
        // can be read on the next line.
        first.setValue(c.value, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ(valueOf((base + "_ch0").toRawUTF8()), c.value);
        // The channel 1 parameter gets twice the value so the knobs can be told apart. Once the
        // link is off, the second knob must show its own parameter: for Attack, 10 while the first
        // was set to 5.
        setValue((base + "_ch1").toRawUTF8(), c.value * 2.0f);
        c.control.getLinkButton()->getControl().setToggleState(false, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ(valueOf((base + "_is_linked").toRawUTF8()), 0.0f);
        EXPECT_DOUBLE_EQ(second.getValue(), c.value * 2.0f);
    }
}

// JUCE paints children from index 0 upwards, so later ones lie on top. As the pairs overlap by a
// pixel, this order decides whose edge is visible: the RMS time pair covers the attack pair, and
// the captions cover both.
TEST_F(EnvelopeEditorTest, StackingOrderAndCaptions)
{
    const std::array<juce::Component*, 6> expected{&envelope.getAttack(),       &envelope.getRelease(),
                                                   &envelope.getReleaseDelay(), &envelope.getAttackDelay(),
                                                   &envelope.getRmsTime(),      &envelope.getChannelLabels()};
    ASSERT_EQ(envelope.getNumChildComponents(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(envelope.getChildComponent(i), expected[static_cast<size_t>(i)]) << i;

    ASSERT_NE(envelope.getChannelLabels().getLinkLabel(), nullptr);
    EXPECT_EQ(envelope.getChannelLabels().getLabel(1).getText(), "Right");
    // Changing the parameter alone has to rename the existing label, with no call to the editor.
    setValue("Mid-Side", 1.0f);
    EXPECT_EQ(envelope.getChannelLabels().getLabel(1).getText(), "Side");
}

// The style is set after construction, so it has to be passed on to children that already exist;
// the captions are checked by background, the pairs by line colour.
TEST_F(EnvelopeEditorTest, StyleReachesCaptionsAndPairs)
{
    PanelStyle style;
    style.background = juce::Colour(0x99000000);
    style.line = juce::Colour(0xff7f7f7f);
    envelope.setStyle(style);
    EXPECT_EQ(envelope.getChannelLabels().getStyle().background, style.background);
    for (auto* control : {&envelope.getRmsTime(), &envelope.getAttack(), &envelope.getRelease(),
                          &envelope.getAttackDelay(), &envelope.getReleaseDelay()})
        EXPECT_EQ(control->getStyle().line, style.line);
}
} // namespace
