/*
 * Arranges five knob pairs and a column of channel captions as one row that scales with its width.
 * The constructor binds each pair to the parameter ids found in the envelope group and gives both
 * of its knobs the same unit. Styling and layout are then passed on to the captions and the pairs.
 */
#include "editor/GammaEnvEditor.h"

namespace
{
LinkableControl<AttachedSlider> makePair(juce::AudioProcessorValueTreeState& state, const juce::String& caption,
                                         const LinkableFloat& pair)
{
    return {state,
            caption,
            pair.isLinked.parameter()->getParameterID(),
            pair.channels[0]->getParameterID(),
            pair.channels[1]->getParameterID(),
            true};
}
} // namespace

GammaEnvEditor::GammaEnvEditor(juce::AudioProcessorValueTreeState& state, const EnvelopeParameters& envelope,
                               const juce::String& channelLabelParameterId)
    : channelLabels(state, channelLabelParameterId, true), rmsTime(makePair(state, "RMS Time", envelope.rmsTime)),
      attack(makePair(state, "Attack", envelope.attack)), release(makePair(state, "Release", envelope.release)),
      attackDelay(makePair(state, "Attack Delay", envelope.attackDelay)),
      releaseDelay(makePair(state, "Release Delay", envelope.releaseDelay))
{
    for (auto* control : {&attack, &release, &releaseDelay, &attackDelay, &rmsTime})
        addAndMakeVisible(*control);
    addAndMakeVisible(channelLabels);

    const std::pair<LinkableControl<AttachedSlider>*, const char*> suffixes[] = {
        {&rmsTime, "ms"}, {&attack, "ms"}, {&release, "ms"}, {&attackDelay, "%"}, {&releaseDelay, "%"}};
    for (const auto& [control, suffix] : suffixes)
        for (int channel = 0; channel < 2; ++channel)
            control->getKnob(channel).getControl().setTextValueSuffix(suffix);

    // The same 730 that resized() divides by, so this size gives a scale of 1.
    setSize(730, 160);
}

GammaEnvEditor::~GammaEnvEditor() = default;

void GammaEnvEditor::setStyle(const PanelStyle& style)
{
    channelLabels.setStyle(style);
    for (auto* control : {&rmsTime, &attack, &release, &attackDelay, &releaseDelay})
        control->setStyle(style);
}

void GammaEnvEditor::resized()
{
    // Positions scale with the width only. At a width of 584 the scale is 0.8: the captions are 44
    // wide and each pair 108, since 108.8 is cut to a whole number.
    const auto scale = static_cast<float>(getWidth()) / 730.0f;
    const auto captionsWidth = static_cast<int>(scale * 55.0f);
    const auto controlWidth = static_cast<int>(scale * 136.0f);
    const auto height = getHeight();

    channelLabels.setBounds(0, 0, captionsWidth, height);
    // Each pair overlaps its left neighbour by one pixel so that their frames share a line.
    int i = 0;
    for (auto* control : {&rmsTime, &attack, &release, &attackDelay, &releaseDelay})
    {
        // At that width the pairs start at 43, 150, 257, 364 and 471.
        control->setBounds(captionsWidth + i * controlWidth - (i + 1), 0, controlWidth, height);
        ++i;
    }
}
