// The look and feel's measurements and drawing, at the sizes the editor uses, and when it is the
// desktop default.

#include "tests/editor/editor_controls_support.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace
{
using editor_controls_test::colourNear;

// Checks the look and feel from three sides: its geometry functions against tables of worked
// figures, its colours by contrast ratio and by L*a*b* distance, and its drawing by reading single
// pixels from rendered components. The colour formulas are free functions with a test of their
// own, so that the palette tests can rest on them. The drawing tests build a knob or toggle,
// render it to an image and probe points that follow from the geometry tables. The test of the
// desktop default does without the fixture and opens real editors of two processors instead.
class LookAndFeelTest : public editor_controls_test::ControlsTest
{
protected:
    // A point on the rotary arc of radius r around c at an angle clockwise from twelve o'clock.
    static juce::Point<int> onArc(juce::Point<float> c, float r, float angle)
    {
        // Pixel rows grow downwards, so the cosine is subtracted. With c = (50, 50) and r = 38,
        // angle 0 gives (50, 12) and pi / 2 gives (88, 50). Angles beyond 2 pi wrap round by
        // themselves, which lets callers pass JUCE's rotary angles unchanged.
        return {juce::roundToInt(c.x + r * std::sin(angle)), juce::roundToInt(c.y - r * std::cos(angle))};
    }

    std::unique_ptr<juce::Slider> makeKnob(int size, double value)
    {
        // Without a text box the whole square is left to the rotary drawing, so the pixel
        // positions match the 100 x 100 row of the geometry table.
        auto knob = std::make_unique<juce::Slider>(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        // A range of 0 to 1 makes the value the proportion of the arc that is filled; it has to be
        // set before the value, which is limited to the range.
        knob->setRange(0.0, 1.0);
        knob->setValue(value, juce::dontSendNotification);
        knob->setBounds(0, 0, size, size);
        return knob;
    }
};

TEST_F(LookAndFeelTest, SizesInUseForTheEditor)
{
    // Compares addresses: the fixture's own object has to be the one installed, not merely one of
    // the same type.
    EXPECT_EQ(&juce::Desktop::getInstance().getDefaultLookAndFeel(), &lookAndFeel);
    // These sizes come back in the expected figures further down: 18 and 8 in the toggle and
    // rotary tables, 14.4 and 12 in the font table. A change here means working those out again.
    EXPECT_FLOAT_EQ(lookAndFeel.fontSize, 14.4f);
    EXPECT_FLOAT_EQ(lookAndFeel.sliderLabelFontSize, 12.0f);
    EXPECT_EQ(lookAndFeel.fontStyle, juce::Font::bold);
    EXPECT_FLOAT_EQ(lookAndFeel.tickBoxSize, 18.0f);
    EXPECT_FLOAT_EQ(lookAndFeel.rotaryMargin, 8.0f);
}

// Every window of the plug-in draws with the editor's look and feel while any editor is open,
// whichever instance's editor closes first and whichever instance goes first; with none open, the
// framework's own is back.
TEST(DesktopLookAndFeelTest, InForceWhileAnyEditorIsOpen)
{
    const auto editorsInForce = [] {
        // Asks for the type and not for an address, because the object in force here does not
        // belong to the test. The pointer cast gives null for a look and feel of another type.
        return dynamic_cast<SimpleLookAndFeel*>(&juce::Desktop::getInstance().getDefaultLookAndFeel()) != nullptr;
    };
    // Two processors stand for two plug-in instances in one process, which share the single
    // juce::Desktop and so its default look and feel.
    auto first = std::make_unique<DralvenorAudioProcessor>();
    auto second = std::make_unique<DralvenorAudioProcessor>();
    std::unique_ptr<juce::AudioProcessorEditor> firstEditor(first->createEditor());
    std::unique_ptr<juce::AudioProcessorEditor> secondEditor(second->createEditor());
    EXPECT_TRUE(editorsInForce());

    // An editor refers to its processor and therefore has to go first. Here the instance opened
    // last disappears completely while the other one's editor stays open.
    secondEditor.reset();
    second.reset();
    EXPECT_TRUE(editorsInForce()) << "the first instance's editor is still open";

    // The first processor is still alive at this point, so what brings the framework's look and
    // feel back is the closing of the last editor, not the end of the last instance.
    firstEditor.reset();
    EXPECT_FALSE(editorsInForce());
}

// How readable a colour is on another: the contrast ratio of their relative luminances (sRGB
// decoded to linear light), from 1 (none) to 21 (black on white); a translucent foreground is first
// blended over its background, as painting does.
double linearLight(juce::uint8 component)
{
    const double c = component / 255.0;
    // Dark components lie on the straight part of the sRGB curve, the rest on the power part. For
    // 0x77, c is 119 / 255 = 0.467, which decodes to about 0.184.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Alpha is left out, so a translucent colour has to be blended before it gets here. contrastRatio
// does that for its foreground; colourDifference compares its colours as if they were opaque.
std::array<double, 3> linearRgb(juce::Colour colour)
{
    return {linearLight(colour.getRed()), linearLight(colour.getGreen()), linearLight(colour.getBlue())};
}

double relativeLuminance(juce::Colour colour)
{
    const auto [r, g, b] = linearRgb(colour);
    // The weights add up to 1, which puts black at 0 and white at 1.
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

double contrastRatio(juce::Colour foreground, juce::Colour background)
{
    // overlaidWith paints its argument on top of the object it is called on, so the background has
    // to be the receiver. A fully transparent foreground leaves the background as it is and ends
    // at ratio 1.
    const double a = relativeLuminance(background.overlaidWith(foreground));
    const double b = relativeLuminance(background);
    // Taking the larger luminance as numerator keeps the ratio at 1 or above for light on dark and
    // dark on light alike. The 0.05 also keeps a black ground from dividing by zero: white on
    // black is 1.05 / 0.05 = 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// How different two colours look, hue included: the distance of their CIE L*a*b* coordinates
// (D65 white); about 2 is just noticeable, 20 and more tells them apart at a glance.
std::array<double, 3> lab(juce::Colour colour)
{
    const auto [r, g, b] = linearRgb(colour);
    // Dividing by the white point brings white to x = y = z = 1; the weights for y already add up
    // to 1 and need no division. White then has f = 1 throughout, which gives L* = 100 and a* = b*
    // = 0.
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    // The cube root is replaced by a straight line near black. Both pieces meet at t = 216 /
    // 24389, where each gives 6 / 29, and f(0) = 16 / 116 makes L* exactly 0 for black.
    const auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
    return {116.0 * f(y) - 16.0, 500.0 * (f(x) - f(y)), 200.0 * (f(y) - f(z))};
}

double colourDifference(juce::Colour first, juce::Colour second)
{
    const auto p = lab(first), q = lab(second);
    // The plain Euclidean distance, so the order of the two colours does not matter.
    return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}

TEST_F(LookAndFeelTest, ContrastFormulasGiveTheirKnownFigures)
{
    EXPECT_NEAR(contrastRatio(juce::Colours::white, juce::Colours::black), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(juce::Colours::black, juce::Colours::black), 1.0, 1e-12);
    // The grey's luminance is about 0.184, so the ratio is 1.05 / 0.234 = 4.48, just under the 4.5
    // asked of texts below.
    EXPECT_NEAR(contrastRatio(juce::Colour(0xff777777), juce::Colours::white), 4.48, 0.01);
    EXPECT_NEAR(contrastRatio(juce::Colours::white.withAlpha(0.0f), juce::Colours::black), 1.0, 1e-12);
    EXPECT_NEAR(lab(juce::Colours::white)[0], 100.0, 1e-3);
    // Red has y = 0.2127 with cube root 0.597, and 116 * 0.597 - 16 gives 53.24. The two checks
    // after it cover the a* and b* axes, which white leaves at zero.
    EXPECT_NEAR(lab(juce::Colour(0xffff0000))[0], 53.24, 0.01);
    EXPECT_NEAR(lab(juce::Colour(0xffff0000))[1], 80.09, 0.01);
    EXPECT_NEAR(lab(juce::Colour(0xffff0000))[2], 67.20, 0.01);
}

// Readability on the grounds each colour is drawn on, at the usual thresholds: 4.5 for text,
// 3 for the marks that show a control's state or bounds.
constexpr double kTextContrast = 4.5;
constexpr double kMarkContrast = 3.0;

struct ContrastCase
{
    // Names the pair in the failure message, since the loop's assertion is the same line for every
    // row.
    const char* what;
    juce::Colour foreground, background;
    double least;
};

TEST_F(LookAndFeelTest, TextsAndMarksStandOutFromWhatTheyAreDrawnOn)
{
    // Looks the colours up in the look and feel itself, so no component with a colour of its own
    // can stand in between.
    const auto colour = [this](int id) { return lookAndFeel.findColour(id); };
    // Labels and toggles sit on the editor's black panels, or on the window's background.
    const juce::Colour panel = juce::Colours::black;
    const juce::Colour window = colour(juce::ResizableWindow::backgroundColourId);
    // Each row pairs a colour with the ground it appears on and the threshold for its kind. A
    // control that gets a new ground needs another row, as the label has one for the panel and one
    // for the window.
    const ContrastCase cases[] = {
        {"label on a panel", colour(juce::Label::textColourId), panel, kTextContrast},
        {"label on the window", colour(juce::Label::textColourId), window, kTextContrast},
        {"toggle text on a panel", colour(juce::ToggleButton::textColourId), panel, kTextContrast},
        {"toggle text on the window", colour(juce::ToggleButton::textColourId), window, kTextContrast},
        {"tick on a panel", colour(juce::ToggleButton::tickColourId), panel, kMarkContrast},
        {"tick box on a panel", colour(juce::ToggleButton::tickDisabledColourId), panel, kMarkContrast},
        {"knob value", colour(juce::Slider::textBoxTextColourId), colour(juce::Slider::textBoxBackgroundColourId),
         kTextContrast},
        {"knob value selected", colour(juce::Slider::textBoxTextColourId),
         colour(juce::Slider::textBoxHighlightColourId), kTextContrast},
        {"choice", colour(juce::ComboBox::textColourId), colour(juce::ComboBox::backgroundColourId), kTextContrast},
        {"choice arrow", colour(juce::ComboBox::arrowColourId), colour(juce::ComboBox::backgroundColourId),
         kMarkContrast},
        {"choice outline", colour(juce::ComboBox::outlineColourId), colour(juce::ComboBox::backgroundColourId),
         kMarkContrast},
        {"focused choice outline", colour(juce::ComboBox::focusedOutlineColourId),
         colour(juce::ComboBox::backgroundColourId), kMarkContrast},
        {"menu item", colour(juce::PopupMenu::textColourId), colour(juce::PopupMenu::backgroundColourId),
         kTextContrast},
        {"highlighted menu item", colour(juce::PopupMenu::highlightedTextColourId),
         colour(juce::PopupMenu::highlightedBackgroundColourId), kTextContrast},
    };
    for (const auto& c : cases)
        EXPECT_GE(contrastRatio(c.foreground, c.background), c.least)
            << c.what << ": " << c.foreground.toDisplayString(true) << " on " << c.background.toDisplayString(true);
}

TEST_F(LookAndFeelTest, StatesAndKnobPartsTellApartAtAGlance)
{
    const auto colour = [this](int id) { return lookAndFeel.findColour(id); };
    const juce::Colour panel = juce::Colours::black;
    const juce::Colour valueArc = colour(juce::Slider::rotarySliderFillColourId);
    const juce::Colour track = colour(juce::Slider::rotarySliderOutlineColourId);
    const juce::Colour thumb = colour(juce::Slider::thumbColourId);
    // Compared by distance and not by contrast, since hue separates these parts too. The pure blue
    // expected of the value arc further down has a contrast of only about 2.4 against black, yet
    // lies more than 100 away from it in L*a*b*.
    const std::pair<const char*, std::array<juce::Colour, 2>> cases[] = {
        {"value arc and track", {valueArc, track}},
        {"thumb and value arc", {thumb, valueArc}},
        {"thumb and track", {thumb, track}},
        {"value arc and panel", {valueArc, panel}},
        {"track and panel", {track, panel}},
        {"highlighted and plain menu item",
         {colour(juce::PopupMenu::highlightedBackgroundColourId), colour(juce::PopupMenu::backgroundColourId)}},
        {"focused and plain choice outline",
         {colour(juce::ComboBox::focusedOutlineColourId), colour(juce::ComboBox::outlineColourId)}},
    };
    for (const auto& [what, pair] : cases)
        EXPECT_GE(colourDifference(pair[0], pair[1]), 20.0) << what;
    // Everything else keeps the framework's dark scheme.
    EXPECT_EQ(lookAndFeel.findColour(juce::ResizableWindow::backgroundColourId),
              juce::LookAndFeel_V4().findColour(juce::ResizableWindow::backgroundColourId));
}

// The arguments of one rotaryGeometry call, followed by the figures expected from it. The angle
// affects only thumbCentre.
struct RotaryCase
{
    int x, y, width, height;
    float angle;
    juce::Rectangle<float> bounds;
    float radius, lineWidth, arcRadius, thumbDiameter;
    juce::Point<float> thumbCentre;
};

TEST_F(LookAndFeelTest, RotaryGeometry)
{
    const auto pi = juce::MathConstants<float>::pi;
    // In the first row the margin of 8 leaves 84 x 84, so the radius is 42. The line is 8 wide and
    // its middle runs at 42 - 4 = 38; the thumb is twice the line width and sits on that arc, at
    // (50, 50 - 38). In the 40 x 40 row the radius is 12 and the line shrinks to half of it, 6.
    // The 120 x 60 row takes its radius from the shorter side, 44 / 2 = 22.
    const RotaryCase cases[] = {
        {0, 0, 100, 100, 0.0f, {8, 8, 84, 84}, 42, 8, 38, 16, {50, 12}},
        {0, 0, 40, 40, 0.0f, {8, 8, 24, 24}, 12, 6, 9, 12, {20, 11}},
        {0, 0, 100, 100, pi / 2, {8, 8, 84, 84}, 42, 8, 38, 16, {88, 50}},
        {10, 20, 120, 60, pi, {18, 28, 104, 44}, 22, 8, 18, 16, {70, 68}},
        // Smaller than both margins: nothing left to draw in.
        {0, 0, 12, 30, 0.0f, {8, 8, 0, 14}, 0, 0, 0, 0, {8, 15}},
    };
    for (const auto& c : cases)
    {
        const auto g = lookAndFeel.rotaryGeometry(c.x, c.y, c.width, c.height, c.angle);
        SCOPED_TRACE(juce::String(c.width) + " x " + juce::String(c.height));
        EXPECT_EQ(g.bounds, c.bounds);
        EXPECT_FLOAT_EQ(g.radius, c.radius);
        EXPECT_FLOAT_EQ(g.lineWidth, c.lineWidth);
        EXPECT_FLOAT_EQ(g.arcRadius, c.arcRadius);
        EXPECT_FLOAT_EQ(g.thumbDiameter, c.thumbDiameter);
        // Sine and cosine of a float pi are not exactly 0 or 1, hence a tolerance for the thumb's
        // centre.
        EXPECT_NEAR(g.thumbCentre.x, c.thumbCentre.x, 1e-4f);
        EXPECT_NEAR(g.thumbCentre.y, c.thumbCentre.y, 1e-4f);
    }
}

TEST_F(LookAndFeelTest, RotaryKnobDrawsTrackValueArcAndThumb)
{
    // The framework's rotary angles run from 1.2 pi to 2.8 pi; half way is twelve o'clock.
    auto knob = makeKnob(100, 0.5);
    const auto image = render(*knob);
    const juce::Point<float> centre{50, 50};
    const auto pi = juce::MathConstants<float>::pi;

    // At value 0.5 the thumb stands at 1.2 pi + 0.5 * 1.6 pi = 2 pi, and the arc's middle line at
    // radius 38 crosses row 12 there.
    EXPECT_TRUE(colourNear(image.getPixelAt(50, 12), juce::Colour(0xffff00ff))) << "thumb at twelve o'clock";
    // 1.5 pi is nine o'clock, between the start at 1.2 pi and the thumb at 2 pi, so it falls on
    // the filled part.
    const auto valueArc = onArc(centre, 38, 1.5f * pi);
    EXPECT_TRUE(colourNear(image.getPixelAt(valueArc.x, valueArc.y), juce::Colour(0xff0000ff))) << "value arc";
    // 2.6 pi lies past the thumb but before the end at 2.8 pi, where only the track is drawn.
    const auto track = onArc(centre, 38, 2.6f * pi);
    EXPECT_TRUE(colourNear(image.getPixelAt(track.x, track.y), juce::Colour(0xff8a2be2))) << "track";
    EXPECT_EQ(image.getPixelAt(50, 50).getAlpha(), 0) << "the middle stays empty";
    // pi falls in the open stretch at the bottom, before the arc starts at 1.2 pi.
    const auto gap = onArc(centre, 38, pi);
    EXPECT_EQ(image.getPixelAt(gap.x, gap.y).getAlpha(), 0) << "no arc at six o'clock";
}

// The thumb's circle of diameter 16 around (50, 12) reaches from row 4 to row 20, while the
// track's outer edge at radius 42 is at row 8. Row 5 therefore shows the thumb's half opacity
// unmixed; further in, two translucent layers would add up.
TEST_F(LookAndFeelTest, DisabledRotaryKnobIsHalfOpaqueWithoutValueArc)
{
    auto knob = makeKnob(100, 0.5);
    knob->setEnabled(false);
    const auto image = render(*knob);
    const juce::Point<float> centre{50, 50};
    const auto pi = juce::MathConstants<float>::pi;

    // Beyond the track's outer edge, where only the thumb covers.
    EXPECT_TRUE(colourNear(image.getPixelAt(50, 5), juce::Colour(0xffff00ff).withAlpha(juce::uint8(128))));
    // Where the value arc would be, the half-opaque track shows.
    for (const float angle : {1.5f * pi, 2.6f * pi})
    {
        const auto p = onArc(centre, 38, angle);
        EXPECT_TRUE(colourNear(image.getPixelAt(p.x, p.y), juce::Colour(0xff8a2be2).withAlpha(juce::uint8(128))));
    }
}

struct ToggleCase
{
    int width, height;
    juce::Rectangle<float> tickBox, tick;
    juce::Rectangle<int> textArea;
};

TEST_F(LookAndFeelTest, ToggleGeometry)
{
    // The tick box is 18 wide, 4 from the left and centred in the height: (35 - 18) / 2 = 8.5. The
    // tick is inset by 4 at the sides and 5 above and below, which leaves 10 x 8. The text starts
    // at 28 and ends 2 before the right edge, so its width is the toggle's less 30 and stops at 0.
    const ToggleCase cases[] = {
        {100, 30, {4, 6, 18, 18}, {8, 11, 10, 8}, {28, 0, 70, 30}},
        {96, 35, {4, 8.5f, 18, 18}, {8, 13.5f, 10, 8}, {28, 0, 66, 35}},
        // Narrower than 30 pixels: no room for text, the tick box stays.
        {20, 30, {4, 6, 18, 18}, {8, 11, 10, 8}, {28, 0, 0, 30}},
    };
    for (const auto& c : cases)
    {
        const auto g = lookAndFeel.toggleGeometry(c.width, c.height);
        SCOPED_TRACE(juce::String(c.width) + " x " + juce::String(c.height));
        EXPECT_EQ(g.tickBox, c.tickBox);
        EXPECT_EQ(g.tick, c.tick);
        EXPECT_EQ(g.textArea, c.textArea);
    }
}

TEST_F(LookAndFeelTest, ToggleDrawsTickBoxTickAndText)
{
    juce::ToggleButton toggle("Mid Side");
    toggle.setBounds(0, 0, 100, 30);

    // The box's 1-pixel outline at x = 4 covers half of pixel columns 3 and 4.
    const auto off = render(toggle);
    EXPECT_TRUE(colourNear(off.getPixelAt(3, 15), juce::Colours::white.withAlpha(juce::uint8(128)), 4));
    EXPECT_TRUE(colourNear(off.getPixelAt(4, 15), juce::Colours::white.withAlpha(juce::uint8(128)), 4));
    // The right edge lies at 4 + 18 = 22, and its outline covers half of pixel columns 21 and 22.
    EXPECT_TRUE(colourNear(off.getPixelAt(21, 15), juce::Colours::white.withAlpha(juce::uint8(128)), 4));
    EXPECT_EQ(off.getPixelAt(13, 15).getAlpha(), 0) << "empty box while off";

    toggle.setToggleState(true, juce::dontSendNotification);
    const auto on = render(toggle);
    // Counts well covered pixels inside the tick's rectangle from the geometry table, 10 x 8 at
    // (8, 11). The box's outline lies outside it and cannot add to the count.
    int tickPixels = 0;
    for (int y = 11; y < 19; ++y)
        for (int x = 8; x < 18; ++x)
            tickPixels += on.getPixelAt(x, y).getAlpha() > 128 ? 1 : 0;
    EXPECT_GT(tickPixels, 10) << "the tick fills part of its box";

    // The same count over the text area, columns 28 to 97. A low bound is enough to show that text
    // is there without fixing the shape of the glyphs.
    int textPixels = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 28; x < 98; ++x)
            textPixels += on.getPixelAt(x, y).getAlpha() > 128 ? 1 : 0;
    EXPECT_GT(textPixels, 40) << "the text is drawn right of the box";
    for (int y = 0; y < 30; ++y)
        EXPECT_EQ(on.getPixelAt(99, y).getAlpha(), 0) << "two pixels stay free at the right";

    toggle.setEnabled(false);
    const auto disabled = render(toggle);
    // The toggle is still on, so both images differ only in being enabled: the outline's alpha of
    // about 128 has to fall to about 64.
    EXPECT_TRUE(colourNear(disabled.getPixelAt(4, 15), on.getPixelAt(4, 15).withMultipliedAlpha(0.5f), 4));
}

TEST_F(LookAndFeelTest, NarrowToggleStillDrawsItsTickBox)
{
    juce::ToggleButton toggle("Hidden text");
    toggle.setBounds(0, 0, 26, 30);
    const auto image = render(toggle);
    // 26 pixels leave no width for text. Columns 4 and 21 are the half covered outline columns
    // with alpha near 128, hence a bound of 100.
    EXPECT_GT(image.getPixelAt(4, 15).getAlpha(), 100);
    EXPECT_GT(image.getPixelAt(21, 15).getAlpha(), 100);
}

TEST_F(LookAndFeelTest, LabelFontsBySurroundings)
{
    juce::Slider knob(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxLeft);
    juce::ComboBox comboBox;
    juce::Label standalone({}, "Stereo Link");

    // The text box of a slider and the label of a combo box have no public accessor, so they are
    // searched for among the children. The result is null when no child is a label.
    const auto childLabel = [](juce::Component& parent) -> juce::Label* {
        for (auto* child : parent.getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child))
                return label;
        return nullptr;
    };
    auto* textBox = childLabel(knob);
    auto* comboLabel = childLabel(comboBox);
    // Fatal assertions, because the loop below dereferences both pointers.
    ASSERT_NE(textBox, nullptr);
    ASSERT_NE(comboLabel, nullptr);

    struct FontCase
    {
        juce::Label* label;
        float height;
        bool bold;
    };
    // The parent decides the font: small and plain inside a slider, full size and plain inside a
    // combo box, full size and bold for a label without a parent.
    const FontCase cases[] = {{textBox, 12.0f, false}, {comboLabel, 14.4f, false}, {&standalone, 14.4f, true}};
    for (const auto& c : cases)
    {
        const auto font = lookAndFeel.getLabelFont(*c.label);
        EXPECT_FLOAT_EQ(font.getHeight(), c.height);
        EXPECT_EQ(font.isBold(), c.bold);
    }

    juce::TextButton button("Reset");
    // 80 is the button's height; the font stays at 14.4 and does not grow with it.
    const auto buttonFont = lookAndFeel.getTextButtonFont(button, 80);
    EXPECT_FLOAT_EQ(buttonFont.getHeight(), 14.4f);
    EXPECT_TRUE(buttonFont.isBold());
}
} // namespace
