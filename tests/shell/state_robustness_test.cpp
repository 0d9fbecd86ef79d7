// Saved states under stress: any settings survive a save into a fresh instance byte for byte,
// hand-made partial and damaged states restore what they can, with values clamped or converted the
// way the parameter tree converts them, and save only what the plug-in runs with; states larger
// than a restore reads change nothing.

#include "shell/StateBlob.h"
#include "tests/shell/processor_test_access.h"
#include "tests/shell/shell_test_support.h"

#include <climits>
#include <random>

namespace
{
juce::MemoryBlock saved(juce::AudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    return blob;
}

void restore(juce::AudioProcessor& processor, const juce::MemoryBlock& blob)
{
    processor.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
}

juce::MemoryBlock blobOf(const juce::String& children, const juce::String& rootAttributes = {})
{
    juce::MemoryBlock blob;
    const auto xml =
        juce::parseXML("<DRALVENOR2-PARAMETERS " + rootAttributes + ">" + children + "</DRALVENOR2-PARAMETERS>");
    juce::AudioProcessor::copyXmlToBinary(*xml, blob);
    return blob;
}

float ownUnits(const juce::RangedAudioParameter& parameter) { return parameter.convertFrom0to1(parameter.getValue()); }

class StateRobustnessTest : public ProcessorFixture
{
protected:
    // What a state saved by this processor must hold, read with JUCE's own reader: no root property
    // but the editor's, and one "PARAM" per parameter in the order a fresh tree lays them out, with
    // the text the writer gives the value the parameter holds, and nothing else.
    void expectSavesOnlyWhatItRuns(const juce::MemoryBlock& blob)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary(blob.getData(), static_cast<int>(blob.getSize()));
        ASSERT_NE(xml, nullptr);
        for (int i = 0; i < xml->getNumAttributes(); ++i)
            EXPECT_TRUE(xml->getAttributeName(i) == "editorWidth" || xml->getAttributeName(i) == "showHistory")
                << xml->getAttributeName(i);
        const DralvenorAudioProcessor fresh;
        ASSERT_EQ(xml->getNumChildElements(), fresh.parameterTree().state.getNumChildren());
        for (int i = 0; i < xml->getNumChildElements(); ++i)
        {
            const auto* child = xml->getChildElement(i);
            const juce::String id = fresh.parameterTree().state.getChild(i).getProperty("id");
            SCOPED_TRACE(id);
            EXPECT_EQ(child->getTagName(), "PARAM");
            EXPECT_EQ(child->getNumAttributes(), 2);
            EXPECT_EQ(child->getStringAttribute("id"), id);
            EXPECT_EQ(child->getStringAttribute("value"), juce::var(ownUnits(*parameter(id.toStdString()))).toString());
            EXPECT_EQ(child->getNumChildElements(), 0);
        }
    }
};

// Every parameter at a random normalised value (not only values on a step: a host's automation
// writes any value), with and without an editor width, twenty times over.
TEST_F(StateRobustnessTest, RandomSettingsSurviveASaveIntoAFreshInstanceByteForByte)
{
    std::mt19937 random(31);
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        renew();
        for (auto* parameter : processor().getParameters())
            parameter->setValueNotifyingHost(std::uniform_real_distribution<float>(0.0f, 1.0f)(random));
        if (round % 2 == 1)
            processor().parameterTree().state.setProperty("editorWidth", 408 + 61 * round, nullptr);
        const juce::MemoryBlock first = saved(processor());
        // In the parameters' own units, on their steps: what the state records. (A switch keeps the
        // raw value a host wrote, 0.3 say, but means and saves "off".)
        const auto ownUnitsOf = [](juce::AudioProcessorParameter* parameter) {
            return ownUnits(*dynamic_cast<juce::RangedAudioParameter*>(parameter));
        };
        std::vector<float> values;
        for (auto* parameter : processor().getParameters())
            values.push_back(ownUnitsOf(parameter));

        DralvenorAudioProcessor fresh;
        restore(fresh, first);
        const juce::MemoryBlock second = saved(fresh);
        EXPECT_TRUE(first == second) << "blobs of " << first.getSize() << " and " << second.getSize()
                                     << " bytes differ";
        ASSERT_EQ(fresh.getParameters().size(), static_cast<int>(values.size()));
        for (int i = 0; i < fresh.getParameters().size(); ++i)
            EXPECT_EQ(ownUnitsOf(fresh.getParameters()[i]), values[static_cast<size_t>(i)])
                << fresh.getParameters()[i]->getName(64);
        EXPECT_EQ(fresh.parameterTree().state.getProperty("editorWidth"),
                  processor().parameterTree().state.getProperty("editorWidth"));
        // The oversamplers follow the restored settings.
        EXPECT_EQ(ProcessorTestAccess::mainOversampler(fresh).getOrder(),
                  static_cast<std::uint32_t>(fresh.parameterViews().oversampling.order->getIndex()));
        EXPECT_EQ(fresh.getLatencySamples(), processor().getLatencySamples());
    }
}

