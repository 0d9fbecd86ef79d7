#include "engine/DetectorFront.h"
#include "engine/EngineState.h"
#include "engine/LevelShaping.h"
#include "lanes/VectorWidth.h"
#include "tests/support/random_curve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

// The engine's run-time dispatched kernels at both vector widths against each other and against
// the frame-by-frame code they reorganise, to the bit: the two-lane baseline (forced) and the
// four-lane AVX2 form (where the processor has it) must compute the same numbers. That the forced
// baseline reaches every kernel is vector_width_dispatch_test's to show.
namespace
{
constexpr double kRate = 96000.0;

// Restores the processor's choice of width when a test ends, whatever it forced.
struct WidthGuard
{
    ~WidthGuard() { vectorWidth::forceBaseline(false); }
};

bool sameBits(lanes::Pair a, lanes::Pair b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Bursts whose loudness jumps over 90 dB independently per channel, so that the follower rises in
// both lanes, in one, or in none; with a few damaged samples (NaN, infinity, huge values).
std::vector<double> burstSignal(std::mt19937& random, std::uint32_t frames)
{
    std::uniform_real_distribution<double> sample(-1.0, 1.0), decibel(-90.0, 6.0), unit(0.0, 1.0);
    std::vector<double> signal(2 * frames);
    double loudness[2] = {1.0, 1.0};
    for (std::uint32_t n = 0; n < frames; ++n)
        for (int c = 0; c < 2; ++c)
        {
            if (unit(random) < 0.002)
                loudness[c] = std::pow(10.0, decibel(random) / 20.0);
            double x = loudness[c] * sample(random);
            const double damage = unit(random);
            if (damage < 0.0005)
                x = std::numeric_limits<double>::quiet_NaN();
            else if (damage < 0.001)
                x = -std::numeric_limits<double>::infinity();
            else if (damage < 0.0015)
                x = 1e200;
            signal[2 * n + c] = x;
        }
    return signal;
}

// The follower's detection per channel: alpha 0 is peak detection.
const lanes::Pair kPeakBoth = lanes::splat(0.0), kPowerBoth = lanes::make(1.0, 0.01),
                  kPeakAndPower = lanes::make(0.0, 0.01);

DetectorFront randomFront(std::mt19937& random, int order, lanes::Pair rmsCoefficient)
{
    DetectorFront front{};
    std::uniform_real_distribution<double> time(0.05, 300.0), delay(0.0, 0.25), unit(0.0, 1.0);
    for (int c = 0; c < 2; ++c)
        GammaEnvSettings{frequencyFromTime(time(random), kRate), frequencyFromTime(time(random), kRate), delay(random),
                         delay(random)}
            .updateChannel(front.envelope, c);
    front.envelope.rmsCoefficient = rmsCoefficient;
    front.mode = gammaEnvMode(front.envelope);
    front.highPassCoefficient = lanes::make(designHighPassCoefficient(20.0 + 400.0 * unit(random), kRate),
                                            designHighPassCoefficient(20.0 + 400.0 * unit(random), kRate));
    front.highPassOrder = order;
    return front;
}

bool sameState(const DetectorFront& a, const DetectorFront& b)
{
    return std::memcmp(&a.envelope, &b.envelope, sizeof a.envelope) == 0
           && std::memcmp(a.highPass, b.highPass, sizeof a.highPass) == 0;
}
} // namespace

// The detector front in chunks of random length (0 to 64 frames), at the baseline width and in the
// four-lane form, against one frame at a time, for every high-pass order, in peak and power mode and
// with one channel in each (peak detection without a high-pass runs a pass fewer).
TEST(DetectorFrontWidths, ChunksAtBothWidthsFollowTheFrameByFrameFrontToTheBit)
{
    const WidthGuard guard;
    const bool quads = vectorWidth::useQuads();
    constexpr std::uint32_t kFrames = 30000;
    const lanes::Pair detections[] = {kPeakBoth, kPowerBoth, kPeakAndPower};
    for (unsigned seed = 1; seed <= 12; ++seed)
    {
        std::mt19937 random(seed);
        const int order = static_cast<int>(seed % 4);
        const int detection = static_cast<int>(seed / 4 % 3);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", order " + std::to_string(order) + ", detection "
                     + std::to_string(detection));
        const DetectorFront start = randomFront(random, order, detections[detection]);
        const std::vector<double> signal = burstSignal(random, kFrames);

        DetectorFront frameByFrame = start, baseline = start, fourLane = start;
        std::uniform_int_distribution<std::uint32_t> chunkLength(0, 64);
        alignas(32) lanes::Pair baselineOut[64], fourLaneOut[64];
        for (std::uint32_t begin = 0; begin < kFrames;)
        {
            const std::uint32_t count = std::min(chunkLength(random), kFrames - begin);
            const double* frames = signal.data() + 2 * begin;
            vectorWidth::forceBaseline(true);
            advanceDetectorFrames(baseline, frames, baselineOut, count);
            vectorWidth::forceBaseline(false);
            if (quads)
                advanceDetectorFrames(fourLane, frames, fourLaneOut, count);
            for (std::uint32_t n = 0; n < count; ++n)
            {
                advanceDetectorFront(frameByFrame, lanes::load(frames + 2 * n));
                const lanes::Pair expected = gammaEnvLogArgument(frameByFrame.envelope.output);
                ASSERT_TRUE(sameBits(baselineOut[n], expected)) << "baseline, frame " << begin + n;
                if (quads)
                {
                    ASSERT_TRUE(sameBits(fourLaneOut[n], expected)) << "four lanes, frame " << begin + n;
                }
            }
            ASSERT_TRUE(sameState(baseline, frameByFrame)) << "baseline state after frame " << begin + count;
            if (quads)
            {
                ASSERT_TRUE(sameState(fourLane, frameByFrame)) << "four-lane state after frame " << begin + count;
            }
            begin += count;
        }
    }
    if (!quads)
        GTEST_SKIP() << "no AVX2 here: only the baseline was checked";
}

