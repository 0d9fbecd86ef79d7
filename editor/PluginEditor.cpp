/*
 * Scales a fixed-size design to the window width, taking the first width from the parameter state
 * and storing each later one there.
 */
#include "editor/PluginEditor.h"

#include "shell/EditorStateProperties.h"

DralvenorAudioProcessorEditor::DralvenorAudioProcessorEditor(DralvenorAudioProcessor& owner)
    : juce::AudioProcessorEditor(owner), audioProcessor(owner), content(owner)
{
    addAndMakeVisible(content);
    setResizable(true, true);
    constrainer.setFixedAspectRatio(static_cast<double>(designWidth) / designHeight);
    constrainer.setSizeLimits(minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    setConstrainer(&constrainer);

    const juce::ValueTree& state = audioProcessor.parameterTree().state;
    const int storedWidth = state.getProperty(editor_state::widthProperty, defaultWidth);
    const int width = juce::jlimit(minimumWidth, maximumWidth, storedWidth);
    // setSize runs resized(), which scales the content for the first time. The default width 612
    // gives 612 * 772 / 817, cut to 578.
    setSize(width, heightForWidth(width));
}

DralvenorAudioProcessorEditor::~DralvenorAudioProcessorEditor() = default;

void DralvenorAudioProcessorEditor::resized()
{
    if (getWidth() < 1 || getHeight() < 1)
        return;

    // At width 612 the scale is about 0.75, while the content's own coordinates stay 817 x 772.
    const float scale = static_cast<float>(getWidth()) / static_cast<float>(designWidth);
    content.setTransform(juce::AffineTransform::scale(scale));
    content.setBounds(content.getX(), content.getY(), designWidth, designHeight);
    audioProcessor.parameterTree().state.setProperty(editor_state::widthProperty, getWidth(), nullptr);
}
