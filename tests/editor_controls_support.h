#pragma once

#include "editor/SimpleLookAndFeel.h"
#include "message_loop.h"
#include "shell/PluginProcessor.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// Shared by the editor control suites: JUCE's GUI set up once for the test program (the test's main
// thread is the message thread), a processor for its parameter tree, the editor's look and feel, and
// helpers to render components, synthesize clicks and run the message loop.
namespace editor_controls_test
{
class ControlsTest : public ::testing::Test
{
protected:
    float valueOf(const char* identifier) const { return state.getRawParameterValue(identifier)->load(); }

    // As the host or a control would set it; any thread.
    void setValue(const char* identifier, float value)
    {
        auto* parameter = state.getParameter(identifier);
        ASSERT_NE(parameter, nullptr) << identifier;
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    // Delivers what other threads handed over, once `reached` shows it has arrived.
    static bool runMessageLoopUntil(const std::function<bool()>& reached) { return message_loop::runUntil(reached); }

    // The component drawn with its children on a transparent image, or only its own paint.
    static juce::Image render(juce::Component& component, bool withChildren = true)
    {
        if (withChildren)
            return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
        juce::Image image(juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
        juce::Graphics g(image);
        component.paint(g);
        return image;
    }

    DralvenorAudioProcessor processor;
    // Installed as the desktop default while held, as each editor holds it.
    juce::SharedResourcePointer<DesktopLookAndFeel> desktopLookAndFeel;
    SimpleLookAndFeel& lookAndFeel = *desktopLookAndFeel;
    juce::AudioProcessorValueTreeState& state = processor.parameterTree();
};

// A left-button event at a position of a component, as JUCE delivers it to mouseDown and mouseUp.
inline juce::MouseEvent mouseEventAt(juce::Component& component, juce::Point<float> position)
{
    const auto now = juce::Time::getCurrentTime();
    return {juce::Desktop::getInstance().getMainMouseSource(),
            position,
            juce::ModifierKeys::leftButtonModifier,
            juce::MouseInputSource::defaultPressure,
            0.0f,
            0.0f,
            0.0f,
            0.0f,
            &component,
            &component,
            now,
            position,
            now,
            1,
            false};
}

// Pixel colours and alphas compare within the rounding of anti-aliasing and premultiplication.
inline ::testing::AssertionResult colourNear(juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    const auto near = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
    if (near(actual.getAlpha(), expected.getAlpha()) && near(actual.getRed(), expected.getRed())
        && near(actual.getGreen(), expected.getGreen()) && near(actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString(true) << ", expected "
                                         << expected.toDisplayString(true);
}
} // namespace editor_controls_test