namespace
{

std::unique_ptr<EngineState> randomEngine(std::mt19937& random, EngineDetector detector, int numKnots, bool glide)
{
    std::unique_ptr<EngineState> state = createEngineState();
    const DetectorFront front =
        randomFront(random, 0, std::bernoulli_distribution(0.5)(random) ? kPeakBoth : kPowerBoth);
    state->envelope = front.envelope;
    EngineSettings settings;
    const std::vector<KnotPoint> lane0 = randomCurve(random, numKnots), lane1 = randomCurve(random, numKnots);
    for (int i = 0; i < numKnots; ++i)
        settings.knots.targets[i] = makeSplineKnot(lane0[i], lane1[i]);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    settings.detector = detector;
    settings.numKnots = numKnots;
    settings.highPassOrder = numKnots % 4;
    settings.rmsCoefficient = front.envelope.rmsCoefficient;
    // Reset with another link target, so that the link's smoother starts away from it.
    settings.linkTarget = unit(random);
    state->reset(settings);
    settings.linkTarget = unit(random);
    settings.smoothingPole = 0.999;
    settings.highPassCoefficient = front.highPassCoefficient;
    if (detector == EngineDetector::Feedback)
        settings.feedbackTarget = lanes::make(unit(random), unit(random));
    state->apply(settings);
    if (glide) // targets away from the current knots: the knots glide through the whole signal
        for (int i = 1; i < numKnots; ++i)
            state->spline.targets[i].y = state->spline.targets[i].y + lanes::splat(3.0);
    return state;
}
} // namespace

// Feed-forward, side-chain and feedback whole blocks at both widths from the same state: the same
// output frames and the same state afterwards, bit for bit, with and without glide, for every knot
// count.
TEST(EngineLoopWidths, EveryChannelLoopGivesTheSameBitsAtBothWidths)
{
    if (!vectorWidth::useQuads())
        GTEST_SKIP() << "no AVX2 here: one width only";
    const WidthGuard guard;
    constexpr std::uint32_t kFrames = 3000;
    unsigned seed = 100;
    for (EngineDetector detector : {EngineDetector::MainInput, EngineDetector::SideChain, EngineDetector::Feedback})
        for (int numKnots = 1; numKnots <= kSplineSlots; ++numKnots)
            for (bool glide : {false, true})
            {
                std::mt19937 random(++seed);
                SCOPED_TRACE("detector " + std::to_string(static_cast<int>(detector)) + ", knots "
                             + std::to_string(numKnots) + ", glide " + std::to_string(glide));
                const std::unique_ptr<EngineState> baseline = randomEngine(random, detector, numKnots, glide);
                const std::unique_ptr<EngineState> fourLane = createEngineState();
                *fourLane = *baseline;
                const std::vector<double> mainSignal = burstSignal(random, kFrames),
                                          sideSignal = burstSignal(random, kFrames);
                InterleavedPairBuffer mains[2] = {InterleavedPairBuffer(2, kFrames), InterleavedPairBuffer(2, kFrames)};
                InterleavedPairBuffer side(2, kFrames);
                std::copy(sideSignal.begin(), sideSignal.end(), side.getPair(0));
                EngineState* states[2] = {baseline.get(), fourLane.get()};
                for (int width = 0; width < 2; ++width)
                {
                    std::copy(mainSignal.begin(), mainSignal.end(), mains[width].getPair(0));
                    vectorWidth::forceBaseline(width == 0);
                    states[width]->process(mains[width], &side);
                }
                ASSERT_EQ(std::memcmp(mains[0].getPair(0), mains[1].getPair(0), 2 * kFrames * sizeof(double)), 0);
                ASSERT_EQ(std::memcmp(baseline.get(), fourLane.get(), sizeof(EngineState)), 0);
            }
}

