// The editor window in process: the fixed design layout, the scaled window and the remembered width.

#include "editor/PluginEditor.h"
#include "shell/PluginProcessor.h"
#include "tests/editor/editor_window_support.h"

#include <functional>
#include <memory>

using namespace editor_window_test;
using Content = DralvenorAudioProcessorEditor::Content;

namespace
{
// One row of the design table: where a child of the content belongs, in unscaled design pixels.
// Two tests walk the table. One compares the rows with a bare content at design size, the other
// multiplies them by the window's scale after a drag. A child that moves in the design therefore
// needs its new bounds in one place only.
struct Placement
{
    // Printed with each failed check, since the loops over the table would not otherwise show
    // which child is meant.
    const char* name;
    // Finds the child in whichever content is passed in. The table outlives the contents and
    // editors of the single tests, so it must not hold references to their children.
    std::function<juce::Component&(Content&)> child;
    juce::Rectangle<int> bounds;
};

// Every child of the 817 x 772 design. The right-hand column is a grid of 120 x 320 at
// (817 - 192.8 truncated, 6) = (624, 6): nine rows of 35.2 x 6, 38.4, 32, 32 (313.6 in all),
// centred, so the rows start at 9.2, 44.4, 79.6, 114.8, 150, 185.2, 220.4, 258.8 and 290.8; each item
// covers the smallest whole-pixel rectangle around its cell area.
const std::vector<Placement>& designLayout()
{
    // Built on the first call and shared by the tests. As a worked example, the first grid row
    // runs from 9.2 to 44.4 and so covers 9 to 45, which is y 9 and height 36. The second starts
    // at 44.4 and covers from 44. Rows that meet at a fraction of a pixel thus overlap by one
    // pixel, which is expected here.
    static const std::vector<Placement> placements{
        {"curve editor", [](Content& c) -> juce::Component& { return c.splineEditor; }, {9, 9, 455, 455}},
        // The switch between the curve and the level history, in the square's lower right corner.
        {"history switch", [](Content& c) -> juce::Component& { return c.historyButton; }, {402, 442, 58, 18}},
        {"meter", [](Content& c) -> juce::Component& { return c.meter; }, {473, 8, 71, 457}},
        {"knot editor", [](Content& c) -> juce::Component& { return c.knotEditor; }, {8, 473, 538, 128}},
        {"envelope editor", [](Content& c) -> juce::Component& { return c.envelopeEditor; }, {8, 609, 584, 128}},
        {"Detector", [](Content& c) -> juce::Component& { return c.detectorLabel; }, {552, 345, 108, 32}},
        {"High Pass", [](Content& c) -> juce::Component& { return c.highPassLabel; }, {552, 361, 108, 32}},
        {"high-pass order",
         [](Content& c) -> juce::Component& { return c.highPassOrder.getControl(); },
         {560, 417, 92, 32}},
        {"cutoff channels", [](Content& c) -> juce::Component& { return c.cutoffChannelLabels; }, {659, 337, 44, 128}},
        {"cutoff", [](Content& c) -> juce::Component& { return c.cutoff; }, {701, 337, 108, 128}},
        {"gain channels", [](Content& c) -> juce::Component& { return c.gainChannelLabels; }, {552, 473, 44, 128}},
        {"input gain", [](Content& c) -> juce::Component& { return c.inputGain; }, {595, 473, 108, 128}},
        {"output gain", [](Content& c) -> juce::Component& { return c.outputGain; }, {701, 473, 108, 128}},
        {"feedback", [](Content& c) -> juce::Component& { return c.feedback; }, {595, 609, 108, 128}},
        {"wet", [](Content& c) -> juce::Component& { return c.wet; }, {701, 609, 109, 128}},
        {"web address", [](Content& c) -> juce::Component& { return c.webAddress; }, {8, 757, 128, 12}},
        // The grid column.
        {"SideChain", [](Content& c) -> juce::Component& { return c.sideChain.getControl(); }, {636, 9, 96, 36}},
        {"Mid Side", [](Content& c) -> juce::Component& { return c.midSide.getControl(); }, {636, 44, 96, 36}},
        {"Stereo Link label", [](Content& c) -> juce::Component& { return c.stereoLinkLabel; }, {624, 79, 120, 36}},
        {"Stereo Link knob",
         [](Content& c) -> juce::Component& { return c.stereoLink.getControl(); },
         {630, 114, 108, 36}},
        {"Smoothing Time label",
         [](Content& c) -> juce::Component& { return c.smoothingTimeLabel; },
         {624, 150, 120, 36}},
        {"Smoothing Time knob",
         [](Content& c) -> juce::Component& { return c.smoothingTime.getControl(); },
         {630, 185, 108, 36}},
        {"Oversampling label", [](Content& c) -> juce::Component& { return c.oversamplingLabel; }, {624, 220, 120, 39}},
        {"oversampling",
         [](Content& c) -> juce::Component& { return c.oversampling.getControl(); },
         {654, 258, 60, 25}},
        {"Linear Phase",
         [](Content& c) -> juce::Component& { return c.linearPhase.getControl(); },
         {632, 290, 104, 33}},
    };
    return placements;
}

// GoogleTest builds a new fixture for each test, so a width stored by one test cannot reach the
// next.
class EditorLayoutTest : public ::testing::Test
{
protected:
    // The root of the parameter tree. The window width is a plain property on it, not a parameter.
    juce::ValueTree& state() { return processor.parameterTree().state; }

