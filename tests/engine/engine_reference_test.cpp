#include "tests/engine/engine_reference.h"
#include "tests/support/random_curve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

// The engine against its reference, the plain per-sample loops: long random signals in random
// block splits, with random settings over every variant, knot count, high-pass order, detector
// mode, glide on and off, and linked and unlinked knots. Full scale is 1.
namespace
{
constexpr double kRate = 96000.0;
constexpr double kTolerance = 1e-12;
// The feedback loop runs regrouped (engine/FeedbackChain.h): within 1e-9 of the larger of 1 and the
// reference's magnitude.
constexpr double kFeedbackTolerance = 1e-9;
constexpr std::uint32_t kSignalFrames = 40000;
constexpr EngineDetector kEveryDetector[] = {EngineDetector::MainInput, EngineDetector::SideChain,
                                             EngineDetector::Feedback};

struct Settings
{
    EngineDetector detector;
    int numKnots;
    int highPassOrder;
    bool glide;
    bool linkedKnots;
    unsigned seed;
    double scale = 1.0; // of the signal: far beyond full scale, the detector's conditioning clamps
    std::uint32_t longestBlock = 700;
    bool jumpingKnots = false; // new knots every few blocks, taken at once
};

std::string describe(const Settings& s)
{
    return "detector " + std::to_string(static_cast<int>(s.detector)) + ", knots " + std::to_string(s.numKnots)
           + ", order " + std::to_string(s.highPassOrder) + ", glide " + std::to_string(s.glide) + ", linked "
           + std::to_string(s.linkedKnots) + ", seed " + std::to_string(s.seed) + ", scale 1e"
           + std::to_string(static_cast<int>(std::log10(s.scale))) + ", jumping " + std::to_string(s.jumpingKnots);
}

void writeTargets(KnotTargets& knots, std::mt19937& random, const Settings& s)
{
    const std::vector<KnotPoint> lane0 = randomCurve(random, s.numKnots);
    const std::vector<KnotPoint> lane1 = s.linkedKnots ? lane0 : randomCurve(random, s.numKnots);
    for (int i = 0; i < s.numKnots; ++i)
        knots.targets[i] = makeSplineKnot(lane0[i], lane1[i]);
}

// Bursts of noise whose loudness jumps over 80 dB, so the level crosses every segment of the curve.
std::vector<double> randomSignal(std::mt19937& random, double scale)
{
    std::uniform_real_distribution<double> sample(-1.0, 1.0), decibel(-80.0, 6.0);
    std::vector<double> frames(2 * kSignalFrames);
    double loudness[2] = {1.0, 1.0};
    for (std::uint32_t n = 0; n < kSignalFrames; ++n)
        for (int c = 0; c < 2; ++c)
        {
            if (n % 1500 == 0)
                loudness[c] = std::pow(10.0, decibel(random) / 20.0);
            frames[2 * n + c] = scale * loudness[c] * sample(random);
        }
    return frames;
}

std::unique_ptr<EngineState> randomEngine(std::mt19937& random, const Settings& s)
{
    std::unique_ptr<EngineState> state = createEngineState();
    std::uniform_real_distribution<double> time(0.05, 300.0), delay(0.0, 0.25), unit(0.0, 1.0);
    EngineSettings engineSettings;
    for (GammaEnvSettings& envelope : engineSettings.envelope)
        envelope = {frequencyFromTime(time(random), kRate), frequencyFromTime(time(random), kRate), delay(random),
                    delay(random)};
    engineSettings.detector = s.detector;
    engineSettings.numKnots = s.numKnots;
    engineSettings.highPassOrder = s.highPassOrder;
    // Peak detection, power detection, or each channel its own.
    const lanes::Pair rmsCoefficients[] = {lanes::splat(0.0), lanes::make(1.0, 0.25), lanes::make(0.0, 0.25)};
    engineSettings.rmsCoefficient = rmsCoefficients[std::uniform_int_distribution<int>(0, 2)(random)];
    writeTargets(engineSettings.knots, random, s);
    // Reset with other link and feedback targets, so that their smoothers start away from them.
    EngineSettings start = engineSettings;
    start.linkTarget = unit(random);
    start.feedbackTarget = lanes::make(unit(random), unit(random));
    state->reset(start);
    engineSettings.feedbackTarget = lanes::make(unit(random), unit(random));
    engineSettings.smoothingPole = s.glide ? 0.999 : 0.0;
    engineSettings.linkTarget = unit(random);
    engineSettings.highPassCoefficient = lanes::make(designHighPassCoefficient(20.0 + 400.0 * unit(random), kRate),
                                                     designHighPassCoefficient(20.0 + 400.0 * unit(random), kRate));
    state->apply(engineSettings);
    return state;
}

InterleavedPairBuffer slice(const std::vector<double>& frames, std::uint32_t start, std::uint32_t length)
{
    InterleavedPairBuffer buffer(2, length);
    std::copy(frames.begin() + 2 * start, frames.begin() + 2 * (start + length), buffer.getPair(0));
    return buffer;
}

// The reference's loop for the detector and settings the engine state holds.
void processReference(EngineState& state, InterleavedPairBuffer& main, const InterleavedPairBuffer& side)
{
    switch (state.settings.detector)
    {
    case EngineDetector::MainInput:
        engine_reference::processFeedForward(state, main, state.settings.numKnots, state.settings.highPassOrder);
        break;
    case EngineDetector::SideChain:
        engine_reference::processSideChain(state, main, side, state.settings.numKnots, state.settings.highPassOrder);
        break;
    case EngineDetector::Feedback:
        engine_reference::processFeedback(state, main, state.settings.numKnots, state.settings.highPassOrder);
        break;
    }
}

// Runs the engine and the reference side by side from the same state over the whole signal, in
// random block lengths (an empty block, single frames and long blocks among them); with glide on
// the knot targets move every few blocks so that the knots glide through block boundaries, with
// jumping knots the knots themselves change, so blocks without glide meet a curve they did not have.
void expectEngineFollowsReference(const Settings& s)
{
    SCOPED_TRACE(describe(s));
    std::mt19937 random(s.seed);
    const std::unique_ptr<EngineState> fast = randomEngine(random, s);
    const std::unique_ptr<EngineState> reference = createEngineState();
    *reference = *fast;
    const std::vector<double> main = randomSignal(random, s.scale), side = randomSignal(random, s.scale);
    std::uniform_int_distribution<std::uint32_t> blockLength(0, s.longestBlock);

    for (std::uint32_t start = 0, block = 0; start < kSignalFrames; ++block)
    {
        const std::uint32_t length = std::min(block % 7 == 3 ? 1u : blockLength(random), kSignalFrames - start);
        if ((s.glide || s.jumpingKnots) && block % 5 == 0)
        {
            KnotTargets knots;
            writeTargets(knots, random, s);
            knots.jump = s.jumpingKnots;
            takeKnotTargets(fast->spline, knots, s.numKnots);
            takeKnotTargets(reference->spline, knots, s.numKnots);
        }
        InterleavedPairBuffer fastMain = slice(main, start, length), referenceMain = slice(main, start, length);
        const InterleavedPairBuffer sideChain = slice(side, start, length);
        fast->process(fastMain, &sideChain);
        processReference(*reference, referenceMain, sideChain);
        for (std::uint32_t i = 0; i < 2 * length; ++i)
        {
            const double expected = referenceMain.getPair(0)[i];
            const double tolerance = s.detector == EngineDetector::Feedback
                                         ? kFeedbackTolerance * std::max(1.0, std::abs(expected))
                                         : kTolerance;
            ASSERT_NEAR(fastMain.getPair(0)[i], expected, tolerance) << "frame " << start + i / 2 << ", lane " << i % 2;
        }
        for (int lane = 0; lane < 2; ++lane)
        {
            ASSERT_NEAR(lanes::lane(fast->meterGain, lane), lanes::lane(reference->meterGain, lane), 1e-9);
            ASSERT_NEAR(lanes::lane(fast->meterLevel, lane), lanes::lane(reference->meterLevel, lane), 1e-9);
        }
        start += length;
    }
}

std::vector<Settings> allCombinations()
{
    std::vector<Settings> cases;
    unsigned seed = 1;
    for (EngineDetector detector : kEveryDetector)
        for (int numKnots = 1; numKnots <= kSplineSlots; ++numKnots)
            for (int order = 0; order <= 3; ++order)
                for (bool glide : {false, true})
                    cases.push_back({detector, numKnots, order, glide, (seed % 2) == 0, seed++});
    return cases;
}
} // namespace

