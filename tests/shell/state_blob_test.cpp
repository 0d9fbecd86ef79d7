#include "shell/StateBlob.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
juce::MemoryBlock blobOf(const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}
} // namespace

TEST(StateBlob, ReadsTheXmlThatWasWritten)
{
    juce::XmlElement root("DRALVENOR2-PARAMETERS");
    root.setAttribute("editorWidth", 700);
    root.createNewChildElement("PARAM")->setAttribute("id", "Caf\xc3\xa9"); // multi-byte UTF-8 survives
    const auto block = blobOf(root);

    const auto xml = readStateXml(block.getData(), static_cast<int>(block.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->isEquivalentTo(&root, false));
}

TEST(StateBlob, RefusesWhatIsNotAReadableBlob)
{
    const auto valid = blobOf(juce::XmlElement("DRALVENOR2-PARAMETERS"));
    const std::string header(static_cast<const char*>(valid.getData()), 8);

    struct Case
    {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"shorter than the header", header.substr(0, 6)},
        {"header only", header},
        {"no magic number", "ABCDEFGH<DRALVENOR2-PARAMETERS/>"},
        // Found by the state fuzzer: a six-byte UTF-8 lead byte made the parser step over the end.
        {"invalid UTF-8 lead bytes", header + "\x7c\xb9\xfb\x4b\xa0\xfd\xfd\xea\xfd\x3c\xfd\xfd\xfd"},
        {"truncated multi-byte character", header + "<A b=\"\xe2\x82"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readStateXml(c.bytes.data(), static_cast<int>(c.bytes.size())), nullptr);
    }
    EXPECT_EQ(readStateXml(nullptr, 100), nullptr);
}

// Found by the state fuzzer: with a repeated attribute the element reads the first value while a
// value tree made from it saves the last, so a restored state saved differently from what it did.
TEST(StateBlob, KeepsTheFirstOfRepeatedAttributes)
{
    const std::string text = "<DRALVENOR2-PARAMETERS editorWidth=\"700\" editorWidth=\"900\">"
                             "<PARAM id=\"Oversampling\" value=\"5.0\" value=\"10\"/>"
                             "<PARAM id=\"Wet_ch0\" id=\"Wet_ch1\" value=\"3\"/></DRALVENOR2-PARAMETERS>";
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream out(block, false);
        out.writeInt(0x21324356);
        out.writeInt(static_cast<int>(text.size()));
        out.write(text.data(), text.size());
        out.writeByte(0);
    }
    const auto xml = readStateXml(block.getData(), static_cast<int>(block.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getNumAttributes(), 1);
    EXPECT_EQ(xml->getIntAttribute("editorWidth"), 700);
    const auto* oversampling = xml->getChildElement(0);
    EXPECT_EQ(oversampling->getNumAttributes(), 2);
    EXPECT_EQ(oversampling->getStringAttribute("value"), "5.0");
    const auto tree = juce::ValueTree::fromXml(*xml);
    EXPECT_EQ(tree.getChild(0).getProperty("value").toString(), "5.0");
    EXPECT_EQ(tree.getChild(1).getProperty("id").toString(), "Wet_ch0");
    EXPECT_EQ(tree.getChild(1).getNumProperties(), 2);
}

namespace
{
std::string blobBytes(const std::string& text)
{
    std::string bytes = "VC2!";
    for (int shift = 0; shift < 32; shift += 8)
        bytes += static_cast<char>((text.size() >> shift) & 0xff);
    return bytes + text + '\0';
}

bool reads(const std::string& text)
{
    const std::string bytes = blobBytes(text);
    return readStateXml(bytes.data(), static_cast<int>(bytes.size())) != nullptr;
}

std::string attributes(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + "=\"\"";
    return text;
}

std::string nested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<A>";
    for (int i = 0; i < depth; ++i)
        text += "</A>";
    return text;
}
} // namespace