    // Outlives the contents and editors built on it, because those are locals of the test bodies
    // and are gone before the fixture is destroyed.
    DralvenorAudioProcessor processor;
};

TEST_F(EditorLayoutTest, EveryChildSitsAtItsDesignPlace)
{
    // Built without an editor around it, so no window scale applies and the bounds read below are
    // design pixels.
    Content content(processor);
    ASSERT_EQ(content.getBounds(), juce::Rectangle<int>(0, 0, 817, 772));
    for (const Placement& placement : designLayout())
    {
        juce::Component& child = placement.child(content);
        EXPECT_EQ(child.getBounds(), placement.bounds) << placement.name;
        EXPECT_TRUE(child.isVisible()) << placement.name;
        // Bounds are relative to the direct parent, so the table's numbers hold only while each
        // child sits directly in the content and not inside a nested panel.
        EXPECT_EQ(child.getParentComponent(), &content) << placement.name;
    }
    // The curve editor shows its handles over itself and the knot strip below it.
    EXPECT_EQ(content.splineEditor.getHoverArea(), juce::Rectangle<int>(9, 9, 538, 592));
}

TEST_F(EditorLayoutTest, ChildrenCarryTheirTextsAndTheKnotStripOpensOnTheFourthKnot)
{
    Content content(processor);
    EXPECT_EQ(content.midSide.getControl().getButtonText(), "Mid Side");
    EXPECT_EQ(content.sideChain.getControl().getButtonText(), "SideChain");
    EXPECT_EQ(content.linearPhase.getControl().getButtonText(), "Linear Phase");
    EXPECT_EQ(content.stereoLink.getControl().getTextValueSuffix(), "%");
    EXPECT_EQ(content.smoothingTime.getControl().getTextValueSuffix(), "ms");
    EXPECT_EQ(content.cutoff.getKnob(1).getControl().getTextValueSuffix(), "hz");
    EXPECT_EQ(content.inputGain.getCaption().getText(), "Input Gain");
    EXPECT_EQ(content.feedback.getCaption().getText(), "Feedback");

    juce::ComboBox& highPass = content.highPassOrder.getControl();
    ASSERT_EQ(highPass.getNumItems(), 4);
    // Item indices count from 0, so this is the third of the four entries, and index 5 below is
    // the last of the six oversampling entries.
    EXPECT_EQ(highPass.getItemText(2), "12db/Oct");
    EXPECT_EQ(content.oversampling.getControl().getNumItems(), 6);
    EXPECT_EQ(content.oversampling.getControl().getItemText(5), "32x");

    for (juce::Label* label : {&content.oversamplingLabel, &content.stereoLinkLabel, &content.smoothingTimeLabel,
                               &content.detectorLabel, &content.highPassLabel})
        EXPECT_EQ(label->getJustificationType(), juce::Justification(juce::Justification::centred)) << label->getText();

    EXPECT_EQ(content.knotEditor.getSelectedKnot(), 3);
    // The same knot in two numberings: the editor counts from 0, the selector's ids from 1, since
    // a JUCE combo box reserves id 0 for no selection.
    EXPECT_EQ(content.knotEditor.getKnotSelector().getSelectedId(), 4);
    EXPECT_EQ(content.splineEditor.getXUnit(), "dB");
    EXPECT_EQ(content.splineEditor.getYUnit(), "dB");

    // Panels: translucent black behind grey lines, half the look and feel's white text colour.
    EXPECT_EQ(content.panelColour, juce::Colour(0x99000000));
    EXPECT_EQ(content.lineColour, juce::Colour(0xff7f7f7f));
    // The content's two colours must also arrive in the styles its children report, sampled here
    // on three of them.
    EXPECT_EQ(content.wet.getStyle().background, juce::Colour(0x99000000));
    EXPECT_EQ(content.gainChannelLabels.getStyle().line, juce::Colour(0xff7f7f7f));
    EXPECT_EQ(content.knotEditor.getStyle().line, juce::Colour(0xff7f7f7f));
}

TEST_F(EditorLayoutTest, TheWebAddressCanBeSelectedButNotEdited)
{
    Content content(processor);
    juce::TextEditor& field = content.webAddress;
    const juce::String text = field.getText();
    EXPECT_TRUE(text.isNotEmpty());
    EXPECT_TRUE(field.isReadOnly());

    field.selectAll();
    EXPECT_EQ(field.getHighlightedText(), text);
    // The whole text is still selected here, so in an editable field the letter would replace all
    // of it and the backspace would delete what is left. One comparison afterwards catches either.
    field.keyPressed(juce::KeyPress('x'));
    field.keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey));
    EXPECT_EQ(field.getText(), text);
}

