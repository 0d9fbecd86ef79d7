#pragma once

#include "editor/ChannelLabels.h"
#include "editor/LinkableControl.h"
#include "editor/PanelStyle.h"
#include "shell/ParameterGroups.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The row of envelope-follower settings under the knot editor: RMS time, attack, release, attack
// delay and release delay, each a per-channel knob pair with a link switch, captioned by channel.
class GammaEnvEditor : public juce::Component
{
public:
    // channelLabelParameterId: the mid/side switch that the channel captions follow.
    GammaEnvEditor(juce::AudioProcessorValueTreeState& state, const EnvelopeParameters& envelope,
                   const juce::String& channelLabelParameterId);
    ~GammaEnvEditor() override;

    void resized() override;

    // Copied to the channel captions and to the five knob pairs.
    void setStyle(const PanelStyle& style);

    ChannelLabels& getChannelLabels() { return channelLabels; }
    LinkableControl<AttachedSlider>& getRmsTime() { return rmsTime; }
    LinkableControl<AttachedSlider>& getAttack() { return attack; }
    LinkableControl<AttachedSlider>& getRelease() { return release; }
    LinkableControl<AttachedSlider>& getAttackDelay() { return attackDelay; }
    LinkableControl<AttachedSlider>& getReleaseDelay() { return releaseDelay; }

private:
    ChannelLabels channelLabels;
    LinkableControl<AttachedSlider> rmsTime;
    LinkableControl<AttachedSlider> attack;
    LinkableControl<AttachedSlider> release;
    LinkableControl<AttachedSlider> attackDelay;
    LinkableControl<AttachedSlider> releaseDelay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(GammaEnvEditor)
};
