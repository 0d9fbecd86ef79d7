// Saved states under stress: any settings survive a save into a fresh instance byte for byte, and
// hand-made partial states restore what they can, with values clamped or converted the way the
// parameter tree converts them.

#include "tests/shell_test_support.h"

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
    const auto xml = juce::parseXML("<DRALVENOR2-PARAMETERS " + rootAttributes + ">" + children + "</DRALVENOR2-PARAMETERS>");
    juce::AudioProcessor::copyXmlToBinary(*xml, blob);
    return blob;
}

class StateRobustnessTest : public ProcessorFixture
{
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
            processor().parameters.apvts->state.setProperty("editorWidth", 408 + 61 * round, nullptr);
        const juce::MemoryBlock first = saved(processor());
        // In the parameters' own units, on their steps: what the state records. (A switch keeps the
        // raw value a host wrote, 0.3 say, but means and saves "off".)
        const auto ownUnits = [](juce::AudioProcessorParameter* parameter) {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
            return ranged->convertFrom0to1(ranged->getValue());
        };
        std::vector<float> values;
        for (auto* parameter : processor().getParameters())
            values.push_back(ownUnits(parameter));

        DralvenorAudioProcessor fresh;
        restore(fresh, first);
        const juce::MemoryBlock second = saved(fresh);
        EXPECT_TRUE(first == second) << "blobs of " << first.getSize() << " and " << second.getSize() << " bytes differ";
        ASSERT_EQ(fresh.getParameters().size(), static_cast<int>(values.size()));
        for (int i = 0; i < fresh.getParameters().size(); ++i)
            EXPECT_EQ(ownUnits(fresh.getParameters()[i]), values[static_cast<size_t>(i)]) << fresh.getParameters()[i]->getName(64);
        EXPECT_EQ(fresh.parameters.apvts->state.getProperty("editorWidth"),
                  processor().parameters.apvts->state.getProperty("editorWidth"));
        // The oversamplers follow the restored settings.
        EXPECT_EQ(fresh.mainOversampler.getOrder(), static_cast<std::uint32_t>(fresh.parameters.oversampling.order->getIndex()));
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
        { "Input-Gain_ch0", 48.0f },     // clamped to the top of its range
        { "Output-Gain_ch0", -48.0f },   // clamped to the bottom
        { "Oversampling", 5.0f },        // the last choice
        { "Smoothing-Time", 0.0f },      // clamped
        { "Tangent_k5_ch1", -20.0f },    // clamped
        { "Attack_ch0", 7.0f },          // "fast": unchanged
        { "Release_ch0", 300.0f },       // trailing text: unchanged
        { "Wet_ch0", 60.0f },            // an empty text: unchanged
        { "Wet_ch1", 40.0f },            // no finite number: unchanged
        { "Feedback-Amount_ch0", 30.0f }, // beyond a double: unchanged
        { "Mid-Side", 0.0f },            // named without a value: default
        { "Stereo-Link", 70.0f },        // any child element that names it: unchanged
        { "Attack_ch1", 20.0f },         // not named at all: default
    };
    for (const auto& e : expected)
        EXPECT_NEAR(get(e.id), e.value, 1e-4f) << e.id;
    EXPECT_EQ(processor().mainOversampler.getOrder(), 5u);
    EXPECT_FALSE(processor().parameters.apvts->state.hasProperty("editorWidth")); // "wide" is dropped

    // Whatever was restored saves as a complete state that says what the parameters hold (a value
    // for every parameter, also those the partial state left out, and the clamped values rather
    // than the texts given), that saves the same bytes again once restored, and that a fresh
    // instance restores to the same settings. (Found by the state fuzzer: the saved state kept an
    // out-of-range "Oversampling" of 10 and left missing parameters without a value.)
    const juce::MemoryBlock first = saved(processor());
    const auto xml = juce::AudioProcessor::getXmlFromBinary(first.getData(), static_cast<int>(first.getSize()));
    ASSERT_NE(xml, nullptr);
    for (auto* child : xml->getChildIterator())
        if (auto* parameter = processor().parameters.apvts->getParameter(child->getStringAttribute("id")))
        {
            ASSERT_TRUE(child->hasAttribute("value")) << child->getStringAttribute("id");
            EXPECT_EQ(static_cast<float>(child->getDoubleAttribute("value")), parameter->convertFrom0to1(parameter->getValue()))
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
} // namespace
