// The curve editor driven with synthesized mouse events, on the real parameter tree of a processor.

#include "editor/SplineEditor.h"
#include "editor/SplineKnotEditor.h"
#include "engine/Spline.h"
#include "shell/PluginProcessor.h"
#include "tests/editor/editor_window_support.h"

#include <array>
#include <cmath>
#include <thread>

using namespace editor_window_test;

namespace
{
// Drives a SplineEditor with made-up mouse events and reads the outcome back from the processor's
// parameters, the gesture log and the SplineKnotEditor joined to it. The fixture builds a new
// processor and both editors for each test, so a test starts at zoom 1 with the default knots.
// Expected positions come from the axes through pixelAt and not from the editor's own conversion,
// and the drawn curves are compared with evaluateKnotsLane. Updates made on another thread reach
// the editor only once the message loop has run.
constexpr float size = 455.0f; // the curve editor's size in the editor layout
constexpr float levelStart = -96.0f;
// From -96 to 6 dB. Over 455 pixels that makes about 4.46 pixels per dB, so one pixel is worth
// roughly 0.22 dB, far coarser than the parameters' grid.
constexpr float levelSpan = 102.0f;

// Where a knot value sits at zoom 1, worked out from the -96..6 dB axes of the square.
juce::Point<float> pixelAt(float x, float y)
{
    // The level axis points up while pixel rows grow downwards, hence the subtraction for y. The
    // middle of both axes, (-45, -45), lands at (227.5, 227.5).
    return {size * (x - levelStart) / levelSpan, size - size * (y - levelStart) / levelSpan};
}

// The parameters keep values on a 0.01 grid.
float onGrid(float value) { return std::round(value * 100.0f) / 100.0f; }

class SplineEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to agree with the constant size, from which pixelAt and the expected values are
        // worked out.
        editor.setSize(455, 455);
        knotEditor.setSize(538, 128);
        // The link is set in both directions, since selection travels from the curve to the knot
        // editor and back.
        editor.setKnotEditor(&knotEditor);
        knotEditor.setSplineEditor(&editor);
    }

    float value(const char* identifier) { return valueOf(state, identifier); }
    void set(const char* identifier, float v) { setValue(state, identifier, v); }
    // Reads the parameters at each call, so the result follows a knot that has been moved.
    // Identifiers count knots from 1 while the editor counts from 0: "k4" is index 3.
    juce::Point<float> knot4(const char* channel = "ch0")
    {
        const juce::String suffix = juce::String("_k4_") + channel;
        return pixelAt(value(("X" + suffix).toRawUTF8()), value(("Y" + suffix).toRawUTF8()));
    }

    // The order of the members matters: the references below are taken from the processor and the
    // editors are built on them. Destruction runs the other way round, so the editors go while the
    // processor still exists.
    DralvenorAudioProcessor processor;
    juce::AudioProcessorValueTreeState& state = processor.parameterTree();
    SplineParameters& spline = *processor.parameterViews().spline;
    SplineEditor editor{spline, state};
    SplineKnotEditor knotEditor{spline, state, "Mid-Side"};
};

