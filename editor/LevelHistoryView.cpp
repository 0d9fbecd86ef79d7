/*
 * Collects level frames into a ring of fixed-length time columns and draws them as two scrolling
 * lanes. While listening, the timer drains the history through readHistory() into add(), which
 * merges short blocks into one column and spreads long ones over several, then repaints. Painting
 * reads finished columns through columnAt(), so the one being filled is not shown yet. laneOf(),
 * plotOf() and yOf() hold the geometry that curves, grid, labels and legend share.
 * updateListening() switches the history's flag and the timer together.
 */
#include "editor/LevelHistoryView.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float columnSeconds = LevelHistoryView::secondsShown / LevelHistoryView::columnCount;
constexpr float laneGap = 6.0f;
// Two pixels wide, so that one row holds the line's full colour wherever the level falls.
constexpr float inputLineWidth = 2.0f;
constexpr float scaleTickLength = 4.0f;
constexpr float labelInset = 2.0f;
// Also used by legendBounds() to start the legend to the right of these labels.
constexpr float levelLabelWidth = 28.0f;
constexpr float legendPadding = 4.0f;
constexpr float legendSwatchWidth = 14.0f;
constexpr float legendSwatchGap = 3.0f;
// In the order the legend shows them: the input line, the output area, the reduction band.
constexpr std::array<const char*, 3> legendNames{"input", "output", "reduction"};

// Silence and anything that is no finite level sit at the bottom of the scale.
float decibelsOf(float magnitude)
{
    const float db = magnitude > 0.0f ? 20.0f * std::log10(magnitude) : LevelHistoryView::bottomDb;
    // A magnitude of 0.5 gives about -6 dB; 0.0001 gives -80 and is raised to -60; 2 gives about
    // +6 and is lowered to 0.
    return std::isfinite(db) ? std::clamp(db, LevelHistoryView::bottomDb, 0.0f) : 0.0f;
}

// Whether any ancestor, or the view itself, is hidden.
bool isHiddenInItsWindow(const juce::Component& component)
{
    // isVisible() reports a component's own flag, not its parents', so the chain has to be walked.
    for (const juce::Component* c = &component; c != nullptr; c = c->getParentComponent())
        if (!c->isVisible())
            return true;
    return false;
}
} // namespace

// All columns exist from the start with peaks at the bottom and no reduction, so painting needs no
// case for a short history. Listening does not start here but with the first visibility or parent
// change that meets its conditions. The history is held by reference and must outlive the view.
LevelHistoryView::LevelHistoryView(LevelHistory& levelHistory)
    : history(levelHistory), columns(static_cast<size_t>(columnCount))
{
    // Promises JUCE that paint() covers the whole area, which its fill with an opaque background
    // does.
    setOpaque(true);
}

// The flag lives in the history, not in the view, so it would stay on after the view is gone.
LevelHistoryView::~LevelHistoryView() { history.setListening(false); }

void LevelHistoryView::updateListening()
{
    // Visible, not necessarily on screen: a host may show the editor inside a window of its own.
    const bool shouldListen = getParentComponent() != nullptr && !isHiddenInItsWindow(*this);
    // The history's flag also stands for the state of the timer, so the two must only change
    // together, as below. Returning early keeps repeated visibility callbacks from restarting the
    // timer's interval.
    if (shouldListen == history.isListening())
        return;
    history.setListening(shouldListen);
    if (shouldListen)
        startTimer(readIntervalMs);
    else
        stopTimer();
}

void LevelHistoryView::timerCallback()
{
    readHistory();
    repaint();
}

void LevelHistoryView::readHistory()
{
    // Frames become columns in the order they are handed over, so that order is the time axis.
    history.popAll([this](const LevelFrame& frame) { add(frame); });
}

void LevelHistoryView::add(const LevelFrame& frame)
{
    Column own;
    for (size_t c = 0; c < 2; ++c)
    {
        own.peakInDb[c] = decibelsOf(frame.peakIn[c]);
        own.peakOutDb[c] = decibelsOf(frame.peakOut[c]);
        // Gain above 0 dB counts as no reduction, and so does a value that is not finite. There is
        // no lower limit here; yOf() clamps deep gains when they are drawn.
        own.gainDb[c] = std::isfinite(frame.gainDb[c]) ? std::min(frame.gainDb[c], 0.0f) : 0.0f;
    }
    // After a column ends exactly on a block's end, filling still holds that block's levels.
    // Replacing them keeps an old peak out of the new column.
    if (fillingEmpty)
        filling = own;
    for (size_t c = 0; c < 2; ++c)
    {
        filling.peakInDb[c] = std::max(filling.peakInDb[c], own.peakInDb[c]);
        filling.peakOutDb[c] = std::max(filling.peakOutDb[c], own.peakOutDb[c]);
        filling.gainDb[c] = std::min(filling.gainDb[c], own.gainDb[c]);
    }
    fillingEmpty = false;
    // With 20 ms columns, 15 ms already gathered and a block of 30 ms make 45 ms. The first pass
    // stores the merged column and leaves 25 ms, the second stores a column of this block alone,
    // and 5 ms stay in the next one.
    fillingSeconds += frame.seconds;
    // A block that reaches past the column's end completes it and, with what is left of it, fills
    // the next columns too: a long block lasts as many columns as its duration.
    while (fillingSeconds >= columnSeconds)
    {
        newest = (newest + 1) % columnCount;
        columns[static_cast<size_t>(newest)] = filling;
        fillingSeconds -= columnSeconds;
        fillingEmpty = fillingSeconds <= 0.0f;
        // The remainder belongs to this block alone, so the next column starts from its levels and
        // not from the merged ones.
        filling = own;
    }
}

