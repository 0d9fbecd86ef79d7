#include "engine/EngineState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
const double kMinus2dB = 0.7943282347242815;
const double kAmplitudeSilence = std::log(decibels::kTiny) * 20.0 / std::log(10.0);

// One frame of both channels, kept as plain doubles so that it can live in a std::vector.
struct Frame
{
    double values[2] = {};
    Frame() = default;
    Frame(lanes::Pair p) { _mm_storeu_pd(values, p); }
    operator lanes::Pair() const { return _mm_loadu_pd(values); }
};
using Frames = std::vector<Frame>;

double amplitudeOf(double decibel) { return std::pow(10.0, decibel / 20.0); }

const std::vector<KnotPoint> kThreeKnots{kAnchorKnot, {-30.0, -30.0, 1.0, 1.0}, {0.0, -10.0, 0.2, 1.0}};

InterleavedPairBuffer toBuffer(const Frames& frames);
Frames toFrames(const InterleavedPairBuffer& buffer);

// An engine state set up the way the block layer does it: settings with the envelope inputs and
// the knot targets, reset; then, for every block, the settings applied and the block processed.
struct Engine
{
    std::unique_ptr<EngineState> state = createEngineState();
    EngineSettings settings;

    explicit Engine(const std::vector<KnotPoint>& knots = {kAnchorKnot}, double attackMs = 1.0, double releaseMs = 10.0)
    {
        for (GammaEnvSettings& envelope : settings.envelope)
            envelope = {frequencyFromTime(attackMs, kRate), frequencyFromTime(releaseMs, kRate), 0.0, 0.0};
        setKnots(knots, knots);
        state->reset(settings);
    }

    void setKnots(const std::vector<KnotPoint>& lane0, const std::vector<KnotPoint>& lane1)
    {
        for (std::size_t i = 0; i < lane0.size(); ++i)
            settings.knots.targets[i] = makeSplineKnot(lane0[i], lane1[i]);
        settings.numKnots = static_cast<int>(lane0.size());
    }

    // One block through the given detector's loop with highPassOrder stages.
    Frames run(EngineDetector detector, const Frames& input, int highPassOrder, const Frames& sideChain = {})
    {
        settings.detector = detector;
        settings.highPassOrder = highPassOrder;
        state->apply(settings);
        InterleavedPairBuffer main = toBuffer(input);
        const InterleavedPairBuffer side = toBuffer(sideChain);
        state->process(main, &side);
        return toFrames(main);
    }
};

InterleavedPairBuffer toBuffer(const Frames& frames)
{
    InterleavedPairBuffer buffer(2, static_cast<std::uint32_t>(frames.size()));
    for (std::size_t n = 0; n < frames.size(); ++n)
        lanes::store(buffer.getPair(0) + 2 * n, frames[n]);
    return buffer;
}

Frames toFrames(const InterleavedPairBuffer& buffer)
{
    Frames frames(buffer.getNumFrames());
    for (std::size_t n = 0; n < frames.size(); ++n)
        frames[n] = lanes::load(buffer.getPair(0) + 2 * n);
    return frames;
}

Frames constant(std::size_t length, double lane0, double lane1) { return Frames(length, lanes::make(lane0, lane1)); }

Frames randomFrames(std::size_t length, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> sample(-1.0, 1.0);
    Frames frames(length);
    for (std::size_t n = 0; n < length; ++n)
    {
        const double loudness = (n / 2000) % 2 == 0 ? 1.0 : 0.02; // bursts, so the gain moves
        frames[n] = lanes::make(loudness * sample(random), 0.5 * loudness * sample(random));
    }
    return frames;
}

constexpr EngineDetector kEveryDetector[] = {EngineDetector::MainInput, EngineDetector::SideChain,
                                             EngineDetector::Feedback};

bool sameBytes(const EngineState& a, const EngineState& b) { return std::memcmp(&a, &b, sizeof(EngineState)) == 0; }

// Every byte the loops carry, that is all but the kept prepared curve (the last member), which
// holds whichever knots the last block without glide had, so it depends on where blocks begin.
bool sameCarriedState(const EngineState& a, const EngineState& b)
{
    static_assert(offsetof(EngineState, preparedCurve) + sizeof(PreparedCurveCache) + alignof(EngineState)
                  > sizeof(EngineState));
    return std::memcmp(&a, &b, offsetof(EngineState, preparedCurve)) == 0;
}
} // namespace

