// The built LV2 bundle through JUCE's LV2 hosting, beside the built VST3 module: the same plug-in
// under the same identifiers, the same saved state in either direction, its latency and its
// side-chain.

#include "tests/support/documented_latency.h"
#include "tests/hosting/hosting_fixture.h"
#include "tests/hosting/lv2_hosting_support.h"
#include "tests/support/message_loop.h"
#include "tools/hosting/PluginState.h"

#include <cmath>
#include <cstdlib>
#include <map>

using namespace hosting_test;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int parameterCount = 118; // the first 117 and the look-ahead
const juce::File lv2Bundle{DRALVENOR_TEST_LV2_BUNDLE};

const auto* const privateHome =
    ::testing::AddGlobalTestEnvironment(new lv2_hosting::PrivateHome(lv2Bundle, juce::File(DRALVENOR_LV2_TEST_HOME)));

std::unique_ptr<juce::AudioPluginInstance> loadLv2()
{
    juce::String error;
    auto plugin = hosting::loadBundle(lv2Bundle, sampleRate, blockSize, error);
    EXPECT_NE(plugin, nullptr) << error;
    return plugin;
}

void prepare(juce::AudioPluginInstance& plugin)
{
    plugin.setPlayConfigDetails(4, 2, sampleRate, blockSize);
    hosting::prepareKeepingParameterValues(plugin, sampleRate, blockSize);
}

// Lets the settings made take effect; returns the latency reported then. JUCE's LV2 hosting makes
// a new instance of the plug-in in every prepareToPlay, from the state of the one before.
int playUntilLatency(juce::AudioPluginInstance& plugin, int expected)
{
    prepare(plugin);
    lv2_hosting::leadIn(plugin, expected);
    plugin.releaseResources();
    return plugin.getLatencySamples();
}

// The plug-in's output, uncompensated, for `input` played after a lead-in (a fresh LV2 instance
// applies a restored oversampling order and its smoothing over its first blocks).
juce::AudioBuffer<float> playAfterLeadIn(juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                         int expectedLatency)
{
    prepare(plugin);
    lv2_hosting::leadIn(plugin, expectedLatency);
    juce::AudioBuffer<float> output(2, input.getNumSamples());
    juce::AudioBuffer<float> block(4, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const int frames = std::min(blockSize, input.getNumSamples() - start);
        block.setSize(4, frames, false, false, true);
        block.clear();
        for (int channel = 0; channel < 2; ++channel)
            block.copyFrom(channel, 0, input, channel, start, frames);
        plugin.processBlock(block, midi);
        for (int channel = 0; channel < 2; ++channel)
            output.copyFrom(channel, start, block, channel, 0, frames);
    }
    plugin.releaseResources();
    return output;
}

juce::MemoryBlock componentStateOf(juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation(hostState);
    const auto component = hosting::componentStateOf(hostState);
    EXPECT_TRUE(component.has_value()) << plugin.getPluginDescription().pluginFormatName << " state without a blob";
    return component.value_or(juce::MemoryBlock());
}

void restoreComponentState(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& component)
{
    const auto hostState = hosting::hostStateFor(plugin, component);
    ASSERT_GT(hostState.getSize(), 0u);
    plugin.setStateInformation(hostState.getData(), (int) hostState.getSize());
}

// A compressing curve, slow-ish envelopes and gains away from their defaults, at 1x.
void setCompressingSettings(juce::AudioPluginInstance& plugin)
{
    setTenDecibelStep(plugin);
    set(plugin, "Attack_ch0", "3");
    set(plugin, "Release_ch0", "80");
    set(plugin, "Input-Gain_ch0", "4");
    set(plugin, "Output-Gain_ch0", "-2");
}

// Two seconds of a sine whose level steps from -30 dB to -8 dB and back, crossing the curve's bend.
juce::AudioBuffer<float> steppedSine()
{
    auto signal = sine(sampleRate, 96000, 440.0, 0.4f);
    for (int channel = 0; channel < 2; ++channel)
    {
        signal.applyGain(channel, 0, 32000, 0.08f);
        signal.applyGain(channel, 64000, 32000, 0.08f);
    }
    return signal;
}

