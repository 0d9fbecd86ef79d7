// The saved state: the blob's layout, round trips, and blobs that must change nothing.

#include "tests/shell/processor_test_access.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/documented_latency.h"

#include <cstring>
#include <random>
#include <set>

namespace
{
// Checks the processor's saved state from both sides: what getStateInformation writes, and what
// setStateInformation does with good, partial and damaged input. The helpers either save a real
// blob, wrap XML in the genuine format, or build the bytes by hand so that header and text can
// disagree. Tests put parameters on known values first, feed a blob in, then compare normalised
// values, typed parameter views or the bytes of another save. The round trips call renew() between
// saving and restoring, so the blob has to be taken before it.
class StateTest : public ProcessorFixture
{
protected:
    juce::MemoryBlock save()
    {
        juce::MemoryBlock blob;
        processor().getStateInformation(blob);
        return blob;
    }

    // The values follow the order of getParameters(), so the same index in two snapshots means the
    // same parameter; the comparisons rely on that.
    std::vector<float> normalisedValues()
    {
        std::vector<float> values;
        for (auto* p : processor().getParameters())
            values.push_back(p->getValue());
        return values;
    }

    // A blob in the saved-state format around any text.
    static juce::MemoryBlock blobWithText(const juce::String& text)
    {
        // The text must be well-formed XML, because parseXML returns null for anything else and
        // its result is dereferenced at once.
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(text), blob);
        return blob;
    }

    // Writes magic and length little-endian, then the text and a closing zero byte. The length is
    // written as given, never derived from the text, so a caller can make the two disagree.
    static juce::MemoryBlock rawBlob(std::uint32_t magic, std::int32_t length, const std::string& text)
    {
        juce::MemoryBlock blob;
        juce::MemoryOutputStream out(blob, false);
        out.writeInt(static_cast<int>(magic));
        out.writeInt(length);
        out.write(text.data(), text.size());
        out.writeByte(0);
        // The stream may allocate more than it has written. Flushing trims the block to the
        // written size before it is returned, not only when the stream is destroyed.
        out.flush();
        return blob;
    }

    // Moves every parameter away from its default, to a value on its own step.
    void setEveryParameter(unsigned seed)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (auto* p : processor().getParameters())
        {
            // Converting to the real range snaps to a legal value, and converting back gives that
            // value's normalised position. Without the detour a restored parameter could differ
            // from the unsnapped number it was set to.
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
            const float value = ranged->convertFrom0to1(unit(random));
            ranged->setValueNotifyingHost(ranged->convertTo0to1(value));
        }
    }
};

TEST_F(StateTest, FreshInstanceSavesTheParameterTreeAsBinaryXml)
{
    const juce::MemoryBlock blob = save();
    const auto* bytes = static_cast<const unsigned char*>(blob.getData());
    // Nine bytes are the frame alone: four of magic, four of length and the closing zero. Stopping
    // here keeps the reads below in bounds and the unsigned size minus 9 from wrapping.
    ASSERT_GT(blob.getSize(), 9u);

    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes), 0x21324356u);
    // The same four bytes seen as text: the low byte 0x56 is stored first and reads as 'V', the
    // high byte 0x21 last as '!'.
    EXPECT_EQ(std::memcmp(bytes, "VC2!", 4), 0);
    const auto length = juce::ByteOrder::littleEndianInt(bytes + 4);
    // The length counts the text only, so a blob of 1000 bytes must say 991.
    EXPECT_EQ(length, blob.getSize() - 9);
    EXPECT_EQ(bytes[blob.getSize() - 1], 0);

    const std::string text(reinterpret_cast<const char*>(bytes + 8), length);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);

    const auto xml = juce::parseXML(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "DRALVENOR2-PARAMETERS");
    EXPECT_FALSE(xml->hasAttribute("editorWidth"));
    // One child per parameter, in the order the parameter tree keeps them, matched by "id".
    ASSERT_EQ(xml->getNumChildElements(), 118);
    std::set<juce::String> seen;
    for (const auto* child : xml->getChildIterator())
    {
        const juce::String identifier = child->getStringAttribute("id");
        SCOPED_TRACE(identifier.toStdString());
        EXPECT_EQ(child->getTagName(), "PARAM");
        EXPECT_TRUE(seen.insert(identifier).second) << "saved twice";
        auto* parameter = processor().parameterTree().getParameter(identifier);
        ASSERT_NE(parameter, nullptr);
        // The XML holds values in the parameter's own units, so the normalised default is
        // converted before comparing.
        EXPECT_NEAR(child->getDoubleAttribute("value"), parameter->convertFrom0to1(parameter->getDefaultValue()),
                    1.0e-4);
    }
}