TEST(EngineStateTest, IsAllocatedOnACacheLineAndStartsZero)
{
    const auto zero = [](lanes::Pair p) { return lanes::lane0(p) == 0.0 && lanes::lane1(p) == 0.0; };
    for (int i = 0; i < 8; ++i)
    {
        const std::unique_ptr<EngineState> state = createEngineState();
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(state.get()) % 64, 0u);
        for (const SplineKnot& k : state->spline.current)
            EXPECT_TRUE(zero(k.x) && zero(k.y) && zero(k.tangent) && zero(k.smoothness));
        const EngineBlockSettings& settings = state->settings;
        for (lanes::Pair p :
             {state->linkAmount, state->wetAmount, state->inputGain, state->outputGain, state->sideChainInputGain,
              state->lastOutput, state->feedbackAmount, settings.feedbackTarget, state->meterLevel, state->meterGain,
              settings.highPassCoefficient, state->highPassStages[0], state->highPassStages[1],
              state->highPassStages[2]})
            EXPECT_TRUE(zero(p));
        EXPECT_EQ(settings.smoothingPole, 0.0);
        EXPECT_EQ(settings.linkTarget, 0.0);
    }
}

TEST(EngineStateTest, ResetSetsMetersLinkFeedbackGainsAndKnotsButKeepsHighPassAndLastOutput)
{
    Engine engine(kThreeKnots);
    EngineState& s = *engine.state;
    engine.settings.smoothingPole = 0.5;
    engine.run(EngineDetector::Feedback, randomFrames(300, 1), 2);
    const lanes::Pair highPass = s.highPassStages[1], lastOutput = s.lastOutput;
    engine.settings.knots.targets[1] = makeSplineKnot({-40.0, -42.0, 0.9, 0.5});
    engine.settings.linkTarget = 0.25;
    engine.settings.feedbackTarget = lanes::make(0.1, 0.7);
    engine.settings.inputGain = lanes::make(0.5, 2.0);
    engine.settings.outputGain = lanes::make(0.25, 4.0);
    engine.settings.wet = lanes::make(0.3, 0.6);

    s.reset(engine.settings);
    for (lanes::Pair gain : {s.inputGain, s.sideChainInputGain})
        EXPECT_TRUE(lanes::lane0(gain) == 0.5 && lanes::lane1(gain) == 2.0);
    EXPECT_TRUE(lanes::lane0(s.outputGain) == 0.25 && lanes::lane1(s.outputGain) == 4.0);
    EXPECT_TRUE(lanes::lane0(s.wetAmount) == 0.3 && lanes::lane1(s.wetAmount) == 0.6);
    EXPECT_EQ(lanes::lane0(s.meterLevel), -200.0);
    EXPECT_EQ(lanes::lane1(s.meterLevel), -200.0);
    EXPECT_EQ(lanes::lane0(s.meterGain), 0.0);
    EXPECT_EQ(lanes::lane1(s.linkAmount), 0.25);
    EXPECT_EQ(lanes::lane1(s.feedbackAmount), 0.7);
    EXPECT_EQ(lanes::lane0(s.settings.feedbackTarget), 0.1);
    EXPECT_EQ(knotLane(s.spline.current[1], 0).y, -42.0);
    EXPECT_EQ(lanes::lane0(s.envelope.output), 0.0);
    EXPECT_EQ(lanes::lane1(s.envelope.firstStages[7]), 0.0);
    EXPECT_EQ(lanes::lane0(s.highPassStages[1]), lanes::lane0(highPass));
    EXPECT_EQ(lanes::lane1(s.lastOutput), lanes::lane1(lastOutput));
}

TEST(EngineStateTest, AnchorAlonePassesTheSignalUnchangedInEveryVariant)
{
    const Frames input = randomFrames(5000, 2);
    for (EngineDetector detector : kEveryDetector)
    {
        Engine engine;
        engine.settings.feedbackTarget = engine.state->feedbackAmount = lanes::make(0.3, 1.0);
        const Frames output = engine.run(detector, input, 3, randomFrames(5000, 9));
        for (std::size_t n = 0; n < input.size(); ++n)
            for (int lane = 0; lane < 2; ++lane)
                ASSERT_NEAR(lanes::lane(output[n], lane), lanes::lane(input[n], lane),
                            1e-13 * std::fabs(lanes::lane(input[n], lane)))
                    << "frame " << n;
    }
}

TEST(EngineStateTest, ThreeKnotCurveAtASettledMinus15dBLevelGainsMinus2dB)
{
    const double level = amplitudeOf(-15.0);
    struct Case
    {
        EngineDetector source;
        double main;
        double detector;
    };
    for (const Case& c : {Case{EngineDetector::MainInput, level, level}, Case{EngineDetector::SideChain, 0.5, level}})
    {
        Engine engine(kThreeKnots);
        const Frames output =
            engine.run(c.source, constant(6000, c.main, -c.main), 0, constant(6000, c.detector, c.detector));
        EXPECT_NEAR(lanes::lane0(output.back()), c.main * kMinus2dB, 1e-12);
        EXPECT_NEAR(lanes::lane1(output.back()), -c.main * kMinus2dB, 1e-12);
        EXPECT_NEAR(lanes::lane0(engine.state->meterLevel), -15.0, 1e-9);
        EXPECT_NEAR(lanes::lane1(engine.state->meterGain), -2.0, 1e-9);
    }
}

