/*
 * Turns two published level values into bars, hold lines and texts. A 50 ms timer only asks for a
 * repaint; the values are read inside paint(), where paintChannel() clamps each one, folds it into
 * the holds and then asks channelView() for the geometry to draw. The holds are therefore a
 * product of painting, and a value that comes and goes between two repaints leaves no trace in
 * them. scaled() is the common step from dB to a signed share of half the height, and resized()
 * prepares the gradients that painting uses.
 */
#include "editor/GainVuMeter.h"

#include <cmath>

// Keeps the two pointers without owning them, so the atomics must outlive the meter; a null
// pointer is allowed and reads as 0 dB. fullScale divides each value and so must not be zero.
GainVuMeter::GainVuMeter(const std::atomic<float>* channel0, const std::atomic<float>* channel1, float fullScale,
                         std::function<float(float)> scaleMapping, juce::Colour low, juce::Colour high)
    : range(fullScale), mapping(std::move(scaleMapping)), values{channel0, channel1}, lowColour(low), highColour(high)
{
    // Changes the size from zero, so resized() runs here and builds the gradients before the first
    // paint.
    setSize(16, 128);
    startTimer(50);
}

GainVuMeter::~GainVuMeter() = default;

void GainVuMeter::setBackgroundColour(juce::Colour colour)
{
    backgroundColour = colour;
    repaint();
}

void GainVuMeter::resetHolds()
{
    // Both holds restart at 0 dB, the middle, not at the current value. So the highest hold never
    // falls below 0 and the lowest never rises above it, which channelView() counts on when it
    // maps them.
    lowest = {};
    highest = {};
}

void GainVuMeter::mouseDown(const juce::MouseEvent&)
{
    resetHolds();
    repaint();
}

void GainVuMeter::resized()
{
    // The gradients are laid out in component coordinates, so they must be rebuilt whenever the
    // height changes. A pixel's colour depends on its distance from the middle, not on the bar's
    // length: lowColour at the middle, yellow halfway, highColour at the edge.
    const auto halfHeight = static_cast<float>(getHeight()) / 2.0f;
    const auto height = static_cast<float>(getHeight());
    upperGradient = juce::ColourGradient(lowColour, 0.0f, halfHeight, highColour, 0.0f, 0.0f, false);
    upperGradient.addColour(0.5, juce::Colour(0xffffff00));
    lowerGradient = juce::ColourGradient(lowColour, 0.0f, halfHeight, highColour, 0.0f, height, false);
    lowerGradient.addColour(0.5, juce::Colour(0xffffff00));
    resetHolds();
}

// Signed fraction of half the height that a value fills.
float GainVuMeter::scaled(float valueDb) const
{
    // The mapping sees only magnitudes from 0 to 1; the sign is taken off before and put back
    // after. With a range of 24, -12 dB gives u = -0.5 and the result is -mapping(0.5).
    const auto u = juce::jlimit(-1.0f, 1.0f, valueDb / range);
    const auto magnitude = mapping(std::abs(u));
    return u < 0.0f ? -magnitude : magnitude;
}

float GainVuMeter::positionOf(float valueDb) const
{
    const auto halfHeight = static_cast<float>(getHeight()) / 2.0f;
    // y grows downwards, so a positive share is subtracted from the middle.
    return halfHeight - scaled(valueDb) * halfHeight;
}

GainVuMeter::ChannelView GainVuMeter::channelView(int channel, float valueDb) const
{
    const auto height = static_cast<float>(getHeight());
    const auto halfHeight = height / 2.0f;
    const auto width = columnWidth();
    const auto x = columnLeft(channel);
    const auto left = static_cast<int>(x);
    const auto textWidth = static_cast<int>(width);
    const auto high = highest[static_cast<size_t>(channel)];
    const auto low = lowest[static_cast<size_t>(channel)];

    ChannelView view;
    const auto m = scaled(valueDb);
    view.barAbove = m > 0.0f;
    // Either way the bar has one end at the middle. With a half height of 64, m = 0.25 gives y 48
    // and height 16, ending at 64; m = -0.25 starts at 64 and is 16 high. The minus sign keeps the
    // height from going negative.
    view.bar = view.barAbove ? juce::Rectangle<float>(x, (1.0f - m) * halfHeight, width, m * halfHeight)
                             : juce::Rectangle<float>(x, halfHeight, width, -m * halfHeight);

    view.highestY = (1.0f - mapping(juce::jmin(high / range, 1.0f))) * halfHeight;
    view.highestAtEdge = view.highestY < 4.0f;
    // The text needs 20 pixels plus a 4-pixel gap above its line, and must stay clear of the value
    // text near the middle. At a height of 128 it shows for highestY from 24 to just under 44; at
    // 30 it covers y 6 to 26.
    if (view.highestY >= 24.0f && view.highestY < halfHeight - 20.0f)
        view.highestText = {left, static_cast<int>(view.highestY) - 24, textWidth, 20};

    view.lowestY = (1.0f + mapping(std::abs(juce::jmax(low / range, -1.0f)))) * halfHeight;
    view.lowestAtEdge = view.lowestY > height - 4.0f;
    // The mirror image of the upper test: at a height of 128 the text shows for lowestY between 84
    // and 104, and starts 4 pixels below the line.
    if (height > view.lowestY + 24.0f && view.lowestY > halfHeight + 20.0f)
        view.lowestText = {left, static_cast<int>(view.lowestY) + 4, textWidth, 20};

    const auto middle = static_cast<int>(halfHeight);
    // Values are written with one decimal, so those closer to zero than 0.1 dB get no text and the
    // area stays empty.
    if (valueDb >= 0.1f)
        view.valueText = {left, middle - 18, textWidth, 20};
    else if (valueDb <= -0.1f)
        view.valueText = {left, middle + 2, textWidth, 20};
    return view;
}