TEST_F(EditorLayoutTest, TheBackgroundPictureAndThePanelsArePainted)
{
    Content content(processor);
    ASSERT_TRUE(content.background.isValid());
    EXPECT_EQ(content.background.getWidth(), 801);
    EXPECT_EQ(content.background.getHeight(), 818);
    EXPECT_TRUE(content.background.hasAlphaChannel());

    // Taken at scale 1 from the content's own bounds, so a pixel of the picture has the
    // coordinates of the design.
    const juce::Image picture = content.createComponentSnapshot(content.getLocalBounds(), false, 1.0f);
    // Bare background below the envelope strip, left of the lettering: dark blue.
    const juce::Colour backdrop = picture.getPixelAt(200, 750);
    // Compares the channels with each other instead of with an exact colour, so only the dark blue
    // character of this spot is fixed.
    EXPECT_GT(backdrop.getBlue(), backdrop.getRed() + 20);
    EXPECT_LT(backdrop.getBrightness(), 0.6f);
    // The right-hand column's frame, 1 pixel wide at x = 620, in the line colour.
    const juce::Colour frame = picture.getPixelAt(620, 100);
    EXPECT_NEAR(frame.getRed(), 0x7f, 8);
    EXPECT_NEAR(frame.getGreen(), 0x7f, 8);
    EXPECT_NEAR(frame.getBlue(), 0x7f, 8);
    // The detector panel's divider line from 576.8 to 637.6 at y = 401.6.
    EXPECT_GT(picture.getPixelAt(600, 401).getBrightness() + picture.getPixelAt(600, 402).getBrightness(),
              picture.getPixelAt(600, 396).getBrightness() + 0.2f);
}

