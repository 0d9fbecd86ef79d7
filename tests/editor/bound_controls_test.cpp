// Controls bound to parameters: binding and re-binding, the linkable knob pair, the channel
// captions, their layouts and frames, and the hand-over of changes made on other threads.

#include "editor/Attached.h"
#include "editor/ChannelLabels.h"
#include "editor/LinkableControl.h"
#include "tests/editor/editor_controls_support.h"

#include <thread>

namespace
{
using editor_controls_test::colourNear;

// The fixture of the control tests, extended with a second thread, a ready-made linked pair and a
// parent component. The inherited part holds the parameter state and the helpers that set, read,
// render and wait.
class BoundControlsTest : public editor_controls_test::ControlsTest
{
protected:
    // Changes a parameter from a thread other than the message thread, as host automation does.
    void setValueFromAnotherThread(const char* identifier, float value)
    {
        // The join ensures that the parameter has changed on return. The calling thread is blocked
        // meanwhile and runs no messages, so a test can still look at the controls before the
        // change is handed over.
        std::thread automation([&] { setValue(identifier, value); });
        automation.join();
    }

    // The braced return builds the pair directly in the caller's variable, so its components are
    // never copied or moved.
    LinkableControl<AttachedSlider> makeInputGain(bool withLinkButton)
    {
        return {state, "Input Gain", "Input-Gain_is_linked", "Input-Gain_ch0", "Input-Gain_ch1", withLinkButton};
    }

