// The look-ahead through the built bundle: the delay of the main path in whole host-rate samples,
// the latency the host is told, the detector hearing the input ahead of the output, and states
// saved before the parameter existed.

#include "tests/support/documented_latency.h"
#include "tests/hosting/hosting_fixture.h"
#include "tools/demo/DemoSignal.h"
#include "tools/hosting/PluginState.h"

#include <cmath>

using namespace hosting_test;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

// The plug-in's output as the host receives it, without compensating the latency, in the first
// two channels; with four, the last two are the side-chain input.
juce::AudioBuffer<float> processUncompensated(juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input)
{
    juce::AudioBuffer<float> output(input);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block(output.getArrayOfWritePointers(), output.getNumChannels(), start,
                                       std::min(blockSize, output.getNumSamples() - start));
        plugin.processBlock(block, midi);
    }
    return output;
}

// Offline at 48 kHz, with or without the side-chain bus: the look-ahead in samples is known from here on.
void prepare(juce::AudioPluginInstance& plugin, bool withSideChain = false)
{
    plugin.setBusesLayout(hosting::stereoLayout(withSideChain));
    plugin.setNonRealtime(true);
    plugin.prepareToPlay(sampleRate, blockSize);
}

// A prepared instance at 48 kHz with the look-ahead set and its latency reported to the host.
std::unique_ptr<juce::AudioPluginInstance> preparedWithLookAhead(const char* milliseconds, int expectedLatency)
{
    auto plugin = loadBuiltPlugin(sampleRate, blockSize);
    if (plugin == nullptr)
        return nullptr;
    prepare(*plugin);
    set(*plugin, "Look-Ahead", milliseconds);
    waitForLatency(*plugin, [expectedLatency](int latency) { return latency == expectedLatency; });
    return plugin;
}

juce::AudioBuffer<float> click(int frames, int at)
{
    juce::AudioBuffer<float> signal(2, frames);
    signal.clear();
    signal.setSample(0, at, 0.5f);
    signal.setSample(1, at, -0.25f);
    return signal;
}

int largestSampleAt(const juce::AudioBuffer<float>& signal, int channel)
{
    const float* samples = signal.getReadPointer(channel);
    return (int) (std::max_element(samples, samples + signal.getNumSamples(),
                                   [](float a, float b) { return std::abs(a) < std::abs(b); })
                  - samples);
}

} // namespace

TEST(BuiltBundleLookAhead, HoldsTheOutputBackByWholeHostSamplesAndAddsThemToTheLatency)
{
    struct Case
    {
        const char* milliseconds;
        int order;
        bool linearPhase;
        int delay; // round(ms × 48000 / 1000)
    };
    const Case cases[] = {
        {"5", 0, false, 240},  {"20", 0, false, 960}, {"2.51", 0, false, 120},
        {"0.01", 0, false, 0}, {"5", 2, true, 240},   {"5", 3, false, 240},
    };
    // The demo after silence: the linear-phase filters start from silence, and the part of their
    // response ahead of the first sound must fall within the render in both.
    constexpr int silence = 2048;
    const auto demo = makeDemoSignal(sampleRate, 0.5);
    juce::AudioBuffer<float> input(2, silence + demo.getNumSamples());
    input.clear();
    for (int channel = 0; channel < 2; ++channel)
        input.copyFrom(channel, silence, demo, channel, 0, demo.getNumSamples());
    for (const auto& testCase : cases)
    {
        const juce::String orderText = juce::String(1 << testCase.order) + "x";
        SCOPED_TRACE(juce::String(testCase.milliseconds) + " ms at " + orderText
                     + (testCase.linearPhase ? " linear phase" : ""));
        // The identity curve through the same oversampling without and with the look-ahead.
        juce::AudioBuffer<float> outputs[2];
        for (const bool lookingAhead : {false, true})
        {
            auto plugin = loadBuiltPlugin(sampleRate, blockSize);
            ASSERT_NE(plugin, nullptr);
            prepare(*plugin);
            const int oversamplingLatency = useOversampling(*plugin, orderText.toRawUTF8(), testCase.linearPhase);
            ASSERT_EQ(oversamplingLatency, documented_latency::samplesFor(testCase.order, testCase.linearPhase));
            if (lookingAhead)
            {
                set(*plugin, "Look-Ahead", testCase.milliseconds);
                const int expected = testCase.delay + oversamplingLatency;
                EXPECT_EQ(waitForLatency(*plugin, [expected](int latency) { return latency == expected; }), expected);
            }
            outputs[lookingAhead] = processUncompensated(*plugin, input);
            plugin->releaseResources();
        }
        if (testCase.order == 0)
            EXPECT_LT(
                (outputs[0].getMagnitude(0, input.getNumSamples()) - input.getMagnitude(0, input.getNumSamples())),
                1e-6f)
                << "the identity curve at 1x";
        // Up to the rounding of the curve's unit gain and of the FIR's block-wise convolution.
        const float tolerance = testCase.linearPhase ? 1e-5f : 1e-6f;
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                const float delayed = i >= testCase.delay ? outputs[0].getSample(channel, i - testCase.delay) : 0.0f;
                ASSERT_NEAR(outputs[1].getSample(channel, i), delayed, tolerance)
                    << "channel " << channel << " at " << i;
            }
    }
}

