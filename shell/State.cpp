#include "shell/EditorStateProperties.h"
#include "shell/PluginProcessor.h"
#include "shell/StateBlob.h"

#include <algorithm>
#include <array>
#include <map>

// The state blob is JUCE's binary XML of the parameter tree: the editor's width and whether it
// shows the level history as properties of the root, then one "PARAM" child per parameter.
//
// Both directions build that tree afresh, so it never holds more than this. A restored state's
// other children (identifiers no parameter bears, a second child for one parameter, elements
// inside a child) and other root properties change no setting and are not kept: kept, they would
// ride along in every later save, however many a damaged state brought. Every parameter a state
// names restores as it always did, so old projects, and states of later versions with parameters
// this one lacks, sound as before; only what no parameter reads is left out of the next save.

namespace
{
const juce::Identifier parameterType{"PARAM"};
const juce::Identifier idProperty{"id"};
const juce::Identifier valueProperty{"value"};

// The root properties the editor reads as integers, in the order every state writes them, with the
// values the editor takes.
struct EditorProperty
{
    juce::Identifier name;
    bool (*accepts)(int);
};
const std::array<EditorProperty, 2> editorProperties{{
    {editor_state::widthProperty, [](int) { return true; }},
    {editor_state::historyProperty, [](int on) { return on == 0 || on == 1; }},
}};

// The parameters in the order of their identifiers: the order in which the parameter tree lays out
// a fresh state, so saves keep the layout they always had.
std::vector<juce::RangedAudioParameter*> parametersInSavedOrder(const juce::AudioProcessor& processor)
{
    std::vector<juce::RangedAudioParameter*> ordered;
    for (auto* parameter : processor.getParameters())
        ordered.push_back(dynamic_cast<juce::RangedAudioParameter*>(parameter));
    std::sort(ordered.begin(), ordered.end(),
              [](const auto* a, const auto* b) { return a->paramID.compare(b->paramID) < 0; });
    return ordered;
}

float currentValue(const juce::RangedAudioParameter& parameter)
{
    return parameter.convertFrom0to1(parameter.getValue());
}

// The whole tree: each editor property with the value `editorValue` gives it, and each parameter's
// child with the value `parameterValue` gives it. A void value leaves the property or the value out
// (a parameter's child without a value gives the parameter its default when the tree is installed).
template <typename EditorValue, typename ParameterValue>
juce::ValueTree stateTree(const juce::AudioProcessor& processor, EditorValue editorValue, ParameterValue parameterValue)
{
    juce::ValueTree state(DralvenorAudioProcessor::Parameters::treeType);
    for (const auto& property : editorProperties)
        if (const juce::var value = editorValue(property); !value.isVoid())
            state.setProperty(property.name, value, nullptr);
    for (auto* parameter : parametersInSavedOrder(processor))
    {
        juce::ValueTree child(parameterType);
        child.setProperty(idProperty, parameter->paramID, nullptr);
        if (const juce::var value = parameterValue(*parameter); !value.isVoid())
            child.setProperty(valueProperty, value, nullptr);
        state.appendChild(child, nullptr);
    }
    return state;
}

// The saved integer when the text is a plain integer the editor takes, else none (the next editor
// opens at its default width, showing the curve).
juce::var savedEditorValue(const juce::XmlElement& xml, const EditorProperty& property)
{
    if (!xml.hasAttribute(property.name))
        return {};
    const auto stored = readPlainInteger(xml.getStringAttribute(property.name));
    return stored && property.accepts(*stored) ? juce::var(*stored) : juce::var();
}
} // namespace

void DralvenorAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    // The copy takes the editor's properties under the tree's lock. Each parameter's value is read
    // from the parameter, not from the tree: after a restore the tree may still hold the number it
    // was given, where JUCE deems it equal to the parameter's (within 2.2e-16) and so never
    // overwrites it, and the save would not say what the plug-in runs with.
    const juce::ValueTree live = parameters.apvts->copyState();
    const auto state = stateTree(
        *this, [&](const EditorProperty& property) { return live.getProperty(property.name); },
        [](const juce::RangedAudioParameter& parameter) { return juce::var(currentValue(parameter)); });
    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void DralvenorAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto xml = readStateXml(data, sizeInBytes);
    // The tree type, not the live tree: another thread may be replacing the tree right now.
    if (xml == nullptr || !xml->hasTagName(Parameters::treeType))
        return;

    // A parameter takes its value from the last child element that names it, whatever the
    // element's tag: so the parameter tree matches them when it installs a tree as it comes.
    std::map<const juce::RangedAudioParameter*, const juce::XmlElement*> namingChild;
    for (const auto* child : xml->getChildIterator())
        if (const auto* parameter = parameters.apvts->getParameter(child->getStringAttribute(idProperty)))
            namingChild[parameter] = child;

    // The saved numbers are read here, strictly, and handed to the tree as numbers: JUCE's own
    // number reading overflows on long digit strings and takes "12abc" for 12. A value that is no
    // plain finite number ("nan", "inf", "fast", "") leaves its parameter as it is; a parameter
    // named without a value, or not named, takes its default.
    const auto state = stateTree(
        *this, [&](const EditorProperty& property) { return savedEditorValue(*xml, property); },
        [&](const juce::RangedAudioParameter& parameter) {
            const auto found = namingChild.find(&parameter);
            if (found == namingChild.end() || !found->second->hasAttribute(valueProperty))
                return juce::var();
            const auto value = readPlainNumber(found->second->getStringAttribute(valueProperty));
            return juce::var(value ? *value : currentValue(parameter));
        });
    parameters.apvts->replaceState(state);
}
