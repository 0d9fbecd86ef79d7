#pragma once

#include "editor/Attached.h"
#include "editor/GainVuMeter.h"
#include "editor/GammaEnvEditor.h"
#include "editor/LevelHistoryView.h"
#include "editor/LinkableControl.h"
#include "editor/SimpleLookAndFeel.h"
#include "editor/SplineEditor.h"
#include "editor/SplineKnotEditor.h"
#include "shell/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The plug-in's window. It lays nothing out itself: the whole editor is one fixed-size design,
// Content, scaled uniformly to the window width. The width is kept in the parameter state, so the
// window reopens at the size the user left it, also after the host's project is reloaded.
class DralvenorAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int designWidth = 817;
    static constexpr int designHeight = 772;
    static constexpr int minimumWidth = 408;
    static constexpr int maximumWidth = 1634;
    static constexpr int minimumHeight = 386;
    static constexpr int maximumHeight = 1544;
    static constexpr int defaultWidth = 612;

    // Every control of the editor at fixed coordinates of the 817 x 772 design.
    class Content : public juce::Component, private juce::ValueTree::Listener
    {
    public:
        explicit Content(DralvenorAudioProcessor& owner);
        ~Content() override;

        void paint(juce::Graphics& g) override;
        void resized() override;

        DralvenorAudioProcessor& processor;
        // Before every control, so each is built with the look and feel in force.
        juce::SharedResourcePointer<DesktopLookAndFeel> desktopLookAndFeel;
        SplineEditor splineEditor;
        LevelHistoryView historyView;
        // In the square's lower right corner: switches between the curve and the history.
        juce::TextButton historyButton;
        SplineKnotEditor knotEditor;
        GammaEnvEditor envelopeEditor;
        GainVuMeter meter;
        AttachedToggleButton midSide;
        AttachedToggleButton sideChain;
        AttachedComboBox oversampling;
        AttachedToggleButton linearPhase;
        juce::Label oversamplingLabel;
        AttachedSlider stereoLink;
        juce::Label stereoLinkLabel;
        AttachedSlider smoothingTime;
        juce::Label smoothingTimeLabel;
        LinkableControl<AttachedSlider> inputGain;
        LinkableControl<AttachedSlider> outputGain;
        LinkableControl<AttachedSlider> wet;
        LinkableControl<AttachedSlider> feedback;
        LinkableControl<AttachedSlider> cutoff;
        AttachedComboBox highPassOrder;
        ChannelLabels gainChannelLabels;
        ChannelLabels cutoffChannelLabels;
        juce::Label detectorLabel;
        juce::Label highPassLabel;
        juce::TextEditor webAddress;
        juce::Colour lineColour;
        juce::Colour panelColour;
        juce::Image background;

        bool isShowingHistory() const { return historyView.isVisible(); }

    private:
        void valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property) override;
        void valueTreeRedirected(juce::ValueTree&) override { showStoredView(); }
        // Shows the view the parameter state names.
        void showStoredView();

        // Left edge of the right-hand column of global controls.
        double columnLeft() const { return getWidth() - 192.8; }

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Content)
    };

    explicit DralvenorAudioProcessorEditor(DralvenorAudioProcessor& owner);
    ~DralvenorAudioProcessorEditor() override;

    void resized() override;
    void visibilityChanged() override { content.historyView.updateListening(); }

    Content& getContent() noexcept { return content; }

    // The window height for a width, keeping the design's aspect ratio.
    static int heightForWidth(int width)
    {
        return static_cast<int>(width * static_cast<double>(designHeight) / designWidth);
    }

private:
    DralvenorAudioProcessor& audioProcessor;
    Content content;
    juce::ComponentBoundsConstrainer constrainer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DralvenorAudioProcessorEditor)
};
