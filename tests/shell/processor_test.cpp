// The processor towards the host: identity, programs, bus layouts, preparation and release, and
// the single-precision entry.

#include "tests/shell/processor_test_access.h"
#include "tests/shell/shell_test_support.h"

#include <cstring>

namespace
{
using Set = juce::AudioChannelSet;

// The fixture adds nothing of its own; the tests share one name for the suite. It sits in the
// unnamed namespace, yet the last test, written after that namespace closes, can still use it
// because both are in one translation unit.
class ProcessorTest : public ProcessorFixture
{
};

// Nothing here calls prepare, so latency 0 and oversampling order 0 are the values a processor
// reports before the host has prepared it.
TEST_F(ProcessorTest, IdentityProgramsAndStartingLatency)
{
    auto& p = processor();
    EXPECT_EQ(p.getName(), "Dralvenor 2.1");
    EXPECT_TRUE(p.supportsDoublePrecisionProcessing());
    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_FALSE(p.isMidiEffect());
    EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE(p.hasEditor());
    EXPECT_EQ(p.getLatencySamples(), 0);
    EXPECT_EQ(ProcessorTestAccess::mainOversampler(p).getOrder(), 0u);

    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(p.getProgramName(0), juce::String());
    // Index 3 lies outside the single program, and renaming is asked for program 0, which exists.
    // Both requests must leave no trace: the current index stays 0 and the name stays empty.
    p.setCurrentProgram(3);
    p.changeProgramName(0, "renamed");
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(p.getProgramName(0), juce::String());

    // These two stop the test on failure rather than letting it go on, because getBus returns null
    // for an index that does not exist and the lines below dereference its result.
    ASSERT_EQ(p.getBusCount(true), 2);
    ASSERT_EQ(p.getBusCount(false), 1);
    EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p.getBus(true, 1)->getName(), "Sidechain");
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    for (auto* bus : {p.getBus(true, 0), p.getBus(true, 1), p.getBus(false, 0)})
    {
        EXPECT_TRUE(bus->isEnabled());
        EXPECT_EQ(bus->getCurrentLayout(), Set::stereo());
    }
    // Two stereo input buses give 2 + 2 channels, so in a block the main pair is channels 0 and 1
    // and the side-chain is channels 2 and 3.
    EXPECT_EQ(p.getTotalNumInputChannels(), 4);
}

