#pragma once

#include "editor/Attached.h"
#include "editor/ChannelLabels.h"
#include "editor/LinkableControl.h"
#include "editor/PanelStyle.h"
#include "shell/SplineParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class SplineEditor;

// The strip under the curve editor that edits one knot at a time: a selector for the knot, toggles
// that switch it on and link its channels, and a knob pair each for x, y, tangent and smoothness.
// The selection is shared with the curve editor: choosing a knot here marks it there, and a knot
// clicked there is selected here through selectKnot and the selector.
class SplineKnotEditor : public juce::Component, private juce::Timer
{
public:
    enum KnotControl
    {
        xControl = 0,
        yControl,
        tangentControl,
        smoothnessControl
    };

    // channelLabelParameterId: the mid/side switch that the channel captions follow.
    SplineKnotEditor(SplineParameters& spline, juce::AudioProcessorValueTreeState& state,
                     const juce::String& channelLabelParameterId);
    ~SplineKnotEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Binds the toggles and rebuilds the four knob pairs for the knot at index (0-based). Without
    // force, selecting the knot that is already selected changes nothing; so does an index that
    // names no knot.
    void selectKnot(int index, bool force);
    int getSelectedKnot() const { return selectedKnot; }
    // Item id = knot index + 1; setting it with notification selects that knot.
    juce::ComboBox& getKnotSelector() { return knotSelector; }

    // The curve editor whose units the knobs show and whose selection follows the selector.
    void setSplineEditor(SplineEditor* editor) { splineEditor = editor; }
    // Kept and applied again to the channel captions and knob pairs after every rebuild.
    void setStyle(const PanelStyle& newStyle);
    const PanelStyle& getStyle() const { return style; }

    juce::Label& getSelectedKnotLabel() { return selectedKnotLabel; }
    AttachedToggleButton& getActiveToggle() { return activeToggle; }
    AttachedToggleButton& getLinkedToggle() { return linkedToggle; }
    ChannelLabels& getChannelLabels() { return channelLabels; }
    // Null until a knot is selected.
    LinkableControl<AttachedSlider>* getKnotControl(KnotControl which)
    {
        return knotControls[static_cast<size_t>(which)].get();
    }

private:
    void timerCallback() override { repaint(); }
    void showSelectedKnot();
    void applyUnits();
    void applyStyle();

    juce::String xCaption{"X"};
    juce::String yCaption{"Y"};
    SplineEditor* splineEditor = nullptr;
    int selectedKnot = -1;
    SplineParameters& spline;
    juce::AudioProcessorValueTreeState& state;
    juce::Label selectedKnotLabel{{}, "Selected Knot"};
    juce::ComboBox knotSelector;
    AttachedToggleButton activeToggle;
    AttachedToggleButton linkedToggle;
    ChannelLabels channelLabels;
    std::array<std::unique_ptr<LinkableControl<AttachedSlider>>, 4> knotControls;
    PanelStyle style;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SplineKnotEditor)
};
