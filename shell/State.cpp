#include "shell/PluginProcessor.h"
#include "shell/StateBlob.h"

#include <cmath>

// The state blob is JUCE's binary XML: the parameter tree with one "PARAM" child per parameter,
// plus the editor's width as a property of the root.

void DralvenorAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const juce::ValueTree state = parameters.apvts->copyState(); // flushes the values under the tree's lock
    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void DralvenorAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto xml = readStateXml(data, sizeInBytes);
    if (xml == nullptr || !xml->hasTagName(parameters.apvts->state.getType()))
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