TEST(EngineStateTest, FullStereoLinkGivesBothLanesTheMeanLevel)
{
    // -5 dB and -25 dB average to -15 dB, where the curve asks for -2 dB in both channels.
    Engine engine(kThreeKnots);
    engine.settings.linkTarget = 1.0;
    const Frames output =
        engine.run(EngineDetector::MainInput, constant(6000, amplitudeOf(-5.0), amplitudeOf(-25.0)), 0);
    EXPECT_NEAR(lanes::lane0(output.back()), amplitudeOf(-5.0) * kMinus2dB, 1e-12);
    EXPECT_NEAR(lanes::lane1(output.back()), amplitudeOf(-25.0) * kMinus2dB, 1e-12);
    EXPECT_EQ(lanes::lane1(engine.state->linkAmount), 1.0) << "P = 0: the link amount jumps to its target";

    // Only one channel carries signal: both still share one level and one gain.
    Engine oneSided(kThreeKnots);
    oneSided.settings.linkTarget = 1.0;
    oneSided.run(EngineDetector::MainInput, constant(6000, amplitudeOf(-5.0), 0.0), 0);
    EXPECT_NEAR(lanes::lane0(oneSided.state->meterLevel), (-5.0 + kAmplitudeSilence) / 2.0, 1e-9);
    EXPECT_NEAR(lanes::lane1(oneSided.state->meterLevel), (-5.0 + kAmplitudeSilence) / 2.0, 1e-9);
    EXPECT_EQ(lanes::lane0(oneSided.state->meterGain), lanes::lane1(oneSided.state->meterGain));
}

TEST(EngineStateTest, FeedbackDetectsTheBlendOfInputAndPreviousOutput)
{
    const Frames input = randomFrames(4000, 3);
    for (double amount : {0.0, 1.0})
    {
        Engine feedback(kThreeKnots), reference(kThreeKnots);
        feedback.settings.feedbackTarget = feedback.state->feedbackAmount = lanes::splat(amount);
        feedback.state->lastOutput = lanes::make(0.25, -0.5); // what the first frame must detect at 100 %
        const Frames output = feedback.run(EngineDetector::Feedback, input, 1);

        // At 0 % it is the feed-forward loop; at 100 % a side-chain loop fed the output one frame late.
        Frames expected;
        if (amount == 0.0)
            expected = reference.run(EngineDetector::MainInput, input, 1);
        else
        {
            Frames delayed{lanes::make(0.25, -0.5)};
            delayed.insert(delayed.end(), output.begin(), output.end() - 1);
            expected = reference.run(EngineDetector::SideChain, input, 1, delayed);
        }
        // x + 1 * (y - x) may differ from y in the last bit, hence the tolerance.
        for (std::size_t n = 0; n < input.size(); ++n)
            for (int lane = 0; lane < 2; ++lane)
                ASSERT_NEAR(lanes::lane(output[n], lane), lanes::lane(expected[n], lane),
                            1e-12 * std::fabs(lanes::lane(expected[n], lane)))
                    << amount << " at frame " << n;
        EXPECT_EQ(lanes::lane1(feedback.state->lastOutput), lanes::lane1(output.back()));
    }
}

TEST(EngineStateTest, SmoothersFollowTheirTargetsWithThePole)
{
    const double pole = 0.999;
    Engine engine(kThreeKnots);
    engine.settings.smoothingPole = pole;
    engine.settings.linkTarget = 0.8;
    engine.settings.feedbackTarget = lanes::make(1.0, 0.5);
    const int frames = 700;
    const Frames output = engine.run(EngineDetector::Feedback, randomFrames(frames, 4), 0);
    const double remaining = std::pow(pole, frames);
    EXPECT_NEAR(lanes::lane0(engine.state->linkAmount), 0.8 * (1.0 - remaining), 1e-12);
    EXPECT_NEAR(lanes::lane1(engine.state->feedbackAmount), 0.5 * (1.0 - remaining), 1e-12);

    // With P = 0 the meter gain is the gain of the last frame itself.
    Engine immediate(kThreeKnots);
    const Frames input = randomFrames(3000, 5);
    const Frames out = immediate.run(EngineDetector::MainInput, input, 0);
    EXPECT_NEAR(lanes::lane0(immediate.state->meterGain),
                20.0 * std::log10(lanes::lane0(out.back()) / lanes::lane0(input.back())), 1e-9);
}

