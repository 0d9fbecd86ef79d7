#pragma once

#include "engine/Spline.h"

// The plain scan of the curve's neighbours, the reference for the engine's evaluations: it blends
// all four values of every knot per side, as the design describes the search, where the engine's
// search (engine/KnotSearch.h) selects slot numbers and the prepared curve counts sorted knots.

// The neighbours of level m among the first numKnots (1..9) knots. Among knots with equal x the
// earliest slot wins, and a knot exactly at m is the right neighbour.
inline KnotNeighbours scanNeighbours(const SplineKnot* knots, int numKnots, lanes::Pair m) noexcept
{
    using namespace lanes;
    const Pair big = splat(decibels::kBig);
    const Pair zero = splat(0.0);

    Pair xL = -big, yL = zero, tL = zero, sL = zero;
    Pair xR = big, yR = zero, tR = zero, sR = zero;
    for (int i = 0; i < numKnots; ++i)
    {
        const SplineKnot& k = knots[i];
        const Pair isLeft = bitAnd(lessThan(k.x, m), lessThan(xL, k.x));
        xL = select(isLeft, k.x, xL);
        yL = select(isLeft, k.y, yL);
        tL = select(isLeft, k.tangent, tL);
        sL = select(isLeft, k.smoothness, sL);

        const Pair isRight = bitAnd(lessEqual(m, k.x), lessThan(k.x, xR));
        xR = select(isRight, k.x, xR);
        yR = select(isRight, k.y, yR);
        tR = select(isRight, k.tangent, tR);
        sR = select(isRight, k.smoothness, sR);
    }
    return {xL, yL, tL, sL, xR, yR, tR, sR};
}

// The curve at level m for both lanes by the scan.
inline lanes::Pair evaluateKnotsByScan(const SplineKnot* knots, int numKnots, lanes::Pair m) noexcept
{
    return evaluateBetween(scanNeighbours(knots, numKnots, m), m);
}

// The per-sample evaluation of the channel loop by the scan: glides the knots one step, then evaluates.
inline lanes::Pair glideAndEvaluateByScan(Spline& spline, lanes::Pair level, int numKnots) noexcept
{
    glideKnots(spline, numKnots);
    return evaluateKnotsByScan(spline.current, numKnots, level);
}
