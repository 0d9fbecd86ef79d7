#pragma once

#include "engine/DetectorFront.h"
#include "lanes/InlineLinkage.h"
#include "engine/LevelShaping.h"
#include "engine/Spline.h"
#include "lanes/ShortChainMath.h"

#include <cstdint>

// The feedback loop's chain regrouped so that the path from one frame's output to the next frame's
// gain stays short. The high-pass stages and the follower's sections are linear: each frame's
// result is the response to the state alone, which does not wait for the frame's input, plus the
// input scaled by a constant of the block. The curve of a block without glide is a polynomial per
// segment in the logarithm of the follower's output; the logarithm and the gain factor follow their
// small changes from frame to frame by short series. The results follow the per-sample loop's within
// 1e-9 of the larger of 1 and the output's magnitude (tests/engine_reference_test.cpp).

// The feedback loop's own carried values, beside the detector front's and the level shaping's.
struct FeedbackCarry
{
    lanes::Pair feedbackTarget; // fraction 0..1 per channel
    lanes::Pair feedback;       // smoothed toward the target
    lanes::Pair lastOutput;     // the previous output frame
};

// The gain exponent of a curve segment as a polynomial in the segment's position t: t = (m - left)
// inverseWidth between two knots, m - left beyond the outermost knots, m the linked level. The
// gain min(ceiling, curve - m) in the exponential's steps (decibels::kToExponent
// lanes::kExpStepsPerUnit per dB) is then min(ceiling, e0 + e1 t + ... + e4 t^4).
struct FeedbackSegment
{
    double left;
    double scale; // inverseWidth between two knots, 1 beyond them
    double exponent[5];
    double lowerBound, upperBound; // PreparedCurve::Segment's
};

struct FeedbackCurve
{
    FeedbackSegment segments[2][kSplineSlots + 1]; // as PreparedCurve::segments
};

// The polynomials of the prepared curve's segments.
void prepareFeedbackCurve(FeedbackCurve& curve, const PreparedCurve& prepared) noexcept;

// A block's frames through the feedback loop with the prepared curve, two follower chains per AVX2
// vector (the same bits as the two-lane loop); call only where vectorWidth::useQuads().
void runFeedbackFramesAvx2(DetectorFront& front, LevelShaping& shaping, FeedbackCarry& carry,
                           const PreparedCurve& prepared, const FeedbackCurve& curve, double* frames,
                           std::uint32_t numFrames) noexcept;

// What a block's coefficients give the regrouped chain, prepared once per block.
struct FeedbackThrough
{
    lanes::Pair highPass[4];     // (1 - g)^k: how much of the detector signal passes k stages at once
    lanes::Pair firstSection[4]; // c^(k + 1), c the first section's chain 0 coefficient: the input's share in stage k
    lanes::Pair secondSection[4];
    lanes::Pair keepMeanSquare; // 1 - alpha
    bool peakOnly;              // both channels in peak detection: the mean square stays as it is
};

LANES_INLINE_BEGIN
// powers[k] = first ratio^k.
inline void geometricRow(lanes::Pair first, lanes::Pair ratio, lanes::Pair (&powers)[4]) noexcept
{
    powers[0] = first;
    for (int k = 1; k < 4; ++k)
        powers[k] = powers[k - 1] * ratio;
}

inline FeedbackThrough prepareFeedbackThrough(const DetectorFront& front) noexcept
{
    using namespace lanes;
    FeedbackThrough through;
    const Pair pass = splat(1.0) - front.highPassCoefficient;
    geometricRow(splat(1.0), pass, through.highPass);
    geometricRow(front.envelope.firstCoefficients[0], front.envelope.firstCoefficients[0], through.firstSection);
    geometricRow(front.envelope.secondCoefficients[0], front.envelope.secondCoefficients[0], through.secondSection);
    through.keepMeanSquare = splat(1.0) - front.envelope.rmsCoefficient;
    through.peakOnly = _mm_movemask_pd(front.mode.isPower) == 0;
    return through;
}

