/*
 * Shows the recent levels and gain reduction as a moving chart, one lane per channel. While the
 * view listens, a timer drains the queued level frames; add() merges them into columns of equal
 * duration, and painting walks those columns from newest to oldest. The columns form a ring, so
 * once it is full a new one overwrites the oldest. updateListening() ties both the listening and
 * the timer to visibility.
 */
#include "editor/LevelHistoryView.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float columnSeconds = LevelHistoryView::secondsShown / LevelHistoryView::columnCount;
constexpr float laneGap = 6.0f;

// Silence and anything that is no finite level sit at the bottom of the scale.
float decibelsOf(float magnitude)
{
    // The test keeps zero away from log10, which would give minus infinity. A magnitude of 0.5
    // comes out at about -6 dB, and levels above 1 are cut to 0 dB below.
    const float db = magnitude > 0.0f ? 20.0f * std::log10(magnitude) : LevelHistoryView::bottomDb;
    return std::isfinite(db) ? std::clamp(db, LevelHistoryView::bottomDb, 0.0f) : 0.0f;
}

// Whether any ancestor, or the view itself, is hidden.
bool isHiddenInItsWindow(const juce::Component& component)
{
    for (const juce::Component* c = &component; c != nullptr; c = c->getParentComponent())
        if (!c->isVisible())
            return true;
    return false;
}
} // namespace

LevelHistoryView::LevelHistoryView(LevelHistory& levelHistory)
    : history(levelHistory), columns(static_cast<size_t>(columnCount))
{
    setOpaque(true);
}

// The history is held by reference and outlives the view, so it has to be told that this reader is
// gone.
LevelHistoryView::~LevelHistoryView() { history.setListening(false); }

void LevelHistoryView::updateListening()
{
    // Visible, not necessarily on screen: a host may show the editor inside a window of its own.
    const bool shouldListen = getParentComponent() != nullptr && !isHiddenInItsWindow(*this);
    // Acts on a change only, so repeated calls do not restart the timer.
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
    history.popAll([this](const LevelFrame& frame) { add(frame); });
}

void LevelHistoryView::add(const LevelFrame& frame)
{
    Column own;
    for (size_t c = 0; c < 2; ++c)
    {
        own.peakInDb[c] = decibelsOf(frame.peakIn[c]);
        own.peakOutDb[c] = decibelsOf(frame.peakOut[c]);
        own.gainDb[c] = std::isfinite(frame.gainDb[c]) ? std::min(frame.gainDb[c], 0.0f) : 0.0f;
    }
    // The first frame replaces the empty column, so its starting values cannot win the comparisons
    // below, which keep the loudest peaks and the deepest reduction.
    if (fillingEmpty)
        filling = own;
    for (size_t c = 0; c < 2; ++c)
    {
        filling.peakInDb[c] = std::max(filling.peakInDb[c], own.peakInDb[c]);
        filling.peakOutDb[c] = std::max(filling.peakOutDb[c], own.peakOutDb[c]);
        filling.gainDb[c] = std::min(filling.gainDb[c], own.gainDb[c]);
    }
    fillingEmpty = false;
    fillingSeconds += frame.seconds;
    // A block that reaches past the column's end completes it and, with what is left of it, fills
    // the next columns too: a long block lasts as many columns as its duration.
    while (fillingSeconds >= columnSeconds)
    {
        newest = (newest + 1) % columnCount;
        columns[static_cast<size_t>(newest)] = filling;
        // The remainder carries over. With columns of 0.02 s, 0.015 s already filled and a frame
        // of 0.03 s, the total of 0.045 s completes two columns and leaves 0.005 s.
        fillingSeconds -= columnSeconds;
        // A frame that ends exactly on the edge leaves the next column empty; otherwise the rest
        // belongs to this frame alone, hence the restart from its own values.
        fillingEmpty = fillingSeconds <= 0.0f;
        filling = own;
    }
}