void GainVuMeter::paintScale(juce::Graphics& g) const
{
    const auto width = getWidth();
    const auto height = getHeight();
    const auto halfHeight = static_cast<float>(height) / 2.0f;
    const auto middle = static_cast<int>(halfHeight);
    // The scale column is the middle third, so one column width serves as both its left edge and
    // its width.
    const auto labelLeft = static_cast<int>(columnWidth());

    for (const int mark : {1, 3, 6, 12, 24, 36})
    {
        for (const int direction : {1, -1})
        {
            const auto fraction = mapping(static_cast<float>(mark) / range);
            // The clamp keeps y inside the component whatever the mapping returns. At a height of
            // 128 a fraction of 0.5 gives 32 for the plus mark and 96 for the minus mark.
            const auto y = juce::jlimit(
                0, height, static_cast<int>(halfHeight - static_cast<float>(direction) * fraction * halfHeight));
            const auto above = direction > 0;
            g.setColour(lineColour);
            if (above)
                g.drawRect(0, y, width, middle - y, 1);
            else
                g.drawRect(0, middle, width, y - middle, 1);

            g.setColour(tickLabelColour);
            // Each label sits on the middle's side of its line, below a plus line and above a
            // minus line, so a mark at the very edge still has its label inside the component.
            g.drawText((above ? "+" : "-") + juce::String(mark), labelLeft, above ? y : y - 16, labelLeft, 16,
                       juce::Justification::centred, true);
        }
    }
}

void GainVuMeter::paintChannel(juce::Graphics& g, int channel)
{
    const auto* source = values[static_cast<size_t>(channel)];
    // Clamping comes before the holds are updated, so they stay within the range too.
    const auto value = juce::jlimit(-range, range, source != nullptr ? source->load() : 0.0f);
    auto& low = lowest[static_cast<size_t>(channel)];
    auto& high = highest[static_cast<size_t>(channel)];
    // The holds must be updated before channelView() reads them, so that a new extreme shows in
    // the same frame.
    low = juce::jmin(low, value);
    high = juce::jmax(high, value);

    const auto view = channelView(channel, value);
    const auto x = columnLeft(channel);
    const auto width = columnWidth();
    const auto height = static_cast<float>(getHeight());

    g.setGradientFill(view.barAbove ? upperGradient : lowerGradient);
    g.fillRect(view.bar);

    // The hold texts take the colour of the gradient under them.
    g.setGradientFill(upperGradient);
    if (view.highestAtEdge)
        g.fillRect(x, 0.0f, width, 4.0f);
    else
        g.drawLine(x, view.highestY, x + width, view.highestY, 1.0f);
    if (!view.highestText.isEmpty())
        g.drawText(juce::String(high, 1), view.highestText, juce::Justification::centred, true);

    g.setGradientFill(lowerGradient);
    if (view.lowestAtEdge)
        g.fillRect(x, height - 4.0f, width, 4.0f);
    else
        g.drawLine(x, view.lowestY, x + width, view.lowestY, 1.0f);
    if (!view.lowestText.isEmpty())
        g.drawText(juce::String(low, 1), view.lowestText, juce::Justification::centred, true);

    if (!view.valueText.isEmpty())
    {
        g.setColour(juce::Colours::black);
        g.drawText(juce::String(value, 1), view.valueText, juce::Justification::centred, true);
    }
}

void GainVuMeter::paint(juce::Graphics& g)
{
    g.setFont(g.getCurrentFont().withHeight(static_cast<float>(fontHeight)));
    g.fillAll(backgroundColour);
    paintScale(g);

    const auto width = columnWidth();
    const auto height = static_cast<float>(getHeight());
    // paintScale() draws its rectangles across the full width; these two fills cover them in the
    // channel columns and leave them visible in the middle third. The scale must therefore come
    // first and the bars after.
    g.setColour(juce::Colours::black);
    g.fillRect(0.0f, 0.0f, width, height);
    g.fillRect(2.0f * width, 0.0f, width, height);

    paintChannel(g, 0);
    paintChannel(g, 1);

    g.setColour(lineColour);
    g.drawRect(0.0f, 0.0f, static_cast<float>(getWidth()), height, 1.0f);
    g.drawRect(width, 0.0f, width, height, 1.0f);
}
