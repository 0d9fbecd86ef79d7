// Block processing in process: which engine variant runs, the dry path, wet/dry mixing and the
// output gain, the block-level smoothers, mid/side, links, block-size changes and the meters.

#include "tests/shell/processor_test_access.h"
#include "tests/shell/shell_test_support.h"

#include "sampwise/Oversampling.h"

namespace
{
std::uint32_t lastBlockSize(int total, const std::vector<int>& blockSizes)
{
    int last = 0;
    for (size_t i = 0; total > 0; ++i)
    {
        last = std::min(blockSizes[i % blockSizes.size()], total);
        total -= last;
    }
    return static_cast<std::uint32_t>(last);
}

class BlockProcessingTest : public ProcessorFixture
{
protected:
    // The dry path as the processor must produce it: encoded (when mid/side is on), through an
    // oversampler of the same kind, brought into the same order and mode the same way, and decoded.
    static Stereo dryPathReference(const Stereo& input, int order, bool linearPhase, bool midSide)
    {
        sampwise::TOversampling<double> reference{sampwise::OversamplingSettings{}};
        reference.setLinearPhaseMode(false);
        reference.setOrder(0);
        reference.setLinearPhaseMode(linearPhase);
        reference.setOrder(static_cast<std::uint32_t>(order));
        reference.prepareForBlocks(256);

        Stereo output = input;
        const size_t total = input.left.size();
        for (size_t start = 0; start < total; start += 256)
        {
            const auto length = static_cast<std::uint32_t>(std::min<size_t>(256, total - start));
            double* pair[2] = {output.left.data() + start, output.right.data() + start};
            if (midSide)
                for (std::uint32_t i = 0; i < length; ++i)
                {
                    const double l = pair[0][i], r = pair[1][i];
                    pair[0][i] = (l + r) * 0.5;
                    pair[1][i] = (l - r) * 0.5;
                }
            reference.upsampleBlock(pair, length);
            reference.downsampleBlock(reference.upsampledInterleaved(), length);
            EXPECT_TRUE(reference.downsampledInterleaved().deinterleave(pair, 2, length));
            if (midSide)
                for (std::uint32_t i = 0; i < length; ++i)
                {
                    const double m = pair[0][i], s = pair[1][i];
                    pair[0][i] = m + s;
                    pair[1][i] = m - s;
                }
        }
        return output;
    }