TEST(EngineReferenceTest, EveryVariantKnotCountOrderAndGlideFollowsThePerSampleLoops)
{
    for (const Settings& s : allCombinations())
        expectEngineFollowsReference(s);
}

TEST(EngineReferenceTest, UnlinkedAndLinkedKnotsFollowThePerSampleLoopsWithNineKnots)
{
    unsigned seed = 1000;
    for (EngineDetector detector : kEveryDetector)
        for (bool linked : {false, true})
            for (bool glide : {false, true})
                expectEngineFollowsReference({detector, kSplineSlots, 3, glide, linked, seed++});
}

// Beyond the limits within which the feedback loop leaves the detector's conditioning out
// (engine/FeedbackChain.h): signals up to 1e90 stay within them, signals up to 1e120 take the
// conditioned loop, whose blend the conditioning clamps at 1e100.
TEST(EngineReferenceTest, FeedbackFarBeyondFullScaleFollowsThePerSampleLoop)
{
    unsigned seed = 2000;
    for (double scale : {1e89, 1e120})
        for (int order : {0, 3})
            for (bool glide : {false, true})
                expectEngineFollowsReference({EngineDetector::Feedback, 4, order, glide, false, seed++, scale});
}

// Blocks of up to the whole signal: the feedback loop's logarithm and gain factor follow their small
// changes over thousands of frames between the whole functions (engine/FeedbackChain.h).
TEST(EngineReferenceTest, FeedbackInLongBlocksFollowsThePerSampleLoop)
{
    unsigned seed = 3000;
    for (int numKnots : {1, kSplineSlots})
        for (bool glide : {false, true})
            expectEngineFollowsReference(
                {EngineDetector::Feedback, numKnots, 2, glide, true, seed++, 1.0, kSignalFrames});
}

TEST(EngineReferenceTest, KnotsChangedBetweenBlocksWithoutGlideFollowThePerSampleLoops)
{
    unsigned seed = 4000;
    for (EngineDetector detector : kEveryDetector)
        for (int numKnots : {1, 2, 5, kSplineSlots})
        {
            Settings settings{detector, numKnots, numKnots % 4, false, numKnots % 2 == 0, seed++};
            settings.jumpingKnots = true;
            expectEngineFollowsReference(settings);
        }
}
