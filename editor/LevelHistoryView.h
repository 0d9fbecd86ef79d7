#pragma once

#include "buffers/LevelHistory.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

// The last seconds of what the compressor did, one lane per channel (channel 0 above): the output
// level as an area rising from the bottom, the input level as a line drawn over it (so the input
// stays in sight where it meets the output, when the reduction is small), and the gain reduction
// as a band hanging from the top, all on one dB scale, so the reduction's depth is the distance
// the output sits under the input. A strip at each lane's right labels the band's depth; a legend
// in the upper lane names the three. Time is the audio's: the view scrolls while blocks arrive and
// stands still while the host is stopped.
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
    static constexpr float reductionScaleWidth = 30.0f;
    // The gains the reduction scale labels: fine steps where compression mostly works.
    static constexpr std::array<float, 4> reductionScaleDb{-3.0f, -6.0f, -12.0f, -24.0f};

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
    // The part of a lane that shows the history: all of it but the reduction scale at its right.
    juce::Rectangle<float> plotOf(int channel) const;
    // Where the reduction scale writes the label of reductionScaleDb[index], and where the legend goes.
    juce::Rectangle<float> reductionLabelBounds(int channel, size_t index) const;
    juce::Rectangle<float> legendBounds() const;
    // The column `age` columns before the newest complete one (0 = the newest).
    const Column& columnAt(int age) const;

    // The output area in each channel's hue of the curve editor, translucent so the grid shows
    // through; the input line a light neutral that stands out against both hues and the band.
    const std::array<juce::Colour, 2> outputColours{juce::Colour(0x8c4682b4), juce::Colour(0x73ff4500)};
    const juce::Colour inputColour{0xffe8e8e8};
    const juce::Colour reductionColour{0x80ffd700};
    const juce::Colour reductionScaleColour{0xffffd700};
    const juce::Colour backgroundColour{0xff000000};
    const juce::Colour gridColour{0xff2a2a2a};
    // Lighter than the curve editor's labels: these are read over the output area too.
    const juce::Colour gridLabelColour{0xff8c8c8c};
    const juce::Colour legendTextColour{0xffc0c0c0};

private:
    void timerCallback() override;
    void add(const LevelFrame& frame);
    void paintLane(juce::Graphics& g, int channel) const;
    void paintReductionScale(juce::Graphics& g, int channel) const;
    void paintLegend(juce::Graphics& g) const;

    LevelHistory& history;
    // A ring of columns; `newest` is the last complete one, `filling` gathers the current one from
    // the blocks that fall into it.
    std::vector<Column> columns;
    int newest = 0;
    Column filling;
    float fillingSeconds = 0.0f;
    bool fillingEmpty = true;
    const juce::Font font{12.0f};
    const juce::Font scaleFont{11.0f};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LevelHistoryView)
};
