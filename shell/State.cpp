#include "editor/PluginEditor.h"
#include "shell/PluginProcessor.h"
#include "shell/StateBlob.h"

// The state blob is JUCE's binary XML: the parameter tree with one "PARAM" child per parameter,
// plus the editor's width and whether it shows the level history, as properties of the root.

void DralvenorAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    juce::ValueTree state = parameters.apvts->copyState(); // flushes the values under the tree's lock
    // The tree writes a parameter's value only when the parameter changes, so after a restore it
    // may still hold what the restored state said (a value out of range, a text that is no
    // number) or, for a parameter the state did not name, no value at all. Every child gets its
    // parameter's actual value: a saved state is complete and says what the plug-in does, and
    // saving again after restoring it gives the same bytes.
    for (auto child : state)
        if (auto* parameter = parameters.apvts->getParameter(child.getProperty("id").toString()))
            child.setProperty("value", parameter->convertFrom0to1(parameter->getValue()), nullptr);
    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

namespace
{
// A root property the editor reads as an integer: kept as that integer when its text is a plain
// integer that `accepts` takes, removed otherwise.
template <typename Accepts>
void keepPlainInteger(juce::ValueTree& state, const juce::Identifier& property, Accepts accepts)
{
    if (!state.hasProperty(property))
        return;
    if (const auto stored = readPlainInteger(state.getProperty(property).toString()); stored && accepts(*stored))
        state.setProperty(property, *stored, nullptr);
    else
        state.removeProperty(property, nullptr);
}
} // namespace

void DralvenorAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto xml = readStateXml(data, sizeInBytes);
    // The tree type, not the live tree: another thread may be replacing the tree right now.
    if (xml == nullptr || !xml->hasTagName(Parameters::treeType))
        return;

    // The saved numbers are read here, strictly, and handed to the tree as numbers: JUCE's own
    // number reading overflows on long digit strings and takes "12abc" for 12. A value that is no
    // plain finite number ("nan", "inf", "fast", "") leaves its parameter as it is. The tree matches
    // a parameter to any child element by its "id", so every child is looked at.
    juce::ValueTree state = juce::ValueTree::fromXml(*xml);
    for (auto child : state)
    {
        auto* parameter = parameters.apvts->getParameter(child.getProperty("id").toString());
        if (parameter == nullptr || !child.hasProperty("value"))
            continue;
        const auto value = readPlainNumber(child.getProperty("value").toString());
        child.setProperty("value", value ? *value : parameter->convertFrom0to1(parameter->getValue()), nullptr);
    }
    // An editor width that is no plain integer, or a history switch that is not 0 or 1, is dropped:
    // the next editor opens at its default width, showing the curve.
    keepPlainInteger(state, DralvenorAudioProcessorEditor::widthProperty, [](int) { return true; });
    keepPlainInteger(state, DralvenorAudioProcessorEditor::historyProperty, [](int on) { return on == 0 || on == 1; });
    parameters.apvts->replaceState(state);
}
