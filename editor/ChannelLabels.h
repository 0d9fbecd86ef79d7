#pragma once

#include "shell/MessageThreadRelay.h"
#include "editor/PanelStyle.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

// A framed column of channel captions beside a row of linkable controls: "Left"/"Right", or
// "Mid"/"Side" while the mid/side switch is on, optionally followed by "Link". The top row stays
// empty, level with the controls' captions.
class ChannelLabels : public juce::Component, public juce::AudioProcessorValueTreeState::Listener
{
public:
    // The switch must exist in the tree: its value decides the captions.
    ChannelLabels(juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, bool withLinkLabel);
    ~ChannelLabels() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    // Any thread; the captions change on the message thread.
    void parameterChanged(const juce::String& parameterId, float newValue) override;

    juce::Label& getLabel(int channel) { return labels[static_cast<size_t>(channel)]; }
    // Null when built without one.
    juce::Label* getLinkLabel() { return linkLabel.get(); }

    const PanelStyle& getStyle() const { return style; }
    void setStyle(const PanelStyle& newStyle);

    int rowCount() const { return linkLabel != nullptr ? 4 : 3; }

private:
    void showChannelNames(float midSideValue);

    std::array<juce::Label, 2> labels;
    std::unique_ptr<juce::Label> linkLabel;
    juce::String parameterId;
    juce::AudioProcessorValueTreeState& state;
    PanelStyle style;
    MessageThreadRelay switchChanges{[this](float midSideValue) { showChannelNames(midSideValue); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChannelLabels)
};
