#pragma once

#include "engine/Decibels.h"
#include "lanes/InlineLinkage.h"
#include "lanes/TwoLane.h"

#include <cstdint>
#include <span>

// The static transfer curve: input level (dB) to output level (dB), one curve per channel, both
// evaluated at once in the two lanes. Knots live in fixed slots and are never sorted; every
// evaluation scans the active slots for the nearest knot on each side of the input level.

inline constexpr int kSplineSlots = 9;

// One knot for both channels (lane c belongs to channel c).
struct SplineKnot
{
    lanes::Pair x;          // input level, dB
    lanes::Pair y;          // output level, dB
    lanes::Pair tangent;    // slope of the curve at the knot, dB out per dB in
    lanes::Pair smoothness; // 0..1: weight of the cubic segment against the straight line
};

struct Spline
{
    SplineKnot current[kSplineSlots]; // what the curve is evaluated with; glides toward the targets
    lanes::Pair glidePole;            // smoothing pole P in both lanes, set every block
    SplineKnot targets[kSplineSlots]; // written from the parameters every block
};

// The knot targets of a block as the parameters give them, for the engine to take (the active
// count comes with the engine's settings).
struct KnotTargets
{
    SplineKnot targets[kSplineSlots]{};
    int numFixed = 0;  // leading slots that never glide: the current knots take them at once
    bool jump = false; // the set of active knots changed: every current knot jumps to its target
};

// One knot of one channel. The parameters are turned into these, and the editor draws with them.
struct KnotPoint
{
    double x = 0.0;
    double y = 0.0;
    double tangent = 0.0;
    double smoothness = 0.0;
};

LANES_INLINE_BEGIN
// The fixed knot of every curve, always in slot 0.
inline constexpr KnotPoint kAnchorKnot{-96.0, -96.0, 1.0, 1.0};

inline SplineKnot makeSplineKnot(const KnotPoint& lane0, const KnotPoint& lane1) noexcept
{
    return {lanes::make(lane0.x, lane1.x), lanes::make(lane0.y, lane1.y), lanes::make(lane0.tangent, lane1.tangent),
            lanes::make(lane0.smoothness, lane1.smoothness)};
}

inline SplineKnot makeSplineKnot(const KnotPoint& bothLanes) noexcept { return makeSplineKnot(bothLanes, bothLanes); }

inline KnotPoint knotLane(const SplineKnot& knot, int lane) noexcept
{
    return {lanes::lane(knot.x, lane), lanes::lane(knot.y, lane), lanes::lane(knot.tangent, lane),
            lanes::lane(knot.smoothness, lane)};
}

// Copies all nine target slots onto the current ones: used when the set of active knots changes
// and at reset, so that no knot glides from the values of a knot that used to own its slot.
inline void jumpKnotsToTargets(Spline& spline) noexcept
{
    for (int i = 0; i < kSplineSlots; ++i)
        spline.current[i] = spline.targets[i];
}

// Writes the first numKnots targets into the spline's targets (the fixed ones into its current
// knots as well), then, on a jump, every target slot onto its current one.
inline void takeKnotTargets(Spline& spline, const KnotTargets& knots, int numKnots) noexcept
{
    for (int i = 0; i < numKnots; ++i)
    {
        spline.targets[i] = knots.targets[i];
        if (i < knots.numFixed)
            spline.current[i] = knots.targets[i];
    }
    if (knots.jump)
        jumpKnotsToTargets(spline);
}

// One glide step of the first numKnots slots: value = target + P * (value - target).
inline void glideKnots(Spline& spline, int numKnots) noexcept
{
    const lanes::Pair pole = spline.glidePole;
    const auto step = [pole](lanes::Pair value, lanes::Pair target) { return target + pole * (value - target); };
    for (int i = 0; i < numKnots; ++i)
    {
        SplineKnot& knot = spline.current[i];
        const SplineKnot& target = spline.targets[i];
        knot.x = step(knot.x, target.x);
        knot.y = step(knot.y, target.y);
        knot.tangent = step(knot.tangent, target.tangent);
        knot.smoothness = step(knot.smoothness, target.smoothness);
    }
}

// Whether a glide step leaves the first numKnots current knots as they are, in both lanes: when
// they equal their targets, or sit so close (an ulp or so) that target + P * (value - target)
// rounds back to the value. Every later step then changes nothing either, so a block that starts
// idle may leave the glide steps out and still give identical results.
inline bool knotGlideIsIdle(const Spline& spline, int numKnots) noexcept
{
    const lanes::Pair pole = spline.glidePole;
    const auto unchanged = [pole](lanes::Pair value, lanes::Pair target) {
        return lanes::equal(target + pole * (value - target), value);
    };
    lanes::Pair idle = lanes::equal(lanes::splat(0.0), lanes::splat(0.0));
    for (int i = 0; i < numKnots; ++i)
    {
        const SplineKnot& k = spline.current[i];
        const SplineKnot& t = spline.targets[i];
        idle = lanes::bitAnd(
            idle, lanes::bitAnd(lanes::bitAnd(unchanged(k.x, t.x), unchanged(k.y, t.y)),
                                lanes::bitAnd(unchanged(k.tangent, t.tangent), unchanged(k.smoothness, t.smoothness))));
    }
    return _mm_movemask_pd(idle) == 3;
}