TEST(EngineStateTest, HighPassOrderSetsHowManyStagesRunAndTheirSlope)
{
    // A sine at the cutoff in power mode: each 6 dB per octave stage takes 3.01 dB off the level.
    const double cutoff = 1000.0;
    Frames sine(48000);
    for (std::size_t n = 0; n < sine.size(); ++n)
        sine[n] = lanes::splat(0.5 * std::sin(2.0 * 3.141592653589793 * cutoff * n / kRate));
    double levels[4];
    for (int order = 0; order <= 3; ++order)
    {
        Engine engine({kAnchorKnot}, 100.0, 100.0);
        engine.settings.rmsCoefficient = lanes::splat(1.0);
        engine.settings.highPassCoefficient = lanes::splat(designHighPassCoefficient(cutoff, kRate));
        const lanes::Pair sentinel = lanes::make(0.125, -0.375);
        for (lanes::Pair& stage : engine.state->highPassStages)
            stage = sentinel;
        engine.run(EngineDetector::MainInput, sine, order);
        for (int stage = 0; stage < 3; ++stage)
            EXPECT_EQ(lanes::lane1(engine.state->highPassStages[stage]) == -0.375, stage >= order)
                << "order " << order << " stage " << stage;
        levels[order] = lanes::lane0(engine.state->meterLevel);
    }
    EXPECT_NEAR(levels[0], 10.0 * std::log10(0.25 / 2.0), 0.01);
    for (int order = 1; order <= 3; ++order)
        EXPECT_NEAR(levels[order] - levels[0], order * 10.0 * std::log10(0.5), 0.01) << "order " << order;
}

TEST(EngineStateTest, AnEmptyBlockChangesNothing)
{
    Engine engine(kThreeKnots);
    engine.run(EngineDetector::Feedback, randomFrames(100, 6), 3);
    const EngineState before = *engine.state;
    for (EngineDetector detector : kEveryDetector)
        engine.run(detector, {}, 3, {});
    EXPECT_TRUE(sameBytes(before, *engine.state));
}

TEST(EngineStateTest, SplittingALongBlockGivesTheSameOutputAndState)
{
    const std::size_t length = 20000;
    const Frames input = randomFrames(length, 7), side = randomFrames(length, 8);
    const std::size_t splits[] = {1, 7, 64, 333, 1024, 2};
    for (EngineDetector detector : kEveryDetector)
    {
        const auto configure = [](Engine& e) {
            e.settings.smoothingPole = 0.99;
            e.settings.linkTarget = 0.6;
            e.settings.feedbackTarget = lanes::make(0.4, 0.9);
            e.settings.rmsCoefficient = lanes::make(0.0, 0.01);
            e.settings.highPassCoefficient = lanes::make(0.01, 0.02);
            // Targets away from the current knots, so the knots glide across block borders.
            e.setKnots({kAnchorKnot, {-40.0, -45.0, 0.5, 0.3}, {-10.0, -20.0, 0.1, 1.0}},
                       {kAnchorKnot, {-20.0, -30.0, 0.7, 0.8}, {-5.0, -12.0, 0.3, 0.2}});
        };
        Engine whole(kThreeKnots, 0.5, 30.0), pieces(kThreeKnots, 0.5, 30.0);
        configure(whole);
        configure(pieces);

        whole.state->apply(whole.settings); // as the first run will: the targets reach the spline
        ASSERT_FALSE(knotGlideIsIdle(whole.state->spline, whole.settings.numKnots));
        const Frames expected = whole.run(detector, input, 3, side);
        Frames output;
        std::size_t start = 0;
        for (std::size_t i = 0; start < length; ++i)
        {
            const std::size_t count = std::min(splits[i % std::size(splits)], length - start);
            const Frames part(input.begin() + start, input.begin() + start + count);
            const Frames sidePart(side.begin() + start, side.begin() + start + count);
            const Frames processed = pieces.run(detector, part, 3, sidePart);
            output.insert(output.end(), processed.begin(), processed.end());
            start += count;
        }
        ASSERT_EQ(output.size(), expected.size());
        // Feedback pieces whose knots rest take the regrouped curve (engine/FeedbackChain.h), which
        // follows the gliding loop's within the feedback loop's rule, 1e-9 of max(1, |output|).
        const bool regrouped = detector == EngineDetector::Feedback;
        for (std::size_t n = 0; n < length; ++n)
            for (int lane = 0; lane < 2; ++lane)
            {
                const double want = lanes::lane(expected[n], lane), got = lanes::lane(output[n], lane);
                const double tolerance = regrouped ? 1e-9 * std::max(1.0, std::abs(want)) : 0.0;
                ASSERT_NEAR(got, want, tolerance) << "frame " << n;
            }
        if (!regrouped)
        {
            EXPECT_TRUE(sameCarriedState(*whole.state, *pieces.state));
        }
        // The knots come to rest within the run, so the later pieces take the loop without glide steps.
        EXPECT_TRUE(knotGlideIsIdle(pieces.state->spline, pieces.settings.numKnots));
        EXPECT_NE(lanes::lane0(expected[length - 1]), lanes::lane0(input[length - 1])) << "the curve did compress";
    }
}

