#pragma once

#include "shell/ParameterGroups.h"

#include <memory>

// Creation of the plug-in's parameters: each helper creates one parameter (or one linkable group)
// with version hint 0 and a display name equal to its identifier, appends it to the layout (which
// fixes its place towards the host) and returns the non-owning view onto it.
namespace parameter_factory
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

inline juce::NormalisableRange<float> range(float start, float end, float step, float skew = 1.0f,
                                            bool symmetricSkew = false)
{
    return {start, end, step, skew, symmetricSkew};
}

inline juce::AudioParameterFloat* addFloat(Layout& layout, const juce::String& identifier,
                                           juce::NormalisableRange<float> valueRange, float defaultValue,
                                           const juce::AudioParameterFloatAttributes& attributes = {})
{
    auto parameter = std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{identifier, 0}, identifier,
                                                                 valueRange, defaultValue, attributes);
    auto* view = parameter.get();
    layout.add(std::move(parameter));
    return view;
}

inline juce::AudioParameterBool* addBool(Layout& layout, const juce::String& identifier, bool defaultValue)
{
    auto parameter =
        std::make_unique<juce::AudioParameterBool>(juce::ParameterID{identifier, 0}, identifier, defaultValue);
    auto* view = parameter.get();
    layout.add(std::move(parameter));
    return view;
}

inline juce::AudioParameterChoice* addChoice(Layout& layout, const juce::String& identifier,
                                             const juce::StringArray& choices, int defaultIndex)
{
    auto parameter = std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{identifier, 0}, identifier, choices,
                                                                  defaultIndex);
    auto* view = parameter.get();
    layout.add(std::move(parameter));
    return view;
}

// Switches are 0/1 float parameters, so that hosts and saved states see them as plain numbers.
inline WrappedBoolParameter addSwitch(Layout& layout, const juce::String& identifier, bool defaultOn)
{
    WrappedBoolParameter view;
    view.floatParameter = addFloat(layout, identifier, range(0.0f, 1.0f, 1.0f), defaultOn ? 1.0f : 0.0f);
    return view;
}

// The link switch (on by default), then the channel-0 and channel-1 parameters.
inline LinkableFloat addLinkable(Layout& layout, const juce::String& base, juce::NormalisableRange<float> valueRange,
                                 float defaultValue)
{
    LinkableFloat group;
    group.isLinked = addSwitch(layout, base + "_is_linked", true);
    group.channels[0] = addFloat(layout, base + "_ch0", valueRange, defaultValue);
    group.channels[1] = addFloat(layout, base + "_ch1", valueRange, defaultValue);
    return group;
}
} // namespace parameter_factory
