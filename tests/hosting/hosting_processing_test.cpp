// The built bundle processing audio as a DAW drives it: latency reporting, both precisions and the
// side-chain input.

#include "tests/support/documented_latency.h"
#include "tests/hosting/hosting_fixture.h"
#include "tools/demo/DemoSignal.h"

#include <cmath>
#include <functional>

using namespace hosting_test;

namespace
{
constexpr double sampleRate = 48000.0;

int largestSampleAt(const juce::AudioBuffer<float>& signal, int channel)
{
    const float* samples = signal.getReadPointer(channel);
    return (int) (std::max_element(samples, samples + signal.getNumSamples(),
                                   [](float a, float b) { return std::abs(a) < std::abs(b); })
                  - samples);
}

// Largest deviation of `output` from `input` scaled by `gain`, over frames from `start` on.
double largestDeviation(const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input, double gain,
                        int start)
{
    double largest = 0.0;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = start; i < output.getNumSamples(); ++i)
            largest = std::max(largest, std::abs(output.getSample(channel, i) - gain * input.getSample(channel, i)));
    return largest;
}
} // namespace

TEST(BuiltBundleLatency, IsZeroWithoutOversamplingAndInMinimumPhaseAndTheDocumentedFigureOtherwise)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE(plugin, nullptr);
    // The plug-in reports a new latency from its own message thread, so each expected change is
    // awaited through the host's message loop; where none is expected the loop runs until quiet.
    const auto reaches = [](int expected) { return [expected](int latency) { return latency == expected; }; };
    EXPECT_EQ(plugin->getLatencySamples(), 0) << "a new instance runs at 1x";

    set(*plugin, "Linear-Phase-Oversampling", "1");
    hosting::settle(*plugin);
    EXPECT_EQ(plugin->getLatencySamples(), 0) << "1x in linear phase";

    set(*plugin, "Oversampling", "4x");
    EXPECT_EQ(waitForLatency(*plugin, reaches(570)), 570) << "4x in linear phase";

    set(*plugin, "Linear-Phase-Oversampling", "0");
    EXPECT_EQ(waitForLatency(*plugin, reaches(0)), 0) << "4x in minimum phase";
    set(*plugin, "Oversampling", "32x");
    hosting::settle(*plugin);
    EXPECT_EQ(plugin->getLatencySamples(), 0) << "32x in minimum phase";

    set(*plugin, "Linear-Phase-Oversampling", "1");
    EXPECT_EQ(waitForLatency(*plugin, reaches(576)), 576) << "32x in linear phase";
    set(*plugin, "Oversampling", "2x");
    EXPECT_EQ(waitForLatency(*plugin, reaches(557)), 557) << "2x in linear phase";
    set(*plugin, "Oversampling", "1x");
    EXPECT_EQ(waitForLatency(*plugin, reaches(0)), 0) << "back to 1x";
}

TEST(BuiltBundleLatency, ReportedLinearPhaseLatencyIsTheDocumentedDelayOfTheAudio)
{
    // A click through the default curve (no gain change) must come out where the reported latency,
    // the documented figure of its order, says: the compensated output has it at the input's position.
    for (int order = 1; order <= 5; ++order)
    {
        const juce::String orderText = juce::String(1 << order) + "x";
        SCOPED_TRACE(orderText);
        const int latency = documented_latency::samplesFor(order, true);
        auto plugin = loadBuiltPlugin();
        ASSERT_NE(plugin, nullptr);
        set(*plugin, "Oversampling", orderText.toRawUTF8());
        set(*plugin, "Linear-Phase-Oversampling", "1");
        ASSERT_EQ(waitForLatency(*plugin, [latency](int reported) { return reported == latency; }), latency);

        constexpr int clickAt = 3000;
        juce::AudioBuffer<float> click(2, 12000);
        click.clear();
        click.setSample(0, clickAt, 0.5f);
        click.setSample(1, clickAt, -0.25f);
        const auto output = render(*plugin, click);
        EXPECT_EQ(largestSampleAt(output, 0), clickAt);
        EXPECT_EQ(largestSampleAt(output, 1), clickAt);
        EXPECT_NEAR(output.getSample(0, clickAt), 0.5f, 0.05f);
        EXPECT_NEAR(output.getSample(1, clickAt), -0.25f, 0.025f);
    }
}

TEST(BuiltBundleProcessing, NewInstanceIsTransparentWithoutOversampling)
{
    // The default curve is the identity line, wet is 100 % and the gains are 0 dB: at 1x the demo
    // loop comes back sample for sample, up to the double-to-float rounding of the host buffer.
    const auto demo = makeDemoSignal(sampleRate, 2.0);
    auto plugin = loadBuiltPlugin();
    ASSERT_NE(plugin, nullptr);
    const auto output = render(*plugin, demo);
    EXPECT_LT(largestDeviation(output, demo, 1.0, 0), 1e-6);
}

// Runs `input` through a prepared plug-in in blocks whose sizes `nextBlockSize` chooses.
juce::AudioBuffer<float> processInBlocks(juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                         const std::function<int()>& nextBlockSize)
{
    juce::AudioBuffer<float> output(input);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples();)
    {
        const int frames = std::min(nextBlockSize(), output.getNumSamples() - start);
        juce::AudioBuffer<float> block(output.getArrayOfWritePointers(), 2, start, frames);
        plugin.processBlock(block, midi);
        start += frames;
    }
    return output;
}