// The nearest knot on each side of a level, per lane, with all four values of each.
struct KnotNeighbours
{
    lanes::Pair xL, yL, tL, sL; // the highest knot below the level, or x = -kBig and zeros
    lanes::Pair xR, yR, tR, sR; // the lowest knot at or above the level, or x = kBig and zeros
};

// The curve at level m from its neighbours; each lane picks its own case.
inline lanes::Pair evaluateBetween(const KnotNeighbours& neighbours, lanes::Pair m) noexcept
{
    using namespace lanes;
    const Pair big = splat(decibels::kBig);
    const auto [xL, yL, tL, sL, xR, yR, tR, sR] = neighbours;

    // Between two knots: a blend of the straight line and the cubic Hermite segment.
    const Pair w = max(xR - xL, splat(decibels::kTiny));
    const Pair q = splat(1.0) / w;
    const Pair v = yR - yL;
    const Pair b = (m - xL) * q;
    const Pair a = splat(1.0) - b;
    const Pair line = yL - q * v * xL + q * v * m;
    const Pair cubic = ((v - tR * w) * b + (tL * w - v) * a) * (a * b) + (a * yL + b * yR);
    const Pair smoothness = (sL - sR) * a + sR;
    const Pair inside = (cubic - line) * smoothness + line;

    // Beyond the outermost knots the curve is a straight line with that knot's slope. With no knot
    // at or above m the left neighbour is the highest knot, with none below m the right neighbour
    // is the lowest, both with the same earliest-slot rule among equal x; so the neighbours serve.
    const Pair above = yL + tL * (m - xL);
    const Pair below = yR + tR * (m - xR);
    return select(equal(xR, big), above, select(equal(xL, -big), below, inside));
}

LANES_INLINE_END

// The curve of a block in which no knot glides, prepared once so that each evaluation finds its
// segment by counting knots below the level instead of scanning and blending every slot. Per lane
// the distinct knot x's are sorted (the earliest slot standing for equal x's, as in the scan) and
// each segment holds the values the evaluation derives from its two knots alone, computed by the
// same operations; the result is therefore identical to evaluateKnots (engine/KnotSearch.h) bit for bit.
struct PreparedCurve
{
    struct Segment
    {
        // Below the lowest and above the highest knot the curve is the outermost knot's line
        // y + t (m - x): its x, y and t take the places of left, lineOffset and lineSlope.
        double left;           // xL
        double inverseWidth;   // q
        double lineOffset;     // yL - q v xL
        double lineSlope;      // q v
        double cubicRight;     // v - tR w
        double cubicLeft;      // tL w - v
        double leftY;          // yL
        double rightY;         // yR
        double smoothnessStep; // sL - sR
        double rightSmoothness;
        double isOuter; // all bits set for the segments below the lowest and above the highest knot
        // The levels m of this segment are lowerBound < m <= upperBound (the neighbouring sorted x's,
        // -infinity and +infinity outside); both NaN where a knot x is NaN, so no level matches.
        double lowerBound;
        double upperBound;
    };
    lanes::Pair sortedX[kSplineSlots];     // ascending per lane, padded with +infinity
    int numSorted = 0;                     // the larger of the two lanes' counts of distinct x's
    Segment segments[2][kSplineSlots + 1]; // [lane][number of distinct x's below the level]
};

// Prepares the curve of the first numKnots (1..9) knots.
void prepareCurve(PreparedCurve& curve, const SplineKnot* knots, int numKnots) noexcept;

LANES_INLINE_BEGIN
// The prepared evaluation, written once over its lane access L: PairCurveLanes evaluates one frame
// (both channels), the AVX2 form in LevelShapingAvx2.cpp two frames at once. L gives the vector type
// Value, the knot counts Counts, the segments Segments one per lane, and the operations below. It
// runs in three steps: the count of knots below the level per lane, the gather of those segments'
// values, and the arithmetic on them.
template <class L>
[[gnu::always_inline]] inline typename L::Counts countKnotsBelow(const PreparedCurve& curve,
                                                                 typename L::Value m) noexcept
{
    typename L::Counts below = L::zeroCounts();
    for (int i = 0; i < curve.numSorted; ++i)
        below = L::countIf(below, L::lessThan(L::perChannel(curve.sortedX[i]), m));
    return below;
}

// The fields of PreparedCurve::Segment for the segment of each lane, one vector per field.
template <class L>
struct GatheredSegments
{
    typename L::Value left, inverseWidth, lineOffset, lineSlope, cubicRight, cubicLeft, leftY, rightY, smoothnessStep,
        rightSmoothness, isOuter, lowerBound, upperBound;
};