TEST_F(ProcessorTest, AcceptsStereoMainBusesWithAStereoOrDisabledSideChain)
{
    struct Case
    {
        const char* name;
        std::vector<Set> inputs;
        std::vector<Set> outputs;
        bool accepted;
    };
    // Each rejected row differs from an accepted one in a single bus, so a wrong answer points at
    // the rule for that bus. A disabled side-chain is an entry with no channels, whereas a missing
    // one leaves the input list one entry shorter; both must be accepted.
    const std::vector<Case> cases = {
        {"stereo with side-chain", {Set::stereo(), Set::stereo()}, {Set::stereo()}, true},
        {"side-chain disabled", {Set::stereo(), Set::disabled()}, {Set::stereo()}, true},
        {"no side-chain bus", {Set::stereo()}, {Set::stereo()}, true},
        {"mono main input", {Set::mono(), Set::stereo()}, {Set::stereo()}, false},
        {"mono output", {Set::stereo(), Set::stereo()}, {Set::mono()}, false},
        {"mono side-chain", {Set::stereo(), Set::mono()}, {Set::stereo()}, false},
        {"surround side-chain", {Set::stereo(), Set::create5point1()}, {Set::stereo()}, false},
        {"no input", {}, {Set::stereo()}, false},
        {"no output", {Set::stereo()}, {}, false},
        {"disabled main input", {Set::disabled(), Set::stereo()}, {Set::stereo()}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.addArray(c.inputs.data(), static_cast<int>(c.inputs.size()));
        layout.outputBuses.addArray(c.outputs.data(), static_cast<int>(c.outputs.size()));
        EXPECT_EQ(processor().isBusesLayoutSupported(layout), c.accepted);
    }
}

TEST_F(ProcessorTest, PrepareSizesEveryBufferAndReleaseFreesTheConversionBuffer)
{
    auto& p = processor();
    prepare(44100.0, 512);
    EXPECT_EQ(ProcessorTestAccess::dryBuffer(p).getNumSamples(), 512u);
    // Four channels hold both stereo inputs, and the length is the largest block announced to
    // prepare.
    EXPECT_EQ(ProcessorTestAccess::conversionBuffer(p).getNumChannels(), 4);
    EXPECT_EQ(ProcessorTestAccess::conversionBuffer(p).getNumSamples(), 512);
    EXPECT_EQ(ProcessorTestAccess::appliedOversampling(p).blockCapacity, 512u);
    for (auto* oversampler : ProcessorTestAccess::oversamplers(p))
        EXPECT_EQ(oversampler->getBlockCapacity(), 512u);

    p.releaseResources();
    EXPECT_EQ(ProcessorTestAccess::conversionBuffer(p).getNumChannels(), 0);
    EXPECT_EQ(ProcessorTestAccess::conversionBuffer(p).getNumSamples(), 0);
}

TEST_F(ProcessorTest, SinglePrecisionEntryAgreesWithTheDoubleOne)
{
    for (bool sideChainBus : {true, false})
    {
        SCOPED_TRACE(sideChainBus ? "side-chain bus on" : "side-chain bus disabled");
        // Renders the same tones through one entry and returns channel 0's output with the last
        // detector level published. Each call sets everything up again, so the second render does
        // not continue from the first one's state.
        const auto render = [&](bool singlePrecision) {
            renew();
            enableSideChainBus(sideChainBus);
            useMinusSixCurve();
            set("SideChain", sideChainBus ? 1.0f : 0.0f);
            set("Oversampling", 1.0f);
            prepare();
            // Read only after the bus has been switched and the processor prepared: 4 with the
            // side-chain bus on, 2 with it disabled.
            const int channels = processor().getTotalNumInputChannels();
            const Stereo tones = testTones(2048, 0.3);
            std::vector<double> output;
            for (int start = 0; start < 2048; start += 256)
            {
                juce::AudioBuffer<double> block(channels, 256);
                juce::AudioBuffer<float> floatBlock(channels, 256);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < 256; ++i)
                    {
                        // Side-chain 12 dB louder than the main pair.
                        const auto index = static_cast<size_t>(start + i);
                        // Even channels take the left tone and odd ones the right. Channel 3, for
                        // example, gets the right tone times 4, and 20·log10(4) is about 12 dB.
                        const double sample =
                            (c % 2 == 0 ? tones.left[index] : tones.right[index]) * (c >= 2 ? 4.0 : 1.0);
                        // Values exactly representable in single precision, so both entries see the same input.
                        block.setSample(c, i, static_cast<float>(sample));
                        floatBlock.setSample(c, i, static_cast<float>(sample));
                    }
                if (singlePrecision)
                    processor().processBlock(floatBlock, midi);
                else
                    processor().processBlock(block, midi);
                // processBlock works in place, so the block that held the input now holds the
                // output.
                for (int i = 0; i < 256; ++i)
                    output.push_back(singlePrecision ? floatBlock.getSample(0, i) : block.getSample(0, i));
            }
            return std::pair{output, processor().publishedDetectorLevelDb(0).load()};
        };
        const auto [doubleOutput, doubleLevel] = render(false);
        // The single-precision render has to come last: the conversion buffer examined below
        // belongs to the processor that this call leaves behind.
        const auto [floatOutput, floatLevel] = render(true);
        // Rounding a double of magnitude below 2 to float moves it by at most about 6e-8, so the
        // tolerance covers that final rounding and little more.
        EXPECT_LE(largestDifference(doubleOutput, floatOutput), 1.0e-7);
        EXPECT_NEAR(floatLevel, doubleLevel, 1.0e-3);
        // Channels the host did not give are zero in the conversion buffer.
        if (!sideChainBus)
        {
            for (int c = 2; c < 4; ++c)
                for (int i = 0; i < ProcessorTestAccess::conversionBuffer(processor()).getNumSamples(); ++i)
                    ASSERT_EQ(ProcessorTestAccess::conversionBuffer(processor()).getSample(c, i), 0.0);
        }
    }
}