    void useOversampling(int order, bool linearPhase)
    {
        set("Linear-Phase-Oversampling", linearPhase ? 1.0f : 0.0f);
        set("Oversampling", static_cast<float>(order));
    }
};

// Main pair 0.1 (-20 dB), side-chain 0.01 (-40 dB), no stereo link, the -6 dB curve; one second
// of constant input settles the envelope, so the level and the gain the engine reports tell which
// detector it used.
TEST_F(BlockProcessingTest, DetectorFollowsTheChosenVariant)
{
    struct Case
    {
        const char* name;
        float feedbackPercent;
        bool sideChainSwitch;
        bool sideChainBus;
        double level;      // settled detector level, dB
        double gain;       // settled gain, dB
        double outputGain; // output / input at the end
    };
    const std::vector<Case> cases = {
        {"feed-forward", 0.0f, false, true, -20.0, -6.0, decibelsToGain(-6.0)},
        {"feed-forward without side-chain bus", 0.0f, false, false, -20.0, -6.0, decibelsToGain(-6.0)},
        // The detector sees the previous output, 6 dB below the input.
        {"feedback 100 %", 100.0f, false, false, -26.0, -6.0, decibelsToGain(-6.0)},
        {"side-chain", 0.0f, true, true, -40.0, -6.0, decibelsToGain(-6.0)},
        {"side-chain takes precedence over feedback", 100.0f, true, true, -40.0, -6.0, decibelsToGain(-6.0)},
        // Nothing drives the detector: the engine does not run and the meters keep their reset values.
        {"side-chain switched on without the bus", 0.0f, true, false, -200.0, 0.0, 1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        useMinusSixCurve();
        set("Stereo-Link", 0.0f);
        set("Feedback-Amount_ch0", c.feedbackPercent);
        set("SideChain", c.sideChainSwitch ? 1.0f : 0.0f);
        enableSideChainBus(c.sideChainBus);
        prepare();

        const Stereo main = constant(48000, 0.1, 0.1);
        const Stereo sideChain = constant(48000, 0.01, 0.01);
        const Stereo out = run(main, 256, &sideChain);

        EXPECT_NEAR(processor().publishedDetectorLevelDb(0).load(), c.level, 0.01);
        EXPECT_NEAR(processor().publishedDetectorLevelDb(1).load(), c.level, 0.01);
        EXPECT_NEAR(processor().publishedGainDb(0).load(), c.gain, 0.001);
        EXPECT_NEAR(out.left.back() / main.left.back(), c.outputGain, 1.0e-4);
        EXPECT_NEAR(out.right.back() / main.right.back(), c.outputGain, 1.0e-4);
    }
}

TEST_F(BlockProcessingTest, OutputMatchesTheDryPathWhenNothingChangesTheSignal)
{
    struct Case
    {
        const char* name;
        float wetPercent;
        float outputGainDb;
        bool midSide;
        int order;
        bool linearPhase;
        bool compressingCurve;
        double tolerance;
    };
    const std::vector<Case> cases = {
        // Fully dry: the engine does not run and the output gain is not applied.
        {"wet 0, 1x, mid/side", 0.0f, 12.0f, true, 0, false, true, 1.0e-15},
        {"wet 0, 4x minimum phase", 0.0f, 12.0f, false, 2, false, true, 1.0e-15},
        {"wet 0, 8x linear phase, mid/side", 0.0f, -7.0f, true, 3, true, true, 1.0e-15},
        // The default curve changes no gain, so the signal path carries the dry path's signal
        // through an identical oversampler, and encode and decode are exact inverses.
        {"wet 100, default curve, 4x minimum phase, mid/side", 100.0f, 0.0f, true, 2, false, false, 1.0e-9},
        {"wet 100, default curve, 2x linear phase, mid/side", 100.0f, 0.0f, true, 1, true, false, 1.0e-9},
        {"wet 100, default curve, 32x minimum phase", 100.0f, 0.0f, false, 5, false, false, 1.0e-9},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        renew();
        useOversampling(c.order, c.linearPhase);
        set("Wet_ch0", c.wetPercent);
        set("Output-Gain_ch0", c.outputGainDb);
        set("Mid-Side", c.midSide ? 1.0f : 0.0f);
        if (c.compressingCurve)
            useMinusSixCurve();
        prepare();

        const Stereo input = testTones(4096);
        const Stereo out = run(input);
        const Stereo expected = dryPathReference(input, c.order, c.linearPhase, c.midSide);
        EXPECT_LE(largestDifference(out.left, expected.left), c.tolerance);
        EXPECT_LE(largestDifference(out.right, expected.right), c.tolerance);
        if (c.wetPercent == 0.0f)
        {
            EXPECT_EQ(processor().publishedDetectorLevelDb(0).load(), -200.0f) << "the engine ran";
        }
    }
}

TEST_F(BlockProcessingTest, FullyWetOutputIsTheProcessedSignalTimesTheOutputGain)
{
    useMinusSixCurve();
    prepare();
    const Stereo input = testTones(9600);
    const Stereo unity = run(input);

    set("Output-Gain_ch0", -6.0f);
    prepare(); // reset: the same engine start, with the output gain smoother at its new target
    const Stereo lowered = run(input);

    const double gain = decibelsToGain(-6.0);
    for (size_t i = 0; i < input.left.size(); ++i)
    {
        ASSERT_NEAR(lowered.left[i], gain * unity.left[i], 1.0e-12) << i;
        ASSERT_NEAR(lowered.right[i], gain * unity.right[i], 1.0e-12) << i;
    }
    // And the curve did compress: 6 dB off once the envelope has settled.
    EXPECT_NEAR(unity.left.back() / input.left.back(), decibelsToGain(-6.0), 1.0e-3);
}

// At 1x the block-level smoothers can be read straight off the output: with the default curve the
// engine changes no gain, so output / input is the smoothed gain of each sample. With the
// side-chain the detector path has its own input-gain smoother, which must not advance the main one.
TEST_F(BlockProcessingTest, BlockSmoothersFollowTheSmoothingPole)
{
    struct Case
    {
        float smoothingMs;
        const char* identifier;
        float decibels;
        bool sideChain;
    };
    const std::vector<Case> cases = {
        {0.0f, "Input-Gain_ch0", 6.0f, false},     {0.0f, "Output-Gain_ch0", -6.0f, false},
        {50.0f, "Input-Gain_ch0", 6.0f, false},    {50.0f, "Output-Gain_ch0", -9.5f, false},
        {500.0f, "Input-Gain_ch0", -20.0f, false}, {50.0f, "Input-Gain_ch0", 6.0f, true},
        {0.0f, "Input-Gain_ch0", -12.0f, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.identifier) + " with smoothing " + std::to_string(c.smoothingMs)
                     + (c.sideChain ? " and the side-chain" : ""));
        set("Input-Gain_ch0", 0.0f);
        set("Output-Gain_ch0", 0.0f);
        set("Smoothing-Time", c.smoothingMs);
        set("SideChain", c.sideChain ? 1.0f : 0.0f);
        prepare();
        const Stereo input = testTones(1024);
        const Stereo sideChain = testTones(1024, 0.01);
        const auto part = [](const Stereo& s, int from, int to) {
            return Stereo{{s.left.begin() + from, s.left.begin() + to}, {s.right.begin() + from, s.right.begin() + to}};
        };
        const Stereo firstSideChain = part(sideChain, 0, 256);
        run(part(input, 0, 256), 256, &firstSideChain);

        set(c.identifier, c.decibels);
        const Stereo second = part(input, 256, 1024);
        const Stereo secondSideChain = part(sideChain, 256, 1024);
        const Stereo out = run(second, 256, &secondSideChain);

        // One step per host sample with P = exp(-2 pi 1000 / (48000 T)); P = 0 jumps at once.
        const double pole = c.smoothingMs == 0.0f ? 0.0 : std::exp(-2.0 * M_PI * 1000.0 / (48000.0 * c.smoothingMs));
        const double target = decibelsToGain(c.decibels);
        double smoothed = 1.0;
        for (size_t i = 0; i < second.left.size(); ++i)
        {
            smoothed = target + pole * (smoothed - target);
            ASSERT_NEAR(out.left[i], smoothed * second.left[i], 1.0e-12) << i;
            ASSERT_NEAR(out.right[i], smoothed * second.right[i], 1.0e-12) << i;
        }
    }
}

TEST_F(BlockProcessingTest, LinkSwitchTakesEffectAtTheNextBlock)
{
    set("Smoothing-Time", 0.0f);
    set("Input-Gain_is_linked", 0.0f);
    set("Input-Gain_ch1", 12.0f);
    prepare();
    const Stereo input = testTones(256);

    Stereo out = run(input);
    EXPECT_LE(largestDifference(out.left, input.left), 1.0e-12);
    for (size_t i = 0; i < input.right.size(); ++i)
        ASSERT_NEAR(out.right[i], decibelsToGain(12.0) * input.right[i], 1.0e-12);

    set("Input-Gain_is_linked", 1.0f);
    out = run(input);
    EXPECT_LE(largestDifference(out.right, input.right), 1.0e-12);
}

TEST_F(BlockProcessingTest, BlockSizeChangesReprepareAllOversamplersAndKeepTheStream)
{
    struct Case
    {
        int order;
        bool linearPhase;
    };
    const Stereo input = testTones(6000);
    for (const Case c : {Case{0, false}, Case{2, false}, Case{5, false}, Case{2, true}})
    {
        SCOPED_TRACE("order " + std::to_string(c.order) + (c.linearPhase ? " linear" : " minimum") + " phase");
        const auto render = [&](const std::vector<int>& blockSizes) {
            renew();
            useOversampling(c.order, c.linearPhase);
            useMinusSixCurve();
            prepare(48000.0, 256);
            return run(input, blockSizes);
        };
        const Stereo steady = render({256});
        const Stereo varying = render({256, 100, 37, 512, 1, 300});
        EXPECT_LE(largestDifference(steady.left, varying.left), 1.0e-12);
        EXPECT_LE(largestDifference(steady.right, varying.right), 1.0e-12);

        // The last block had 300 samples (6000 = 256 + 100 + ... ends on it): every oversampler follows it.
        for (auto* oversampler : ProcessorTestAccess::oversamplers(processor()))
            EXPECT_EQ(oversampler->getBlockCapacity(), lastBlockSize(6000, {256, 100, 37, 512, 1, 300}));
    }
}

TEST_F(BlockProcessingTest, MetersPublishTheLinkedLevelAndGainPerChannel)
{
    EXPECT_EQ(processor().publishedDetectorLevelDb(0).load(), -500.0f);
    EXPECT_EQ(processor().publishedDetectorLevelDb(1).load(), -500.0f);
    EXPECT_EQ(processor().publishedGainDb(0).load(), 0.0f);
    EXPECT_EQ(processor().publishedGainDb(1).load(), 0.0f);

    // -20 dB and -40 dB linked by half: -20 + (-30 - -20) / 2 = -25 and -35, both 6 dB compressed.
    useMinusSixCurve();
    prepare();
    run(constant(48000, 0.1, 0.01));
    EXPECT_NEAR(processor().publishedDetectorLevelDb(0).load(), -25.0, 0.01);
    EXPECT_NEAR(processor().publishedDetectorLevelDb(1).load(), -35.0, 0.01);
    EXPECT_NEAR(processor().publishedGainDb(0).load(), -6.0, 0.001);
    EXPECT_NEAR(processor().publishedGainDb(1).load(), -6.0, 0.001);
    const EngineState& state = ProcessorTestAccess::engineState(processor());
    EXPECT_EQ(processor().publishedDetectorLevelDb(0).load(), static_cast<float>(lanes::lane0(state.meterLevel)));
    EXPECT_EQ(processor().publishedDetectorLevelDb(1).load(), static_cast<float>(lanes::lane1(state.meterLevel)));
    EXPECT_EQ(processor().publishedGainDb(0).load(), static_cast<float>(lanes::lane0(state.meterGain)));
    EXPECT_EQ(processor().publishedGainDb(1).load(), static_cast<float>(lanes::lane1(state.meterGain)));
}
} // namespace
