/*
 * Draws rotary knobs and toggle buttons and picks the fonts of labels and text buttons. The
 * constructor fills the colour table from the colour members, and the drawing methods ask the
 * control for its colours, so a colour set on one control overrides the table. Placement is worked
 * out apart from painting: rotaryGeometry and toggleGeometry return the shapes that the drawing
 * methods then fill or stroke. DesktopLookAndFeel shrinks some of the sizes and registers itself
 * as the desktop default until it is destroyed.
 */
#include "editor/SimpleLookAndFeel.h"

#include <cmath>

namespace
{
// A disabled control (or one inside a disabled parent) draws every colour at half opacity.
void dimWhenDisabled(juce::Graphics& g, const juce::Component& component)
{
    // Has to follow each setColour, because setting a colour replaces the opacity as well.
    if (!component.isEnabled())
        g.setOpacity(0.5f);
}

juce::Path centredArc(juce::Point<float> centre, float radius, float fromAngle, float toAngle)
{
    juce::Path arc;
    arc.addCentredArc(centre.x, centre.y, radius, radius, 0.0f, fromAngle, toAngle, true);
    return arc;
}
} // namespace

SimpleLookAndFeel::SimpleLookAndFeel()
{
    // The table holds copies, so changing a colour member after construction does not change what
    // controls draw.
    setColour(juce::Label::textColourId, textColour);
    setColour(juce::Slider::thumbColourId, thumbColour);
    setColour(juce::Slider::rotarySliderFillColourId, rotaryFillColour);
    setColour(juce::Slider::rotarySliderOutlineColourId, rotaryOutlineColour);
    setColour(juce::Slider::textBoxTextColourId, juce::Colour(0xffffffff));
    setColour(juce::Slider::textBoxBackgroundColourId, juce::Colour(0xff000000));
    setColour(juce::Slider::textBoxHighlightColourId, juce::Colour(0xff555555));
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0xff555555));
    setColour(juce::ComboBox::arrowColourId, juce::Colour(0xffffffff));
    setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xff000000));
    setColour(juce::ComboBox::textColourId, juce::Colour(0xffffffff));
    setColour(juce::ComboBox::buttonColourId, juce::Colour(0xffffffff));
    setColour(juce::ComboBox::outlineColourId, juce::Colour(0xff808080));
    setColour(juce::ComboBox::focusedOutlineColourId, juce::Colour(0xffffffff));
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xff000000));
    setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xff555555));
    setColour(juce::PopupMenu::textColourId, juce::Colour(0xffffffff));
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xffffffff));
    setColour(juce::ToggleButton::textColourId, textColour);
    setColour(juce::ToggleButton::tickColourId, textColour);
    setColour(juce::ToggleButton::tickDisabledColourId, textColour);
}

SimpleLookAndFeel::~SimpleLookAndFeel() = default;

juce::Font SimpleLookAndFeel::getTextButtonFont(juce::TextButton&, int) { return juce::Font(fontSize, fontStyle); }

juce::Font SimpleLookAndFeel::getLabelFont(juce::Label& label)
{
    // A slider's value box and a combo box's text are labels too, and the parent tells them apart.
    // A label without a parent fails both casts and gets the standard font.
    auto* parent = label.getParentComponent();
    if (dynamic_cast<juce::Slider*>(parent) != nullptr)
        return juce::Font(sliderLabelFontSize, juce::Font::plain);
    if (dynamic_cast<juce::ComboBox*>(parent) != nullptr)
        return juce::Font(fontSize, juce::Font::plain);
    return juce::Font(fontSize, fontStyle);
}

SimpleLookAndFeel::RotaryGeometry SimpleLookAndFeel::rotaryGeometry(int x, int y, int width, int height,
                                                                    float angle) const
{
    RotaryGeometry geometry;
    geometry.bounds = juce::Rectangle<int>(x, y, width, height).toFloat().reduced(rotaryMargin);
    geometry.radius = juce::jmin(geometry.bounds.getWidth(), geometry.bounds.getHeight()) / 2.0f;
    geometry.lineWidth = juce::jmin(8.0f, geometry.radius / 2.0f);
    geometry.arcRadius = geometry.radius - geometry.lineWidth / 2.0f;
    // The thumb is twice as wide as the line, so it sticks out past the radius by half a line
    // width, at most 4 pixels. The margin has to leave room for that.
    geometry.thumbDiameter = 2.0f * geometry.lineWidth;
    const auto centre = geometry.bounds.getCentre();
    // Slider angles start at twelve o'clock, cosine and sine at three, hence the quarter turn.
    // Angle 0 puts the thumb straight above the centre.
    const auto thumbAngle = angle - juce::MathConstants<float>::halfPi;
    geometry.thumbCentre = {centre.x + geometry.arcRadius * std::cos(thumbAngle),
                            centre.y + geometry.arcRadius * std::sin(thumbAngle)};
    return geometry;
}

void SimpleLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                         float startAngle, float endAngle, juce::Slider& slider)
{
    // sliderPos runs from 0 to 1, so 0.5 ends the value arc halfway between the two end angles.
    const auto toAngle = startAngle + sliderPos * (endAngle - startAngle);
    const auto geometry = rotaryGeometry(x, y, width, height, toAngle);
    const auto centre = geometry.bounds.getCentre();
    const juce::PathStrokeType stroke(geometry.lineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    g.setColour(slider.findColour(juce::Slider::rotarySliderOutlineColourId));
    dimWhenDisabled(g, slider);
    g.strokePath(centredArc(centre, geometry.arcRadius, startAngle, endAngle), stroke);

    // A disabled knob shows just its dimmed track and thumb, so the value arc needs no dimming.
    if (slider.isEnabled())
    {
        g.setColour(slider.findColour(juce::Slider::rotarySliderFillColourId));
        g.strokePath(centredArc(centre, geometry.arcRadius, startAngle, toAngle), stroke);
    }

    g.setColour(slider.findColour(juce::Slider::thumbColourId));
    dimWhenDisabled(g, slider);
    g.fillEllipse(
        juce::Rectangle<float>(geometry.thumbDiameter, geometry.thumbDiameter).withCentre(geometry.thumbCentre));
}

SimpleLookAndFeel::ToggleGeometry SimpleLookAndFeel::toggleGeometry(int width, int height) const
{
    ToggleGeometry geometry;
    // Centres the box vertically: height 24 and box size 18 give top 3, a tick 10 x 8 at (8, 8)
    // and text from x = 28. The jmax calls keep small sizes from turning negative.
    const auto top = (static_cast<float>(height) - tickBoxSize) / 2.0f;
    geometry.tickBox = {4.0f, top, tickBoxSize, tickBoxSize};
    geometry.tick = {8.0f, top + 5.0f, juce::jmax(0.0f, tickBoxSize - 8.0f), juce::jmax(0.0f, tickBoxSize - 10.0f)};
    const auto textLeft = juce::roundToInt(tickBoxSize) + 10;
    geometry.textArea = {textLeft, 0, juce::jmax(0, width - 2 - textLeft), height};
    return geometry;
}

void SimpleLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const auto geometry = toggleGeometry(button.getWidth(), button.getHeight());

    g.setColour(button.findColour(juce::ToggleButton::tickDisabledColourId));
    dimWhenDisabled(g, button);
    g.drawRoundedRectangle(geometry.tickBox, 4.0f, 1.0f);

    if (button.getToggleState())
    {
        auto tick = getTickShape(0.75f);
        // Stretches the shape to the tick rectangle without keeping its proportions, so the height
        // asked of getTickShape does not decide the final size.
        tick.applyTransform(tick.getTransformToScaleToFit(geometry.tick, false));
        g.setColour(button.findColour(juce::ToggleButton::tickColourId));
        dimWhenDisabled(g, button);
        g.fillPath(tick);
    }

    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    g.setFont(juce::Font(fontSize, fontStyle));
    dimWhenDisabled(g, button);
    g.drawFittedText(button.getButtonText(), geometry.textArea, juce::Justification::centredLeft, 10, 0.0f);
}

DesktopLookAndFeel::DesktopLookAndFeel()
{
    // The base class has already set the full sizes, so these become 14.4, 12 and 8. The tick box
    // keeps its 18.
    fontSize *= 0.8f;
    sliderLabelFontSize *= 0.8f;
    rotaryMargin *= 0.8f;
    // The desktop does not take ownership, so the destructor has to withdraw this object.
    juce::Desktop::getInstance().setDefaultLookAndFeel(this);
}

DesktopLookAndFeel::~DesktopLookAndFeel()
{
    // Code outside the plug-in may have installed a look and feel of its own since; leave that one.
    auto& desktop = juce::Desktop::getInstance();
    if (&desktop.getDefaultLookAndFeel() == this)
        desktop.setDefaultLookAndFeel(nullptr);
}