const LevelHistoryView::Column& LevelHistoryView::columnAt(int age) const
{
    // The remainder of a negative number is negative in C++, hence the added columnCount. With
    // newest = 3 and age = 5, -2 becomes 398. An age of columnCount would wrap round to the newest
    // column again.
    const int index = ((newest - age) % columnCount + columnCount) % columnCount;
    return columns[static_cast<size_t>(index)];
}

juce::Rectangle<float> LevelHistoryView::laneOf(int channel) const
{
    // A height of 206 gives two lanes of 100, at 0 to 100 and 106 to 206.
    const float laneHeight = (static_cast<float>(getHeight()) - laneGap) * 0.5f;
    return {0.0f, channel == 0 ? 0.0f : laneHeight + laneGap, static_cast<float>(getWidth()), laneHeight};
}

float LevelHistoryView::yOf(int channel, float levelDb) const
{
    const juce::Rectangle<float> lane = laneOf(channel);
    // Both levels are zero or negative, so the quotient runs from 0 at the top to 1 at the bottom:
    // in a lane 100 high, -15 dB sits 25 below the top. Levels off the scale land on the lane's
    // edge.
    return lane.getY() + lane.getHeight() * std::clamp(levelDb, bottomDb, 0.0f) / bottomDb;
}

juce::Rectangle<float> LevelHistoryView::plotOf(int channel) const
{
    return laneOf(channel).withTrimmedRight(reductionScaleWidth);
}

juce::Rectangle<float> LevelHistoryView::reductionLabelBounds(int channel, size_t index) const
{
    const float left = plotOf(channel).getRight() + scaleTickLength + 1.0f;
    const float height = scaleFont.getHeight();
    // Half the text height is taken off so that the label is centred on its tick.
    return {left, yOf(channel, reductionScaleDb[index]) - height * 0.5f, laneOf(channel).getRight() - left, height};
}

juce::Rectangle<float> LevelHistoryView::legendBounds() const
{
    // This sum must match the steps paintLegend() takes: swatch, gap, text and padding for each
    // item. The padding counted here is the left margin, and the last item's padding becomes the
    // right one.
    float width = legendPadding;
    for (const char* name : legendNames)
        width += legendSwatchWidth + legendSwatchGap + font.getStringWidthFloat(name) + legendPadding;
    const float height = font.getHeight() + 2.0f * legendPadding;
    // Beside the level labels, over the oldest seconds: the newest, at the right, stay in sight.
    const juce::Rectangle<float> plot = plotOf(0);
    const float left = plot.getX() + labelInset + levelLabelWidth + legendPadding;
    return {left, plot.getBottom() - legendPadding - height, width, height};
}

void LevelHistoryView::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour);
    g.setFont(font);
    for (int channel = 0; channel < 2; ++channel)
        paintLane(g, channel);
    // Drawn after both lanes, because it covers part of the upper one.
    paintLegend(g);
}

