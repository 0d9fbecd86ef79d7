#pragma once

#include "engine/GammaEnv.h"
#include "lanes/InlineLinkage.h"
#include "lanes/TwoLane.h"

#include <cstdint>

// The recursive front of the detector chain, the part of every channel loop that runs frame by
// frame: conditioning, the high-pass stages and the follower. Written once over the follower's row
// type (PairRow here, two chains per AVX2 vector in DetectorFrontAvx2.cpp), which changes how many
// elements one instruction handles but not the operations on any element.
struct DetectorFront
{
    GammaEnv envelope;
    GammaEnvMode mode;
    lanes::Pair highPassCoefficient;
    lanes::Pair highPass[3];
    int highPassOrder;
};

LANES_INLINE_BEGIN
inline constexpr double kDetectorLimit = 1e100;

// A damaged input must not poison the detector's state for good: NaN counts as silence, and
// magnitudes are capped far beyond any audio level so that squares stay finite.
[[gnu::always_inline]] inline lanes::Pair conditionDetector(lanes::Pair d) noexcept
{
    using namespace lanes;
    d = bitAnd(ordered(d, d), d);
    return max(min(d, splat(kDetectorLimit)), splat(-kDetectorLimit));
}

// One high-pass stage: a zero-delay one-pole low-pass subtracted from its input, 6 dB per octave.
[[gnu::always_inline]] inline lanes::Pair highPassStep(lanes::Pair& state, lanes::Pair coefficient,
                                                       lanes::Pair d) noexcept
{
    const lanes::Pair v = (d - state) * coefficient;
    const lanes::Pair low = state + v;
    state = low + v;
    return d - low;
}

// One frame of the detector pair d through the whole front: conditioned, through the high-pass
// stages and the follower.
[[gnu::always_inline]] inline void advanceDetectorFront(DetectorFront& front, lanes::Pair d) noexcept
{
    d = conditionDetector(d);
    for (int stage = 0; stage < front.highPassOrder; ++stage)
        d = highPassStep(front.highPass[stage], front.highPassCoefficient, d);
    advanceGammaEnv(front.envelope, front.mode, d);
}

// The signal the sections follow for the conditioned detector pair d. In peak detection on both
// channels (power false) the mean square is left out: alpha 0 would leave it as it is.
template <bool power>
[[gnu::always_inline]] inline lanes::Pair followedSignal(DetectorFront& front, lanes::Pair d) noexcept
{
    if constexpr (power)
        return advanceGammaDetector(front.envelope, front.mode, d);
    else
        return lanes::abs(d);
}

// The first pass of runDetectorFront where it has a recursion of its own: conditioning, order
// high-pass stages (held in registers) and the signal the sections follow, for count frames.
template <int order, bool power>
[[gnu::always_inline]] inline void detectorSignals(DetectorFront& front, const double* frames, lanes::Pair* signals,
                                                   std::uint32_t count) noexcept
{
    lanes::Pair stages[order + 1];
    for (int stage = 0; stage < order; ++stage)
        stages[stage] = front.highPass[stage];
    for (std::uint32_t n = 0; n < count; ++n)
    {
        lanes::Pair d = conditionDetector(lanes::load(frames + 2 * n));
        for (int stage = 0; stage < order; ++stage)
            d = highPassStep(stages[stage], front.highPassCoefficient, d);
        signals[n] = followedSignal<power>(front, d);
    }
    for (int stage = 0; stage < order; ++stage)
        front.highPass[stage] = stages[stage];
}

template <bool power>
[[gnu::always_inline]] inline void detectorSignals(DetectorFront& front, const double* frames, lanes::Pair* signals,
                                                   std::uint32_t count) noexcept
{
    switch (front.highPassOrder)
    {
    case 0: detectorSignals<0, power>(front, frames, signals, count); break;
    case 1: detectorSignals<1, power>(front, frames, signals, count); break;
    case 2: detectorSignals<2, power>(front, frames, signals, count); break;
    default: detectorSignals<3, power>(front, frames, signals, count); break;
    }
}

// count frames of the detector (interleaved pairs, 16-byte aligned); leaves each frame's
// logarithm argument of the follower output in logArguments. The same operations as
// advanceDetectorFront frame by frame, in passes over the frames: the high-pass and the mean
// square, the first section and the second. Each pass's frames depend on one another only through
// short recursions, so the processor overlaps many of them, where one frame's whole front is one
// long chain. Without a high-pass and in peak detection the first pass has no recursion: the first
// section then conditions its frames itself.
template <class Row>
void runDetectorFront(DetectorFront& front, const double* frames, lanes::Pair* logArguments,
                      std::uint32_t count) noexcept
{
    // On a local copy: the stores to logArguments could otherwise alias the state.
    DetectorFront local = front;
    const bool power = _mm_movemask_pd(local.mode.isPower) != 0;
    if (power || local.highPassOrder > 0)
    {
        if (power)
            detectorSignals<true>(local, frames, logArguments, count);
        else
            detectorSignals<false>(local, frames, logArguments, count);
        for (std::uint32_t n = 0; n < count; ++n)
            logArguments[n] = advanceFirstGammaSection<Row>(local.envelope, logArguments[n]);
    }
    else
    {
        for (std::uint32_t n = 0; n < count; ++n)
        {
            const lanes::Pair signal = followedSignal<false>(local, conditionDetector(lanes::load(frames + 2 * n)));
            logArguments[n] = advanceFirstGammaSection<Row>(local.envelope, signal);
        }
    }
    for (std::uint32_t n = 0; n < count; ++n)
    {
        advanceSecondGammaSection<Row>(local.envelope, logArguments[n]);
        logArguments[n] = gammaEnvLogArgument(local.envelope.output);
    }
    front = local;
}
LANES_INLINE_END

// runDetectorFront with two chains per AVX2 vector; call only where vectorWidth::useQuads().
void advanceDetectorFramesAvx2(DetectorFront& front, const double* frames, lanes::Pair* logArguments,
                               std::uint32_t count) noexcept;

// runDetectorFront at the widest width the processor allows.
void advanceDetectorFrames(DetectorFront& front, const double* frames, lanes::Pair* logArguments,
                           std::uint32_t count) noexcept;