TEST(EngineStateTest, SideChainHandlesNoMoreFramesThanItHolds)
{
    Engine engine(kThreeKnots);
    resetGammaEnv(engine.state->envelope, 1.0); // a 0 dB level from the first frame on: -10 dB gain
    const Frames input = constant(100, 0.5, 0.5);
    const Frames output = engine.run(EngineDetector::SideChain, input, 0, constant(40, 1.0, 1.0));
    EXPECT_NEAR(lanes::lane0(output[39]), 0.5 * amplitudeOf(-10.0), 1e-6);
    EXPECT_EQ(lanes::lane0(output[40]), 0.5);
}

TEST(EngineStateTest, DamagedSamplesDoNotPoisonTheDetector)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const Frames clean = randomFrames(6000, 10);
    Frames withNaN = clean, withZeros = clean, withInf = clean;
    for (std::size_t n = 1000; n < 1010; ++n)
    {
        withNaN[n] = lanes::make(nan, lanes::lane1(clean[n]));
        withZeros[n] = lanes::make(0.0, lanes::lane1(clean[n]));
        withInf[n] = lanes::make(inf, -inf);
    }
    // NaN counts as silence for the detector: afterwards the output is that of zeros there.
    Engine damaged(kThreeKnots), zeroed(kThreeKnots);
    const Frames a = damaged.run(EngineDetector::MainInput, withNaN, 2);
    const Frames b = zeroed.run(EngineDetector::MainInput, withZeros, 2);
    for (std::size_t n = 1010; n < a.size(); ++n)
    {
        ASSERT_EQ(lanes::lane0(a[n]), lanes::lane0(b[n])) << "frame " << n;
        ASSERT_EQ(lanes::lane1(a[n]), lanes::lane1(b[n])) << "frame " << n;
    }

    // Whatever the damage and the detector, the output is finite again once the input is.
    for (EngineDetector detector : kEveryDetector)
        for (const Frames* input : {&withNaN, &withInf})
        {
            Engine engine(kThreeKnots);
            engine.settings.feedbackTarget = engine.state->feedbackAmount = lanes::splat(0.5);
            const Frames output = engine.run(detector, *input, 2, *input);
            for (std::size_t n = 1010; n < output.size(); ++n)
                ASSERT_TRUE(std::isfinite(lanes::lane0(output[n])) && std::isfinite(lanes::lane1(output[n])))
                    << "frame " << n;
            EXPECT_TRUE(std::isfinite(lanes::lane0(engine.state->meterLevel)));
            EXPECT_TRUE(std::isfinite(lanes::lane1(engine.state->envelope.output)));
        }
}

namespace
{
// The ceiling on the gain the curve may ask for. Within the knots' ranges (x and y in -96..6 dB) no
// knot gives more than 6 - (-96) = 102 dB at its own level; 6 dB above that, a smooth segment may still
// round into such a knot untouched. Only extrapolation above the highest knot (tangents up to 20) and
// cubic bulges between knots reach further, and without the ceiling they run to any gain at all.
constexpr double kGainCeilingDb = 108.0;

// The curve above its highest knot: that knot's straight line.
double extrapolated(const KnotPoint& highest, double level)
{
    return highest.y + highest.tangent * (level - highest.x);
}

// The cubic Hermite segment between two knots of smoothness 1, in its textbook basis.
double hermite(const KnotPoint& left, const KnotPoint& right, double level)
{
    const double w = right.x - left.x, s = (level - left.x) / w;
    return (2 * s * s * s - 3 * s * s + 1) * left.y + (s * s * s - 2 * s * s + s) * w * left.tangent
           + (-2 * s * s * s + 3 * s * s) * right.y + (s * s * s - s * s) * w * right.tangent;
}

struct CeilingCase
{
    const char* name;
    std::vector<KnotPoint> knots;
    double level;     // the settled detector level, dB
    double askedGain; // what the curve asks for there, dB
};

const KnotPoint kSteepUp{-60.0, -60.0, 20.0, 1.0};
const KnotPoint kBulgeLeft{-90.0, 6.0, 20.0, 1.0}, kBulgeRight{6.0, 6.0, -20.0, 1.0};
const KnotPoint kJustOver{-60.0, -60.0, 3.75, 1.0}, kJustUnder{-60.0, -60.0, 3.65, 1.0};
const KnotPoint kFloorToTop{-95.0, 6.0, 1.0, 1.0};

const CeilingCase kCeilingCases[] = {
    {"tangent 20 above the highest knot", {kAnchorKnot, kSteepUp}, -20.0, extrapolated(kSteepUp, -20.0) + 20.0},
    {"cubic bulge between two knots",
     {kAnchorKnot, kBulgeLeft, kBulgeRight},
     -42.0,
     hermite(kBulgeLeft, kBulgeRight, -42.0) + 42.0},
    {"2 dB over the ceiling", {kAnchorKnot, kJustOver}, -20.0, extrapolated(kJustOver, -20.0) + 20.0},
    {"2 dB under the ceiling", {kAnchorKnot, kJustUnder}, -20.0, extrapolated(kJustUnder, -20.0) + 20.0},
    {"a -95 dB floor raised to +6 dB", {kAnchorKnot, kFloorToTop}, -20.0, extrapolated(kFloorToTop, -20.0) + 20.0},
};
} // namespace

