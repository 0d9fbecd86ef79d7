#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace snapshot
{
// A hosted plug-in's editor in a top-level window of its own at the top-left corner of the screen,
// as a DAW shows it: the plug-in draws into a window embedded in ours. Message thread only; needs
// an X server.
class EditorWindow
{
public:
    // Opens the plug-in's editor; isOpen() tells whether the plug-in gave one.
    explicit EditorWindow(juce::AudioPluginInstance& plugin);
    ~EditorWindow();

    bool isOpen() const { return editor != nullptr; }
    juce::AudioProcessorEditor& getEditor() { return *editor; }

    // Asks for a size as a host's window frame does; the plug-in's constraints have the last word,
    // and the window takes the size the plug-in accepts.
    void requestSize(int width, int height);
    juce::Rectangle<int> getSize() const { return editor->getLocalBounds(); }

    // The window as it is on screen.
    juce::Image capture() const;

    // Runs the message loop for a while, so that both sides lay out and paint.
    static void settle(int milliseconds);

private:
    juce::AudioPluginInstance& plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace snapshot