namespace
{
// The gain pass over count levels at the baseline width and at the widest against one frame at a
// time with the plain prepared evaluation: the same exponents and smoother states, to the bit.
testing::AssertionResult gainPassMatchesFrameByFrame(const PreparedCurve& curve, const LevelShaping& start,
                                                     const lanes::Pair* levels, std::uint32_t count)
{
    alignas(32) lanes::Pair baseline[65], fourLane[65];
    std::copy(levels, levels + count, baseline);
    std::copy(levels, levels + count, fourLane);
    LevelShaping frameByFrame = start, baselineShaping = start, fourLaneShaping = start;
    vectorWidth::forceBaseline(true);
    shapeGainsWithPreparedCurve(baselineShaping, curve, baseline, count);
    vectorWidth::forceBaseline(false);
    shapeGainsWithPreparedCurve(fourLaneShaping, curve, fourLane, count);
    for (std::uint32_t n = 0; n < count; ++n)
    {
        const lanes::Pair linked = linkLevels(frameByFrame, levels[n]);
        const lanes::Pair expected = meteredGain(frameByFrame, PreparedCurveRun<PairCurveLanes>{curve}(linked), linked)
                                     * lanes::splat(decibels::kToExponent);
        if (!sameBits(baseline[n], expected))
            return testing::AssertionFailure() << "baseline, frame " << n;
        if (!sameBits(fourLane[n], expected))
            return testing::AssertionFailure() << "widest, frame " << n;
    }
    for (const LevelShaping* shaping : {&baselineShaping, &fourLaneShaping})
        if (std::memcmp(shaping, &frameByFrame, sizeof frameByFrame) != 0)
            return testing::AssertionFailure() << "smoother states";
    return testing::AssertionSuccess();
}

PreparedCurve preparedFrom(const std::vector<KnotPoint> (&lanesKnots)[2], int numKnots)
{
    SplineKnot knots[kSplineSlots];
    for (int i = 0; i < numKnots; ++i)
        knots[i] = makeSplineKnot(lanesKnots[0][i], lanesKnots[1][i]);
    PreparedCurve curve;
    prepareCurve(curve, knots, numKnots);
    return curve;
}

PreparedCurve randomPreparedCurve(std::mt19937& random, int numKnots, std::vector<KnotPoint> (&lanesKnots)[2])
{
    lanesKnots[0] = randomCurve(random, numKnots);
    lanesKnots[1] = randomCurve(random, numKnots);
    return preparedFrom(lanesKnots, numKnots);
}

std::ptrdiff_t knotsBelow(const std::vector<KnotPoint>& knots, double level)
{
    return std::count_if(knots.begin(), knots.end(), [level](const KnotPoint& k) { return k.x < level; });
}

// -infinity when no knot lies below level.
double highestKnotBelow(const std::vector<KnotPoint>& knots, double level)
{
    double highest = -std::numeric_limits<double>::infinity();
    for (const KnotPoint& k : knots)
        if (k.x < level)
            highest = std::max(highest, k.x);
    return highest;
}
} // namespace

