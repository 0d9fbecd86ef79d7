/*
 * Changes one setting by a round trip through the saved state: unwrap, parse, set the attribute,
 * wrap and restore, so the other settings return as they were read.
 */
#include "tools/dralvenor-snapshot/EditorSetting.h"

#include "tools/hosting/PluginState.h"

namespace snapshot
{
juce::String setEditorSetting(juce::AudioPluginInstance& plugin, const juce::Identifier& name, const juce::var& value)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation(hostState);
    const auto component = hosting::componentStateOf(hostState);
    // Both failures return before anything is restored, leaving the plug-in untouched.
    if (!component)
        return "the plug-in's state holds no component state";
    const auto xml =
        juce::AudioProcessor::getXmlFromBinary(component->getData(), static_cast<int>(component->getSize()));
    if (xml == nullptr)
        return "the plug-in's state is no readable XML";
    // Replaces or adds the attribute as text; a boolean true becomes "1".
    xml->setAttribute(name, value.toString());
    juce::MemoryBlock changed;
    juce::AudioProcessor::copyXmlToBinary(*xml, changed);
    const juce::MemoryBlock restored = hosting::hostStateFromComponentState(changed);
    plugin.setStateInformation(restored.getData(), static_cast<int>(restored.getSize()));
    return {};
}
} // namespace snapshot
