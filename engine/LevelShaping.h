#pragma once

#include "engine/Decibels.h"
#include "lanes/InlineLinkage.h"
#include "engine/Spline.h"
#include "lanes/TwoLane.h"

#include <cstdint>

// The gain of a channel loop from the detector level: the stereo link and the level meter, the
// curve, the gain held at the ceiling and its meter. Only the link and the meters recur, each a
// short one-pole smoother, so one pass over many frames overlaps them with the curve's evaluation.
struct LevelShaping
{
    lanes::Pair pole;       // P of the link and meter smoothers, per block
    lanes::Pair linkTarget; // fraction 0..1, per block
    lanes::Pair link;       // smoothed toward linkTarget
    lanes::Pair meterLevel; // smoothed linked detector level, dB
    lanes::Pair meterGain;  // smoothed gain, dB
};

LANES_INLINE_BEGIN
// Stereo link and meter level for one level pair; returns the linked level. A link amount that
// already equals its target (settled) would keep it exactly: its step is left out.
template <bool linkSettled = false>
[[gnu::always_inline]] inline lanes::Pair linkLevels(LevelShaping& shaping, lanes::Pair level) noexcept
{
    using namespace lanes;
    if constexpr (!linkSettled)
        shaping.link = shaping.linkTarget + shaping.pole * (shaping.link - shaping.linkTarget);
    const Pair mean = (level + swapLanes(level)) * splat(0.5);
    const Pair linked = level + shaping.link * (mean - level);
    shaping.meterLevel = linked + shaping.pole * (shaping.meterLevel - linked);
    return linked;
}

// The gain in dB that the curve asks for at the linked level, held at the ceiling, and its
// meter. min returns its second operand when either is NaN, so a NaN gain still reaches the
// block layer's check.
[[gnu::always_inline]] inline lanes::Pair meteredGain(LevelShaping& shaping, lanes::Pair curve,
                                                      lanes::Pair linked) noexcept
{
    using namespace lanes;
    const Pair gain = min(splat(decibels::kGainCeiling), curve - linked);
    shaping.meterGain = gain + shaping.pole * (shaping.meterGain - gain);
    return gain;
}

// shapeGains for a link amount that moves or, with linkSettled, one that equals its target.
template <bool linkSettled, class L, class Evaluate>
[[gnu::always_inline]] inline std::uint32_t shapeGainsOfLink(LevelShaping& shaping, Evaluate& evaluate,
                                                             lanes::Pair* values, std::uint32_t count) noexcept
{
    // On a local copy: the stores to values could otherwise alias the smoothers, which would then
    // wait on a store and a load in every frame.
    LevelShaping local = shaping;
    std::uint32_t n = 0;
    for (; n + L::kFrames <= count; n += L::kFrames)
    {
        lanes::Pair linked[L::kFrames], curves[L::kFrames];
        for (int f = 0; f < L::kFrames; ++f)
            linked[f] = linkLevels<linkSettled>(local, values[n + f]);
        L::split(evaluate(L::join(linked)), curves);
        for (int f = 0; f < L::kFrames; ++f)
            values[n + f] = meteredGain(local, curves[f], linked[f]) * lanes::splat(decibels::kToExponent);
    }
    shaping = local;
    return n;
}

// values[n]: the level in dB of frame n in, the exponent of its gain factor out, for the frames
// of whole steps of L::kFrames below count (L is the prepared curve's lane access, which also
// joins that many frames into one Value and splits it again); evaluate is the curve on a Value.
template <class L, class Evaluate>
[[gnu::always_inline]] inline std::uint32_t shapeGains(LevelShaping& shaping, Evaluate evaluate, lanes::Pair* values,
                                                       std::uint32_t count) noexcept
{
    if (_mm_movemask_pd(lanes::equal(shaping.link, shaping.linkTarget)) == 3)
        return shapeGainsOfLink<true, L>(shaping, evaluate, values, count);
    return shapeGainsOfLink<false, L>(shaping, evaluate, values, count);
}
LANES_INLINE_END

// shapeGains over all count frames with the prepared curve, two frames per AVX2
// vector where vectorWidth::useQuads(); values 16-byte aligned.
void shapeGainsWithPreparedCurve(LevelShaping& shaping, const PreparedCurve& curve, lanes::Pair* values,
                                 std::uint32_t count) noexcept;
// The same over whole pairs of frames below count; returns how many it did. AVX2 only.
std::uint32_t shapeGainsWithPreparedCurveAvx2(LevelShaping& shaping, const PreparedCurve& curve, lanes::Pair* values,
                                              std::uint32_t count) noexcept;