// The gain pass (link, prepared curve, held gain and meters) over runs of frames (every length up
// to 65, so odd remainders too) at both widths against one frame at a time, on random curves with
// tied knots and levels at the knots: the same exponents and the same smoother states, to the bit.
TEST(GainPassWidths, RunsAtBothWidthsGiveTheFrameByFrameGainsToTheBit)
{
    const WidthGuard guard;
    const bool quads = vectorWidth::useQuads();
    std::mt19937 random(21);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 200; ++trial)
    {
        const int numKnots = 1 + trial % kSplineSlots;
        std::vector<KnotPoint> knots[2];
        const PreparedCurve curve = randomPreparedCurve(random, numKnots, knots);
        const LevelShaping start{lanes::splat(0.99), lanes::splat(unit(random)),
                                 lanes::make(unit(random), unit(random)), lanes::make(-40.0, -50.0),
                                 lanes::make(-3.0, 0.0)};

        const std::uint32_t count = static_cast<std::uint32_t>(trial % 66);
        alignas(32) lanes::Pair levels[65];
        for (std::uint32_t n = 0; n < count; ++n)
        {
            const int knot = static_cast<int>(n) % numKnots;
            levels[n] = n % 3 == 0 ? lanes::make(knots[0][knot].x, knots[1][knot].x)
                                   : lanes::make(-130.0 + 150.0 * unit(random), -130.0 + 150.0 * unit(random));
        }
        ASSERT_TRUE(gainPassMatchesFrameByFrame(curve, start, levels, count)) << "trial " << trial;
    }
    if (!quads)
        GTEST_SKIP() << "no AVX2 here: only the baseline was checked";
}

// The gain pass keeps the segments it gathered while the levels stay in them: a run of levels that
// drift inside one segment per channel, where one channel moves to another segment at frame p, for
// every p of a chunk and either channel (so at either half of a two-frame vector), unlinked so that
// the other channel's level stays where it was; on ordinary curves and on curves with a knot at x =
// NaN, whose sorted knots do not ascend. Each must give the frame-by-frame gains, to the bit.
TEST(GainPassWidths, OneChannelChangingSegmentAtAnyFrameOfARunGivesTheFrameByFrameGains)
{
    const WidthGuard guard;
    const bool quads = vectorWidth::useQuads();
    std::mt19937 random(22);
    std::uniform_real_distribution<double> level(-130.0, 20.0), drift(-0.01, 0.01);
    constexpr std::uint32_t kCount = 64;
    for (bool nanKnot : {false, true})
        for (int numKnots = nanKnot ? 3 : 1; numKnots <= kSplineSlots; ++numKnots)
            for (int channel = 0; channel < 2; ++channel)
                for (std::uint32_t change = 0; change < kCount; ++change)
                {
                    std::vector<KnotPoint> knots[2];
                    if (nanKnot) // slot 1 of both lanes: the knots after it sort apart from those before
                    {
                        knots[0] = randomCurve(random, numKnots);
                        knots[1] = randomCurve(random, numKnots);
                        knots[0][1].x = knots[1][1].x = std::numeric_limits<double>::quiet_NaN();
                    }
                    const PreparedCurve curve =
                        nanKnot ? preparedFrom(knots, numKnots) : randomPreparedCurve(random, numKnots, knots);
                    double before[2] = {level(random), level(random)}, after = level(random);
                    while (knotsBelow(knots[channel], after) == knotsBelow(knots[channel], before[channel]))
                        after = level(random);
                    // Every other change lands exactly on the knot that bounds the segment below,
                    // which belongs to the segment under it.
                    const double knotBelow = highestKnotBelow(knots[channel], before[channel]);
                    if (change % 2 == 1 && knotBelow > -std::numeric_limits<double>::infinity())
                        after = knotBelow;
                    alignas(32) lanes::Pair levels[kCount];
                    for (std::uint32_t n = 0; n < kCount; ++n)
                    {
                        double frame[2] = {before[0], before[1]};
                        if (n >= change)
                            frame[channel] = after;
                        levels[n] = lanes::make(frame[0], frame[1]);
                        // Drift inside the segment: a step that would cross a knot is left out.
                        for (int c = 0; c < 2; ++c)
                        {
                            const double moved = frame[c] + drift(random);
                            if (knotsBelow(knots[c], moved) == knotsBelow(knots[c], frame[c]))
                                levels[n] = c == 0 ? lanes::make(moved, lanes::lane(levels[n], 1))
                                                   : lanes::make(lanes::lane(levels[n], 0), moved);
                        }
                    }
                    const LevelShaping unlinked{lanes::splat(0.99), lanes::splat(0.0), lanes::splat(0.0),
                                                lanes::make(-40.0, -50.0), lanes::make(-3.0, 0.0)};
                    ASSERT_TRUE(gainPassMatchesFrameByFrame(curve, unlinked, levels, kCount))
                        << "NaN knot " << nanKnot << ", knots " << numKnots << ", channel " << channel << ", change at "
                        << change;
                }
    if (!quads)
        GTEST_SKIP() << "no AVX2 here: only the baseline was checked";
}
