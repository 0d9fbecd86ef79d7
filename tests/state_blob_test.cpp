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