TEST_F(SplineEditorTest, DraggingAKnotWritesItsXAndYInsideOneGestureAndSelectsIt)
{
    // Channel 1 is watched as well, so that a gesture started on the linked channel would show up
    // in the list.
    GestureLog gestures(state, {"X_k4_ch0", "Y_k4_ch0", "X_k4_ch1", "Y_k4_ch1"});
    const float x1Before = value("X_k4_ch1");
    Mouse mouse(editor);

    // 5 pixels off the knot's centre, which still has to count as a hit.
    mouse.press(knot4() + juce::Point<float>(4.0f, -3.0f));
    EXPECT_EQ(editor.getDragMode(), SplineEditor::DragMode::moveKnot);
    EXPECT_EQ(editor.getEditedChannel(), 0);
    EXPECT_EQ(editor.getSelectedKnot(), 3);
    EXPECT_EQ(knotEditor.getSelectedKnot(), 3);
    // Combo box ids start at 1, since JUCE keeps 0 for no selection; index 3 is id 4.
    EXPECT_EQ(knotEditor.getKnotSelector().getSelectedId(), 4);

    // Row 100 from the top is 355 from the bottom. The knot goes to the mouse itself: the (4, -3)
    // by which the press missed the centre is not carried along.
    mouse.drag({300.0f, 100.0f});
    EXPECT_FLOAT_EQ(value("X_k4_ch0"), onGrid(levelStart + levelSpan * 300.0f / size)); // -28.75
    EXPECT_FLOAT_EQ(value("Y_k4_ch0"), onGrid(levelStart + levelSpan * 355.0f / size)); // -16.42
    mouse.drag({-50.0f, 600.0f}); // beyond the square: limited to the axes
    EXPECT_FLOAT_EQ(value("X_k4_ch0"), -96.0f);
    EXPECT_FLOAT_EQ(value("Y_k4_ch0"), -96.0f);
    mouse.release({-50.0f, 600.0f});

    EXPECT_FLOAT_EQ(value("X_k4_ch1"), x1Before);
    // One begin and one end per parameter although the mouse was dragged twice, so a host sees a
    // single edit.
    const std::vector<std::string> expected{"begin X_k4_ch0", "begin Y_k4_ch0", "end X_k4_ch0", "end Y_k4_ch0"};
    EXPECT_EQ(gestures.events, expected);
}

struct HandleCase
{
    const char* name;
    // The handle's offset from the knot for tangent 1: 20 pixels along or across the tangent.
    juce::Point<float> offset;
    // The whole way of the mouse from press to release; the part across the handle's own direction
    // must not count.
    juce::Point<float> drag;
    const char* parameter;
    float expected;
    SplineEditor::DragMode mode;
};

// GoogleTest finds this by argument-dependent lookup, which is why it stands in the same namespace
// as the struct. Failures then show the case's name in place of the raw bytes.
void PrintTo(const HandleCase& handleCase, std::ostream* out) { *out << handleCase.name; }

class SplineEditorHandleTest : public SplineEditorTest, public ::testing::WithParamInterface<HandleCase>
{
};

TEST_P(SplineEditorHandleTest, DraggingAHandleChangesItsParameterFromTheValueAtPress)
{
    const HandleCase& c = GetParam();
    GestureLog gestures(state, {c.parameter});
    Mouse mouse(editor);
    const juce::Point<float> handle = knot4() + c.offset;

    mouse.press(handle);
    // Fatal, because with another mode the drags below would edit something else and the failures
    // after it would mislead.
    ASSERT_EQ(editor.getDragMode(), c.mode);
    // A stop half way shows that the change is measured from the value at the press. In LeftDown
    // the steps give 1 + 0.245 and then 1 + 0.49 = 1.49; adding each step to the current value
    // would end near 1.735.
    mouse.drag(handle + c.drag * 0.5f);
    mouse.drag(handle + c.drag);
    mouse.release(handle + c.drag);

    EXPECT_NEAR(value(c.parameter), c.expected, 1e-5f);
    const std::vector<std::string> expected{std::string("begin ") + c.parameter, std::string("end ") + c.parameter};
    EXPECT_EQ(gestures.events, expected);
}

// On a line of slope 1, 20 pixels split into 14.14 sideways and 14.14 in height. The tangent
// handles lie along that line, up being negative in pixels, and the smoothness handle lies at a
// right angle to it.
constexpr float along = 14.142136f; // 20 / sqrt(1 + 1 * 1)