TEST_F(EditorLayoutTest, AFreshEditorOpensAtTheDefaultWidthAndRemembersIt)
{
    // The default width is only put to the test while nothing is stored, so a leftover property
    // must stop the test here.
    ASSERT_FALSE(state().hasProperty("editorWidth"));
    DralvenorAudioProcessorEditor editor(processor);
    EXPECT_EQ(editor.getWidth(), 612);
    // 612 x 772 / 817 is 578.29, truncated to 578.
    EXPECT_EQ(editor.getHeight(), 578);
    // Opening the editor is enough to store the width; no resize is needed.
    EXPECT_EQ(static_cast<int>(state().getProperty("editorWidth")), 612);
    EXPECT_TRUE(editor.isResizable());
    EXPECT_NE(editor.getConstrainer(), nullptr);
}

struct StoredWidthCase
{
    // Kept as a var, the type a tree property holds, so it goes into the state unconverted.
    juce::var stored;
    int width;
    int height;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failed case would be listed as raw bytes.
void PrintTo(const StoredWidthCase& widthCase, std::ostream* out)
{
    *out << "stored " << widthCase.stored.toString() << " opens " << widthCase.width << " x " << widthCase.height;
}

// Adds only the parameter interface, because the fixture already derives from Test and
// TestWithParam would bring in a second Test base.
class EditorStoredWidthTest : public EditorLayoutTest, public ::testing::WithParamInterface<StoredWidthCase>
{
};

TEST_P(EditorStoredWidthTest, OpensAtTheStoredWidthWithinTheLimits)
{
    // Must come before the editor is built, since the size is checked straight after construction.
    // The null argument means that no undo manager records the change.
    state().setProperty("editorWidth", GetParam().stored, nullptr);
    DralvenorAudioProcessorEditor editor(processor);
    EXPECT_EQ(editor.getWidth(), GetParam().width);
    // A width outside the limits is first held at 408 or 1634, and the height follows from the
    // held width: 100 becomes 408, and 408 x 772 / 817 = 385.5 gives 385.
    EXPECT_EQ(editor.getHeight(), GetParam().height);
    // The content always keeps its design size; only its scale follows the window.
    EXPECT_EQ(editor.getContent().getBounds(), juce::Rectangle<int>(0, 0, 817, 772));
    // Transforms compare exactly, with no tolerance, so the expected scale is divided in float
    // here. A double division could differ in the last bit.
    EXPECT_EQ(editor.getContent().getTransform(),
              juce::AffineTransform::scale(static_cast<float>(GetParam().width) / 817.0f));
}

// Heights are width x 772 / 817, truncated.
INSTANTIATE_TEST_SUITE_P(Widths, EditorStoredWidthTest,
                         ::testing::Values(StoredWidthCase{1000, 1000, 944}, StoredWidthCase{817, 817, 772},
                                           StoredWidthCase{2000, 1634, 1544}, StoredWidthCase{1634, 1634, 1544},
                                           StoredWidthCase{100, 408, 385}, StoredWidthCase{-5, 408, 385}));

// The first resize corner among the editor's direct children, or null if it has none. The editor
// owns the corner, so the pointer must not be used after the editor is gone.
juce::ResizableCornerComponent* resizeCorner(juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* corner = dynamic_cast<juce::ResizableCornerComponent*>(child))
            return corner;
    return nullptr;
}

