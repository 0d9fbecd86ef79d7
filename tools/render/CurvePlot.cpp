/*
 * Draws two plots side by side into one image of fixed size: output level against input level for
 * two channels, and gain reduction against time. draw lays out the two areas and gives each a
 * frame with its labels before the contents go in. drawCurves and drawReduction each map decibels
 * or seconds to pixels with their own toX and toY. Titles, axis labels and tick numbers are drawn
 * outside the area passed in, so the layout has to leave room around it.
 */
#include "tools/render/CurvePlot.h"

#include <algorithm>
#include <cmath>

namespace curve_plot
{
namespace
{
// The plots are 520 - 2 * 56 = 408 pixels high. The curve plot is as wide and spans 102 dB, which
// makes 4 pixels per dB.
constexpr int width = 1100, height = 520, margin = 56;
constexpr double lowestDb = -96.0, highestDb = 6.0;
const juce::Colour background{0xff16181c}, grid{0xff30343a}, label{0xffb8bec6}, unity{0xff6c737c};
const std::array<juce::Colour, 2> channelColours{juce::Colour(0xff4fb3ff), juce::Colour(0xffffa04f)};

// DejaVu Sans by name, so the picture does not change with the fonts a machine has installed.
juce::Font font(float size) { return juce::Font("DejaVu Sans", size, juce::Font::plain); }

void drawFrame(juce::Graphics& g, juce::Rectangle<float> area, const juce::String& title, const juce::String& xLabel,
               const juce::String& yLabel)
{
    g.setColour(label);
    g.setFont(font(15.0f));
    g.drawText(title, area.withY(area.getY() - 30.0f).withHeight(22.0f), juce::Justification::centredLeft);
    g.setFont(font(12.0f));
    g.drawText(xLabel, area.withY(area.getBottom() + 22.0f).withHeight(18.0f), juce::Justification::centred);
    // The rotation must not reach what is drawn later, so the state is restored after the label.
    // The text box is centred on the pivot and therefore turns in place, to read from bottom to
    // top.
    g.saveState();
    g.addTransform(
        juce::AffineTransform::rotation(-juce::MathConstants<float>::halfPi, area.getX() - 40.0f, area.getCentreY()));
    g.drawText(yLabel, juce::Rectangle<float>(area.getX() - 40.0f - 150.0f, area.getCentreY() - 9.0f, 300.0f, 18.0f),
               juce::Justification::centred);
    g.restoreState();
    g.setColour(grid);
    g.drawRect(area, 1.0f);
}

void drawCurves(juce::Graphics& g, juce::Rectangle<float> area, const std::array<std::vector<KnotPoint>, 2>& curves)
{
    const auto toX = [&](double db) {
        return area.getX() + (float) ((db - lowestDb) / (highestDb - lowestDb)) * area.getWidth();
    };
    // The y axis of the image points down, so the level is subtracted from the bottom edge: -12 dB
    // lies 336 pixels above it. Clamping keeps an output outside -96..6 dB on the edge of the
    // plot.
    const auto toY = [&](double db) {
        return area.getBottom()
               - (float) ((std::clamp(db, lowestDb, highestDb) - lowestDb) / (highestDb - lowestDb)) * area.getHeight();
    };
    g.setFont(font(11.0f));
    // The grid stops at 0 dB, as the next step of 12 would pass the top of the range at 6 dB.
    for (double db = -96.0; db <= 0.0; db += 12.0)
    {
        g.setColour(grid);
        g.drawVerticalLine(juce::roundToInt(toX(db)), area.getY(), area.getBottom());
        g.drawHorizontalLine(juce::roundToInt(toY(db)), area.getX(), area.getRight());
        g.setColour(label);
        g.drawText(juce::String((int) db),
                   juce::Rectangle<float>(toX(db) - 20.0f, area.getBottom() + 4.0f, 40.0f, 14.0f),
                   juce::Justification::centred);
        g.drawText(juce::String((int) db), juce::Rectangle<float>(area.getX() - 34.0f, toY(db) - 7.0f, 30.0f, 14.0f),
                   juce::Justification::centredRight);
    }
    g.setColour(unity);
    const float dashes[] = {6.0f, 4.0f};
    g.drawDashedLine(juce::Line<float>(toX(lowestDb), toY(lowestDb), toX(highestDb), toY(highestDb)), dashes, 2, 1.0f);

    // The right channel first and wider, so where the channels agree both colours show.
    for (int channel = 1; channel >= 0; --channel)
    {
        const auto& knots = curves[(size_t) channel];
        juce::Path path;
        for (int step = 0; step <= 1020; ++step)
        {
            // The level is worked out from the step and not summed up, so no rounding error builds
            // up: steps are 0.1 dB apart and step 1020 gives 6 dB.
            const double level = lowestDb + (highestDb - lowestDb) * step / 1020.0;
            const double output = evaluateKnotsLane(knots, level);
            const juce::Point<float> point(toX(level), toY(output));
            if (step == 0)
                path.startNewSubPath(point);
            else
                path.lineTo(point);
        }
        // Without the clip, thick strokes and the dots of knots at the border would spill over the
        // frame and the tick numbers. It is undone for each channel so that the key below is not
        // clipped.
        g.saveState();
        g.reduceClipRegion(area.toNearestInt());
        g.setColour(channelColours[(size_t) channel]);
        g.strokePath(path, juce::PathStrokeType(channel == 1 ? 4.0f : 2.0f));
        for (const auto& knot : knots)
            g.fillEllipse(toX(knot.x) - 3.5f, toY(knot.y) - 3.5f, 7.0f, 7.0f);
        g.restoreState();
    }
    g.setFont(font(12.0f));
    for (int channel = 0; channel < 2; ++channel)
    {
        g.setColour(channelColours[(size_t) channel]);
        g.drawText(
            channel == 0 ? "left / mid" : "right / side",
            juce::Rectangle<float>(area.getX() + 10.0f, area.getY() + 8.0f + 16.0f * (float) channel, 120.0f, 14.0f),
            juce::Justification::centredLeft);
    }
    g.setColour(unity);
    g.drawText("unity", juce::Rectangle<float>(area.getX() + 10.0f, area.getY() + 40.0f, 120.0f, 14.0f),
               juce::Justification::centredLeft);
}

void drawReduction(juce::Graphics& g, juce::Rectangle<float> area, const std::vector<double>& reductionDb,
                   double windowSeconds)
{
    // NaN marks an unmeasured window and must not reach the scale, so only finite values are
    // compared.
    double largest = 0.0;
    for (const double value : reductionDb)
        if (std::isfinite(value))
            largest = std::max(largest, value);
    // The scale is the largest reduction rounded up to a multiple of 3 dB, and at least 6 dB: 7.2
    // dB gives 9, and 1 dB gives 6.
    const double scaleDb = std::max(6.0, std::ceil(largest / 3.0) * 3.0);
    // With no windows the axis still spans one window, so toX does not divide by zero.
    const double seconds = std::max(windowSeconds, windowSeconds * (double) reductionDb.size());
    const auto toX = [&](double time) { return area.getX() + (float) (time / seconds) * area.getWidth(); };
    const auto toY = [&](double db) {
        return area.getY() + (float) (std::clamp(db, 0.0, scaleDb) / scaleDb) * area.getHeight();
    };

    g.setFont(font(11.0f));
    const double dbStep = scaleDb <= 12.0 ? 3.0 : 6.0;
    for (double db = 0.0; db <= scaleDb + 1e-9; db += dbStep)
    {
        g.setColour(grid);
        g.drawHorizontalLine(juce::roundToInt(toY(db)), area.getX(), area.getRight());
        g.setColour(label);
        g.drawText(juce::String((int) db), juce::Rectangle<float>(area.getX() - 34.0f, toY(db) - 7.0f, 30.0f, 14.0f),
                   juce::Justification::centredRight);
    }
    const double timeStep = seconds <= 10.0 ? 1.0 : seconds <= 60.0 ? 5.0 : 30.0;
    // The small tolerance keeps the last line when the axis length comes out a hair below a whole
    // step.
    for (double time = 0.0; time <= seconds + 1e-9; time += timeStep)
    {
        g.setColour(grid);
        g.drawVerticalLine(juce::roundToInt(toX(time)), area.getY(), area.getBottom());
        g.setColour(label);
        g.drawText(juce::String((int) time),
                   juce::Rectangle<float>(toX(time) - 20.0f, area.getBottom() + 4.0f, 40.0f, 14.0f),
                   juce::Justification::centred);
    }

    g.setColour(channelColours[0]);
    // Bars hang from the top edge, where the reduction is 0. A window that came out louder has a
    // negative reduction, which toY clamps to 0, so it is skipped as well.
    for (size_t window = 0; window < reductionDb.size(); ++window)
    {
        // Unmeasured windows and those with less than a pixel of reduction stay empty.
        if (!std::isfinite(reductionDb[window]) || toY(reductionDb[window]) < area.getY() + 1.0f)
            continue;
        // In a 30 s render a 25 ms window is about 0.4 pixels wide. Widening it to one pixel keeps
        // a short peak visible.
        const float left = toX(windowSeconds * (double) window), right = toX(windowSeconds * (double) (window + 1));
        g.fillRect(juce::Rectangle<float>::leftTopRightBottom(left, area.getY(), std::max(right, left + 1.0f),
                                                              toY(reductionDb[window])));
    }
}
} // namespace

juce::Image draw(const std::array<std::vector<KnotPoint>, 2>& curves, const std::vector<double>& reductionDb,
                 double windowSeconds)
{
    juce::Image image(juce::Image::RGB, width, height, true);
    juce::Graphics g(image);
    g.fillAll(background);
    const float plotSize = (float) (height - 2 * margin);
    const juce::Rectangle<float> curveArea((float) margin + 10.0f, (float) margin, plotSize, plotSize);
    // The curve area ends at x = 474, so this one runs from 564 to 1076 and leaves 24 pixels on
    // the right.
    const juce::Rectangle<float> reductionArea(curveArea.getRight() + 90.0f, (float) margin,
                                               (float) width - curveArea.getRight() - 90.0f - 24.0f, plotSize);
    drawFrame(g, curveArea, "Static curve", "input level (dB)", "output level (dB)");
    drawCurves(g, curveArea, curves);
    drawFrame(g, reductionArea,
              "Gain reduction over time (" + juce::String(juce::roundToInt(windowSeconds * 1000.0)) + " ms windows)",
              "time (s)", "gain reduction (dB)");
    drawReduction(g, reductionArea, reductionDb, windowSeconds);
    return image;
}
} // namespace curve_plot
