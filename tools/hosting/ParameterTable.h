#pragma once

#include <juce_core/juce_core.h>

namespace hosting
{
// The plug-in's parameters as the tools know them, by family of identifiers: what each family
// is, what its states read as, its unit and its meaning. A host does not show all of that alike:
// JUCE's LV2 hosting presents a switch as a plain 0..1 number and mislabels a choice's states,
// where VST3 hosting shows the plug-in's own texts. So the tools read and write switches and
// choices by this table in every format, as the index of a state: the normalised value
// index / (states - 1) in both. tests/tools/render_tool_reference_test.cpp holds the table to the
// built plug-in's own texts.
struct ParameterFamily
{
    enum class Kind
    {
        number,
        onOff, // two states, set by On, Off, true, false, 1 or 0
        choice
    };

    const char* pattern; // a wildcard over identifiers
    Kind kind;
    juce::StringArray states; // the texts the plug-in shows for a switch's or a choice's states, lowest first
    const char* unit;
    const char* meaning;
};

// The family of a parameter identifier, or null for one that is not the plug-in's.
const ParameterFamily* familyOf(const juce::String& identifier);
} // namespace hosting