// A settled level: the output is the input times the asked gain, or times the ceiling where the
// curve asks for more, in the feed-forward and side-chain loops; the gain meter shows the same.
TEST(EngineStateTest, CurveGainIsHeldAtTheCeiling)
{
    for (const CeilingCase& c : kCeilingCases)
    {
        const bool held = c.askedGain > kGainCeilingDb;
        const double gain = std::min(c.askedGain, kGainCeilingDb);
        const double level = amplitudeOf(c.level);
        for (EngineDetector detector : {EngineDetector::MainInput, EngineDetector::SideChain})
        {
            SCOPED_TRACE(std::string(c.name)
                         + (detector == EngineDetector::SideChain ? ", side-chain" : ", feed-forward"));
            const double main = detector == EngineDetector::SideChain ? 0.5 : level;
            Engine engine(c.knots);
            const Frames output = engine.run(detector, constant(6000, main, -main), 0, constant(6000, level, level));
            const double expected = main * amplitudeOf(gain);
            // Held: exactly the ceiling, so only exp against pow differs; asked: through a settled level.
            const double tolerance = held ? 1e-14 : 1e-9;
            EXPECT_NEAR(lanes::lane0(output.back()) / expected, 1.0, tolerance);
            EXPECT_NEAR(lanes::lane1(output.back()) / -expected, 1.0, tolerance);
            if (held)
                EXPECT_EQ(lanes::lane0(engine.state->meterGain), kGainCeilingDb);
            else
                EXPECT_NEAR(lanes::lane1(engine.state->meterGain), gain, 1e-9);
        }
    }
}

// With full feedback the detector hears the raised output and the steep curve asks for ever more:
// the loop settles at the ceiling instead of running off to infinity.
TEST(EngineStateTest, FullFeedbackThroughASteepCurveSettlesAtTheCeiling)
{
    Engine engine(kCeilingCases[0].knots);
    engine.settings.feedbackTarget = engine.state->feedbackAmount = lanes::splat(1.0);
    const double input = amplitudeOf(-20.0);
    const Frames output = engine.run(EngineDetector::Feedback, constant(6000, input, -input), 0);
    for (std::size_t n = 0; n < output.size(); ++n)
        ASSERT_TRUE(std::isfinite(lanes::lane0(output[n])) && std::isfinite(lanes::lane1(output[n]))) << "frame " << n;
    EXPECT_NEAR(lanes::lane0(output.back()) / (input * amplitudeOf(kGainCeilingDb)), 1.0, 1e-14);
    EXPECT_EQ(lanes::lane1(engine.state->meterGain), kGainCeilingDb);
}

namespace
{
EngineSettings everySettingAway(EngineDetector detector, int numKnots, int highPassOrder, double shift)
{
    EngineSettings s = Engine(kThreeKnots).settings;
    s.detector = detector;
    s.numKnots = numKnots;
    s.highPassOrder = highPassOrder;
    s.linkTarget = 0.3 + shift;
    s.smoothingPole = 0.9 + 0.5 * shift;
    s.feedbackTarget = lanes::make(0.2 + shift, 0.6 - shift);
    s.highPassCoefficient = lanes::make(0.01 + shift, 0.03);
    s.rmsCoefficient = lanes::make(0.0, 0.02 + shift);
    return s;
}

Frames processApplied(Engine& engine, const Frames& input, const Frames& sideChain)
{
    InterleavedPairBuffer main = toBuffer(input);
    const InterleavedPairBuffer side = toBuffer(sideChain);
    engine.state->process(main, &side);
    return toFrames(main);
}
} // namespace