// Each expected value starts from tangent 1 or smoothness 1. LeftUp gives 1 - 16 * 0.030625 =
// 0.51, and its 3 pixels sideways change nothing. SmoothnessLeft gives 1 - 40 * 0.005 = 0.8, and
// SmoothnessRight would reach 1.2 and is held at 1. The names become part of the test names, so
// they may contain only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Handles, SplineEditorHandleTest,
    ::testing::Values(
        // 16 pixels of 0.030625 each are 0.49 of tangent; down raises the left handle's tangent.
        HandleCase{
            "LeftDown", {-along, along}, {0.0f, 16.0f}, "Tangent_k4_ch0", 1.49f, SplineEditor::DragMode::leftTangent},
        HandleCase{
            "LeftUp", {-along, along}, {3.0f, -16.0f}, "Tangent_k4_ch0", 0.51f, SplineEditor::DragMode::leftTangent},
        HandleCase{
            "RightDown", {along, -along}, {0.0f, 16.0f}, "Tangent_k4_ch0", 0.51f, SplineEditor::DragMode::rightTangent},
        HandleCase{
            "RightUp", {along, -along}, {-5.0f, -16.0f}, "Tangent_k4_ch0", 1.49f, SplineEditor::DragMode::rightTangent},
        // 0.005 per pixel sideways, limited to 0..1.
        HandleCase{"SmoothnessLeft",
                   {along, along},
                   {-40.0f, 7.0f},
                   "Smoothness_k4_ch0",
                   0.8f,
                   SplineEditor::DragMode::smoothness},
        HandleCase{"SmoothnessRight",
                   {along, along},
                   {40.0f, 0.0f},
                   "Smoothness_k4_ch0",
                   1.0f,
                   SplineEditor::DragMode::smoothness}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(SplineEditorTest, APressAwayFromKnotsAndHandlesPansAndKeepsTheSelection)
{
    Mouse mouse(editor);
    mouse.press(knot4());
    ASSERT_EQ(editor.getSelectedKnot(), 3);

    // At x = 440 the identity line runs near row 15, so row 300 is far from the knots and their
    // handles.
    const juce::Point<float> empty{440.0f, 300.0f};
    mouse.press(empty);
    EXPECT_EQ(editor.getDragMode(), SplineEditor::DragMode::pan);
    EXPECT_EQ(editor.getSelectedKnot(), 3);

    // At zoom 1 there is nothing to pan to.
    mouse.drag(empty + juce::Point<float>(-200.0f, 150.0f));
    // The offset can grow only by what the zoomed curve exceeds the view, which is 455 * (1 - 1) =
    // 0 here.
    EXPECT_EQ(editor.getPanOffset(), juce::Point<float>());
    mouse.release(empty);
}

TEST_F(SplineEditorTest, DoubleClickSwitchesEnabledOnChannelZeroAndLinkedWithAltOrTheRightButton)
{
    // Inside the handle size but off the centre; the last double click of the test, 22 pixels
    // away, is outside it. The two together enclose the limit.
    const juce::Point<float> nearKnot = knot4() + juce::Point<float>(12.0f, 9.0f); // 15 pixels away
    Mouse left(editor);
    // The checks below follow a switch back and forth, which means something only from a known
    // start.
    ASSERT_EQ(value("enabled_k4"), 1.0f);

    left.doubleClick(nearKnot);
    EXPECT_EQ(value("enabled_k4"), 0.0f);
    EXPECT_EQ(value("linked_k4"), 1.0f);
    left.doubleClick(nearKnot);
    EXPECT_EQ(value("enabled_k4"), 1.0f);

    // Alt is held together with the left button, so the modifier alone has to turn the double
    // click from enabled to linked.
    Mouse alt(editor, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier));
    alt.doubleClick(knot4());
    EXPECT_EQ(value("linked_k4"), 0.0f);
    EXPECT_EQ(value("enabled_k4"), 1.0f);

    Mouse right(editor, juce::ModifierKeys::rightButtonModifier);
    right.doubleClick(knot4());
    EXPECT_EQ(value("linked_k4"), 1.0f);

    // Further than the handle size from every knot: nothing changes.
    left.doubleClick(knot4() + juce::Point<float>(0.0f, 22.0f));
    EXPECT_EQ(value("enabled_k4"), 1.0f);
    EXPECT_EQ(value("linked_k4"), 1.0f);
}