// Magnitudes of the input and the previous output below which every blend stays below
// kDetectorLimit (a gain held at the ceiling raises the input about 2.5e5 times) and finite, so
// conditionDetector leaves it as it is and may be left out.
inline constexpr double kUnconditionedInputLimit = 1e90;
inline constexpr double kUnconditionedOutputLimit = 1e95;

// The previous output as the product of a factor known early and one that comes last.
struct FeedbackOutput
{
    lanes::Pair early, late;
};

// The detector for the previous output y and the input x with the feedback amount f, through order
// high-pass stages: f y + (1 - f) x, conditioned unless the block needs it not, then the stages'
// output as (1 - g)^order times their input plus the stages' own share (stage i's output is
// (1 - g) (input - state), so state i passes order - i of those factors); the stages are then
// advanced as advanceDetectorFront does. Unconditioned, y's late factor reaches the output in one
// multiply-add.
template <int order, bool conditioned>
[[gnu::always_inline]] inline lanes::Pair feedbackDetector(DetectorFront& front, const FeedbackThrough& through,
                                                           lanes::Pair feedback, FeedbackOutput y,
                                                           lanes::Pair x) noexcept
{
    using namespace lanes;
    const Pair fromInput = (splat(1.0) - feedback) * x;
    const Pair blend = feedback * (y.early * y.late) + fromInput;
    const Pair d = conditioned ? conditionDetector(blend) : blend;
    Pair own = splat(0.0);
    for (int stage = 0; stage < order; ++stage)
        own = own + through.highPass[order - stage] * front.highPass[stage];
    Pair stageInput = d;
    for (int stage = 0; stage < order; ++stage)
        stageInput = highPassStep(front.highPass[stage], front.highPassCoefficient, stageInput);
    const Pair pass = through.highPass[order];
    if constexpr (conditioned)
        return pass * d - own;
    else
        return ((pass * feedback) * y.early) * y.late + (pass * fromInput - own);
}

// The logarithm's argument of a follower output own + share: gammaEnvLogArgument regrouped so that
// the tiny offset joins the part that does not wait for the share.
[[gnu::always_inline]] inline lanes::Pair splitLogArgument(lanes::Pair own, lanes::Pair share) noexcept
{
    const lanes::Pair tiny = lanes::splat(decibels::kTiny);
    return lanes::max((own + tiny) + share, tiny);
}

// One sample of a section for the input u, in two parts: the response to its state alone (input
// zero), which does not wait for u, then u's share, which reaches chain 0's four stages scaled by
// c, c^2, c^3 and c^4 and the output by c^4. Returns the output and its logarithm's argument.
template <class Row>
[[gnu::always_inline]] inline lanes::Pair advanceSplitSection(lanes::Pair* stages, const lanes::Pair* coefficients,
                                                              lanes::Pair& extra, lanes::Pair extraCoefficient,
                                                              const lanes::Pair (&through)[4], lanes::Pair u,
                                                              lanes::Pair& logArgument) noexcept
{
    const lanes::Pair own = advanceGammaSection<Row>(stages, coefficients, extra, extraCoefficient, lanes::splat(0.0));
    for (int k = 0; k < 4; ++k)
        stages[4 * k] = stages[4 * k] + through[k] * u;
    logArgument = splitLogArgument(own, through[3] * u);
    return own + through[3] * u;
}