// Values outside a range are clamped to it; a value that is no plain finite number (a word, a
// number with trailing text, an empty text, "nan", an exponent too large for a double) leaves the
// parameter as it was, whichever child element names it; a parameter named without a value, or not
// named at all, returns to its default, as the tree installs a whole state.
TEST_F(StateRobustnessTest, PartialStatesRestoreWhatTheyCanAndClamp)
{
    set("Wet_ch1", 40.0f);
    set("Mid-Side", 1.0f);
    set("Attack_ch1", 3.5f);
    set("Attack_ch0", 7.0f);
    set("Release_ch0", 300.0f);
    set("Wet_ch0", 60.0f);
    set("Feedback-Amount_ch0", 30.0f);
    set("Stereo-Link", 70.0f);
    const juce::MemoryBlock blob = blobOf("<PARAM id=\"Input-Gain_ch0\" value=\"1000\"/>"
                                          "<PARAM id=\"Output-Gain_ch0\" value=\"-1e30\"/>"
                                          "<PARAM id=\"Oversampling\" value=\"9\"/>"
                                          "<PARAM id=\"Smoothing-Time\" value=\"-3\"/>"
                                          "<PARAM id=\"Tangent_k5_ch1\" value=\"-99\"/>"
                                          "<PARAM id=\"Attack_ch0\" value=\"fast\"/>"
                                          "<PARAM id=\"Release_ch0\" value=\"12abc\"/>"
                                          "<PARAM id=\"Wet_ch0\" value=\"\"/>"
                                          "<PARAM id=\"Wet_ch1\" value=\"nan\"/>"
                                          "<PARAM id=\"Feedback-Amount_ch0\" value=\"-0.92E0057983398438\"/>"
                                          "<PARAM id=\"Mid-Side\"/>"
                                          "<PARAM id=\"No-Such-Parameter\" value=\"3\"/>"
                                          "<PARAM value=\"2\"/>"
                                          "<OTHER id=\"Stereo-Link\" value=\"inf\"/>",
                                          "editorWidth=\"wide\"");
    restore(processor(), blob);

    struct Expected
    {
        const char* id;
        float value;
    };
    const Expected expected[] = {
        {"Input-Gain_ch0", 48.0f},      // clamped to the top of its range
        {"Output-Gain_ch0", -48.0f},    // clamped to the bottom
        {"Oversampling", 5.0f},         // the last choice
        {"Smoothing-Time", 0.0f},       // clamped
        {"Tangent_k5_ch1", -20.0f},     // clamped
        {"Attack_ch0", 7.0f},           // "fast": unchanged
        {"Release_ch0", 300.0f},        // trailing text: unchanged
        {"Wet_ch0", 60.0f},             // an empty text: unchanged
        {"Wet_ch1", 40.0f},             // no finite number: unchanged
        {"Feedback-Amount_ch0", 30.0f}, // beyond a double: unchanged
        {"Mid-Side", 0.0f},             // named without a value: default
        {"Stereo-Link", 70.0f},         // any child element that names it: unchanged
        {"Attack_ch1", 20.0f},          // not named at all: default
    };
    for (const auto& e : expected)
        EXPECT_NEAR(get(e.id), e.value, 1e-4f) << e.id;
    EXPECT_EQ(ProcessorTestAccess::mainOversampler(processor()).getOrder(), 5u);
    EXPECT_FALSE(processor().parameterTree().state.hasProperty("editorWidth")); // "wide" is dropped

    // Whatever was restored saves as a complete state that says what the parameters hold (a value
    // for every parameter, also those the partial state left out, and the clamped values rather
    // than the texts given), that saves the same bytes again once restored, and that a fresh
    // instance restores to the same settings. (Found by the state fuzzer: the saved state kept an
    // out-of-range "Oversampling" of 10 and left missing parameters without a value.)
    const juce::MemoryBlock first = saved(processor());
    const auto xml = juce::AudioProcessor::getXmlFromBinary(first.getData(), static_cast<int>(first.getSize()));
    ASSERT_NE(xml, nullptr);
    for (auto* child : xml->getChildIterator())
        if (auto* parameter = processor().parameterTree().getParameter(child->getStringAttribute("id")))
        {
            ASSERT_TRUE(child->hasAttribute("value")) << child->getStringAttribute("id");
            EXPECT_EQ(static_cast<float>(child->getDoubleAttribute("value")),
                      parameter->convertFrom0to1(parameter->getValue()))
                << child->getStringAttribute("id");
        }
    restore(processor(), first);
    EXPECT_TRUE(saved(processor()) == first);

    DralvenorAudioProcessor fresh;
    restore(fresh, first);
    for (int i = 0; i < fresh.getParameters().size(); ++i)
    {
        auto* original = dynamic_cast<juce::RangedAudioParameter*>(processor().getParameters()[i]);
        auto* copy = dynamic_cast<juce::RangedAudioParameter*>(fresh.getParameters()[i]);
        EXPECT_EQ(copy->convertFrom0to1(copy->getValue()), original->convertFrom0to1(original->getValue()))
            << original->getParameterID();
    }
}
// Damaged states that JUCE's tree would have kept as they came: the saved state says what the
// plug-in runs with, holds nothing else, and a fresh instance saves it again byte for byte. A
// parameter named by several children takes the last one's value, as the parameter tree always
// matched them. (Found by fuzzing: the first two saved a value other than the one in use.)
TEST_F(StateRobustnessTest, DamagedStatesSaveOnlyWhatThePluginRunsWith)
{
    struct Expected
    {
        const char* id;
        float value;
    };
    struct Case
    {
        const char* what;
        const char* children;
        std::vector<Expected> expected;
        const char* rootAttributes = "";
    };
    const Case cases[] = {
        // JUCE takes doubles this close for equal, so the tree kept the text's number, not the float's.
        {"a value within 2.2e-16 of its parameter's float",
         "<PARAM id=\"Smoothness_k3_ch0\" value=\"0.4699999988079072587891\"/>",
         {{"Smoothness_k3_ch0", 0.47f}}},
        {"a binary value beside a plain one, then the parameter again without a value",
         "<PARAM id=\"linked_k8\" base64:value=\"1.0t\" value=\"0.0\"/><PARAM id=\"linked_k8\"/>",
         {{"linked_k8", 1.0f}}},
        {"a parameter named twice",
         "<PARAM id=\"Wet_ch0\" value=\"10\"/><OTHER id=\"Wet_ch0\" value=\"20\"/>",
         {{"Wet_ch0", 20.0f}}},
        {"a parameter named twice, the last time with no number",
         "<PARAM id=\"Wet_ch0\" value=\"10\"/><PARAM id=\"Wet_ch0\" value=\"x\"/>",
         {{"Wet_ch0", 60.0f}}},
        {"unknown children, a child inside a child and an unknown root property",
         "<PARAM id=\"No-Such\" value=\"3\"/><NOTE>x</NOTE>"
         "<PARAM id=\"Wet_ch0\" value=\"25\"><PARAM id=\"Wet_ch1\" value=\"5\"/></PARAM>",
         {{"Wet_ch0", 25.0f}, {"Wet_ch1", 100.0f}},
         "colour=\"red\" editorWidth=\"700\""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        renew();
        set("Wet_ch0", 60.0f);
        restore(processor(), blobOf(c.children, c.rootAttributes));
        for (const auto& e : c.expected)
            EXPECT_EQ(get(e.id), e.value) << e.id;

        const juce::MemoryBlock first = saved(processor());
        expectSavesOnlyWhatItRuns(first);
        DralvenorAudioProcessor fresh;
        restore(fresh, first);
        EXPECT_TRUE(saved(fresh) == first);
    }
    // The last case's editor width stays beside the unknown property.
    EXPECT_EQ(static_cast<int>(processor().parameterTree().state.getProperty("editorWidth")), 700);
}

// A state one byte larger than a restore reads is refused, whatever it holds; one of exactly that
// size is read. (A host's 100 MB state of unknown children was kept, in every later save too.)
TEST_F(StateRobustnessTest, StatesLargerThanARestoreReadsChangeNothing)
{
    DralvenorAudioProcessor other;
    other.parameterTree().getParameter("Wet_ch0")->setValueNotifyingHost(0.1f);
    const juce::MemoryBlock otherSettings = saved(other);
    const auto padded = [&](std::size_t size) {
        juce::MemoryBlock blob(size, true);
        blob.copyFrom(otherSettings.getData(), 0, otherSettings.getSize());
        return blob;
    };
    std::string children;
    while (children.size() < static_cast<std::size_t>(maximumStateBytes))
        children += "<PARAM id=\"No-Such\" value=\"3\"/>";
    const juce::MemoryBlock unknownChildren = blobOf(children.c_str());

    set("Wet_ch0", 60.0f);
    processor().parameterTree().state.setProperty("editorWidth", 700, nullptr);
    const juce::MemoryBlock before = saved(processor());
    const auto oneBytePast = static_cast<std::size_t>(maximumStateBytes) + 1;
    ASSERT_GE(unknownChildren.getSize(), oneBytePast);
    for (const auto& blob : {padded(oneBytePast), unknownChildren})
    {
        restore(processor(), blob);
        EXPECT_TRUE(saved(processor()) == before) << blob.getSize() << " bytes";
    }

    restore(processor(), padded(static_cast<std::size_t>(maximumStateBytes)));
    EXPECT_EQ(get("Wet_ch0"), 10.0f);
}

// The largest state the plug-in writes: every parameter at the value of its longest text (of
// values across its range and the steps next to zero), the editor's width at the longest integer
// and the history shown. It reads back byte for byte and leaves the bound a hundredfold headroom.
TEST_F(StateRobustnessTest, TheLargestStateThePluginWritesIsFarBelowTheBound)
{
    for (auto* base : processor().getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(base);
        const auto& range = ranged->getNormalisableRange();
        std::vector<float> candidates;
        for (int i = 0; i <= 1024; ++i)
            candidates.push_back(range.convertFrom0to1(static_cast<float>(i) / 1024.0f));
        for (int steps = -3; steps <= 3; ++steps)
            candidates.push_back(range.snapToLegalValue(static_cast<float>(steps) * range.interval));
        float longest = candidates.front();
        const auto textLength = [&](float value) {
            ranged->setValueNotifyingHost(ranged->convertTo0to1(value));
            return juce::var(ownUnits(*ranged)).toString().length();
        };
        for (const float candidate : candidates)
            if (textLength(candidate) > textLength(longest))
                longest = candidate;
        ranged->setValueNotifyingHost(ranged->convertTo0to1(longest));
    }
    processor().parameterTree().state.setProperty("editorWidth", INT_MIN, nullptr);
    processor().parameterTree().state.setProperty("showHistory", 1, nullptr);

    const juce::MemoryBlock largest = saved(processor());
    DralvenorAudioProcessor fresh;
    restore(fresh, largest);
    EXPECT_TRUE(saved(fresh) == largest);
    RecordProperty("bytes", static_cast<int>(largest.getSize()));
    EXPECT_LT(largest.getSize() * 100, static_cast<std::size_t>(maximumStateBytes)) << largest.getSize() << " bytes";
}
} // namespace