juce::String stateXmlOf(const juce::MemoryBlock& blob)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary(blob.getData(), (int) blob.getSize());
    return xml != nullptr ? xml->toString() : juce::String();
}

int firstDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumSamples() != b.getNumSamples() || a.getNumChannels() != b.getNumChannels())
        return 0;
    for (int i = 0; i < a.getNumSamples(); ++i)
        for (int channel = 0; channel < a.getNumChannels(); ++channel)
            if (a.getSample(channel, i) != b.getSample(channel, i))
                return i;
    return -1;
}
} // namespace

TEST(Lv2Bundle, DeclaresItsUriAndIdentityToTheHost)
{
    EXPECT_EQ(hosting::lv2PluginUri(lv2Bundle), DRALVENOR_LV2_URI);
    const auto described = hosting::describeBundle(lv2Bundle);
    ASSERT_TRUE(described.found()) << described.error;
    const auto& description = described.description;
    EXPECT_EQ(description.pluginFormatName, "LV2");
    EXPECT_EQ(description.fileOrIdentifier, DRALVENOR_LV2_URI);
    EXPECT_EQ(description.name, "Dralvenor 2.1");
    EXPECT_EQ(description.manufacturerName, "Orvanti");
    EXPECT_FALSE(description.isInstrument);
    // Stereo main input, stereo side-chain, stereo output.
    EXPECT_EQ(description.numInputChannels, 4);
    EXPECT_EQ(description.numOutputChannels, 2);
}

TEST(Lv2Bundle, Lv2infoResolvesTheUriToTheBundleWithItsLatencyPort)
{
    // Debian's lv2info, as any lilv-based host reads the bundle's description.
    ASSERT_EQ(setenv("LV2_PATH", lv2Bundle.getParentDirectory().getFullPathName().toRawUTF8(), 1), 0);
    juce::ChildProcess lv2info;
    ASSERT_TRUE(lv2info.start(juce::StringArray{"lv2info", DRALVENOR_LV2_URI})) << "lv2info (lilv-utils) is missing";
    const auto description = lv2info.readAllProcessOutput();
    EXPECT_EQ(lv2info.getExitCode(), 0u) << description;
    EXPECT_TRUE(description.startsWith(DRALVENOR_LV2_URI)) << description;
    EXPECT_TRUE(description.contains("Name:              Dralvenor 2.1")) << description;
    EXPECT_TRUE(description.contains(juce::URL::addEscapeChars(lv2Bundle.getFileName(), false)))
        << "another bundle answered:\n"
        << description;
    EXPECT_TRUE(description.contains("Has latency:       yes")) << description;
    // Four audio inputs (main and side-chain), two outputs, the two atom ports, three controls of
    // the wrapper's own and one per parameter.
    int ports = 0;
    for (const auto& line : juce::StringArray::fromLines(description))
        ports += line.trim().startsWith("Port ") ? 1 : 0;
    EXPECT_EQ(ports, 11 + parameterCount);
}

TEST(Lv2Bundle, HasTheVst3ModulesParametersUnderTheSameIdentifiersWithTheSameDefaults)
{
    auto lv2 = loadLv2();
    auto vst3 = loadBuiltPlugin();
    ASSERT_TRUE(lv2 != nullptr && vst3 != nullptr);
    // Each wrapper adds one Bypass of its own: JUCE's VST3 wrapper after the plug-in's parameters,
    // JUCE's LV2 hosting from the bundle's "enabled" port, first. The LV2 host lists the rest in
    // the order of their URIs, so they are matched by identifier.
    std::map<juce::String, const juce::AudioProcessorParameter*> fromLv2;
    for (const auto* parameter : lv2->getParameters())
        fromLv2[parameter->getName(1024)] = parameter;
    ASSERT_EQ(vst3->getParameters().size(), parameterCount + 1);
    ASSERT_EQ(lv2->getParameters().size(), parameterCount + 1);
    EXPECT_EQ(vst3->getParameters().getLast()->getName(64), "Bypass");
    EXPECT_EQ(lv2->getParameters().getFirst()->getName(64), "Bypass");
    ASSERT_EQ(fromLv2.size(), (std::size_t) parameterCount + 1) << "identifiers repeat";
    for (int i = 0; i < parameterCount; ++i)
    {
        const auto* fromVst3 = vst3->getParameters()[i];
        const auto identifier = fromVst3->getName(1024);
        const auto found = fromLv2.find(identifier);
        ASSERT_NE(found, fromLv2.end()) << identifier << " is missing from the LV2 plug-in";
        // The same default in the parameter's own units. LV2 carries plain values: JUCE's LV2
        // hosting normalises them linearly over the range. A switch (a bool, or a 0/1 float in the
        // VST3 module) and a choice come as the same steps, so their normalised defaults agree;
        // numbers print without the plug-in's formatting ("20" for "20.00") and are compared as
        // numbers.
        const auto* lv2Parameter = found->second;
        if (lv2Parameter->isDiscrete())
        {
            EXPECT_EQ(lv2Parameter->getNumSteps(), fromVst3->isDiscrete() ? fromVst3->getNumSteps() : 2) << identifier;
            EXPECT_NEAR(lv2Parameter->getValue(), fromVst3->getValue(), 1e-6) << identifier;
        }
        else
            EXPECT_NEAR(lv2Parameter->getCurrentValueAsText().getDoubleValue(),
                        fromVst3->getCurrentValueAsText().getDoubleValue(), 0.005)
                << identifier;
    }
}