// Constructs the plug-in never writes, each the smallest text that shows why it is refused.
TEST(StateBlob, RefusesConstructsThePluginNeverWrites)
{
    struct Case
    {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        // Found by fuzzing: the parser skipped the instruction, stepped back before it to read the
        // text behind it, and went round for ever.
        {"processing instruction before text", "<R><?a?>b</R>"},
        {"processing instruction after the declaration", "<?xml version=\"1.0\"?><?a?><R/>"},
        {"processing instruction after the root", "<R/><?a?>"},
        {"comment", "<R><!-- c --></R>"},
        {"CDATA section", "<R><![CDATA[x]]></R>"},
        {"document type with an entity", "<!DOCTYPE R [<!ENTITY e \"&e;\">]><R a=\"&e;\"/>"},
        {"unknown named reference", "<R a=\"&e;\"/>"},
        {"upper-case reference", "<R a=\"&AMP;\"/>"},
        {"unterminated reference", "<R a=\"&amp\"/>"},
        {"reference to zero", "<R a=\"&#0;\"/>"},
        {"reference to a surrogate", "<R a=\"&#55296;\"/>"},
        {"reference beyond U+10FFFF", "<R a=\"&#x110000;\"/>"},
        {"reference with leading zeros", "<R a=\"&#00000065;\"/>"},
        {"bare ampersand in text", "<R>a & b</R>"},
        // Found by fuzzing: the parser ends an element at an unquoted value and reads on as text, so
        // a "<?" inside what looks like a quoted value reached the endless loop.
        {"unquoted attribute value", "<R a=#x\" b=<?y\"/>z?>t</R>"},
        {"'<' inside a value", "<R a=\"<\"/>"},
        {"'>' inside a value", "<R a=\">\"/>"},
        {"'>' in text", "<R>></R>"},
        {"space before the tag name", "< R/>"},
        {"attribute without a value", "<R a/>"},
        {"non-ASCII name", "<R\xc3\xa9/>"},
        {"close tag with attributes", "<R></R a=\"1\">"},
        {"zero byte inside the text", std::string("<R a=\"1\"/>\0<S/>", 14)},
        {"unterminated tag", "<R a=\"1\""},
        {"unterminated attribute value", "<R a=\"1/>"},
        {"close tag without an open one", "<R/></R>"},
        {"nesting deeper than any state", nested(33)},
        {"more attributes on an element than any state", "<R" + attributes(17) + "/>"},
        // Found by fuzzing: C0 AD is an overlong '-' that the parser decodes, so the state saved
        // without the byte it was read with.
        {"overlong two-byte form", "<R\xc0\xad/>"},
        {"overlong three-byte form", "<R\xe0\x80\xad/>"},
        {"encoded surrogate", "<R\xed\xa0\x80/>"},
        {"beyond U+10FFFF", "<R\xf4\x90\x80\x80/>"},
        {"five-byte lead", "<R\xf8\x88\x80\x80\x80/>"},
        {"stray continuation byte", "<R\x80/>"},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(reads(c.text)) << c.what;
}

// Everything the writer produces reads: the declaration, references to the five named entities
// and to any scalar value, multi-byte characters, nesting and attributes within the limits.
TEST(StateBlob, ReadsEveryConstructTheWriterProduces)
{
    juce::XmlElement root("DRALVENOR2-PARAMETERS");
    auto* child = root.createNewChildElement("PARAM");
    child->setAttribute("id", juce::String::fromUTF8("a&b\"c<d>e'f\tg\r\nh\xc3\xa9\xf0\x9f\x8e\x9b\x01"));
    child->setAttribute("value", "-12.5");
    const auto block = blobOf(root);
    const auto xml = readStateXml(block.getData(), static_cast<int>(block.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->isEquivalentTo(&root, false));

    EXPECT_TRUE(reads(nested(32)));
    EXPECT_TRUE(reads("<R" + attributes(16) + "><S" + attributes(16) + "/></R>"));
    EXPECT_TRUE(reads("<R a=\"&#x10FFFF;&#65;&apos;'\"b='\"'\n\t c = \"\"/><S></S >text"));
}

// Whatever the text, a blob one byte larger than the largest a restore reads is refused.
TEST(StateBlob, ReadsBlobsUpToTheLargestSizeARestoreReads)
{
    // The text of a blob of `size` bytes: 8 of header, the text, a zero byte.
    const auto paddedTo = [](int size) { return "<R/>" + std::string(static_cast<std::size_t>(size) - 13, ' '); };
    ASSERT_EQ(blobBytes(paddedTo(maximumStateBytes)).size(), static_cast<std::size_t>(maximumStateBytes));
    EXPECT_TRUE(reads(paddedTo(maximumStateBytes)));
    EXPECT_FALSE(reads(paddedTo(maximumStateBytes + 1)));
}

TEST(StateBlob, ReadsOnlyPlainNumbers)
{
    struct Case
    {
        const char* text;
        std::optional<double> number;
    };
    const Case cases[] = {
        {"1", 1.0},
        {"-12.5", -12.5},
        {"1e-05", 1e-05},
        {"0.0500000007450580596923828125", 0.0500000007450580596923828125},
        {"-1e30", -1e30},
        {"-0.92E0057983398438", std::nullopt}, // overflows JUCE's exponent reading
        {"1e400", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"-infinity", std::nullopt},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"+1", std::nullopt},
        {"12abc", std::nullopt},
        {"0x10", std::nullopt},
        {"fast", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readPlainNumber(c.text), c.number) << '"' << c.text << '"';

    EXPECT_EQ(readPlainInteger("612"), 612);
    EXPECT_EQ(readPlainInteger("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(readPlainInteger("2147483648"), std::nullopt); // JUCE's reading wraps it round
    EXPECT_EQ(readPlainInteger("612.0"), std::nullopt);
    EXPECT_EQ(readPlainInteger("wide"), std::nullopt);
}