// The side-chain reaches the engine through the single-precision entry as well: a silent main
// pair with a loud side-chain is metered at the side-chain's level.
TEST_F(ProcessorTest, SinglePrecisionEntryCarriesTheSideChain)
{
    set("SideChain", 1.0f);
    set("Stereo-Link", 0.0f);
    prepare();
    juce::AudioBuffer<float> block(4, 256);
    for (int b = 0; b < 200; ++b)
    {
        // The block still holds the previous call's output, so it is cleared each time to keep the
        // main pair silent at the input.
        block.clear();
        for (int i = 0; i < 256; ++i)
        {
            block.setSample(2, i, 0.01f);
            block.setSample(3, i, 0.1f);
        }
        processor().processBlock(block, midi);
    }
    // A constant 0.01 is 20·log10(0.01) = -40 dB and 0.1 is -20 dB. With Stereo-Link at 0 neither
    // channel pulls the other's level towards its own.
    EXPECT_NEAR(processor().publishedDetectorLevelDb(0).load(), -40.0, 0.01);
    EXPECT_NEAR(processor().publishedDetectorLevelDb(1).load(), -20.0, 0.01);
    // The side-chain channels come back as the processor left them: gained, not silenced.
    EXPECT_FLOAT_EQ(block.getSample(2, 255), 0.01f);
}
// reset starts the engine and the block smoothers again from the present targets, and leaves what
// the editor was last shown and the oversamplers' configuration alone.
TEST_F(ProcessorTest, ResetRestartsTheEngineOnly)
{
    auto& p = processor();
    useMinusSixCurve();
    set("Oversampling", 1.0f);
    set("Smoothing-Time", 500.0f);
    prepare();
    run(constant(9600, 0.1, 0.05));
    const float publishedLevel = p.publishedDetectorLevelDb(0).load();
    const float publishedGain = p.publishedGainDb(1).load();
    // Makes sure the run published a real level, well above the -200 that reset gives the engine's
    // meter. Otherwise the later check that reset left the published level alone would prove
    // little.
    ASSERT_GT(publishedLevel, -100.0f);

    set("Output-Gain_ch0", -12.0f);
    set("Wet_ch1", 30.0f);
    // No block runs between the parameter changes and this call, so the -12 dB found in the engine
    // state can only have come from reset itself.
    p.reset();
    const EngineState& state = ProcessorTestAccess::engineState(p);
    EXPECT_EQ(lanes::lane0(state.meterLevel), -200.0);
    EXPECT_EQ(lanes::lane1(state.meterGain), 0.0);
    EXPECT_NEAR(lanes::lane0(state.outputGain), decibelsToGain(-12.0), 1.0e-12);
    EXPECT_NEAR(lanes::lane1(state.outputGain), decibelsToGain(-12.0), 1.0e-12) << "linked: channel 0's value";
    EXPECT_NEAR(lanes::lane1(state.wetAmount), 1.0, 1.0e-12) << "Wet is linked, channel 1's value is not read";
    EXPECT_EQ(lanes::lane0(state.linkAmount), 0.5);
    // Compared byte for byte with no tolerance: after reset the curve must already be at its
    // targets, not gliding there over the 500 ms smoothing time.
    EXPECT_EQ(std::memcmp(state.spline.current, state.spline.targets, sizeof(state.spline.current)), 0);

    EXPECT_EQ(p.publishedDetectorLevelDb(0).load(), publishedLevel);
    EXPECT_EQ(p.publishedGainDb(1).load(), publishedGain);
    EXPECT_EQ(ProcessorTestAccess::mainOversampler(p).getOrder(), 1u);
}
} // namespace

// The look-ahead's delay line keeps every sample it was given, whatever the delay: a new delay
// reads the same history further back or nearer, so the output never holds a sample that was
// not the input's. The dry path alone (Wet 0) shows it exactly.
TEST_F(ProcessorTest, LookAheadChangesReadTheInputsOwnHistoryAndZeroHandsItBack)
{
    set("Wet_ch0", 0.0f);
    prepare(48000.0, 256);
    struct Segment
    {
        float milliseconds;
        int delay; // round(ms × 48000 / 1000)
    };
    // The delay grows, shrinks, vanishes and grows again. The last step starts at sample 8000 and
    // first reads sample 7040, which arrived while the delay was 0, so the line must go on
    // recording even then.
    const Segment segments[] = {{5.0f, 240}, {10.0f, 480}, {2.0f, 96}, {0.0f, 0}, {20.0f, 960}};
    // Longer than the largest delay of 960, so each segment also reaches samples of its own.
    constexpr int segmentLength = 2000;
    int start = 0;
    std::vector<double> history;
    for (const auto& segment : segments)
    {
        SCOPED_TRACE(segment.milliseconds);
        set("Look-Ahead", segment.milliseconds);
        EXPECT_EQ(processor().getLatencySamples(), segment.delay) << "reported before the next block";
        Stereo input{std::vector<double>(segmentLength), std::vector<double>(segmentLength)};
        for (int i = 0; i < segmentLength; ++i)
        {
            // Values run from 0.0001 to 1.0 and are never 0, so silence cannot pass for a sample.
            // The right channel is the negated left, which would expose swapped channels.
            input.left[static_cast<size_t>(i)] = 1.0e-4 * (start + i + 1); // every sample its own value
            input.right[static_cast<size_t>(i)] = -input.left[static_cast<size_t>(i)];
            history.push_back(input.left[static_cast<size_t>(i)]);
        }
        const Stereo output = run(input, {256, 77, 1000});
        for (int i = 0; i < segmentLength; ++i)
        {
            // In the second segment start is 2000 and the delay 480, so the first output sample is
            // input 1520, from the segment before. In the first segment the first 240 positions
            // are negative and silence is expected.
            const int from = start + i - segment.delay;
            const double expected = from >= 0 ? history[static_cast<size_t>(from)] : 0.0;
            // Exact equality rules out any blend of the old and new delay at a change, since a
            // mixed value would match no single input sample.
            ASSERT_EQ(output.left[static_cast<size_t>(i)], expected) << "at " << start + i;
            ASSERT_EQ(output.right[static_cast<size_t>(i)], -expected) << "at " << start + i;
        }
        start += segmentLength;
    }
}
