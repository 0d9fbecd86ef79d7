#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The editor's settings that travel with the parameters: properties on the root of the parameter
// state, saved and restored with it (shell/State.cpp), read and written by the editor.
namespace editor_state
{
// The last window width.
inline const juce::Identifier widthProperty{"editorWidth"};
// Whether the curve editor's square shows the level history (1) or the curve (0, also when absent).
inline const juce::Identifier historyProperty{"showHistory"};
} // namespace editor_state