// Settings from an earlier block leave no trace: applying the new ones gives the same state,
// output and all, as applying them alone; out-of-range knot counts and orders act as the
// nearest in range.
TEST(EngineStateTest, AppliedSettingsReplaceEveryEarlierOneAndHoldToTheirRanges)
{
    const Frames input = randomFrames(3000, 13), side = randomFrames(3000, 14);
    struct Case
    {
        EngineSettings earlier, applied, inRange;
    };
    const Case cases[] = {
        {everySettingAway(EngineDetector::Feedback, 2, 3, 0.05), everySettingAway(EngineDetector::MainInput, 3, 1, 0.0),
         everySettingAway(EngineDetector::MainInput, 3, 1, 0.0)},
        {everySettingAway(EngineDetector::MainInput, 1, 0, 0.0),
         everySettingAway(EngineDetector::SideChain, 3, 2, 0.05),
         everySettingAway(EngineDetector::SideChain, 3, 2, 0.05)},
        {everySettingAway(EngineDetector::SideChain, 3, 2, 0.0),
         everySettingAway(EngineDetector::Feedback, 20, 7, 0.02),
         everySettingAway(EngineDetector::Feedback, kSplineSlots, 3, 0.02)},
        {everySettingAway(EngineDetector::Feedback, 3, 1, 0.0),
         everySettingAway(EngineDetector::MainInput, 0, -1, 0.02),
         everySettingAway(EngineDetector::MainInput, 1, 0, 0.02)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("detector " + std::to_string(static_cast<int>(c.applied.detector)) + ", knots "
                     + std::to_string(c.applied.numKnots) + ", order " + std::to_string(c.applied.highPassOrder));
        Engine replaced(kThreeKnots), alone(kThreeKnots);
        replaced.state->apply(c.earlier);
        replaced.state->apply(c.applied);
        alone.state->apply(c.inRange);
        const Frames a = processApplied(replaced, input, side), b = processApplied(alone, input, side);
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(Frame)), 0);
        EXPECT_TRUE(sameBytes(*replaced.state, *alone.state));
    }
}

// The knots glide toward their targets with the smoothing pole, one step per frame.
TEST(EngineStateTest, KnotsGlideWithTheSmoothingPole)
{
    const double pole = 0.99;
    const int frames = 50;
    Engine engine(kThreeKnots);
    engine.setKnots({kAnchorKnot, {-30.0, -40.0, 1.0, 1.0}, {0.0, -10.0, 0.2, 1.0}},
                    {kAnchorKnot, {-30.0, -20.0, 1.0, 1.0}, {0.0, -10.0, 0.2, 1.0}});
    engine.settings.smoothingPole = pole;
    engine.run(EngineDetector::MainInput, constant(frames, 0.1, 0.1), 0);
    const double remaining = std::pow(pole, frames);
    EXPECT_NEAR(knotLane(engine.state->spline.current[1], 0).y, -40.0 + 10.0 * remaining, 1e-9);
    EXPECT_NEAR(knotLane(engine.state->spline.current[1], 1).y, -20.0 - 10.0 * remaining, 1e-9);
}

// Without the host's side-chain bus the side-chain detector has nothing to hear: the block passes
// unchanged and the state stays as it was.
TEST(EngineStateTest, SideChainDetectorWithoutASideChainBufferChangesNothing)
{
    Engine engine(kThreeKnots);
    engine.run(EngineDetector::MainInput, randomFrames(500, 15), 2);
    engine.settings.detector = EngineDetector::SideChain;
    engine.state->apply(engine.settings);
    const EngineState before = *engine.state;
    const Frames input = randomFrames(300, 16);
    InterleavedPairBuffer main = toBuffer(input);
    engine.state->process(main, nullptr);
    const Frames output = toFrames(main);
    EXPECT_EQ(std::memcmp(output.data(), input.data(), input.size() * sizeof(Frame)), 0);
    EXPECT_TRUE(sameBytes(before, *engine.state));
}

// A channel whose envelope inputs are as applied before keeps its designs; a changed channel gets
// both sections designed anew, the lower frequency (here the release's) to the first.
TEST(EngineStateTest, ApplyRedesignsOnlyTheChannelWhoseEnvelopeInputsChanged)
{
    Engine engine; // attack 1 ms, release 10 ms, no delays
    EngineState& s = *engine.state;
    const lanes::Pair marker = lanes::splat(-1.0); // no design gives a negative coefficient
    for (lanes::Pair& coefficient : s.envelope.firstCoefficients)
        coefficient = marker;
    engine.settings.envelope[1].attackDelay = 0.1;
    s.apply(engine.settings);
    const GammaSection first = designGammaSection(frequencyFromTime(10.0, kRate), 0.0);
    const GammaSection second = designGammaSection(frequencyFromTime(1.0, kRate), 0.1);
    for (int j = 0; j < 4; ++j)
    {
        EXPECT_EQ(lanes::lane0(s.envelope.firstCoefficients[j]), -1.0) << "channel 0 unchanged, chain " << j;
        EXPECT_EQ(lanes::lane1(s.envelope.firstCoefficients[j]), first.chain[j]) << "chain " << j;
        EXPECT_EQ(lanes::lane1(s.envelope.secondCoefficients[j]), second.chain[j]) << "chain " << j;
    }
    EXPECT_EQ(lanes::lane1(s.envelope.secondExtraCoefficient), second.extra);
}

