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
// the parameter's own text conversion. Switches (two states, shown as 0/1 or Off/On) take On, Off,
// true, false, 1 or 0 in any case and nothing else; other numeric parameters take a number inside
// their range, choices one of their own texts. Returns nothing and fills `error` otherwise.
std::optional<float> normalisedValueForText(const juce::AudioProcessorParameter& parameter,
                                            const juce::String& text, juce::String& error);

// Sets the parameter as a host's automation would and returns an empty string, or the reason why not.
// An unknown identifier's reason names the closest identifiers.
juce::String setParameterFromText(juce::AudioProcessor& processor, const ParameterAssignment& assignment);

// Up to `count` identifiers nearest to `identifier` by edit distance, ignoring case, nearest first;
// none when nothing is close enough to be a typing slip.
juce::StringArray closestIdentifiers(juce::AudioProcessor& processor, const juce::String& identifier, int count = 3);

// The right channel of a linked pair is not used while the pair is linked (the left channel's value
// applies to both): one warning for each identifier in `identifiersSet` that is such a value now.
juce::StringArray ignoredRightChannelWarnings(juce::AudioProcessor& processor, const juce::StringArray& identifiersSet);
} // namespace hosting
