/*
 * Shows a column of captions and renames the two channel captions when a switch parameter changes.
 * The constructor reads the switch once and then listens to it; later values go from
 * parameterChanged through a relay to showChannelNames on the message thread. Whether the link
 * caption exists is fixed at construction and decides the row layout.
 */
#include "editor/ChannelLabels.h"

ChannelLabels::ChannelLabels(juce::AudioProcessorValueTreeState& parameterTree, const juce::String& switchId,
                             bool withLinkLabel)
    : labels{juce::Label({}, "Left"), juce::Label({}, "Right")},
      linkLabel(withLinkLabel ? std::make_unique<juce::Label>(juce::String(), "Link") : nullptr), parameterId(switchId),
      state(parameterTree)
{
    auto* midSide = state.getParameter(parameterId);
    jassert(midSide != nullptr);
    showChannelNames(midSide != nullptr ? midSide->getValue() : 0.0f);
    state.addParameterListener(parameterId, this);

    for (auto& label : labels)
    {
        addAndMakeVisible(label);
        label.setJustificationType(juce::Justification::centred);
    }
    if (linkLabel != nullptr)
    {
        addAndMakeVisible(*linkLabel);
        linkLabel->setJustificationType(juce::Justification::centred);
    }
}

ChannelLabels::~ChannelLabels() { state.removeParameterListener(parameterId, this); }

void ChannelLabels::parameterChanged(const juce::String&, float newValue) { switchChanges.post(newValue); }

void ChannelLabels::showChannelNames(float midSideValue)
{
    const bool midSide = midSideValue >= 0.5f;
    labels[0].setText(midSide ? "Mid" : "Left", juce::dontSendNotification);
    labels[1].setText(midSide ? "Side" : "Right", juce::dontSendNotification);
}

void ChannelLabels::setStyle(const PanelStyle& newStyle)
{
    style = newStyle;
    repaint();
}

void ChannelLabels::paint(juce::Graphics& g) { style.paintPanel(g, getWidth(), getHeight(), rowCount()); }

void ChannelLabels::resized()
{
    const auto height = static_cast<float>(getHeight());
    // Four rows have three 3-pixel gaps, three rows have two. At a height of 128 with the link
    // caption, a row is 119 / 4 = 29.75 high and the pitch is 32.75.
    const auto rowHeight = linkLabel != nullptr ? (height - 9.0f) * 0.25f : (height - 6.0f) / 3.0f;
    const auto pitch = rowHeight + 3.0f;

    // Adding 1 skips the empty top row; in that example the captions start at 32, 65 and 98 after
    // truncation.
    const auto place = [&](juce::Label& label, int row) {
        label.setBounds(0, static_cast<int>(static_cast<float>(row + 1) * pitch), getWidth(),
                        static_cast<int>(rowHeight));
    };
    place(labels[0], 0);
    place(labels[1], 1);
    if (linkLabel != nullptr)
        place(*linkLabel, 2);
}