    // As a fixture member it outlives the controls declared in a test body, which can therefore
    // still remove themselves from it.
    juce::Component parent;
};

TEST_F(BoundControlsTest, AttachedControlFollowsItsParameterAndLeavesItsParent)
{
    {
        // The inner scope ends the knob's life before the parent is counted again.
        AttachedSlider knob(parent, state, "Stereo-Link");
        EXPECT_EQ(parent.getNumChildComponents(), 1);
        EXPECT_TRUE(knob.getControl().isVisible());
        EXPECT_EQ(knob.getControl().getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_DOUBLE_EQ(knob.getControl().getValue(), 50.0);

        setValue("Stereo-Link", 20.0f);
        EXPECT_DOUBLE_EQ(knob.getControl().getValue(), 20.0);
        // The synchronous notification calls the listeners before setValue returns, so the
        // parameter can be read on the next line without running the message loop.
        knob.getControl().setValue(70.0, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ(valueOf("Stereo-Link"), 70.0f);
    }
    EXPECT_EQ(parent.getNumChildComponents(), 0);
}

TEST_F(BoundControlsTest, AttachToAnotherParameterEmptyOrUnknown)
{
    AttachedSlider knob(parent, state, "Wet_ch0");
    // Set while the knob is still bound to channel 0, so the 30 seen below must come from attachTo
    // reading the current value, not from a later change.
    setValue("Wet_ch1", 30.0f);

    knob.attachTo("Wet_ch1");
    EXPECT_DOUBLE_EQ(knob.getControl().getValue(), 30.0);

    // An empty identifier keeps the binding.
    knob.attachTo({});
    setValue("Wet_ch1", 40.0f);
    EXPECT_DOUBLE_EQ(knob.getControl().getValue(), 40.0);

    // An unknown identifier drops the binding: the knob neither follows nor writes.
    knob.attachTo("No-Such-Parameter");
    setValue("Wet_ch1", 60.0f);
    EXPECT_DOUBLE_EQ(knob.getControl().getValue(), 40.0);
    // The written 10 must reach neither the last binding, still at 60, nor the first one, still at
    // 100.
    knob.getControl().setValue(10.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(valueOf("Wet_ch1"), 60.0f);
    EXPECT_FLOAT_EQ(valueOf("Wet_ch0"), 100.0f);
}

TEST_F(BoundControlsTest, ToggleFollowsItsSwitch)
{
    // The callable receives the button while the control is built, so its text is in place by the
    // first check.
    AttachedToggleButton toggle(parent, state, "Mid-Side",
                                [](juce::ToggleButton& button) { button.setButtonText("Mid Side"); });
    EXPECT_EQ(toggle.getControl().getButtonText(), "Mid Side");
    EXPECT_FALSE(toggle.getControl().getToggleState());
    setValue("Mid-Side", 1.0f);
    EXPECT_TRUE(toggle.getControl().getToggleState());
}

TEST_F(BoundControlsTest, ComboBoxItemsFromChoices)
{
    // One list of choices with the item ids it must give. An id is the choice's position plus one,
    // and a selected id of 0 means that nothing is selected.
    struct Case
    {
        juce::StringArray choices;
        std::vector<int> ids;
        int selectedId;
    };
    const Case cases[] = {
        {{"1x", "2x", "4x"}, {1, 2, 3}, 1},
        // An empty entry adds no item but uses up its id.
        {{"first", "", "third"}, {1, 3}, 1},
        {{}, {}, 0},
    };
    for (const auto& c : cases)
    {
        // With an empty identifier there is no parameter to follow, so the selection depends on
        // the choices alone: the first item, or none if the list is empty.
        AttachedComboBox comboBox(parent, state, {}, c.choices);
        auto& box = comboBox.getControl();
        std::vector<int> ids;
        for (int i = 0; i < box.getNumItems(); ++i)
            ids.push_back(box.getItemId(i));
        EXPECT_EQ(ids, c.ids) << c.choices.joinIntoString(",");
        EXPECT_EQ(box.getSelectedId(), c.selectedId) << c.choices.joinIntoString(",");
    }
}

TEST_F(BoundControlsTest, ComboBoxShowsAndSetsTheCurrentChoice)
{
    // The parameter holds a position counted from 0 while item ids start at 1: value 2 shows the
    // third entry, and picking id 6 writes 5.
    setValue("Oversampling", 2.0f);
    AttachedComboBox comboBox(parent, state, "Oversampling", {"1x", "2x", "4x", "8x", "16x", "32x"});
    EXPECT_EQ(comboBox.getControl().getText(), "4x");
    comboBox.getControl().setSelectedId(6, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(valueOf("Oversampling"), 5.0f);
}

TEST_F(BoundControlsTest, LinkedPairMovesTheFirstChannelUntilUnlinked)
{
    // Channel 1 gets a value of its own first, so the second knob reading 0 while linked shows
    // that it follows channel 0.
    setValue("Input-Gain_ch1", 12.0f);
    auto pair = makeInputGain(true);
    auto& secondKnob = pair.getKnob(1).getControl();

    // Linked (the default): both knobs show and move channel 0.
    EXPECT_DOUBLE_EQ(secondKnob.getValue(), 0.0);
    secondKnob.setValue(-6.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(valueOf("Input-Gain_ch0"), -6.0f);
    EXPECT_FLOAT_EQ(valueOf("Input-Gain_ch1"), 12.0f);
    EXPECT_DOUBLE_EQ(pair.getKnob(0).getControl().getValue(), -6.0);

    // Unlinking gives the second knob its own parameter back at once.
    setValue("Input-Gain_is_linked", 0.0f);
    // The switch was changed on this thread, so the knob is bound again without running the
    // message loop.
    EXPECT_DOUBLE_EQ(secondKnob.getValue(), 12.0);
    secondKnob.setValue(3.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(valueOf("Input-Gain_ch1"), 3.0f);
    EXPECT_FLOAT_EQ(valueOf("Input-Gain_ch0"), -6.0f);

    // The link button is bound to the switch.
    ASSERT_NE(pair.getLinkButton(), nullptr);
    EXPECT_FALSE(pair.getLinkButton()->getControl().getToggleState());
}

TEST_F(BoundControlsTest, PairBuiltUnlinkedBindsTheSecondChannel)
{
    // Both values are set before the pair exists, so it has to read the switch while it is built
    // and cannot rely on a change arriving later.
    setValue("Input-Gain_is_linked", 0.0f);
    setValue("Input-Gain_ch1", -20.0f);
    auto pair = makeInputGain(false);
    // Without a link button the getter returns null, so a caller has to test the pointer before
    // using it.
    EXPECT_EQ(pair.getLinkButton(), nullptr);
    EXPECT_DOUBLE_EQ(pair.getKnob(1).getControl().getValue(), -20.0);
    EXPECT_EQ(pair.getCaption().getText(), "Input Gain");
    EXPECT_EQ(pair.getCaption().getJustificationType(), juce::Justification::centred);
    EXPECT_FALSE(pair.isOpaque());
}

// A size with the bounds expected inside the pair. The link button's rectangle is compared only
// when the pair has one.
struct PairLayoutCase
{
    int width, height;
    bool withLinkButton;
    juce::Rectangle<int> caption, knob0, knob1, linkButton;
};

TEST_F(BoundControlsTest, PairLayout)
{
    // At 90 by 120 the four rows are 30 high, and a margin of 8 on both sides leaves 90 - 16 = 74.
    // The link button is 26 wide and centred, at (90 - 26) / 2 = 32. At width 109 it spans 41.5 to
    // 67.5, which is widened to whole pixels: 41 to 68, so 27 wide.
    const PairLayoutCase cases[] = {
        // Default sizes.
        {90, 120, true, {8, 0, 74, 30}, {8, 30, 74, 30}, {8, 60, 74, 30}, {32, 90, 26, 30}},
        {90, 90, false, {8, 0, 74, 30}, {8, 30, 74, 30}, {8, 60, 74, 30}, {}},
        // As the editor places the gain pairs, and the knot editor's pairs.
        {108, 128, true, {8, 0, 92, 32}, {8, 32, 92, 32}, {8, 64, 92, 32}, {41, 96, 26, 32}},
        {124, 96, false, {8, 0, 108, 32}, {8, 32, 108, 32}, {8, 64, 108, 32}, {}},
        // Rows that do not divide evenly: knobs are as high as a row truncated.
        // Rows of 32.5: the 32-high knobs centred in them cover parts of 33 pixel rows.
        {109, 130, true, {8, 0, 93, 33}, {8, 32, 93, 33}, {8, 65, 93, 33}, {41, 97, 27, 33}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.width) + " x " + juce::String(c.height));
        auto pair = makeInputGain(c.withLinkButton);
        // The size a new pair gives itself, before any resize: 90 wide and 30 for each row.
        EXPECT_EQ(pair.getBounds(), juce::Rectangle<int>(0, 0, 90, c.withLinkButton ? 120 : 90));
        pair.setSize(c.width, c.height);
        EXPECT_EQ(pair.getCaption().getBounds(), c.caption);
        EXPECT_EQ(pair.getKnob(0).getControl().getBounds(), c.knob0);
        EXPECT_EQ(pair.getKnob(1).getControl().getBounds(), c.knob1);
        if (c.withLinkButton)
        {
            EXPECT_EQ(pair.getLinkButton()->getControl().getBounds(), c.linkButton);
        }
    }
}

TEST_F(BoundControlsTest, PairMarginFromItsStyle)
{
    auto pair = makeInputGain(true);
    PanelStyle style;
    style.margin = 4.0f;
    // No resize follows, so setStyle itself must lay the children out again: 90 - 2 * 4 = 82.
    pair.setStyle(style);
    EXPECT_EQ(pair.getKnob(0).getControl().getBounds(), juce::Rectangle<int>(4, 30, 82, 30));
}

// Rows of the panel's frame, sampled in the middle column: which rows carry the line colour.
std::vector<int> lineRows(const juce::Image& image, juce::Colour line)
{
    // One pixel is read per row, away from the frame's left and right sides, which would otherwise
    // mark every row.
    std::vector<int> rows;
    for (int y = 0; y < image.getHeight(); ++y)
        if (colourNear(image.getPixelAt(image.getWidth() / 2, y), line))
            rows.push_back(y);
    return rows;
}

TEST_F(BoundControlsTest, PanelFramesAndRowDividers)
{
    const juce::Colour line{0xff7f7f7f};
    const juce::Colour panel{0x99000000};
    PanelStyle style;
    style.background = panel;
    style.line = line;

    auto withLink = makeInputGain(true);
    withLink.setStyle(style);
    // Frames of height 30, 60 and 90 from the top put their bottom edges on rows 29, 59 and 89.
    EXPECT_EQ(lineRows(render(withLink, false), line), (std::vector<int>{0, 29, 59, 89, 119}));
    // Row 45 lies halfway between the lines at 29 and 59, so only the background shows there.
    EXPECT_TRUE(colourNear(render(withLink, false).getPixelAt(45, 45), panel));

    auto withoutLink = makeInputGain(false);
    withoutLink.setStyle(style);
    EXPECT_EQ(lineRows(render(withoutLink, false), line), (std::vector<int>{0, 29, 59, 89}));

    // Four rows of 32 put their bottom edges on rows 31, 63, 95 and 127.
    ChannelLabels captions(state, "Mid-Side", true);
    captions.setSize(44, 128);
    captions.setStyle(style);
    EXPECT_EQ(lineRows(render(captions, false), line), (std::vector<int>{0, 31, 63, 95, 127}));

    // Without row lines only the outer frame is left, on the first and the last row.
    style.rowLines = false;
    style.background = juce::Colours::transparentBlack;
    withLink.setStyle(style);
    const auto plain = render(withLink, false);
    EXPECT_EQ(lineRows(plain, line), (std::vector<int>{0, 119}));
    EXPECT_EQ(plain.getPixelAt(45, 45).getAlpha(), 0) << "a transparent background fills nothing";
}

// The expected label bounds from top to bottom: two channels, then the link label if there is one.
struct CaptionLayoutCase
{
    int height;
    bool withLinkLabel;
    std::vector<juce::Rectangle<int>> labels;
};

TEST_F(BoundControlsTest, ChannelCaptionLayout)
{
    // The numbers follow from rows separated by gaps of 3 pixels, with the top row left free of
    // labels. At height 90, three rows are (90 - 6) / 3 = 28 high and start 31 apart. At 120, four
    // rows are (120 - 9) / 4 = 27.75 high; the labels start at 30.75, 61.5 and 92.25, and
    // positions and heights are truncated.
    const CaptionLayoutCase cases[] = {
        {90, false, {{0, 31, 44, 28}, {0, 62, 44, 28}}},
        {120, true, {{0, 30, 44, 27}, {0, 61, 44, 27}, {0, 92, 44, 27}}},
        {128, true, {{0, 32, 44, 29}, {0, 65, 44, 29}, {0, 98, 44, 29}}},
        {96, false, {{0, 33, 44, 30}, {0, 66, 44, 30}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.height);
        ChannelLabels captions(state, "Mid-Side", c.withLinkLabel);
        captions.setSize(44, c.height);
        std::vector<juce::Rectangle<int>> bounds{captions.getLabel(0).getBounds(), captions.getLabel(1).getBounds()};
        if (auto* link = captions.getLinkLabel())
            bounds.push_back(link->getBounds());
        // Comparing whole vectors checks the count too, so a link label that was not asked for
        // fails the case.
        EXPECT_EQ(bounds, c.labels);
    }
}

TEST_F(BoundControlsTest, ChannelCaptionsFollowMidSide)
{
    ChannelLabels captions(state, "Mid-Side", true);
    EXPECT_EQ(captions.getLabel(0).getText(), "Left");
    EXPECT_EQ(captions.getLabel(1).getText(), "Right");
    ASSERT_NE(captions.getLinkLabel(), nullptr);
    EXPECT_EQ(captions.getLinkLabel()->getText(), "Link");

    setValue("Mid-Side", 1.0f);
    EXPECT_EQ(captions.getLabel(0).getText(), "Mid");
    EXPECT_EQ(captions.getLabel(1).getText(), "Side");

    // The switch is already on when these captions are built, so they must take their text from
    // its current value.
    ChannelLabels builtInMidSide(state, "Mid-Side", false);
    EXPECT_EQ(builtInMidSide.getLabel(0).getText(), "Mid");
    EXPECT_EQ(builtInMidSide.getLinkLabel(), nullptr);
}

TEST_F(BoundControlsTest, ChangesFromAnotherThreadReachControlsOnlyOnTheMessageThread)
{
    setValue("Input-Gain_ch1", 12.0f);
    auto pair = makeInputGain(true);
    ChannelLabels captions(state, "Mid-Side", false);
    AttachedSlider knob(parent, state, "Smoothing-Time");

    // Three kinds of control each have a change waiting. The parameters already hold the new
    // values, while the controls must show the old ones until this thread runs its message loop.
    setValueFromAnotherThread("Input-Gain_is_linked", 0.0f);
    setValueFromAnotherThread("Mid-Side", 1.0f);
    setValueFromAnotherThread("Smoothing-Time", 120.0f);

    // Nothing has touched the components yet.
    EXPECT_DOUBLE_EQ(pair.getKnob(1).getControl().getValue(), 0.0);
    EXPECT_EQ(captions.getLabel(0).getText(), "Left");
    EXPECT_DOUBLE_EQ(knob.getControl().getValue(), 50.0);

    // Each wait has its own condition, so the test does not depend on the order in which the
    // changes are delivered.
    EXPECT_TRUE(runMessageLoopUntil([&] { return knob.getControl().getValue() == 120.0; }));
    EXPECT_TRUE(runMessageLoopUntil([&] { return captions.getLabel(0).getText() == "Mid"; }));
    EXPECT_TRUE(runMessageLoopUntil([&] { return pair.getKnob(1).getControl().getValue() == 12.0; }));
}

TEST_F(BoundControlsTest, RapidChangesFromAnotherThreadSettleOnTheLast)
{
    auto pair = makeInputGain(true);
    setValue("Input-Gain_ch1", 12.0f);
    // Odd steps link and even steps unlink, so step 10 leaves the switch at 0. All ten changes are
    // made before the message loop runs.
    std::thread automation([&] {
        for (int i = 1; i <= 10; ++i)
            setValue("Input-Gain_is_linked", static_cast<float>(i % 2));
    });
    automation.join();
    // The last change unlinked the pair: the second knob shows and writes channel 1 again.
    EXPECT_TRUE(runMessageLoopUntil([&] { return pair.getKnob(1).getControl().getValue() == 12.0; }));
    // Writing through the knob shows where it is bound, which its displayed value alone would not
    // prove.
    pair.getKnob(1).getControl().setValue(5.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(valueOf("Input-Gain_ch1"), 5.0f);
    EXPECT_FLOAT_EQ(valueOf("Input-Gain_ch0"), 0.0f);
}

TEST_F(BoundControlsTest, PendingHandOverIsDroppedWithTheControl)
{
    // Listens to the same switch as the captions destroyed below. Its own update shows that the
    // message loop really ran after they were gone.
    ChannelLabels survivor(state, "Mid-Side", false);
    {
        auto pair = makeInputGain(true);
        ChannelLabels captions(state, "Mid-Side", false);
        // No messages run before the scope closes, so both changes are still waiting when their
        // controls are destroyed. A hand-over that kept pointing at one of them would touch freed
        // memory once the loop runs.
        setValueFromAnotherThread("Input-Gain_is_linked", 0.0f);
        setValueFromAnotherThread("Mid-Side", 1.0f);
    }
    // The change handed to the survivor arrives; those of the destroyed components went with them.
    EXPECT_TRUE(runMessageLoopUntil([&] { return survivor.getLabel(0).getText() == "Mid"; }));
}
} // namespace
