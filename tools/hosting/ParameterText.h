#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace hosting
{
// The plug-in's parameters are found by identifier: a VST3 host sees each parameter under a numeric
// id, and the display name is the identifier string itself.
juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& processor, const juce::String& identifier);

// A number written in full, in decimal or exponent form ("-6", "2.5", "1e3", "+3"), or nothing:
// a trailing character ("512abc"), a hexadecimal form ("0x10"), an empty text, inf and nan are no
// number. The tools read every number on their command lines with these.
std::optional<double> parseNumber(const juce::String& text);
// As parseNumber, for whole numbers only: "1.5" and "32.0" are none.
std::optional<juce::int64> parseWholeNumber(const juce::String& text);

// "ID=VALUE" from the command line.
struct ParameterAssignment
{
    juce::String identifier;
    juce::String valueText;
};

std::optional<ParameterAssignment> parseAssignment(const juce::String& argument);

// The normalised value that `parameter` gives the text in its own units ("-6" dB, "4x", "On").
// Switches take On, Off, true, false, 1 or 0 in any case and nothing else, choices one of their
// texts in any case: the plug-in's by its parameter table (ParameterTable.h), in every format,
// another plug-in's as its host shows them (a switch as two states shown 0/1 or Off/On). Numeric
// parameters take a number (parseNumber) inside their range, through the parameter's own text
// conversion. Returns nothing and fills `error` otherwise.
std::optional<float> normalisedValueForText(const juce::AudioProcessorParameter& parameter, const juce::String& text,
                                            juce::String& error);

// The text of the parameter at the normalised value, and at its present value: a switch's or a
// choice's state by the plug-in's parameter table, any other value as the parameter shows it.
juce::String parameterText(const juce::AudioProcessorParameter& parameter, float normalised);
juce::String currentText(const juce::AudioProcessorParameter& parameter);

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
