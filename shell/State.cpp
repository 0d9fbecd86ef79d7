#include "shell/PluginProcessor.h"
#include "shell/StateBlob.h"

#include <cmath>

// The state blob is JUCE's binary XML: the parameter tree with one "PARAM" child per parameter,
// plus the editor's width as a property of the root.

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

void DralvenorAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto xml = readStateXml(data, sizeInBytes);
    // The tree type, not the live tree: another thread may be replacing the tree right now.
    if (xml == nullptr || !xml->hasTagName(Parameters::treeType))
        return;

    // A value that is no finite number ("nan", "inf") would reach the audio as such: that
    // parameter keeps its current value.
    for (auto* child : xml->getChildWithTagNameIterator("PARAM"))
    {
        if (!child->hasAttribute("value") || std::isfinite(child->getStringAttribute("value").getDoubleValue()))
            continue;
        if (auto* parameter = parameters.apvts->getParameter(child->getStringAttribute("id")))
            child->setAttribute("value", parameter->convertFrom0to1(parameter->getValue()));
    }
    parameters.apvts->replaceState(juce::ValueTree::fromXml(*xml));
}