TEST_F(SplineEditorTest, AnUnlinkedKnotsSecondChannelIsEditedOnItsOwn)
{
    set("linked_k4", 0.0f);
    set("X_k4_ch1", -30.0f);
    set("Y_k4_ch1", -60.0f);
    // Taken after the knot is unlinked and channel 1 has been moved, so the last check sees the
    // effect of the drag alone.
    const float x0 = value("X_k4_ch0");
    Mouse mouse(editor);

    // Channel 1 now has a place of its own at (-30, -60), about pixel (294, 294), away from
    // channel 0's. The press has to pick the channel whose point is hit.
    mouse.press(knot4("ch1") + juce::Point<float>(-2.0f, 2.0f));
    ASSERT_EQ(editor.getDragMode(), SplineEditor::DragMode::moveKnot);
    EXPECT_EQ(editor.getEditedChannel(), 1);
    mouse.drag({330.0f, 200.0f});
    mouse.release({330.0f, 200.0f});

    EXPECT_FLOAT_EQ(value("X_k4_ch1"), onGrid(levelStart + levelSpan * 330.0f / size));
    EXPECT_FLOAT_EQ(value("Y_k4_ch1"), onGrid(levelStart + levelSpan * 255.0f / size));
    EXPECT_FLOAT_EQ(value("X_k4_ch0"), x0);
}

TEST_F(SplineEditorTest, WheelZoomsAboutTheMouseAndNeverBelowOne)
{
    Mouse mouse(editor);
    const juce::Point<float> anchor{150.0f, 260.0f};
    // Remembers which levels lie under the mouse; zooming about the mouse means that they are
    // still there afterwards.
    const float xUnderMouse = editor.pixelToX(anchor.x);
    const float yUnderMouse = editor.pixelToY(anchor.y);

    mouse.wheel(anchor, 1.0f);
    // The factor is 1 plus a quarter of the wheel's movement: 1 gives 1.25, -1 gives 0.75 and 4
    // gives 2.
    EXPECT_FLOAT_EQ(editor.getZoom().x, 1.25f);
    EXPECT_FLOAT_EQ(editor.getZoom().y, 1.25f);
    EXPECT_NEAR(editor.pixelToX(anchor.x), xUnderMouse, 1e-3f);
    EXPECT_NEAR(editor.pixelToY(anchor.y), yUnderMouse, 1e-3f);

    mouse.wheel(anchor, -1.0f); // 1.25 * 0.75 is below 1
    EXPECT_EQ(editor.getZoom(), juce::Point<float>(1.0f, 1.0f));
    // Back at zoom 1 the whole curve fills the view, so the offset from the earlier zoom has to be
    // gone as well.
    EXPECT_EQ(editor.getPanOffset(), juce::Point<float>());

    // A movement of -3 is a factor of 0.25; repeating it shows that the limit holds and nothing
    // builds up below it.
    for (int notch = 0; notch < 5; ++notch)
        mouse.wheel(anchor, -3.0f);
    EXPECT_EQ(editor.getZoom(), juce::Point<float>(1.0f, 1.0f));
    // A pinch is another way to zoom, with the factor given directly, and it has to obey the same
    // lower limit. The event is built by hand at the anchor.
    editor.mouseMagnify(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), anchor, {}, 0.0f, 0.0f,
                                         0.0f, 0.0f, 0.0f, &editor, &editor, {}, anchor, {}, 0, false),
                        0.5f);
    EXPECT_EQ(editor.getZoom(), juce::Point<float>(1.0f, 1.0f));

    // A resize starts again from the whole curve.
    mouse.wheel(anchor, 2.0f);
    // The view is zoomed in at this point, so both checks below would fail if the old zoom or
    // offset outlived the new size.
    editor.setSize(400, 400);
    EXPECT_EQ(editor.getZoom(), juce::Point<float>(1.0f, 1.0f));
    EXPECT_EQ(editor.getPanOffset(), juce::Point<float>());
}

