// The saved state as a DAW stores and restores it through the built bundle.

#include "tests/hosting/hosting_fixture.h"
#include "tools/hosting/PluginState.h"

#include <cstring>

using namespace hosting_test;

namespace
{
constexpr int parameterCount = 118; // the first 117 and the look-ahead

juce::StringArray parameterTexts(juce::AudioProcessor& plugin)
{
    juce::StringArray texts;
    for (int i = 0; i < parameterCount; ++i)
        texts.add(plugin.getParameters()[i]->getCurrentValueAsText());
    return texts;
}

// Moves every parameter but the ones that set the latency (the two oversampling ones and the
// look-ahead) to a value of its range chosen by `seed`, away from most defaults. Those are set
// where a test can await them.
void scatterParameters(juce::AudioProcessor& plugin, juce::int64 seed)
{
    juce::Random random(seed);
    for (int i = 0; i < parameterCount; ++i)
    {
        auto* parameter = plugin.getParameters()[i];
        if (parameter->getName(64).contains("Oversampling") || parameter->getName(64) == "Look-Ahead")
            continue;
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(0.05f + 0.9f * random.nextFloat());
        parameter->endChangeGesture();
    }
}

juce::MemoryBlock blobFromXml(const juce::XmlElement& xml)
{
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary(xml, blob);
    return blob;
}
} // namespace

TEST(BuiltBundleState, RoundTripReproducesEveryParameterAndTheLatency)
{
    auto saved = loadBuiltPlugin();
    ASSERT_NE(saved, nullptr);
    scatterParameters(*saved, 42);
    const int oversamplingLatency = useOversampling(*saved, "4x", true);
    // The look-ahead adds its samples at the rate the instance runs at.
    set(*saved, "Look-Ahead", "5");
    const int savedLatency = waitForLatency(*saved, [&](int latency) { return latency > oversamplingLatency; });
    const auto savedTexts = parameterTexts(*saved);
    const auto state = stateOf(*saved);

    auto restored = loadBuiltPlugin();
    ASSERT_NE(restored, nullptr);
    const auto defaultTexts = parameterTexts(*restored);
    restore(*restored, state);
    waitForLatency(*restored, [&](int latency) { return latency == savedLatency; });
    const auto restoredTexts = parameterTexts(*restored);

    int changedFromDefault = 0;
    for (int i = 0; i < parameterCount; ++i)
    {
        EXPECT_EQ(restoredTexts[i], savedTexts[i]) << restored->getParameters()[i]->getName(64);
        changedFromDefault += savedTexts[i] != defaultTexts[i] ? 1 : 0;
    }
    EXPECT_GT(changedFromDefault, 100) << "the round trip must carry values other than the defaults";
    EXPECT_GT(savedLatency, 0);
    EXPECT_EQ(restored->getLatencySamples(), savedLatency);
}

TEST(BuiltBundleState, PluginBlobHoldsOneParamPerParameterInItsOwnUnits)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE(plugin, nullptr);
    set(*plugin, "Input-Gain_ch0", "-12.5");
    set(*plugin, "Oversampling", "8x");
    set(*plugin, "enabled_k8", "1");

    const auto component = hosting::componentStateOf(stateOf(*plugin));
    ASSERT_TRUE(component.has_value());
    // JUCE's binary XML: magic "VC2!", the text length, the text and a zero byte.
    ASSERT_GT(component->getSize(), 9u);
    const auto* bytes = static_cast<const unsigned char*>(component->getData());
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes), 0x21324356u);
    const auto textLength = juce::ByteOrder::littleEndianInt(bytes + 4);
    ASSERT_LE(textLength + 9, component->getSize());
    EXPECT_EQ(bytes[8 + textLength], 0);

    const auto xml = juce::AudioProcessor::getXmlFromBinary(component->getData(), (int) component->getSize());
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "DRALVENOR2-PARAMETERS");
    EXPECT_FALSE(xml->hasAttribute("editorWidth")) << "no editor has been opened";
    // The children come in the parameter tree's own order; each parameter has exactly one.
    ASSERT_EQ(xml->getNumChildElements(), parameterCount);
    juce::StringArray savedIds, parameterIds;
    for (const auto* param : xml->getChildIterator())
    {
        EXPECT_EQ(param->getTagName(), "PARAM");
        savedIds.add(param->getStringAttribute("id"));
    }
    for (int i = 0; i < parameterCount; ++i)
        parameterIds.add(plugin->getParameters()[i]->getName(64));
    savedIds.sort(false);
    parameterIds.sort(false);
    EXPECT_EQ(savedIds, parameterIds);
    EXPECT_DOUBLE_EQ(xml->getChildByAttribute("id", "Input-Gain_ch0")->getDoubleAttribute("value"), -12.5);
    EXPECT_DOUBLE_EQ(xml->getChildByAttribute("id", "Oversampling")->getDoubleAttribute("value"), 3.0);
    EXPECT_DOUBLE_EQ(xml->getChildByAttribute("id", "enabled_k8")->getDoubleAttribute("value"), 1.0);
    EXPECT_DOUBLE_EQ(xml->getChildByAttribute("id", "Wet_ch0")->getDoubleAttribute("value"), 100.0);
}

TEST(BuiltBundleState, ForeignEmptyShortAndDamagedStatesChangeNothing)
{
    auto source = loadBuiltPlugin();
    ASSERT_NE(source, nullptr);
    scatterParameters(*source, 1);
    const auto goodComponent = *hosting::componentStateOf(stateOf(*source));
    const auto goodXml = juce::AudioProcessor::getXmlFromBinary(goodComponent.getData(), (int) goodComponent.getSize());
    ASSERT_NE(goodXml, nullptr);

    auto foreignXml = *goodXml;
    foreignXml.setTagName("OTHERPLUGIN-PARAMETERS");
    juce::MemoryBlock damaged = goodComponent;
    std::memcpy(static_cast<char*>(damaged.getData()) + 8, "<<!>", 4); // the XML no longer parses
    juce::MemoryBlock wrongMagic = goodComponent;
    static_cast<char*>(wrongMagic.getData())[0] = 'X';

    const std::pair<const char*, juce::MemoryBlock> badComponents[] = {
        {"foreign root with our parameters", blobFromXml(foreignXml)},
        {"empty", juce::MemoryBlock()},
        {"short", juce::MemoryBlock(goodComponent.getData(), 6)},
        {"wrong magic", wrongMagic},
        {"damaged XML", damaged},
    };
    for (const auto& [name, component] : badComponents)
    {
        auto plugin = loadBuiltPlugin();
        ASSERT_NE(plugin, nullptr);
        scatterParameters(*plugin, 2);
        const auto before = parameterTexts(*plugin);
        restore(*plugin, hosting::hostStateFromComponentState(component));
        EXPECT_EQ(parameterTexts(*plugin), before) << name;
    }

    // The same path with the genuine blob does restore, so the cases above test the refusal.
    auto plugin = loadBuiltPlugin();
    ASSERT_NE(plugin, nullptr);
    restore(*plugin, hosting::hostStateFromComponentState(goodComponent));
    EXPECT_EQ(parameterTexts(*plugin), parameterTexts(*source));
}
