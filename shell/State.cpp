#include "shell/PluginProcessor.h"
#include "shell/StateBlob.h"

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
    parameters.apvts->replaceState(juce::ValueTree::fromXml(*xml));
}
