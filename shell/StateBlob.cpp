#include "shell/StateBlob.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// XML text may repeat an attribute; the element then holds both, reads the first, and a value tree
// made from it writes the last. Only the first is kept, everywhere in the document.
void keepFirstOfRepeatedAttributes(juce::XmlElement& element)
{
    juce::StringArray names, values;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (!names.contains(element.getAttributeName(i)))
        {
            names.add(element.getAttributeName(i));
            values.add(element.getAttributeValue(i));
        }
    if (names.size() < element.getNumAttributes())
    {
        element.removeAllAttributes();
        for (int i = 0; i < names.size(); ++i)
            element.setAttribute(names[i], values[i]);
    }
    for (auto* child : element.getChildIterator())
        keepFirstOfRepeatedAttributes(*child);
}
} // namespace

std::unique_ptr<juce::XmlElement> readStateXml(const void* data, int sizeInBytes)
{
    constexpr int headerBytes = 8;
    if (data == nullptr || sizeInBytes <= headerBytes)
        return {};

    const auto declaredLength = static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    const auto textLength = juce::jmin(sizeInBytes - headerBytes, declaredLength);
    const auto* text = static_cast<const char*>(data) + headerBytes;
    if (textLength > 0 && !juce::CharPointer_UTF8::isValidString(text, textLength))
        return {};

    auto xml = juce::AudioProcessor::getXmlFromBinary(data, sizeInBytes);
    if (xml != nullptr)
        keepFirstOfRepeatedAttributes(*xml);
    return xml;
}
