#include "shell/StateBlob.h"

#include <juce_audio_processors/juce_audio_processors.h>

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

    return juce::AudioProcessor::getXmlFromBinary(data, sizeInBytes);
}
