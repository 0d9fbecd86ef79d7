#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <ostream>

namespace parameter_reference
{
// The plug-in's parameters as a Markdown table (identifier, range, default, unit, meaning), read
// from a freshly loaded instance, so the table is the parameter table the plug-in was built with.
// The wrapper's own bypass parameter is left out. docs/parameters.md is this output.
void writeMarkdown(juce::AudioProcessor& plugin, std::ostream& out);
} // namespace parameter_reference