const LevelHistoryView::Column& LevelHistoryView::columnAt(int age) const
{
    // The remainder of a negative number is negative in C++, so columnCount is added before the
    // second one. With 100 columns, newest 2 and age 5, this gives -3 and then 97.
    const int index = ((newest - age) % columnCount + columnCount) % columnCount;
    return columns[static_cast<size_t>(index)];
}

juce::Rectangle<float> LevelHistoryView::laneOf(int channel) const
{
    // At a height of 455 each lane is 224.5 high and the second starts at 230.5.
    const float laneHeight = (static_cast<float>(getHeight()) - laneGap) * 0.5f;
    return {0.0f, channel == 0 ? 0.0f : laneHeight + laneGap, static_cast<float>(getWidth()), laneHeight};
}

float LevelHistoryView::yOf(int channel, float levelDb) const
{
    const juce::Rectangle<float> lane = laneOf(channel);
    // Neither number is above zero, so the quotient runs from 0 at the lane's top to 1 at its
    // bottom.
    return lane.getY() + lane.getHeight() * std::clamp(levelDb, bottomDb, 0.0f) / bottomDb;
}

void LevelHistoryView::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour);
    g.setFont(font);
    for (int channel = 0; channel < 2; ++channel)
        paintLane(g, channel);
}

void LevelHistoryView::paintLane(juce::Graphics& g, int channel) const
{
    const juce::Rectangle<float> lane = laneOf(channel);
    const auto c = static_cast<size_t>(channel);
    g.setColour(gridColour);
    for (float db = 0.0f; db >= bottomDb; db -= gridStepDb)
        g.drawHorizontalLine(juce::roundToInt(yOf(channel, db)), lane.getX(), lane.getRight());
    for (float seconds = 1.0f; seconds < secondsShown; seconds += 1.0f)
        g.drawVerticalLine(juce::roundToInt(lane.getRight() * (1.0f - seconds / secondsShown)), lane.getY(),
                           lane.getBottom());

    // Newest at the right edge; column `age` spans [right - (age + 1) * step, right - age * step].
    const float step = lane.getWidth() / static_cast<float>(columnCount);
    juce::Path input;
    juce::Path reduction;
    juce::Path output;
    // The input area is closed along the bottom of the lane and the reduction along the top, so
    // the reduction hangs down from 0 dB. The output stays an open line.
    input.startNewSubPath(lane.getRight(), lane.getBottom());
    reduction.startNewSubPath(lane.getRight(), lane.getY());
    for (int age = 0; age < columnCount; ++age)
    {
        const Column& column = columnAt(age);
        const float right = lane.getRight() - static_cast<float>(age) * step;
        const float left = right - step;
        const float in = yOf(channel, column.peakInDb[c]);
        const float depth = yOf(channel, column.gainDb[c]);
        const float out = yOf(channel, column.peakOutDb[c]);
        // Two points at one height per column draw steps instead of slopes.
        input.lineTo(right, in);
        input.lineTo(left, in);
        reduction.lineTo(right, depth);
        reduction.lineTo(left, depth);
        if (age == 0)
            output.startNewSubPath(right, out);
        else
            output.lineTo(right, out);
        output.lineTo(left, out);
    }
    input.lineTo(lane.getX(), lane.getBottom());
    input.closeSubPath();
    reduction.lineTo(lane.getX(), lane.getY());
    reduction.closeSubPath();

    g.setColour(inputColours[c]);
    g.fillPath(input);
    g.setColour(reductionColour);
    g.fillPath(reduction);
    g.setColour(outputColours[c]);
    g.strokePath(output, juce::PathStrokeType(2.0f));

    g.setColour(gridLabelColour);
    for (float db = -gridStepDb; db > bottomDb; db -= gridStepDb)
        g.drawText(juce::String(juce::roundToInt(db)), juce::Rectangle<float>(lane.getX() + 2.0f, yOf(channel, db), 28.0f, 14.0f),
                   juce::Justification::topLeft);
    g.drawText(juce::String(juce::roundToInt(secondsShown)) + " s", lane.withTrimmedLeft(2.0f).withHeight(14.0f),
               juce::Justification::topLeft);
}