template <class L>
[[gnu::always_inline]] inline GatheredSegments<L> gatherSegments(const PreparedCurve& curve,
                                                                 typename L::Counts below) noexcept
{
    using Segment = PreparedCurve::Segment;
    const typename L::Segments s = L::segments(curve, below);
    const auto gather = [&](const double Segment::*field) { return L::gather(s, field); };
    return {gather(&Segment::left),           gather(&Segment::inverseWidth),
            gather(&Segment::lineOffset),     gather(&Segment::lineSlope),
            gather(&Segment::cubicRight),     gather(&Segment::cubicLeft),
            gather(&Segment::leftY),          gather(&Segment::rightY),
            gather(&Segment::smoothnessStep), gather(&Segment::rightSmoothness),
            gather(&Segment::isOuter),        gather(&Segment::lowerBound),
            gather(&Segment::upperBound)};
}

template <class L>
[[gnu::always_inline]] inline typename L::Value evaluateSegments(const GatheredSegments<L>& g,
                                                                 typename L::Value m) noexcept
{
    using V = typename L::Value;
    const V fromLeft = m - g.left;
    const V b = fromLeft * g.inverseWidth;
    const V a = L::splat(1.0) - b;
    const V line = g.lineOffset + g.lineSlope * m;
    const V cubic = (g.cubicRight * b + g.cubicLeft * a) * (a * b) + (a * g.leftY + b * g.rightY);
    const V smoothness = g.smoothnessStep * a + g.rightSmoothness;
    const V inside = (cubic - line) * smoothness + line;
    const V outer = g.lineOffset + g.lineSlope * fromLeft;
    return L::select(g.isOuter, outer, inside);
}

// The prepared evaluation over a run of levels in order. Levels of a follower move slowly, so
// consecutive evaluations nearly always fall in the same segments: the gathered values are kept,
// and the knots are counted and the segments gathered again only when some lane's level leaves
// its segment's bounds. Within the bounds the count is the segment's own (the sorted x's ascend),
// and the values and the arithmetic are those of a fresh gather: so are the results, to the bit.
template <class L>
struct PreparedCurveRun
{
    const PreparedCurve& curve;
    GatheredSegments<L> segments = unmatchable();

    [[gnu::always_inline]] typename L::Value operator()(typename L::Value m) noexcept
    {
        if (!L::allSet(L::bitAnd(L::lessThan(segments.lowerBound, m), L::lessEqual(m, segments.upperBound))))
            [[unlikely]]
            segments = gatherSegments<L>(curve, countKnotsBelow<L>(curve, m));
        return evaluateSegments<L>(segments, m);
    }

private:
    // Bounds that no level lies within: the run's first evaluation always gathers.
    static GatheredSegments<L> unmatchable() noexcept
    {
        GatheredSegments<L> none{};
        none.lowerBound = L::splat(__builtin_nan(""));
        none.upperBound = none.lowerBound;
        return none;
    }
};

// Lane access of the prepared evaluation for one frame in a pair.
struct PairCurveLanes
{
    static constexpr int kFrames = 1;
    using Value = lanes::Pair;
    using Counts = __m128i;
    struct Segments
    {
        const PreparedCurve::Segment* lane[2];
    };

    static Value join(const lanes::Pair (&frames)[kFrames]) noexcept { return frames[0]; }
    static void split(Value value, lanes::Pair (&frames)[kFrames]) noexcept { frames[0] = value; }
    static Value splat(double value) noexcept { return lanes::splat(value); }
    static Value perChannel(lanes::Pair channels) noexcept { return channels; }
    static Value lessThan(Value a, Value b) noexcept { return lanes::lessThan(a, b); }
    static Value select(Value mask, Value ifTrue, Value ifFalse) noexcept
    {
        return lanes::select(mask, ifTrue, ifFalse);
    }
    static Counts zeroCounts() noexcept { return _mm_setzero_si128(); }
    static Value lessEqual(Value a, Value b) noexcept { return lanes::lessEqual(a, b); }
    static Value bitAnd(Value a, Value b) noexcept { return lanes::bitAnd(a, b); }
    static bool allSet(Value mask) noexcept { return _mm_movemask_pd(mask) == 3; }
    // One more where mask is set (all ones, that is -1).
    static Counts countIf(Counts counts, Value mask) noexcept { return _mm_sub_epi64(counts, _mm_castpd_si128(mask)); }
    static Segments segments(const PreparedCurve& curve, Counts below) noexcept
    {
        return {{&curve.segments[0][_mm_cvtsi128_si64(below)],
                 &curve.segments[1][_mm_cvtsi128_si64(_mm_unpackhi_epi64(below, below))]}};
    }
    static Value gather(const Segments& s, const double PreparedCurve::Segment::*field) noexcept
    {
        return _mm_loadh_pd(_mm_load_sd(&(s.lane[0]->*field)), &(s.lane[1]->*field));
    }
};

LANES_INLINE_END

// The same curve for one channel, for drawing: identical arithmetic, so the editor shows exactly
// what the engine applies. An empty list is the identity.
double evaluateKnotsLane(std::span<const KnotPoint> knots, double level) noexcept;