TEST(BuiltBundleProcessing, BlockSizesChosenByTheHostDoNotChangeTheOutput)
{
    // Hosts split blocks for automation and loop points. Whatever the split, the same signal comes
    // out: the oversamplers keep their state when they are re-prepared for another block size.
    const auto demo = makeDemoSignal(sampleRate, 1.0);
    for (const char* linearPhase : {"0", "1"})
    {
        juce::AudioBuffer<float> outputs[2];
        for (const bool varying : {false, true})
        {
            auto plugin = loadBuiltPlugin(sampleRate, 512);
            ASSERT_NE(plugin, nullptr);
            setTenDecibelStep(*plugin);
            useOversampling(*plugin, "4x", linearPhase[0] == '1');
            plugin->setBusesLayout(hosting::stereoLayout(false));
            plugin->prepareToPlay(sampleRate, 512);
            juce::Random sizes(3);
            outputs[varying] = processInBlocks(*plugin, demo, [&] { return varying ? 1 + sizes.nextInt(512) : 512; });
            plugin->releaseResources();
        }
        EXPECT_LT(largestDeviation(outputs[1], outputs[0], 1.0, 0), 1e-6) << "linear phase " << linearPhase;
        EXPECT_LT(outputs[0].getRMSLevel(0, 0, demo.getNumSamples()),
                  0.9f * demo.getRMSLevel(0, 0, demo.getNumSamples()))
            << "the curve compressed, linear phase " << linearPhase;
    }
}

TEST(BuiltBundleProcessing, FloatAndDoublePrecisionAgree)
{
    // Inside, both entries process in double precision; they may differ only by the rounding of
    // the host's single-precision samples (about 6e-8 of full scale).
    juce::Random random(7);
    juce::AudioBuffer<float> noise(2, 24000);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample(channel, i, (random.nextFloat() * 2.0f - 1.0f) * (i < 12000 ? 0.7f : 0.05f));

    for (const char* linearPhase : {"0", "1"})
    {
        juce::AudioBuffer<float> outputs[2];
        for (const bool doublePrecision : {false, true})
        {
            auto plugin = loadBuiltPlugin();
            ASSERT_NE(plugin, nullptr);
            setTenDecibelStep(*plugin);
            useOversampling(*plugin, "4x", linearPhase[0] == '1');
            outputs[doublePrecision] = render(*plugin, noise, nullptr, doublePrecision);
        }
        EXPECT_LT(largestDeviation(outputs[0], outputs[1], 1.0, 0), 2e-6) << "linear phase " << linearPhase;
        // The curve compressed the loud half by about 10 dB, so the agreement is not that of silence.
        EXPECT_LT(outputs[0].getRMSLevel(0, 4000, 8000), 0.5f * noise.getRMSLevel(0, 4000, 8000));
    }
}

TEST(BuiltBundleProcessing, SideChainBusDrivesTheCompression)
{
    // At 1x with the ten-decibel step, a detector level above -20 dB takes exactly 10 dB off and one
    // below -40 dB nothing. The main input is a sine, the side-chain a constant level, so the
    // settled detector level is that constant.
    constexpr int frames = 48000;
    constexpr int settled = frames / 2;
    const double tenDecibelsDown = std::pow(10.0, -10.0 / 20.0);
    const auto quietMain = sine(sampleRate, frames, 1000.0, 0.001f); // -60 dBFS
    const auto loudMain = sine(sampleRate, frames, 1000.0, 0.5f);    //  -6 dBFS
    const auto loudSide = constant(frames, 0.25f);                   // -12 dBFS
    const auto quietSide = constant(frames, 0.001f);                 // -60 dBFS
    const auto silentSide = constant(frames, 0.0f);

    struct Case
    {
        const char* name;
        const juce::AudioBuffer<float>& main;
        const juce::AudioBuffer<float>& side;
        const char* sideChainSwitch;
        double gain;
    };
    const Case cases[] = {
        {"loud side-chain compresses a quiet input", quietMain, loudSide, "On", tenDecibelsDown},
        {"quiet side-chain leaves a loud input alone", loudMain, quietSide, "On", 1.0},
        {"silent side-chain leaves a loud input alone", loudMain, silentSide, "On", 1.0},
        {"switched off, the loud input compresses itself", loudMain, quietSide, "Off", tenDecibelsDown},
        {"switched off, a loud side-chain is ignored", quietMain, loudSide, "Off", 1.0},
    };
    for (const auto& sideChainCase : cases)
    {
        auto plugin = loadBuiltPlugin();
        ASSERT_NE(plugin, nullptr);
        setTenDecibelStep(*plugin);
        set(*plugin, "SideChain", sideChainCase.sideChainSwitch);
        const auto output = render(*plugin, sideChainCase.main, &sideChainCase.side);
        const double amplitude = sideChainCase.main.getMagnitude(0, 0, frames);
        EXPECT_LT(largestDeviation(output, sideChainCase.main, sideChainCase.gain, settled), 1e-4 * amplitude)
            << sideChainCase.name;
    }
}

TEST(BuiltBundleProcessing, AutomationDuringPlaybackReachesTheAudio)
{
    // While playing, a host's parameter changes travel with the next block.
    auto plugin = loadBuiltPlugin();
    ASSERT_NE(plugin, nullptr);
    setTenDecibelStep(*plugin);
    set(*plugin, "Smoothing-Time", "0");
    hosting::settle(*plugin);

    expectWetAutomationReachesTheAudio(*plugin, 256);
}

TEST(BuiltBundleProcessing, SideChainSwitchedOnWithoutTheBusDoesNotCompress)
{
    constexpr int frames = 24000;
    const auto loudMain = sine(sampleRate, frames, 1000.0, 0.5f);
    auto plugin = loadBuiltPlugin();
    ASSERT_NE(plugin, nullptr);
    setTenDecibelStep(*plugin);
    set(*plugin, "SideChain", "On");
    const auto output = render(*plugin, loudMain); // side-chain bus disabled
    EXPECT_LT(largestDeviation(output, loudMain, 1.0, 0), 1e-6);
}
