#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>

namespace hosting
{
// A hosted VST3 plug-in's state, as JUCE's VST3 hosting hands it to a DAW, is an XML element
// holding the plug-in's component state (base64 under "IComponent") and its controller state.
// A hosted LV2 plug-in's state, as JUCE's LV2 hosting hands it over, is a Turtle document whose
// "StateString" property holds the same blob in base64. Either way that is the plug-in's own
// saved-state blob, which this returns.
std::optional<juce::MemoryBlock> componentStateOf(const juce::MemoryBlock& hostState);

// Root element name of the XML inside the plug-in's own blob, or empty when there is none.
juce::String stateRootName(const juce::MemoryBlock& componentState);

// A VST3 host state that carries `componentState` as the plug-in's state and no controller state.
juce::MemoryBlock hostStateFromComponentState(const juce::MemoryBlock& componentState);

// A host state in the format `plugin` is hosted in (VST3 or LV2) that carries `componentState`.
juce::MemoryBlock hostStateFor(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& componentState);

// Far above the largest state the plug-in writes (about 7 KB), so a preset always fits and a
// device or a runaway file named by mistake is refused before it fills the memory.
inline constexpr juce::int64 largestStateFileBytes = 16 << 20;

// Reads a state file whole: a regular file of at most largestStateFileBytes. Anything else (a
// FIFO, which is never waited on, a device, a folder) is refused with the reason, as is a missing
// file ("no such state file").
juce::String readStateFile(const juce::File& file, juce::MemoryBlock& data);

// Loads a state file written by writeStateFile, from either format into either. Refuses, with the reason, a file that is not a
// hosted plug-in state or holds another plug-in's state (a root other than the plug-in's own).
juce::String loadStateFile(juce::AudioPluginInstance& plugin, const juce::File& file);

// Loads the state file, when one is given, then applies each "ID=VALUE" assignment in order, as the
// tools' command lines ask. Returns the first refusal, or empty; onSet hears of each parameter set.
juce::String applySettings(juce::AudioPluginInstance& plugin, const juce::File& stateFile,
                           const juce::StringArray& assignments,
                           const std::function<void(const juce::AudioProcessorParameter&)>& onSet = {});

// Writes the plug-in's present state through an OutputFile: only ever a complete file.
juce::String writeStateFile(juce::AudioPluginInstance& plugin, const juce::File& file);
} // namespace hosting
