#include "shell/StateBlob.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <charconv>
#include <cmath>
#include <string_view>

namespace
{
bool isContinuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// Well-formed UTF-8 as Unicode defines it: the shortest form of every scalar value, no surrogates,
// nothing above U+10FFFF.
bool isStrictUtf8(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;)
    {
        const unsigned char lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char secondLow = 0x80, secondHigh = 0xbf; // the range the second byte must lie in
        if (lead >= 0xc2 && lead <= 0xdf)
            length = 2;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            length = 3;
            if (lead == 0xe0)
                secondLow = 0xa0; // below is an overlong form
            else if (lead == 0xed)
                secondHigh = 0x9f; // above are the surrogates
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            length = 4;
            if (lead == 0xf0)
                secondLow = 0x90; // below is an overlong form
            else if (lead == 0xf4)
                secondHigh = 0x8f; // above is beyond U+10FFFF
        }
        else
            return false; // a continuation byte, an overlong two-byte lead (C0, C1), or F5 and up
        if (size - i < length || bytes[i + 1] < secondLow || bytes[i + 1] > secondHigh)
            return false;
        for (std::size_t k = 2; k < length; ++k)
            if (!isContinuation(bytes[i + k]))
                return false;
        i += length;
    }
    return true;
}

bool isUnicodeScalarValue(std::uint32_t code)
{
    return code != 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
}

// Deeper than the root, its parameter children and a generous margin for whatever later versions
// may add.
constexpr int maximumDepth = 32;

// The writer puts at most two attributes on an element (the root's editor properties, a
// parameter's "id" and "value"); the rest is margin for later versions.
constexpr int maximumAttributes = 16;

// Checks the XML text against what the writer produces, before JUCE's parser sees it: an optional
// declaration, then tags of the strict form below, text between them and valid references. Names
// are ASCII and attribute values quoted and free of '<' and '>' (the writer escapes both), so
// every tag ends where JUCE's parser ends it and the nesting counted here is the nesting it sees.
class WrittenXmlScanner
{
public:
    explicit WrittenXmlScanner(std::string_view textToScan) : text(textToScan) {}

    bool accepts()
    {
        if (text.find('\0') != std::string_view::npos)
            return false;
        skipWhitespace();
        if (text.substr(position).starts_with("<?xml"))
        {
            const std::size_t end = text.find("?>", position);
            if (end == std::string_view::npos)
                return false;
            position = end + 2;
        }
        int depth = 0;
        while (position < text.size())
        {
            const char c = text[position];
            if (c == '<')
            {
                const bool closing = position + 1 < text.size() && text[position + 1] == '/';
                const auto tag = closing ? closeTag() : openTag();
                if (tag == Tag::invalid || (tag == Tag::open && ++depth > maximumDepth)
                    || (tag == Tag::close && --depth < 0))
                    return false;
            }
            else if (c == '>' || (c == '&' && !reference()))
                return false;
            else if (c != '&')
                ++position;
        }
        return true;
    }

private:
    enum class Tag
    {
        invalid,
        open,
        empty,
        close,
    };

    static bool isWhitespace(char c) { return c == ' ' || (c >= 9 && c <= 13); }

    static bool isNameCharacter(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.';
    }

    bool at(char c) const { return position < text.size() && text[position] == c; }

    void skipWhitespace()
    {
        while (position < text.size() && isWhitespace(text[position]))
            ++position;
    }

    bool name()
    {
        const std::size_t start = position;
        while (position < text.size() && isNameCharacter(text[position]))
            ++position;
        return position > start;
    }