// Mixing is left out only when targets and smoothed amounts are all 1 (fully wet) or all 0
// (fully dry, which needs no engine).
TEST(EngineStateTest, MixFollowsTheWetTargetsAndTheSmoothedAmounts)
{
    struct Case
    {
        double target0, target1, smoothed0, smoothed1;
        EngineMix mix;
    };
    const Case cases[] = {
        {1.0, 1.0, 1.0, 1.0, EngineMix::FullyWet}, {0.0, 0.0, 0.0, 0.0, EngineMix::FullyDry},
        {1.0, 1.0, 0.5, 1.0, EngineMix::Mixing},   {0.0, 0.0, 0.0, 0.001, EngineMix::Mixing},
        {0.7, 0.7, 0.7, 0.7, EngineMix::Mixing},   {1.0, 0.0, 1.0, 0.0, EngineMix::Mixing},
        {0.0, 0.0, 1.0, 1.0, EngineMix::Mixing},
    };
    for (const Case& c : cases)
    {
        Engine engine;
        engine.settings.wet = lanes::make(c.target0, c.target1);
        engine.state->apply(engine.settings);
        engine.state->wetAmount = lanes::make(c.smoothed0, c.smoothed1);
        EXPECT_EQ(engine.state->mix(), c.mix)
            << c.target0 << " " << c.target1 << " " << c.smoothed0 << " " << c.smoothed1;
    }
}

// The input gain's smoother steps once per sample: s = t + P (s - t); a channel already at its
// target keeps its gain.
TEST(EngineStateTest, InputGainSmoothsEachChannelPerSample)
{
    Engine engine;
    engine.settings.smoothingPole = 0.5;
    engine.settings.inputGain = lanes::make(2.0, 1.0);
    engine.state->apply(engine.settings);
    engine.state->inputGain = lanes::make(1.0, 1.0);
    double first[] = {1.0, 1.0, 1.0}, second[] = {0.5, 0.5, 0.5};
    double* const channels[] = {first, second};
    engine.state->applyInputGain(channels, 3);
    EXPECT_EQ(first[0], 1.5);
    EXPECT_EQ(first[1], 1.75);
    EXPECT_EQ(first[2], 1.875);
    EXPECT_EQ(second[2], 0.5);
    EXPECT_EQ(lanes::lane0(engine.state->inputGain), 1.875);
    EXPECT_EQ(lanes::lane0(engine.state->sideChainInputGain), 0.0) << "the side-chain path has its own smoother";
}

// The wet frame W and dry frame D leave as w (g W - D) + D while mixing, as g W when fully wet,
// and the dry path itself when fully dry (no output gain then).
TEST(EngineStateTest, MixAndOutputGainPerFrame)
{
    struct Case
    {
        EngineMix mix;
        double expected0, expected1;
    };
    const double wet0 = 0.8, wet1 = -0.4, dry0 = 0.2, dry1 = 0.6, w = 0.25, g0 = 2.0, g1 = 0.5;
    const Case cases[] = {
        {EngineMix::Mixing, w * (g0 * wet0 - dry0) + dry0, w * (g1 * wet1 - dry1) + dry1},
        {EngineMix::FullyWet, g0 * wet0, g1 * wet1},
        {EngineMix::FullyDry, dry0, dry1},
    };
    for (const Case& c : cases)
    {
        Engine engine;
        engine.settings.wet = lanes::splat(w);
        engine.settings.outputGain = lanes::make(g0, g1);
        engine.state->reset(engine.settings); // smoothers at their targets
        InterleavedPairBuffer wet = toBuffer({lanes::make(wet0, wet1)});
        const InterleavedPairBuffer dry = toBuffer({lanes::make(dry0, dry1)});
        const InterleavedPairBuffer& out = engine.state->mixAndApplyOutputGain(c.mix, wet, dry, 1);
        EXPECT_EQ(&out, c.mix == EngineMix::FullyDry ? &dry : &wet);
        EXPECT_EQ(out.getPair(0)[0], c.expected0) << static_cast<int>(c.mix);
        EXPECT_EQ(out.getPair(0)[1], c.expected1) << static_cast<int>(c.mix);
    }
}