// One frame of the follower for the high-passed detector pair hp, as advanceGammaEnv<Row>; leaves the
// new output in env.output and returns its logarithm's argument (gammaEnvLogArgument).
template <class Row>
[[gnu::always_inline]] inline lanes::Pair advanceFeedbackFollower(GammaEnv& env, const GammaEnvMode& mode,
                                                                  const FeedbackThrough& through,
                                                                  lanes::Pair hp) noexcept
{
    using namespace lanes;
    // In peak detection the magnitude alone, without waiting for the mean square, which alpha = 0
    // leaves as it is (hp is conditioned, so its square is finite).
    Pair u = abs(hp);
    if (!through.peakOnly)
    {
        env.meanSquare = through.keepMeanSquare * env.meanSquare + env.rmsCoefficient * (hp * hp);
        u = select(mode.isPower, env.meanSquare, u);
    }
    Pair logArgument;
    const Pair m = advanceSplitSection<Row>(env.firstStages, env.firstCoefficients, env.firstExtra,
                                            env.firstExtraCoefficient, through.firstSection, u, logArgument);
    const int risingLanes = holdSecondGammaSection<Row>(env, m, [&] {
        return advanceSplitSection<Row>(env.secondStages, env.secondCoefficients, env.secondExtra,
                                        env.secondExtraCoefficient, through.secondSection, m, logArgument);
    });
    // Where both lanes rose the output is m, where neither the section's step: logArgument is the
    // argument of either. Where one lane alone rose, the output mixes the two.
    return risingLanes == 1 || risingLanes == 2 ? gammaEnvLogArgument(env.output) : logArgument;
}

// A frame's gain exponent in the exponential's steps, and its difference from the last frame's.
struct FeedbackExponent
{
    lanes::Pair exponent, fromReference;
};

// A segment's values for both lanes, held while the linked levels stay within its bounds.
struct FeedbackSegmentPair
{
    lanes::Pair left, scale, exponent[5], lowerBound, upperBound;
};

// The prepared curve's gain exponent frame by frame in the feedback loop: from the logarithm of the
// follower's output straight to the exponent, the level's scaling, the stereo link and the segment's
// offset and scale folded into one step (t = a ln o + b ln o' + c, o' the other lane's output).
struct FeedbackCurveRun
{
    const PreparedCurve& prepared;
    const FeedbackCurve& curve;
    FeedbackSegmentPair segment = unmatchable();

    static constexpr double kStepsPerDecibel = decibels::kToExponent * lanes::kExpStepsPerUnit;
    // The ceiling in the exponential's steps (holdExpSteps's top).
    static lanes::Pair ceiling() noexcept { return lanes::splat(decibels::kGainCeiling * kStepsPerDecibel); }

    // The gain exponent in the exponential's steps, not yet held at the ceiling, and its difference
    // from reference, which the polynomial's constant takes; the level meter and link as linkLevels,
    // the gain meter as meteredGain.
    [[gnu::always_inline]] FeedbackExponent operator()(LevelShaping& shaping, const GammaEnvMode& mode,
                                                       lanes::Pair logOfOutput, lanes::Pair reference) noexcept
    {
        using namespace lanes;
        const Pair linked = linkLevels(shaping, logOfOutput * mode.toDecibels);
        if (_mm_movemask_pd(bitAnd(lessThan(segment.lowerBound, linked), lessEqual(linked, segment.upperBound))) != 3)
            [[unlikely]]
            segment = gather(countKnotsBelow<PairCurveLanes>(prepared, linked));
        const Pair halfLink = shaping.link * splat(0.5);
        const Pair own = mode.toDecibels * (splat(1.0) - halfLink) * segment.scale;
        const Pair other = swapLanes(mode.toDecibels) * halfLink * segment.scale;
        const Pair offset = -(segment.left * segment.scale);
        const Pair t = (own * logOfOutput + offset) + other * swapLanes(logOfOutput);
        const Pair t2 = t * t;
        const Pair* e = segment.exponent;
        const Pair fromReference = ((e[0] - reference) + e[1] * t) + t2 * ((e[2] + e[3] * t) + t2 * e[4]);
        const Pair exponent = fromReference + reference;
        // The meter's gain held at the ceiling itself, so that a held gain shows the ceiling exactly.
        const Pair gain = min(splat(decibels::kGainCeiling), exponent * splat(1.0 / kStepsPerDecibel));
        shaping.meterGain = gain + shaping.pole * (shaping.meterGain - gain);
        return {exponent, fromReference};
    }

private:
    FeedbackSegmentPair gather(__m128i below) const noexcept
    {
        const FeedbackSegment& s0 = curve.segments[0][_mm_cvtsi128_si64(below)];
        const FeedbackSegment& s1 = curve.segments[1][_mm_cvtsi128_si64(_mm_unpackhi_epi64(below, below))];
        FeedbackSegmentPair pair;
        pair.left = lanes::make(s0.left, s1.left);
        pair.scale = lanes::make(s0.scale, s1.scale);
        for (int k = 0; k < 5; ++k)
            pair.exponent[k] = lanes::make(s0.exponent[k], s1.exponent[k]);
        pair.lowerBound = lanes::make(s0.lowerBound, s1.lowerBound);
        pair.upperBound = lanes::make(s0.upperBound, s1.upperBound);
        return pair;
    }