TEST_F(StateTest, RoundTripReproducesEveryParameterAndTheEditorWidth)
{
    setEveryParameter(7);
    processor().parameterTree().state.setProperty("editorWidth", 931, nullptr);
    const std::vector<float> expected = normalisedValues();
    const juce::MemoryBlock blob = save();

    renew();
    processor().setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    const std::vector<float> restored = normalisedValues();
    ASSERT_EQ(restored.size(), 118u);
    for (size_t i = 0; i < restored.size(); ++i)
        EXPECT_NEAR(restored[i], expected[i], 1.0e-6f)
            << processor().getParameters()[static_cast<int>(i)]->getName(100);
    EXPECT_EQ(static_cast<int>(processor().parameterTree().state.getProperty("editorWidth")), 931);

    // Saving again gives the same bytes.
    EXPECT_EQ(save(), blob);
}

TEST_F(StateTest, RestoredOversamplingSettingsReachTheOversamplers)
{
    set("Oversampling", 2.0f);
    set("Linear-Phase-Oversampling", 1.0f);
    const juce::MemoryBlock blob = save();

    renew();
    // Starting from zero latency shows that the latency checked below comes from the restored
    // state.
    ASSERT_EQ(processor().getLatencySamples(), 0);
    processor().setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    EXPECT_EQ(ProcessorTestAccess::mainOversampler(processor()).getOrder(), 2u);
    EXPECT_TRUE(ProcessorTestAccess::oversamplers(processor())[1]->isLinearPhase()) << "the dry path's";
    EXPECT_EQ(processor().getLatencySamples(), documented_latency::samplesFor(2, true));
}

TEST_F(StateTest, BadBlobsChangeNothing)
{
    // With scattered values and a width of 700, a blob that resets or partly overwrites the state
    // shows up.
    setEveryParameter(11);
    processor().parameterTree().state.setProperty("editorWidth", 700, nullptr);
    const juce::MemoryBlock good = save();
    const std::vector<float> before = normalisedValues();

    // A foreign plug-in's state with our identifiers in it must still be refused.
    juce::String foreign = "<OTHER-PLUGIN editorWidth=\"1200\">";
    for (auto* p : processor().getParameters())
        foreign << "<PARAM id=\"" << dynamic_cast<juce::RangedAudioParameter*>(p)->getParameterID()
                << "\" value=\"0\"/>";
    foreign << "</OTHER-PLUGIN>";

    // Skips the eight header bytes and drops the closing zero, 8 + 1 = 9, leaving just the XML
    // text.
    const std::string goodText(static_cast<const char*>(good.getData()) + 8, good.getSize() - 9);
    juce::MemoryBlock invalidUtf8 = good;
    // Overwrites a letter of the closing root tag with 0xf8, a byte that valid UTF-8 never
    // contains. Header and length stay correct, so the encoding is a defect of its own.
    static_cast<unsigned char*>(invalidUtf8.getData())[good.getSize() - 4] = 0xf8;

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
    };
    // Cuts of eight bytes or more keep the good header, whose length then promises more text than
    // follows. The "not XML" text is exactly 20 bytes long, so its header is right and only
    // parsing can refuse it.
    const std::vector<Case> cases = {
        {"empty", juce::MemoryBlock()},
        {"four bytes", juce::MemoryBlock(good.getData(), 4)},
        {"header only", juce::MemoryBlock(good.getData(), 8)},
        {"header and one byte", juce::MemoryBlock(good.getData(), 9)},
        {"cut in the middle", juce::MemoryBlock(good.getData(), good.getSize() / 2)},
        {"cut before the end", juce::MemoryBlock(good.getData(), good.getSize() - 12)},
        {"wrong magic", rawBlob(0x21324357u, static_cast<std::int32_t>(goodText.size()), goodText)},
        {"zero length", rawBlob(0x21324356u, 0, goodText)},
        {"negative length", rawBlob(0x21324356u, -5, goodText)},
        {"not XML", rawBlob(0x21324356u, 20, "this is no XML text.")},
        {"foreign root", blobWithText(foreign)},
        {"invalid UTF-8", invalidUtf8},
        {"random bytes",
         [] {
             juce::MemoryBlock noise(4096);
             std::mt19937 random(3);
             for (size_t i = 0; i < noise.getSize(); ++i)
                 static_cast<unsigned char*>(noise.getData())[i] = static_cast<unsigned char>(random());
             return noise;
         }()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        processor().setStateInformation(c.blob.getData(), static_cast<int>(c.blob.getSize()));
        // Compared exactly, without the round trip's tolerance, because a refused blob must not
        // write any value. The processor is not reset between cases.
        EXPECT_EQ(normalisedValues(), before);
        EXPECT_EQ(static_cast<int>(processor().parameterTree().state.getProperty("editorWidth")), 700);
    }
    // A null pointer with a non-zero size must be refused before anything is read from it.
    processor().setStateInformation(nullptr, 100);
    // Comparing whole blobs also catches changes to the tree that neither the values nor the width
    // would show.
    EXPECT_EQ(save(), good);
}

