/*
 * Runs readStateXml over blobs in the layout of JUCE's copyXmlToBinary: a four-byte magic number,
 * a four-byte text length, the XML text and a closing zero byte. One test sends an element through
 * JUCE's own writer and back, and one feeds damaged bytes that must give a null pointer. The last
 * writes the layout by hand, since setAttribute replaces an attribute of the same name and so
 * cannot build a repeated one.
 */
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
    // With false the order of the attributes counts too.
    EXPECT_TRUE(xml->isEquivalentTo(&root, false));
}

TEST(StateBlob, RefusesWhatIsNotAReadableBlob)
{
    const auto valid = blobOf(juce::XmlElement("DRALVENOR2-PARAMETERS"));
    // The magic number and the length. The length stays that of the valid document, so text
    // appended in the cases below does not match it.
    const std::string header(static_cast<const char*>(valid.getData()), 8);

    struct Case
    {
        const char* what;
        std::string bytes;
    };
    // Six bytes keep the magic number and half the length. In the last case 0xe2 announces a
    // three-byte character, but only one byte follows it.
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
        // JUCE trims the block to the bytes written when the stream is destroyed, so this scope
        // has to close before getSize() is read.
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
    // Three attributes went in, with value given twice; id and the first value remain.
    EXPECT_EQ(oversampling->getNumAttributes(), 2);
    EXPECT_EQ(oversampling->getStringAttribute("value"), "5.0");
    const auto tree = juce::ValueTree::fromXml(*xml);
    EXPECT_EQ(tree.getChild(0).getProperty("value").toString(), "5.0");
    EXPECT_EQ(tree.getChild(1).getProperty("id").toString(), "Wet_ch0");
    EXPECT_EQ(tree.getChild(1).getNumProperties(), 2);
}