    // Bounds that no level lies within: the run's first frame always gathers.
    static FeedbackSegmentPair unmatchable() noexcept
    {
        FeedbackSegmentPair none{};
        none.lowerBound = lanes::splat(__builtin_nan(""));
        none.upperBound = none.lowerBound;
        return none;
    }
};

// The logarithm of the follower's output frame by frame, in the same way as the gain factor below: the
// output changes little from one frame to the next, and the logarithm of the ratio by a short series
// joins the last logarithm sooner than the whole logarithm; every kExactEvery frames, and after a
// larger change, the whole logarithm takes it again.
struct FeedbackLogarithm
{
    static constexpr std::uint32_t kExactEvery = 256;
    lanes::Pair argument{}, inverse{}, logarithm{}; // the last frame's, and 1 / argument

    // ln argument for a positive, finite argument; frame is the frame's index in the block.
    [[gnu::always_inline]] lanes::Pair operator()(lanes::Pair next, std::uint32_t frame) noexcept
    {
        using namespace lanes;
        const Pair change = (next - argument) * inverse;
        const Pair small = lessEqual(abs(change), splat(kSmallLogChange));
        argument = next;
        inverse = splat(1.0) / next; // for the next frame, off its chain
        if (frame % kExactEvery != 0 && _mm_movemask_pd(small) == 3) [[likely]]
            logarithm = logarithm + shortChainLog1pOfSmall(change);
        else
            logarithm = shortChainLog(next);
        return logarithm;
    }
};

// The gain factor frame by frame. The exponent's step from one frame to the next is nearly always
// small, and e^step by a short series joins the last factor sooner than the whole exponential; every
// kExactEvery frames, and after a larger step, the whole exponential takes the factor again, so the
// rounding of the products in between stays within a few hundred ulps.
struct FeedbackGain
{
    static constexpr std::uint32_t kExactEvery = 256;
    lanes::Pair steps{}, factor{}; // the last frame's held exponent and its factor

    // The output for the input x and the exponent from a curve given steps as its reference, held at
    // top; frame is the frame's index in the block (the first always takes the whole exponential).
    [[gnu::always_inline]] FeedbackOutput apply(FeedbackExponent e, lanes::Pair top, lanes::Pair x,
                                                std::uint32_t frame) noexcept
    {
        using namespace lanes;
        const Pair bottom = splat(-708.0 * kExpStepsPerUnit);
        const Pair withinHold = bitAnd(lessEqual(e.exponent, top), lessEqual(bottom, e.exponent));
        const Pair small = bitAnd(lessEqual(abs(e.fromReference), splat(kSmallExpSteps)), withinHold);
        if (frame % kExactEvery != 0 && _mm_movemask_pd(small) == 3) [[likely]]
        {
            const Pair ratio = shortChainExpOfSmallStep(e.fromReference);
            const Pair lastGain = factor * x;
            factor = factor * ratio;
            steps = e.exponent;
            return {lastGain, ratio};
        }
        steps = holdExpSteps(e.exponent, top);
        factor = shortChainExpOfSteps(steps);
        return {x, factor};
    }
};