// Each "PARAM" is matched by its identifier; unknown identifiers are skipped, and parameters the
// state does not name return to their defaults, as the parameter tree installs a whole state.
TEST_F(StateTest, PartialStateSetsTheParametersItNamesAndDefaultsTheRest)
{
    set("Wet_ch0", 40.0f);
    set("Attack_ch1", 3.5f);
    const juce::MemoryBlock blob = blobWithText("<DRALVENOR2-PARAMETERS>"
                                                "<PARAM id=\"Input-Gain_ch0\" value=\"-12.5\"/>"
                                                "<PARAM id=\"No-Such-Parameter\" value=\"3\"/>"
                                                "<PARAM id=\"Oversampling\" value=\"1\"/>"
                                                "</DRALVENOR2-PARAMETERS>");
    processor().setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    EXPECT_EQ(processor().parameterViews().inputGain.channels[0]->get(), -12.5f);
    EXPECT_EQ(processor().parameterViews().oversampling.order->getIndex(), 1);
    EXPECT_EQ(ProcessorTestAccess::mainOversampler(processor()).getOrder(), 1u);
    // Wet was set to 40 and is absent from the blob, so 100 here is its default and not a
    // leftover; the attack goes from 3.5 to 20 likewise.
    EXPECT_EQ(processor().parameterViews().wet.channels[0]->get(), 100.0f);
    EXPECT_NEAR(processor().parameterViews().envelope.attack.channels[1]->get(), 20.0f, 1.0e-4f);
    EXPECT_EQ(processor().getParameters().size(), 118);
}

// A damaged value must not poison the audio: the parameter keeps what it had.
TEST_F(StateTest, NonFiniteValuesLeaveTheirParameterUnchanged)
{
    set("Input-Gain_ch0", -4.25f);
    // "1e999" looks like an ordinary number but exceeds the range of a double, about 1.8e308, and
    // so becomes infinity when parsed.
    for (const char* value : {"nan", "NaN", "inf", "-inf", "1e999"})
    {
        SCOPED_TRACE(value);
        // The good Output-Gain entry comes after the damaged one, so one bad value must not stop
        // the rest of the state from being applied.
        const juce::MemoryBlock blob = blobWithText(juce::String("<DRALVENOR2-PARAMETERS>"
                                                                 "<PARAM id=\"Input-Gain_ch0\" value=\"")
                                                    + value
                                                    + "\"/><PARAM id=\"Output-Gain_ch0\" value=\"3\"/>"
                                                      "</DRALVENOR2-PARAMETERS>");
        processor().setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
        // A parameter named with a bad value keeps its -4.25, whereas one the state does not name
        // returns to its default.
        EXPECT_EQ(processor().parameterViews().inputGain.channels[0]->get(), -4.25f);
        EXPECT_EQ(processor().parameterViews().outputGain.channels[0]->get(), 3.0f);
    }
}
} // namespace
