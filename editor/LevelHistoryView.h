#pragma once

#include "buffers/LevelHistory.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

// The last seconds of what the compressor did, one lane per channel (channel 0 above): the input
// level as a filled area rising from the bottom, the output level as a line, and the gain
// reduction as a band hanging from the top, all on one dB scale, so the reduction's depth is the
// distance the output sits under the input. Time is the audio's: the view scrolls while blocks
// arrive and stands still while the host is stopped.
// Message thread only. While it is visible in a visible editor it listens to the processor's level
// history and reads it on a timer; hidden, it stops both.
class LevelHistoryView : public juce::Component, private juce::Timer
{
public:
    static constexpr float secondsShown = 8.0f;
    static constexpr int columnCount = 400; // 20 ms a column
    static constexpr float bottomDb = -60.0f;
    static constexpr float gridStepDb = 10.0f;
    static constexpr int readIntervalMs = 30;

    // One column: the largest peaks and the deepest gain of the blocks that fell into it.
    struct Column
    {
        std::array<float, 2> peakInDb{bottomDb, bottomDb};
        std::array<float, 2> peakOutDb{bottomDb, bottomDb};
        std::array<float, 2> gainDb{};
    };

    explicit LevelHistoryView(LevelHistory& history);
    ~LevelHistoryView() override;

    void paint(juce::Graphics& g) override;
    void visibilityChanged() override { updateListening(); }
    void parentHierarchyChanged() override { updateListening(); }

    bool isListening() const { return history.isListening(); }
    // Listens and reads while it and every component above it are visible; the editor calls this
    // when its own visibility changes, which JUCE does not pass down to its children.
    void updateListening();
    // Reads whatever the ring holds now into the columns (the timer does this while listening).
    void readHistory();

    // The lane of a channel, and the y within the view at which a level in dB sits in it.
    juce::Rectangle<float> laneOf(int channel) const;
    float yOf(int channel, float levelDb) const;
    // The column `age` columns before the newest complete one (0 = the newest).
    const Column& columnAt(int age) const;

    // The output line bright, the input area dim, in each channel's hue of the curve editor.
    const std::array<juce::Colour, 2> outputColours{juce::Colour(0xffa0d8ff), juce::Colour(0xffffc8a8)};
    const std::array<juce::Colour, 2> inputColours{juce::Colour(0x664682b4), juce::Colour(0x55ff4500)};
    const juce::Colour reductionColour{0x80ffd700};
    const juce::Colour backgroundColour{0xff000000};
    const juce::Colour gridColour{0xff2a2a2a};
    const juce::Colour gridLabelColour{0xff555555};

private:
    void timerCallback() override;
    void add(const LevelFrame& frame);
    void paintLane(juce::Graphics& g, int channel) const;

    LevelHistory& history;
    // A ring of columns; `newest` is the last complete one, `filling` gathers the current one from
    // the blocks that fall into it.
    std::vector<Column> columns;
    int newest = 0;
    Column filling;
    float fillingSeconds = 0.0f;
    bool fillingEmpty = true;
    const juce::Font font{12.0f};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LevelHistoryView)
};
