#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace snapshot
{
// Sets a property on the root of a hosted plug-in's own saved state (where the editor keeps its
// settings, such as "showHistory") and restores that state, as a host reloading a project does.
// Returns the reason when the plug-in's state cannot be read, or empty.
juce::String setEditorSetting(juce::AudioPluginInstance& plugin, const juce::Identifier& name, const juce::var& value);
} // namespace snapshot