TEST(Lv2Bundle, StateSavedByEitherFormatLoadsIntoTheOtherAndRendersSampleIdentically)
{
    const auto input = steppedSine();
    struct Direction
    {
        const char* name;
        bool fromVst3;
    };
    for (const auto direction : {Direction{"VST3 to LV2", true}, Direction{"LV2 to VST3", false}})
    {
        SCOPED_TRACE(direction.name);
        auto vst3 = loadBuiltPlugin();
        auto lv2 = loadLv2();
        ASSERT_TRUE(lv2 != nullptr && vst3 != nullptr);
        auto& source = direction.fromVst3 ? *vst3 : *lv2;
        auto& target = direction.fromVst3 ? *lv2 : *vst3;
        setCompressingSettings(source);
        if (&source == lv2.get())
            playUntilLatency(*lv2, 0);
        const auto blob = componentStateOf(source);

        EXPECT_EQ(hosting::stateRootName(blob), hosting::stateRootName(componentStateOf(target)))
            << "both formats save the plug-in's own blob";
        restoreComponentState(target, blob);
        if (&target == lv2.get())
            playUntilLatency(*lv2, 0);
        // JUCE's VST3 wrapper appends data of its own after the plug-in's XML; the XML is the state.
        EXPECT_EQ(stateXmlOf(componentStateOf(target)), stateXmlOf(blob)) << "the target saves back what it was given";

        const auto fromSource = playAfterLeadIn(source, input, 0);
        const auto fromTarget = playAfterLeadIn(target, input, 0);
        // The settings compress: the loud part comes out well below the input.
        EXPECT_LT(fromSource.getMagnitude(0, 40000, 16000), 0.6f * input.getMagnitude(0, 40000, 16000));
        EXPECT_EQ(firstDifference(fromSource, fromTarget), -1) << "first differing frame";
    }
}

TEST(Lv2Bundle, OfflineRenderWithSettingsMadeBeforehandMatchesTheVst3Module)
{
    // As the render tool drives it: settings made on a new instance, oversampled in linear phase,
    // then one render with the latency compensated. JUCE's LV2 hosting delivers the settings only
    // with a block and makes a new instance when preparing; the renderer has to see them through.
    const auto input = steppedSine();
    juce::AudioBuffer<float> outputs[2];
    for (const bool throughLv2 : {false, true})
    {
        auto plugin = throughLv2 ? loadLv2() : loadBuiltPlugin();
        ASSERT_NE(plugin, nullptr);
        setCompressingSettings(*plugin);
        lv2_hosting::setOrder(*plugin, 2);
        set(*plugin, "Linear-Phase-Oversampling", "1");
        if (!throughLv2)
            waitForLatency(*plugin, [](int latency) { return latency == documented_latency::samplesFor(2, true); });
        outputs[throughLv2 ? 1 : 0] = render(*plugin, input);
        EXPECT_EQ(plugin->getLatencySamples(), documented_latency::samplesFor(2, true));
    }
    EXPECT_LT(outputs[1].getMagnitude(0, 40000, 16000), 0.6f * input.getMagnitude(0, 40000, 16000));
    // LV2 carries each setting as a plain float, so "3 ms" can arrive a rounding step away: the
    // renders agree to well within 1e-3 (a setting lost, or a lead-in at the wrong order, is off by
    // far more), not bit for bit as a restored state does.
    ASSERT_EQ(outputs[0].getNumSamples(), outputs[1].getNumSamples());
    float largest = 0.0f;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < outputs[0].getNumSamples(); ++i)
            largest = std::max(largest, std::abs(outputs[0].getSample(channel, i) - outputs[1].getSample(channel, i)));
    EXPECT_LT(largest, 1e-3f);
}

