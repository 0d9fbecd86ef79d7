#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Reads the XML of a saved-state blob (JUCE's binary XML: a magic number, the text length, UTF-8
// text). Returns null for anything that is not such a blob. The text is checked to be valid UTF-8
// before it is parsed: JUCE's UTF-8 iteration trusts lead bytes, so a damaged blob would otherwise
// make the parser read past the end of the text. Of an attribute repeated within an element only
// the first is kept.
std::unique_ptr<juce::XmlElement> readStateXml(const void* data, int sizeInBytes);