TEST(BuiltBundleLookAhead, CompressorReducesAStepBeforeTheStepPlays)
{
    // Attack and Release 1 ms: the envelope's rise takes a few ms, so without the look-ahead the
    // step's onset passes unreduced. With it the detector heard the step 240 samples before the
    // main path plays it: the gain at every output sample is the one the undelayed render had at
    // the same moment, so the delayed onset is already turned down by most of the curve's 10 dB.
    constexpr int stepAt = 3000;
    constexpr int delay = 240; // 5 ms at 48 kHz
    juce::AudioBuffer<float> step(2, 9000);
    step.clear();
    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::fill(step.getWritePointer(channel, stepAt), 0.5f, step.getNumSamples() - stepAt);

    const auto compressor = [](const char* lookAhead, int latency) {
        auto plugin = preparedWithLookAhead(lookAhead, latency);
        if (plugin != nullptr)
        {
            setTenDecibelStep(*plugin);
            set(*plugin, "Attack_ch0", "1");
            set(*plugin, "Release_ch0", "1");
            set(*plugin, "Smoothing-Time", "0");
        }
        return plugin;
    };
    auto without = compressor("0", 0);
    auto with = compressor("5", delay);
    ASSERT_TRUE(without != nullptr && with != nullptr);
    const auto undelayed = processUncompensated(*without, step);
    const auto delayed = processUncompensated(*with, step);

    const float unreduced = 0.5f * std::pow(10.0f, -1.0f / 20.0f);
    const float reducedBy8dB = 0.5f * std::pow(10.0f, -8.0f / 20.0f);
    for (int channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE(channel);
        EXPECT_GT(undelayed.getSample(channel, stepAt), unreduced) << "without look-ahead the onset passes";
        EXPECT_EQ(delayed.getMagnitude(channel, 0, stepAt + delay), 0.0f) << "nothing before the delayed onset";
        EXPECT_LT(delayed.getSample(channel, stepAt + delay), reducedBy8dB) << "the delayed onset is caught";
        for (int i = stepAt + delay; i < step.getNumSamples(); ++i)
            ASSERT_NEAR(delayed.getSample(channel, i), undelayed.getSample(channel, i), 1e-7f) << i;
    }
}