void LevelHistoryView::paintLane(juce::Graphics& g, int channel) const
{
    const juce::Rectangle<float> plot = plotOf(channel);
    const auto c = static_cast<size_t>(channel);
    g.setColour(gridColour);
    for (float db = 0.0f; db >= bottomDb; db -= gridStepDb)
        g.drawHorizontalLine(juce::roundToInt(yOf(channel, db)), plot.getX(), plot.getRight());
    // The lines stand at whole seconds back from the right edge and do not move; the curves scroll
    // past them.
    for (float seconds = 1.0f; seconds < secondsShown; seconds += 1.0f)
        g.drawVerticalLine(juce::roundToInt(plot.getRight() - plot.getWidth() * seconds / secondsShown), plot.getY(),
                           plot.getBottom());

    // Newest at the right edge; column `age` spans [right - (age + 1) * step, right - age * step].
    const float step = plot.getWidth() / static_cast<float>(columnCount);
    juce::Path output;
    juce::Path reduction;
    juce::Path reductionEdge;
    juce::Path input;
    // The two filled shapes start at the right on their base line, the bottom for the output and
    // the top for the reduction, run left through the columns and return to that base line to
    // close.
    output.startNewSubPath(plot.getRight(), plot.getBottom());
    reduction.startNewSubPath(plot.getRight(), plot.getY());
    for (int age = 0; age < columnCount; ++age)
    {
        const Column& column = columnAt(age);
        const float right = plot.getRight() - static_cast<float>(age) * step;
        const float left = right - step;
        const float in = yOf(channel, column.peakInDb[c]);
        const float depth = yOf(channel, column.gainDb[c]);
        const float out = yOf(channel, column.peakOutDb[c]);
        // Two points at the same height make each column a flat step instead of a slope to its
        // neighbour.
        output.lineTo(right, out);
        output.lineTo(left, out);
        reduction.lineTo(right, depth);
        reduction.lineTo(left, depth);
        // The open lines have no base line and begin at the first column's level. Without a
        // started sub-path, lineTo() would draw from the origin.
        if (age == 0)
        {
            input.startNewSubPath(right, in);
            reductionEdge.startNewSubPath(right, depth);
        }
        else
        {
            input.lineTo(right, in);
            reductionEdge.lineTo(right, depth);
        }
        input.lineTo(left, in);
        reductionEdge.lineTo(left, depth);
    }
    output.lineTo(plot.getX(), plot.getBottom());
    output.closeSubPath();
    reduction.lineTo(plot.getX(), plot.getY());
    reduction.closeSubPath();

    // The input last, over the output and the band: where they coincide it is what shows.
    g.setColour(outputColours[c]);
    g.fillPath(output);
    g.setColour(reductionColour);
    g.fillPath(reduction);
    g.setColour(reductionScaleColour);
    // Strokes the separate open edge, since stroking the closed band would also outline its top
    // and sides.
    g.strokePath(reductionEdge, juce::PathStrokeType(1.0f));
    g.setColour(inputColour);
    g.strokePath(input, juce::PathStrokeType(inputLineWidth));

    g.setColour(gridLabelColour);
    // Runs from -10 to -50, each label hanging below its grid line. The top line's place is taken
    // by the time label, and a label at the bottom line would fall outside the lane.
    for (float db = -gridStepDb; db > bottomDb; db -= gridStepDb)
        g.drawText(juce::String(juce::roundToInt(db)),
                   juce::Rectangle<float>(plot.getX() + labelInset, yOf(channel, db), levelLabelWidth, 14.0f),
                   juce::Justification::topLeft);
    g.drawText(juce::String(juce::roundToInt(secondsShown)) + " s", plot.withTrimmedLeft(labelInset).withHeight(14.0f),
               juce::Justification::topLeft);
    paintReductionScale(g, channel);
}

void LevelHistoryView::paintReductionScale(juce::Graphics& g, int channel) const
{
    const float x = plotOf(channel).getRight();
    g.setColour(reductionScaleColour);
    g.setFont(scaleFont);
    // The line ends at the last entry, so reductionScaleDb must keep its deepest gain last.
    g.drawVerticalLine(juce::roundToInt(x), laneOf(channel).getY(), yOf(channel, reductionScaleDb.back()));
    for (size_t i = 0; i < reductionScaleDb.size(); ++i)
    {
        g.drawHorizontalLine(juce::roundToInt(yOf(channel, reductionScaleDb[i])), x, x + scaleTickLength);
        g.drawText(juce::String(juce::roundToInt(reductionScaleDb[i])), reductionLabelBounds(channel, i),
                   juce::Justification::centredLeft, false);
    }
    // Restores the font for the next lane and for the legend, whose width was measured with it.
    g.setFont(font);
}

void LevelHistoryView::paintLegend(juce::Graphics& g) const
{
    const juce::Rectangle<float> bounds = legendBounds();
    g.setColour(backgroundColour);
    g.fillRect(bounds);
    juce::Rectangle<float> row = bounds.reduced(legendPadding);
    for (size_t item = 0; item < legendNames.size(); ++item)
    {
        const juce::Rectangle<float> swatch = row.removeFromLeft(legendSwatchWidth).reduced(0.0f, 2.0f);
        if (item == 0)
        {
            g.setColour(inputColour);
            g.drawLine(swatch.getX(), swatch.getCentreY(), swatch.getRight(), swatch.getCentreY(), inputLineWidth);
        }
        else
        {
            // The legend lies in the upper lane, so the output swatch takes channel 0's colour.
            g.setColour(item == 1 ? outputColours[0] : reductionColour);
            g.fillRect(swatch);
        }
        row.removeFromLeft(legendSwatchGap);
        g.setColour(legendTextColour);
        const float textWidth = font.getStringWidthFloat(legendNames[item]);
        g.drawText(legendNames[item], row.removeFromLeft(textWidth), juce::Justification::centredLeft, false);
        row.removeFromLeft(legendPadding);
    }
}