TEST_F(SplineEditorTest, PanningAZoomedViewStopsAtTheEndsOfTheCurve)
{
    Mouse mouse(editor);
    mouse.wheel({227.5f, 227.5f}, 4.0f); // zoom 2 about the centre
    ASSERT_EQ(editor.getZoom(), juce::Point<float>(2.0f, 2.0f));
    // At zoom 2 the curve is 910 pixels wide. Its middle at 455 has to stay at view position
    // 227.5, so the offset is 455 - 227.5.
    EXPECT_FLOAT_EQ(editor.getPanOffset().x, 227.5f);
    EXPECT_FLOAT_EQ(editor.getPanOffset().y, 227.5f);

    const juce::Point<float> empty{20.0f, 20.0f};
    mouse.press(empty);
    ASSERT_EQ(editor.getDragMode(), SplineEditor::DragMode::pan);
    // The largest offset is 910 - 455 = 455. At zoom 2 the view covers half of the 102 dB, so with
    // its right edge at 6 its left edge shows 6 - 51 = -45.
    mouse.drag(empty + juce::Point<float>(-2000.0f, 2000.0f)); // towards the loud, high end
    EXPECT_FLOAT_EQ(editor.getPanOffset().x, size);
    EXPECT_FLOAT_EQ(editor.getPanOffset().y, size);
    EXPECT_FLOAT_EQ(editor.pixelToX(size), 6.0f);
    EXPECT_FLOAT_EQ(editor.pixelToY(0.0f), 6.0f);
    EXPECT_FLOAT_EQ(editor.pixelToX(0.0f), -45.0f);

    // The button is still held: one drag goes from one limit to the other, where the offset is 0
    // and both axes start at -96 again.
    mouse.drag(empty + juce::Point<float>(2000.0f, -2000.0f));
    EXPECT_EQ(editor.getPanOffset(), juce::Point<float>());
    EXPECT_FLOAT_EQ(editor.pixelToX(0.0f), -96.0f);
    EXPECT_FLOAT_EQ(editor.pixelToY(size), -96.0f);
    mouse.release(empty);
}

TEST_F(SplineEditorTest, KnotSelectionIsSharedWithTheKnotEditor)
{
    Mouse mouse(editor);
    const juce::Point<float> knot6 = pixelAt(value("X_k6_ch0"), value("Y_k6_ch0"));
    mouse.press(knot6);
    mouse.release(knot6);
    EXPECT_EQ(editor.getSelectedKnot(), 5);
    EXPECT_EQ(knotEditor.getSelectedKnot(), 5);
    EXPECT_EQ(knotEditor.getKnotSelector().getSelectedId(), 6);

    // The synchronous notification runs the selection handler before the call returns, so the
    // checks need no message loop.
    knotEditor.getKnotSelector().setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(editor.getSelectedKnot(), 1);
    EXPECT_EQ(knotEditor.getSelectedKnot(), 1);
}

TEST_F(SplineEditorTest, AutomationFromAnotherThreadReachesTheEditorOnTheMessageThread)
{
    const juce::Point<float> before = editor.knotPosition(3, 0);
    std::thread automation([this] { set("X_k4_ch0", -30.0f); });
    automation.join();
    // The parameter has already changed, yet the editor keeps its old position: no message has
    // been dispatched since the thread wrote it.
    EXPECT_EQ(editor.knotPosition(3, 0), before);

    // Gives the message thread 50 ms to deliver the pending update; without it the position below
    // would still be the old one.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    // Only x is compared, so the 0.0 passed as y has no influence.
    EXPECT_FLOAT_EQ(editor.knotPosition(3, 0).x, pixelAt(-30.0f, 0.0f).x);
}

// The pixel rows that a channel's curve covers in a column of a snapshot.
std::vector<int> curveRows(const juce::Image& image, int column, juce::Colour curve)
{
    std::vector<int> rows;
    for (int row = 0; row < image.getHeight(); ++row)
    {
        const juce::Colour pixel = image.getPixelAt(column, row);
        // The wide tolerance accepts pixels that smoothing has mixed with the ground, and the
        // brightness bound drops the faint ones at the rim. Rows are collected from top to bottom,
        // so the first and last entries are the curve's edges.
        const bool matches = std::abs(pixel.getRed() - curve.getRed()) < 60
                             && std::abs(pixel.getGreen() - curve.getGreen()) < 60
                             && std::abs(pixel.getBlue() - curve.getBlue()) < 60 && pixel.getBrightness() > 0.6f;
        if (matches)
            rows.push_back(row);
    }
    return rows;
}

