#pragma once

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// Shared by the in-process editor window suites: JUCE's GUI set up once for the test program, mouse
// events synthesized the way JUCE delivers them, and a record of parameter change gestures.
namespace editor_window_test
{
// One press, drag and release of a mouse button on a component, or a double click.
class Mouse
{
public:
    explicit Mouse(juce::Component& target, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier)
        : component(target), modifiers(buttons)
    {
    }

    void press(juce::Point<float> at)
    {
        downPosition = at;
        component.mouseDown(event(at, 1, false));
    }
    void drag(juce::Point<float> to) { component.mouseDrag(event(to, 1, true)); }
    void release(juce::Point<float> at) { component.mouseUp(event(at, 1, at != downPosition)); }
    void doubleClick(juce::Point<float> at)
    {
        press(at);
        release(at);
        component.mouseDown(event(at, 2, false));
        component.mouseUp(event(at, 2, false));
        component.mouseDoubleClick(event(at, 2, false));
    }
    void wheel(juce::Point<float> at, float deltaY)
    {
        juce::MouseWheelDetails details{};
        details.deltaY = deltaY;
        component.mouseWheelMove(event(at, 0, false), details);
    }

private:
    juce::MouseEvent event(juce::Point<float> at, int clicks, bool dragged) const
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, modifiers,
                                juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                                now, downPosition, now, clicks, dragged);
    }

    juce::Component& component;
    juce::ModifierKeys modifiers;
    juce::Point<float> downPosition;
};

// Records begin and end of change gestures on parameters, as "begin X_k4_ch0" and "end X_k4_ch0".
class GestureLog : private juce::AudioProcessorParameter::Listener
{
public:
    GestureLog(juce::AudioProcessorValueTreeState& state, std::initializer_list<const char*> identifiers)
    {
        for (const char* identifier : identifiers)
        {
            auto* parameter = state.getParameter(identifier);
            EXPECT_NE(parameter, nullptr) << identifier;
            if (parameter == nullptr)
                continue;
            parameter->addListener(this);
            watched.push_back(parameter);
        }
    }

    ~GestureLog() override
    {
        for (auto* parameter : watched)
            parameter->removeListener(this);
    }

    std::vector<std::string> events;

private:
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int index, bool starting) override
    {
        for (auto* parameter : watched)
            if (parameter->getParameterIndex() == index)
                events.push_back((starting ? "begin " : "end ") + parameter->getParameterID().toStdString());
    }

    std::vector<juce::RangedAudioParameter*> watched;
};

// A parameter's value in its own units, and setting one as the host would.
inline float valueOf(juce::AudioProcessorValueTreeState& state, const char* identifier)
{
    return state.getRawParameterValue(identifier)->load();
}

inline void setValue(juce::AudioProcessorValueTreeState& state, const char* identifier, float value)
{
    auto* parameter = state.getParameter(identifier);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}
} // namespace editor_window_test