TEST(Lv2Bundle, ReportsTheDocumentedLatencyPerOrderAndModeAndItIsTheDelayOfAClick)
{
    const char* const orders[] = {"1x", "2x", "4x", "8x", "16x", "32x"};
    constexpr int clickAt = 3000;
    juce::AudioBuffer<float> click(2, 12000);
    click.clear();
    click.setSample(0, clickAt, 0.5f);
    click.setSample(1, clickAt, -0.25f);
    for (int order = 0; order < 6; ++order)
        for (const bool linearPhase : {false, true})
        {
            SCOPED_TRACE(std::string(orders[order]) + (linearPhase ? " linear phase" : " minimum phase"));
            auto plugin = loadLv2();
            ASSERT_NE(plugin, nullptr);
            lv2_hosting::setOrder(*plugin, order);
            set(*plugin, "Linear-Phase-Oversampling", linearPhase ? "1" : "0");
            const int documented = documented_latency::samplesFor(order, linearPhase);
            ASSERT_EQ(playUntilLatency(*plugin, documented), documented);

            // Linear phase (and 1x) delays a click by exactly the latency reported; minimum phase
            // reports none and smears the click over its first few samples instead.
            if (!linearPhase && order > 0)
                continue;
            const auto output = playAfterLeadIn(*plugin, click, documented);
            for (int channel = 0; channel < 2; ++channel)
            {
                const float* samples = output.getReadPointer(channel);
                const auto peak = std::max_element(samples, samples + output.getNumSamples(),
                                                   [](float a, float b) { return std::abs(a) < std::abs(b); });
                EXPECT_EQ(peak - samples, clickAt + documented) << "channel " << channel;
                EXPECT_NEAR(*peak, click.getSample(channel, clickAt), 0.05f) << "channel " << channel;
            }
        }
}

TEST(Lv2Bundle, SideChainInputKeysTheCompression)
{
    // The ten-decibel step at 1x: a side-chain above -20 dB takes exactly 10 dB off a quiet main
    // input, one below -40 dB nothing.
    constexpr int frames = 48000;
    constexpr int settled = frames / 2;
    const auto quietMain = sine(sampleRate, frames, 1000.0, 0.001f);
    struct Case
    {
        const char* name;
        float sideLevel;
        double gain;
    };
    for (const auto& keyCase : {Case{"loud key", 0.25f, std::pow(10.0, -10.0 / 20.0)}, Case{"quiet key", 0.001f, 1.0}})
    {
        SCOPED_TRACE(keyCase.name);
        auto plugin = loadLv2();
        ASSERT_NE(plugin, nullptr);
        setTenDecibelStep(*plugin);
        set(*plugin, "SideChain", "On");
        playUntilLatency(*plugin, 0);
        const auto side = constant(frames, keyCase.sideLevel);
        const auto output = render(*plugin, quietMain, &side);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = settled; i < frames; i += 97)
                EXPECT_NEAR(output.getSample(channel, i), keyCase.gain * quietMain.getSample(channel, i), 1e-7)
                    << "frame " << i;
    }
}

TEST(Lv2Bundle, AutomationDuringPlaybackReachesTheAudio)
{
    auto plugin = loadLv2();
    ASSERT_NE(plugin, nullptr);
    setTenDecibelStep(*plugin);
    set(*plugin, "Smoothing-Time", "0");
    playUntilLatency(*plugin, 0);

    expectWetAutomationReachesTheAudio(*plugin, blockSize);
}