// Whether every frame and the last output lie within the limits that let the loop leave the
// detector's conditioning out (NaN fails the comparison).
[[gnu::always_inline]] inline bool withinUnconditionedLimits(lanes::Pair lastOutput, const double* frames,
                                                             std::uint32_t numFrames) noexcept
{
    using namespace lanes;
    Pair largest = abs(lastOutput) * splat(kUnconditionedInputLimit / kUnconditionedOutputLimit);
    Pair ordered = lanes::ordered(largest, largest);
    for (std::uint32_t n = 0; n < numFrames; ++n)
    {
        const Pair x = load(frames + 2 * n);
        largest = max(largest, abs(x));
        ordered = bitAnd(ordered, lanes::ordered(x, x));
    }
    return _mm_movemask_pd(bitAnd(ordered, lessEqual(largest, splat(kUnconditionedInputLimit)))) == 3;
}

// Feedback: the detector needs the previous frame's output, so each frame runs the whole chain,
// regrouped so that as little of it as possible waits on that output. Exponent gives a frame's gain
// exponent in the exponential's steps from the logarithm of the follower's output (FeedbackCurveRun
// or the gliding curve's); Row is the follower's row type.
template <class Row, int order, bool conditioned, class Exponent>
[[gnu::always_inline]] inline void runFeedbackFrames(DetectorFront& front, LevelShaping& shaping, FeedbackCarry& carry,
                                                     Exponent& exponent, double* frames,
                                                     std::uint32_t numFrames) noexcept
{
    using namespace lanes;
    const FeedbackThrough through = prepareFeedbackThrough(front);
    // The output in a register: a store to frames could alias the state, and the next frame would
    // wait for it to come back from memory.
    FeedbackOutput y{carry.lastOutput, splat(1.0)};
    FeedbackGain gain;
    FeedbackLogarithm logarithm;
    for (std::uint32_t n = 0; n < numFrames; ++n)
    {
        const Pair x = load(frames + 2 * n);
        carry.feedback = carry.feedbackTarget + shaping.pole * (carry.feedback - carry.feedbackTarget);
        const Pair hp = feedbackDetector<order, conditioned>(front, through, carry.feedback, y, x);
        const Pair logOfOutput = logarithm(advanceFeedbackFollower<Row>(front.envelope, front.mode, through, hp), n);
        y = gain.apply(exponent(shaping, front.mode, logOfOutput, gain.steps), exponent.ceiling(), x, n);
        store(frames + 2 * n, y.early * y.late);
    }
    carry.lastOutput = y.early * y.late;
}

// runFeedbackFrames for the block's high-pass order, with the conditioning where the block needs it.
template <class Row, class Exponent>
[[gnu::always_inline]] inline void runFeedbackBlock(DetectorFront& front, LevelShaping& shaping, FeedbackCarry& carry,
                                                    Exponent& exponent, double* frames,
                                                    std::uint32_t numFrames) noexcept
{
    const auto run = [&]<bool conditioned>() {
        switch (front.highPassOrder)
        {
        case 0: runFeedbackFrames<Row, 0, conditioned>(front, shaping, carry, exponent, frames, numFrames); break;
        case 1: runFeedbackFrames<Row, 1, conditioned>(front, shaping, carry, exponent, frames, numFrames); break;
        case 2: runFeedbackFrames<Row, 2, conditioned>(front, shaping, carry, exponent, frames, numFrames); break;
        default: runFeedbackFrames<Row, 3, conditioned>(front, shaping, carry, exponent, frames, numFrames); break;
        }
    };
    if (withinUnconditionedLimits(carry.lastOutput, frames, numFrames))
        run.template operator()<false>();
    else
        run.template operator()<true>();
}
LANES_INLINE_END