TEST_F(SplineEditorTest, BothCurvesAreDrawnWithTheEnginesEvaluation)
{
    // Knot 4 unlinked: channel 0 dips to (-60, -75) with a flatter slope, channel 1 keeps the
    // identity line; knot 5 is switched off for both.
    set("linked_k4", 0.0f);
    set("X_k4_ch0", -60.0f);
    set("Y_k4_ch0", -75.0f);
    set("Tangent_k4_ch0", 0.5f);
    set("enabled_k5", 0.0f);

    // Builds the knot lists that the drawing is expected to use, in rising order behind
    // kAnchorKnot. They hold knots 4, 6 and 7.
    std::vector<KnotPoint> channel0{kAnchorKnot};
    std::vector<KnotPoint> channel1{kAnchorKnot};
    for (int knot = 4; knot <= 7; ++knot)
    {
        const juce::String k(knot);
        const auto read = [&](const char* channel) {
            const juce::String suffix = "_k" + k + "_" + channel;
            return KnotPoint{value(("X" + suffix).toRawUTF8()), value(("Y" + suffix).toRawUTF8()),
                             value(("Tangent" + suffix).toRawUTF8()), value(("Smoothness" + suffix).toRawUTF8())};
        };
        // A knot that is switched off is left out completely; the curve runs from knot 4 straight
        // on to knot 6.
        if (knot == 5)
            continue;
        channel0.push_back(read("ch0"));
        // Knot 4 is unlinked and gives channel 1 its own values. The others are linked, so channel
        // 1 follows channel 0's values there, whatever its own parameters hold.
        channel1.push_back(knot == 4 ? read("ch1") : read("ch0"));
    }

    // At scale 1 a pixel of the image is a pixel of the component, which lets rowOf and the column
    // numbers be used directly.
    const juce::Image image = editor.createComponentSnapshot(editor.getLocalBounds(), false, 1.0f);
    const auto rowOf = [](double output) { return size - size * static_cast<float>(output - levelStart) / levelSpan; };
    int checked = 0;
    for (int column = 20; column < 440; column += 15)
    {
        // A pixel column shows the curve's segment from its own sample to the next one.
        const auto expectedRow = [&](const std::vector<KnotPoint>& knots) {
            const double level = levelStart + levelSpan * column / size;
            const double next = levelStart + levelSpan * (column + 1) / size;
            // Averages the rows at both ends of the segment, to be compared with the middle of the
            // rows it covers. On a steep stretch a segment spans several rows, and neither end
            // alone would match.
            return 0.5f * (rowOf(evaluateKnotsLane(knots, level)) + rowOf(evaluateKnotsLane(knots, next)));
        };
        const std::array<float, 2> expectedRows{expectedRow(channel0), expectedRow(channel1)};
        for (int channel : {0, 1})
        {
            // Channel 0 is drawn last: where the curves meet, channel 1 lies hidden under it.
            if (channel == 1 && std::abs(expectedRows[0] - expectedRows[1]) < 4.0f)
                continue;
            const float expected = expectedRows[static_cast<size_t>(channel)];
            ++checked;
            const auto rows =
                curveRows(image, column, channel == 0 ? juce::Colour(0xff0000ff) : juce::Colour(0xffff0000));
            // Fatal, since front() and back() must not be called on an empty vector.
            ASSERT_FALSE(rows.empty()) << "channel " << channel << " column " << column;
            const float middle = 0.5f * static_cast<float>(rows.front() + rows.back());
            EXPECT_NEAR(middle, expected, 1.0f) << "channel " << channel << " column " << column;
        }
    }
    // The loop visits 28 columns, from 20 to 425, and channel 0 is checked in each. More than 30
    // checks therefore means that channel 1 was seen apart from channel 0 in at least three
    // columns and was not skipped throughout.
    EXPECT_GT(checked, 30);
}
} // namespace