TEST(BuiltBundleLookAhead, SideChainIsHeardUndelayed)
{
    // A steady main input ducked by a step on the side-chain: with the look-ahead the main path is
    // held back, but being steady it plays the same samples, so the output is the one without it
    // from the delay on. A side-chain delayed with the main path would move the ducking later.
    constexpr int stepAt = 3000;
    constexpr int delay = 240;
    juce::AudioBuffer<float> input(4, 9000);
    input.clear();
    for (int channel = 0; channel < 2; ++channel)
    {
        juce::FloatVectorOperations::fill(input.getWritePointer(channel), 0.5f, input.getNumSamples());
        juce::FloatVectorOperations::fill(input.getWritePointer(channel + 2, stepAt), 0.5f,
                                          input.getNumSamples() - stepAt);
    }
    juce::AudioBuffer<float> outputs[2];
    for (const bool lookingAhead : {false, true})
    {
        auto plugin = loadBuiltPlugin(sampleRate, blockSize);
        ASSERT_NE(plugin, nullptr);
        prepare(*plugin, true);
        setTenDecibelStep(*plugin);
        set(*plugin, "SideChain", "On");
        set(*plugin, "Attack_ch0", "1");
        set(*plugin, "Release_ch0", "1");
        if (lookingAhead)
        {
            set(*plugin, "Look-Ahead", "5");
            ASSERT_EQ(waitForLatency(*plugin, [](int latency) { return latency == delay; }), delay);
        }
        outputs[lookingAhead] = processUncompensated(*plugin, input);
    }
    const float reducedBy8dB = 0.5f * std::pow(10.0f, -8.0f / 20.0f);
    for (int channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE(channel);
        EXPECT_LT(outputs[0].getSample(channel, stepAt + delay), reducedBy8dB) << "the side-chain ducks";
        EXPECT_EQ(outputs[1].getMagnitude(channel, 0, delay), 0.0f);
        for (int i = delay; i < input.getNumSamples(); ++i)
            ASSERT_NEAR(outputs[1].getSample(channel, i), outputs[0].getSample(channel, i), 1e-7f) << i;
    }
}

TEST(BuiltBundleLookAhead, StateWithoutItLoadsWithNoneAndOneWithItIsInForceFromTheNextBlock)
{
    // A state saved before the look-ahead existed: a compressing setting without its child.
    auto source = loadBuiltPlugin(sampleRate, blockSize);
    ASSERT_NE(source, nullptr);
    setTenDecibelStep(*source);
    set(*source, "Attack_ch0", "3");
    const auto component = *hosting::componentStateOf(stateOf(*source));
    auto xml = juce::AudioProcessor::getXmlFromBinary(component.getData(), (int) component.getSize());
    ASSERT_NE(xml, nullptr);
    auto* lookAheadChild = xml->getChildByAttribute("id", "Look-Ahead");
    ASSERT_NE(lookAheadChild, nullptr);
    const auto currentState = [&xml] {
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary(*xml, blob);
        return hosting::hostStateFromComponentState(blob);
    };
    lookAheadChild->setAttribute("value", 5.0);
    const auto withLookAhead = currentState();
    xml->removeChildElement(lookAheadChild, true);
    const auto withoutLookAhead = currentState();

    // Restored into an instance that runs with a look-ahead, it takes the default 0 and its latency.
    auto plugin = preparedWithLookAhead("12", 576);
    ASSERT_NE(plugin, nullptr);
    restore(*plugin, withoutLookAhead);
    EXPECT_EQ(waitForLatency(*plugin, [](int latency) { return latency == 0; }), 0);
    const auto& parameters = plugin->getParameters();
    const auto* lookAhead = *std::find_if(parameters.begin(), parameters.end(),
                                          [](auto* parameter) { return parameter->getName(64) == "Look-Ahead"; });
    EXPECT_EQ(lookAhead->getCurrentValueAsText(), "0.00");
    plugin->releaseResources();
    const auto demo = makeDemoSignal(sampleRate, 1.0);
    const auto expected = render(*source, demo);
    const auto restored = render(*plugin, demo);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < demo.getNumSamples(); ++i)
            ASSERT_EQ(restored.getSample(channel, i), expected.getSample(channel, i)) << channel << " at " << i;

    // A restore on the host's thread applies the look-ahead before it returns: the next block has it.
    auto fresh = loadBuiltPlugin(sampleRate, blockSize);
    ASSERT_NE(fresh, nullptr);
    prepare(*fresh);
    restore(*fresh, withLookAhead);
    const auto output = processUncompensated(*fresh, click(blockSize * 4, 10));
    EXPECT_EQ(largestSampleAt(output, 0), 10 + 240);
    EXPECT_EQ(waitForLatency(*fresh, [](int latency) { return latency == 240; }), 240);
}
