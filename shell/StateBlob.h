#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

// The largest blob a restore reads, in bytes. The largest state the plug-in writes (every parameter
// at its longest value text, both editor properties) is about 6 KB; a megabyte leaves room for many
// times the parameters, and the dearest blob of that size still loads in a fraction of a second
// (references in one value, whose cost grows with the square of their number in JUCE's parser).
// Beyond it a damaged or hostile blob would cost seconds and gigabytes to load.
inline constexpr int maximumStateBytes = 1 << 20;

// Reads the XML of a saved-state blob (JUCE's binary XML: a magic number, the text length, UTF-8
// text). Returns null for anything that is not such a blob, for a blob larger than
// maximumStateBytes, and for text the plug-in never writes that JUCE's parser cannot be trusted
// with:
//  - text that is not strict UTF-8 (overlong forms, surrogates, code points above U+10FFFF, bytes
//    cut off): JUCE's UTF-8 iteration trusts lead bytes and reads past the end of the text, and it
//    decodes overlong forms to other characters, so the state would not save as it was read;
//  - a zero byte inside the text;
//  - anything but the writer's own forms after the XML declaration: tags '<' name (name '=' quoted
//    value)* ('>' | '/>') and '</' name '>', with ASCII names and values free of '<' and '>', text
//    between tags, and references. That rules out processing instructions (the parser skips one,
//    finds text behind it, steps back to before the instruction to read the text, and so goes
//    round for ever), comments, CDATA sections, document type declarations (their entity expansion
//    may recurse without end) and unquoted values (at one the parser ends the element and reads on
//    as text, where it would meet what looked like a quoted "<?");
//  - references other than &amp; &quot; &apos; &lt; &gt; and numeric references to a Unicode
//    scalar value (a reference to a surrogate or to a value above U+10FFFF would save as invalid
//    UTF-8);
//  - elements nested deeper than any state could need (the parser recurses once per level);
//  - elements with more attributes than any state could need (JUCE finds an attribute by walking
//    the element's list from its start, so reading all of them costs the square of their number).
// Of an attribute repeated within an element only the first is kept.
std::unique_ptr<juce::XmlElement> readStateXml(const void* data, int sizeInBytes);

// A saved number: an optional minus sign, digits with an optional fraction and exponent, and
// nothing else. Anything else, or a value that does not fit a finite double, gives nothing.
std::optional<double> readPlainNumber(const juce::String& text);

// A saved integer: an optional minus sign and decimal digits that fit an int, and nothing else.
std::optional<int> readPlainInteger(const juce::String& text);
