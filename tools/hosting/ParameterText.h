#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace hosting
{
// The plug-in's parameters are found by identifier: a VST3 host sees each parameter under a numeric
// id, and the display name is the identifier string itself.
juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& processor, const juce::String& identifier);

// "ID=VALUE" from the command line.
struct ParameterAssignment
{
    juce::String identifier;
    juce::String valueText;
};

std::optional<ParameterAssignment> parseAssignment(const juce::String& argument);

// The normalised value that `parameter` gives the text in its own units ("-6" dB, "4x", "On"), through
// the parameter's own text conversion. Numeric parameters take a number inside their range, stepped
// ones (choices, switches) one of their own texts. Returns nothing and fills `error` otherwise.
std::optional<float> normalisedValueForText(const juce::AudioProcessorParameter& parameter,
                                            const juce::String& text, juce::String& error);

// Sets the parameter as a host's automation would and returns an empty string, or the reason why not.
juce::String setParameterFromText(juce::AudioProcessor& processor, const ParameterAssignment& assignment);
} // namespace hosting
