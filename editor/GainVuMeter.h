#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>

// The gain meter beside the curve editor: per channel a bar growing up (gain) or down (gain
// reduction) from the middle, with the highest and lowest values seen since the last reset as hold
// lines. Channel 0 fills the left third, channel 1 the right third, the scale sits in the middle.
// A click resets the holds. Repaints at 20 Hz from the values the audio thread publishes.
class GainVuMeter : public juce::Component, private juce::Timer
{
public:
    // What one channel's column shows for a value; empty text areas are not drawn.
    struct ChannelView
    {
        juce::Rectangle<float> bar;
        bool barAbove = false;
        // A hold that reaches within 4 pixels of its edge is drawn as a 4-pixel block at the edge.
        float highestY = 0.0f;
        bool highestAtEdge = false;
        float lowestY = 0.0f;
        bool lowestAtEdge = false;
        juce::Rectangle<int> highestText;
        juce::Rectangle<int> lowestText;
        juce::Rectangle<int> valueText;
    };

    // The values are in dB and shown on a scale of -range..+range; mapping takes a magnitude in
    // 0..1 to a fraction of half the meter's height.
    GainVuMeter(const std::atomic<float>* channel0, const std::atomic<float>* channel1, float range,
                std::function<float(float)> mapping, juce::Colour lowColour, juce::Colour highColour);
    ~GainVuMeter() override;

    void mouseDown(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    void setBackgroundColour(juce::Colour colour);

    // The y at which a value in dB sits: +range at the top edge, 0 in the middle, -range at the bottom.
    float positionOf(float valueDb) const;
    // The column of a channel for a value already limited to the range, with the current holds.
    ChannelView channelView(int channel, float valueDb) const;
    float getHighest(int channel) const { return highest[static_cast<size_t>(channel)]; }
    float getLowest(int channel) const { return lowest[static_cast<size_t>(channel)]; }
    void resetHolds();

private:
    void timerCallback() override { repaint(); }
    float scaled(float valueDb) const;
    float columnWidth() const { return static_cast<float>(getWidth()) / 3.0f; }
    float columnLeft(int channel) const { return channel == 0 ? 0.0f : 2.0f * columnWidth(); }
    void paintScale(juce::Graphics& g) const;
    void paintChannel(juce::Graphics& g, int channel);

    juce::Colour backgroundColour = juce::Colours::transparentBlack;
    const juce::Colour tickLabelColour{0xffd3d3d3};
    const juce::Colour lineColour{0xff808080};
    const int fontHeight = 10;
    const float range;
    const std::function<float(float)> mapping;
    const std::array<const std::atomic<float>*, 2> values;
    const juce::Colour lowColour;
    const juce::Colour highColour;
    juce::ColourGradient upperGradient;
    juce::ColourGradient lowerGradient;
    std::array<float, 2> lowest{};
    std::array<float, 2> highest{};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(GainVuMeter)
};
