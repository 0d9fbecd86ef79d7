/*
 * Evaluates a curve through knots that blends a cubic with the straight chord between neighbours
 * and continues as a line beyond the outer knots. evaluateKnotsLane searches unordered knots for
 * each level, while prepareCurve sorts each lane once and stores every segment's terms that do not
 * depend on the level. In both, the first slot wins among knots of equal x.
 */
#include "engine/Spline.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

double evaluateKnotsLane(std::span<const KnotPoint> knots, double m) noexcept
{
    if (knots.empty())
        return m;

    // The outermost x values stand for "no neighbour found" and are compared exactly below, so
    // knots must lie strictly between them.
    KnotPoint left{-decibels::kBig, 0.0, 0.0, 0.0};
    KnotPoint right{decibels::kBig, 0.0, 0.0, 0.0};
    KnotPoint lowest = knots.front();
    KnotPoint highest = knots.front();
    for (const KnotPoint& k : knots)
    {
        // A level on a knot takes that knot as its right end, so on the lowest knot it finds no
        // left one and gets that knot's y.
        if (k.x < m && left.x < k.x)
            left = k;
        if (m <= k.x && k.x < right.x)
            right = k;
        if (k.x < lowest.x)
            lowest = k;
        if (highest.x < k.x)
            highest = k;
    }

    if (right.x == decibels::kBig)
        return highest.y + highest.tangent * (m - highest.x);
    if (left.x == -decibels::kBig)
        return lowest.y + lowest.tangent * (m - lowest.x);

    const double w = std::max(right.x - left.x, decibels::kTiny);
    const double q = 1.0 / w;
    const double v = right.y - left.y;
    const double b = (m - left.x) * q;
    const double a = 1.0 - b;
    const double line = left.y - q * v * left.x + q * v * m;
    // Knots (-20, -20) with tangent 1 and (0, -10) with tangent 0 give at m = -10 a line of -15
    // and a cubic of 10 * 0.25 - 15 = -12.5; smoothness 0.5 yields -13.75.
    const double cubic =
        ((v - right.tangent * w) * b + (left.tangent * w - v) * a) * (a * b) + (a * left.y + b * right.y);
    const double smoothness = (left.smoothness - right.smoothness) * a + right.smoothness;
    return (cubic - line) * smoothness + line;
}

// numKnots must not exceed kSplineSlots, the size of the local arrays.
void prepareCurve(PreparedCurve& curve, const SplineKnot* knots, int numKnots) noexcept
{
    curve.numSorted = 0;
    double sortedX[2][kSplineSlots];
    for (int lane = 0; lane < 2; ++lane)
    {
        // Slot order among equal x's is kept by the stable insertion, and only the first stays.
        KnotPoint sorted[kSplineSlots];
        int count = 0;
        for (int i = 0; i < numKnots; ++i)
        {
            const KnotPoint k = knotLane(knots[i], lane);
            int at = count;
            while (at > 0 && k.x < sorted[at - 1].x)
                --at;
            if (at > 0 && sorted[at - 1].x == k.x)
                continue;
            std::copy_backward(sorted + at, sorted + count, sorted + count + 1);
            sorted[at] = k;
            ++count;
        }
        curve.numSorted = std::max(curve.numSorted, count);
        // A NaN x leaves the insertion unsorted: then no level is taken to stay within a segment.
        const bool ascending = std::none_of(sorted, sorted + count, [](const KnotPoint& k) { return std::isnan(k.x); });

        // The index is the number of knots below the level: with knots at -40, -20 and -10, level
        // -15 has two below and uses segment 2, from -20 to -10.
        for (int i = 0; i <= count; ++i)
        {
            PreparedCurve::Segment& s = curve.segments[lane][i];
            s = {};
            const double infinity = std::numeric_limits<double>::infinity();
            s.lowerBound = !ascending ? std::numeric_limits<double>::quiet_NaN() : i > 0 ? sorted[i - 1].x : -infinity;
            s.upperBound = !ascending ? std::numeric_limits<double>::quiet_NaN() : i < count ? sorted[i].x : infinity;
            if (i == 0 || i == count)
            {
                const KnotPoint& outer = i == 0 ? sorted[0] : sorted[count - 1];
                s.left = outer.x;
                // Here the offset is the y at the knot itself; inner segments store the line's
                // value at x = 0.
                s.lineOffset = outer.y;
                s.lineSlope = outer.tangent;
                // All bits set make a lane mask; read as a number it is a NaN, so it only works in
                // bitwise selects.
                s.isOuter = std::bit_cast<double>(~std::uint64_t{0});
                continue;
            }
            const KnotPoint& left = sorted[i - 1];
            const KnotPoint& right = sorted[i];
            const double w = std::max(right.x - left.x, decibels::kTiny);
            const double q = 1.0 / w;
            const double v = right.y - left.y;
            s.left = left.x;
            s.inverseWidth = q;
            s.lineSlope = q * v;
            s.lineOffset = left.y - s.lineSlope * left.x;
            s.cubicRight = v - right.tangent * w;
            s.cubicLeft = left.tangent * w - v;
            s.leftY = left.y;
            s.rightY = right.y;
            s.smoothnessStep = left.smoothness - right.smoothness;
            s.rightSmoothness = right.smoothness;
        }
        // The lane with fewer knots is padded with infinity, which no level exceeds, so padding
        // does not raise its count.
        for (int i = 0; i < kSplineSlots; ++i)
            sortedX[lane][i] = i < count ? sorted[i].x : std::numeric_limits<double>::infinity();
    }
    for (int i = 0; i < kSplineSlots; ++i)
        curve.sortedX[i] = lanes::make(sortedX[0][i], sortedX[1][i]);
}
