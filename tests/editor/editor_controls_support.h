#pragma once

#include "editor/SimpleLookAndFeel.h"
#include "tests/support/message_loop.h"
#include "shell/PluginProcessor.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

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
// A label squeezes a text that does not fit, down to 70 % of its width, and cuts it beyond that.
// The editor's layout leaves a few texts squeezed, to at most this (84 % at its tightest).
inline constexpr float kLegibleSqueeze = 0.8f;

// Whether a text of the given width fits in room pixels when squeezed to no less than smallestScale.
inline ::testing::AssertionResult textFitsIn(const juce::String& text, float needed, int room, float smallestScale)
{
    if (needed * smallestScale <= static_cast<float>(room))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << '"' << text << "\" needs " << needed << " pixels, has " << room;
}

// Whether a label's text fits in the room inside its border, in the font its look and feel draws it with.
inline ::testing::AssertionResult textFits(juce::Label& label, float smallestScale = 1.0f)
{
    return textFitsIn(label.getText(), label.getLookAndFeel().getLabelFont(label).getStringWidthFloat(label.getText()),
                      label.getBorderSize().subtractedFrom(label.getLocalBounds()).getWidth(), smallestScale);
}

// Whether a toggle's text fits in the room its look and feel leaves beside the tick box.
inline ::testing::AssertionResult textFits(juce::ToggleButton& toggle, const SimpleLookAndFeel& lookAndFeel)
{
    const juce::String& text = toggle.getButtonText();
    return textFitsIn(text, juce::Font(lookAndFeel.fontSize, lookAndFeel.fontStyle).getStringWidthFloat(text),
                      lookAndFeel.toggleGeometry(toggle.getWidth(), toggle.getHeight()).textArea.getWidth(), 1.0f);
}

// Framed panels side by side, left to right, read as one strip when each starts on its left
// neighbour's right frame line (one shared pixel column: no gap and no doubled line), all share one
// top and height, none leaves the strip, and the row reaches the strip's right edge but for the
// rounding of each panel's width (under a pixel each).
inline ::testing::AssertionResult formsOneFramedRow(const std::vector<juce::Component*>& row,
                                                    juce::Rectangle<int> strip)
{
    const juce::Rectangle<int> first = row.front()->getBounds();
    if (first.getX() != strip.getX())
        return ::testing::AssertionFailure() << "the row starts at x " << first.getX();
    for (size_t i = 0; i < row.size(); ++i)
    {
        const juce::Rectangle<int> panel = row[i]->getBounds();
        if (!strip.contains(panel))
            return ::testing::AssertionFailure() << "panel " << i << " leaves the strip";
        if (panel.getY() != first.getY() || panel.getHeight() != first.getHeight())
            return ::testing::AssertionFailure() << "panel " << i << " is not level with the first";
        if (i > 0 && panel.getX() != row[i - 1]->getRight() - 1)
            return ::testing::AssertionFailure() << "panel " << i << " starts at x " << panel.getX()
                                                 << ", its left neighbour's frame is at " << row[i - 1]->getRight() - 1;
    }
    const int unused = strip.getRight() - row.back()->getRight();
    if (unused >= static_cast<int>(row.size()))
        return ::testing::AssertionFailure() << unused << " pixels of the strip unused at its right";
    return ::testing::AssertionSuccess();
}
} // namespace editor_controls_test
