#pragma once

#include "lanes/InlineLinkage.h"
#include "engine/Spline.h"

#include <cstdint>

// The curve of knots in their unsorted slots, searched afresh at every frame: the evaluation of
// the loops while knots glide (a block without glide prepares its curve once, PreparedCurve).

LANES_INLINE_BEGIN
// The neighbours of level m among the first numKnots (1..9) knots. Branch-free: every knot is
// compared, and only x and the slot number are selected per side; the other three values of each
// neighbour are then loaded from its slot once. Among knots with equal x the earliest slot wins,
// and a knot exactly at m is the right neighbour.
[[gnu::always_inline]] inline KnotNeighbours findNeighbours(const SplineKnot* knots, int numKnots,
                                                            lanes::Pair m) noexcept
{
    using namespace lanes;
    const Pair big = splat(decibels::kBig);
    Pair xL = -big, xR = big;
    Pair slotL = splat(0.0), slotR = splat(0.0); // slot numbers as 64-bit integers
    for (int i = 0; i < numKnots; ++i)
    {
        const Pair x = knots[i].x;
        const Pair slot = _mm_castsi128_pd(_mm_set1_epi64x(i));
        const Pair isLeft = bitAnd(lessThan(x, m), lessThan(xL, x));
        xL = select(isLeft, x, xL);
        slotL = select(isLeft, slot, slotL);
        const Pair isRight = bitAnd(lessEqual(m, x), lessThan(x, xR));
        xR = select(isRight, x, xR);
        slotR = select(isRight, slot, slotR);
    }

    // A side that took no knot keeps its x at -kBig or kBig (a taken knot lies strictly inside)
    // and has zero values.
    const Pair foundL = notEqual(xL, -big), foundR = notEqual(xR, big);
    const auto gather = [knots](Pair slots, Pair found, const Pair SplineKnot::*field) {
        const std::int64_t slot0 = _mm_cvtsi128_si64(_mm_castpd_si128(slots));
        const std::int64_t slot1 =
            _mm_cvtsi128_si64(_mm_unpackhi_epi64(_mm_castpd_si128(slots), _mm_castpd_si128(slots)));
        const double* lane0 = reinterpret_cast<const double*>(&(knots[slot0].*field));
        const double* lane1 = reinterpret_cast<const double*>(&(knots[slot1].*field)) + 1;
        return bitAnd(found, _mm_loadh_pd(_mm_load_sd(lane0), lane1));
    };
    return {xL,
            gather(slotL, foundL, &SplineKnot::y),
            gather(slotL, foundL, &SplineKnot::tangent),
            gather(slotL, foundL, &SplineKnot::smoothness),
            xR,
            gather(slotR, foundR, &SplineKnot::y),
            gather(slotR, foundR, &SplineKnot::tangent),
            gather(slotR, foundR, &SplineKnot::smoothness)};
}

// The curve at level m for both lanes, from the first numKnots (1..9) knots.
[[gnu::always_inline]] inline lanes::Pair evaluateKnots(const SplineKnot* knots, int numKnots, lanes::Pair m) noexcept
{
    return evaluateBetween(findNeighbours(knots, numKnots, m), m);
}
LANES_INLINE_END
