#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The look of one of the editor's framed panels: a fill, a frame with row dividers, and the free
// space beside a panel's caption and knobs.
struct PanelStyle
{
    juce::Colour background = juce::Colours::transparentBlack;
    juce::Colour line = juce::Colours::white;
    bool rowLines = true;
    float margin = 8.0f;

    // Fills and frames a panel of the given size that is divided into equal rows.
    void paintPanel(juce::Graphics& g, int width, int height, int rows) const;
};