    // '<' name (name '=' quoted-value)* ('>' | '/>'), with optional whitespace between the parts.
    Tag openTag()
    {
        ++position;
        if (!name())
            return Tag::invalid;
        for (int attributes = 0;; ++attributes)
        {
            skipWhitespace();
            if (at('>'))
            {
                ++position;
                return Tag::open;
            }
            if (at('/'))
            {
                ++position;
                if (!at('>'))
                    return Tag::invalid;
                ++position;
                return Tag::empty;
            }
            if (attributes == maximumAttributes || !name())
                return Tag::invalid;
            skipWhitespace();
            if (!at('='))
                return Tag::invalid;
            ++position;
            skipWhitespace();
            if (!quotedValue())
                return Tag::invalid;
        }
    }

    // '</' name '>', with optional whitespace before the '>'.
    Tag closeTag()
    {
        position += 2;
        if (!name())
            return Tag::invalid;
        skipWhitespace();
        if (!at('>'))
            return Tag::invalid;
        ++position;
        return Tag::close;
    }

    bool quotedValue()
    {
        if (!at('"') && !at('\''))
            return false;
        const char quote = text[position++];
        while (position < text.size() && text[position] != quote)
        {
            const char c = text[position];
            if (c == '<' || c == '>' || (c == '&' && !reference()))
                return false;
            if (c != '&')
                ++position;
        }
        if (!at(quote))
            return false;
        ++position;
        return true;
    }

    // &amp; &quot; &apos; &lt; &gt; or a numeric reference to a Unicode scalar value; steps over it.
    bool reference()
    {
        const std::string_view rest = text.substr(position + 1);
        for (std::string_view entity : {"amp;", "quot;", "apos;", "lt;", "gt;"})
            if (rest.starts_with(entity))
            {
                position += 1 + entity.size();
                return true;
            }

        if (!rest.starts_with('#'))
            return false;
        const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
        const std::size_t digitsStart = hex ? 2 : 1;
        const std::size_t semicolon = rest.find(';', digitsStart);
        // Six hex or seven decimal digits reach U+10FFFF; the writer writes no leading zeros.
        const std::size_t maxDigits = hex ? 6 : 7;
        if (semicolon == std::string_view::npos || semicolon == digitsStart || semicolon - digitsStart > maxDigits)
            return false;
        std::uint32_t code = 0;
        const char* last = rest.data() + semicolon;
        const auto [end, error] = std::from_chars(rest.data() + digitsStart, last, code, hex ? 16 : 10);
        if (error != std::errc{} || end != last || !isUnicodeScalarValue(code))
            return false;
        position += 1 + semicolon + 1;
        return true;
    }

    std::string_view text;
    std::size_t position = 0;
};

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

template <typename Number>
std::optional<Number> readWhole(const juce::String& text)
{
    const std::string_view characters(text.toRawUTF8(), text.getNumBytesAsUTF8());
    Number value{};
    const auto [end, error] = std::from_chars(characters.data(), characters.data() + characters.size(), value);
    if (characters.empty() || error != std::errc{} || end != characters.data() + characters.size())
        return std::nullopt;
    return value;
}
} // namespace

std::unique_ptr<juce::XmlElement> readStateXml(const void* data, int sizeInBytes)
{
    constexpr int headerBytes = 8;
    if (data == nullptr || sizeInBytes <= headerBytes || sizeInBytes > maximumStateBytes)
        return {};

    const auto declaredLength = static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    const auto textLength = juce::jmin(sizeInBytes - headerBytes, declaredLength);
    if (textLength > 0)
    {
        const std::string_view text(static_cast<const char*>(data) + headerBytes, static_cast<std::size_t>(textLength));
        if (!isStrictUtf8(text) || !WrittenXmlScanner(text).accepts())
            return {};
    }

    auto xml = juce::AudioProcessor::getXmlFromBinary(data, sizeInBytes);
    if (xml != nullptr)
        keepFirstOfRepeatedAttributes(*xml);
    return xml;
}

std::optional<double> readPlainNumber(const juce::String& text)
{
    // from_chars also reads "inf" and "nan", which are no plain numbers.
    const auto value = readWhole<double>(text);
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

std::optional<int> readPlainInteger(const juce::String& text) { return readWhole<int>(text); }