TEST_F(EditorLayoutTest, DraggingTheCornerKeepsTheAspectRatioAndScalesEveryControlAlike)
{
    {
        // The block closes this editor before the next one opens on the same processor, so the
        // reopened size can only come from what the processor kept.
        DralvenorAudioProcessorEditor editor(processor);
        juce::ResizableCornerComponent* corner = resizeCorner(editor);
        ASSERT_NE(corner, nullptr);

        Mouse mouse(*corner);
        mouse.press({5.0f, 5.0f});
        // Moves 388 right and 300 down from the press, asking for 1000 x 878 from 612 x 578. That
        // is out of proportion, as a width of 1000 needs a height of about 945, so the height
        // check below fails if the ratio is not enforced.
        mouse.drag({5.0f + 388.0f, 5.0f + 300.0f});
        mouse.release({5.0f + 388.0f, 5.0f + 300.0f});

        const int width = editor.getWidth();
        // Leaves room for how the constrainer settles the ratio. The checks that follow use the
        // width actually reached, not 1000.
        EXPECT_NEAR(width, 1000, 70);
        EXPECT_NEAR(editor.getHeight(), width * 772.0 / 817.0, 1.0);
        EXPECT_EQ(static_cast<int>(state().getProperty("editorWidth")), width);

        const float scale = static_cast<float>(width) / 817.0f;
        for (const Placement& placement : designLayout())
        {
            juce::Component& child = placement.child(editor.getContent());
            // Maps the child's area through the content's transform into window coordinates. Float
            // rectangles are used because rounding to whole pixels would exceed the tolerance of
            // 0.01.
            const juce::Rectangle<float> shown = editor.getLocalArea(&child, child.getLocalBounds().toFloat());
            // At a width of 1000 the scale is about 1.224, so the curve editor's 9 becomes 11.02
            // and its 455 becomes 556.9.
            const juce::Rectangle<float> expected = placement.bounds.toFloat() * scale;
            EXPECT_NEAR(shown.getX(), expected.getX(), 0.01f) << placement.name;
            EXPECT_NEAR(shown.getY(), expected.getY(), 0.01f) << placement.name;
            EXPECT_NEAR(shown.getWidth(), expected.getWidth(), 0.01f) << placement.name;
            EXPECT_NEAR(shown.getHeight(), expected.getHeight(), 0.01f) << placement.name;
        }

        // Far beyond the limits: held at the largest size, still in proportion.
        mouse.press({5.0f, 5.0f});
        mouse.drag({3000.0f, 3000.0f});
        mouse.release({3000.0f, 3000.0f});
        // Twice the design size of 817 x 772.
        EXPECT_EQ(editor.getWidth(), 1634);
        EXPECT_EQ(editor.getHeight(), 1544);

        // Leaves a last width that is neither the default nor the maximum, so the reopened editor
        // cannot match it by chance.
        editor.setSize(1000, 944);
    }
    DralvenorAudioProcessorEditor reopened(processor);
    EXPECT_EQ(reopened.getWidth(), 1000);
    EXPECT_EQ(reopened.getHeight(), 944);
}

TEST_F(EditorLayoutTest, AnEmptyWindowLeavesTheContentAndTheStoredWidthAlone)
{
    DralvenorAudioProcessorEditor editor(processor);
    // A width of 0 would give a scale of 0, which collapses the content, and storing it would lose
    // the remembered width. Both must stay as the opening at 612 left them.
    editor.setSize(0, 0);
    EXPECT_EQ(editor.getContent().getTransform(), juce::AffineTransform::scale(612.0f / 817.0f));
    EXPECT_EQ(static_cast<int>(state().getProperty("editorWidth")), 612);
}

TEST_F(EditorLayoutTest, TheWidthTravelsWithTheSavedState)
{
    {
        DralvenorAudioProcessorEditor editor(processor);
        // The editor is closed before the state is saved, so the width has to be in the
        // processor's state by then. 1200 x 772 / 817 is 1133.9, truncated to 1133.
        editor.setSize(1200, DralvenorAudioProcessorEditor::heightForWidth(1200));
    }
    juce::MemoryBlock saved;
    processor.getStateInformation(saved);

    // A second processor, so the saved bytes are the only way the width can reach the new editor.
    DralvenorAudioProcessor restored;
    // Restored before the editor is built, so this covers opening with a restored width, not a
    // restore under an open editor.
    restored.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    DralvenorAudioProcessorEditor editor(restored);
    EXPECT_EQ(editor.getWidth(), 1200);
    EXPECT_EQ(editor.getHeight(), 1133);
}
} // namespace
