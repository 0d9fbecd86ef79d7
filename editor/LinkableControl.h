#pragma once

#include "editor/Attached.h"
#include "shell/MessageThreadRelay.h"
#include "editor/PanelStyle.h"

#include <array>
#include <memory>

// A framed column for a per-channel parameter pair: a caption, a knob per channel and, optionally,
// the pair's link switch. While the pair is linked both knobs move the first channel's parameter;
// unlinking gives the second knob its own parameter back.
template <typename Control>
class LinkableControl : public juce::Component, public juce::AudioProcessorValueTreeState::Listener
{
public:
    // The link switch must exist in the tree: its value decides the second knob's binding.
    LinkableControl(juce::AudioProcessorValueTreeState& state, const juce::String& caption,
                    const juce::String& linkParameterId, const juce::String& firstParameterId,
                    const juce::String& secondParameterId, bool withLinkButton);
    ~LinkableControl() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    // Any thread; the second knob is re-bound on the message thread.
    void parameterChanged(const juce::String& parameterId, float newValue) override;

    Control& getKnob(int channel) { return knobs[static_cast<size_t>(channel)]; }
    juce::Label& getCaption() { return caption; }
    // Null when built without a link button.
    AttachedToggleButton* getLinkButton() { return linkButton.get(); }

    const PanelStyle& getStyle() const { return style; }
    void setStyle(const PanelStyle& newStyle);

    // Caption, two knobs and, with a link button, the link row.
    int rowCount() const { return linkButton != nullptr ? 4 : 3; }

private:
    void bindSecondKnob(float linkValue);

    std::unique_ptr<AttachedToggleButton> linkButton;
    std::array<Control, 2> knobs;
    juce::Label caption;
    std::array<juce::String, 2> parameterIds;
    juce::String linkParameterId;
    juce::AudioProcessorValueTreeState& state;
    PanelStyle style;
    MessageThreadRelay linkChanges{[this](float linkValue) { bindSecondKnob(linkValue); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LinkableControl)
};

extern template class LinkableControl<AttachedSlider>;
