#include "engine/FeedbackChain.h"

#include "lanes/ShortChainMath.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace
{
// The segment's gain in dB, curve - m, as a polynomial in its position t; PreparedCurve's
// evaluation expanded (evaluateSegments): between two knots, with a = 1 - b and b = t,
//   line = L0 + L1 b, cubic = yL + (cL + yR - yL) b + (cR - 2 cL) b^2 + (cL - cR) b^3,
//   smoothness = S0 + S1 b, curve = line + (cubic - line) smoothness, m = left + w b;
// beyond the outermost knots curve = lineOffset + lineSlope t and m = left + t.
void expandSegment(const PreparedCurve::Segment& s, double (&gain)[5]) noexcept
{
    for (double& coefficient : gain)
        coefficient = 0.0;
    if (std::bit_cast<std::uint64_t>(s.isOuter) != 0)
    {
        gain[0] = s.lineOffset - s.left;
        gain[1] = s.lineSlope - 1.0;
        return;
    }
    const double width = 1.0 / s.inverseWidth;
    const double line[2] = {s.lineOffset + s.lineSlope * s.left, s.lineSlope * width};
    const double cubic[4] = {s.leftY, s.cubicLeft + s.rightY - s.leftY, s.cubicRight - 2.0 * s.cubicLeft,
                             s.cubicLeft - s.cubicRight};
    const double apart[4] = {cubic[0] - line[0], cubic[1] - line[1], cubic[2], cubic[3]};
    const double smoothness[2] = {s.smoothnessStep + s.rightSmoothness, -s.smoothnessStep};
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 2; ++j)
            gain[k + j] += apart[k] * smoothness[j];
    gain[0] += line[0] - s.left;
    gain[1] += line[1] - width;
}
} // namespace

void prepareFeedbackCurve(FeedbackCurve& curve, const PreparedCurve& prepared) noexcept
{
    for (int lane = 0; lane < 2; ++lane)
    {
        // Segments past a lane's own count are never chosen (its padding x's are +infinity).
        int count = 0;
        while (count < prepared.numSorted && lanes::lane(prepared.sortedX[count], lane) != INFINITY)
            ++count;
        for (int i = 0; i <= kSplineSlots; ++i)
        {
            FeedbackSegment& segment = curve.segments[lane][i];
            segment = {};
            if (i > count)
                continue;
            const PreparedCurve::Segment& s = prepared.segments[lane][i];
            segment.left = s.left;
            segment.scale = std::bit_cast<std::uint64_t>(s.isOuter) != 0 ? 1.0 : s.inverseWidth;
            double gain[5];
            expandSegment(s, gain);
            for (int k = 0; k < 5; ++k)
                segment.exponent[k] = gain[k] * FeedbackCurveRun::kStepsPerDecibel;
            segment.lowerBound = s.lowerBound;
            segment.upperBound = s.upperBound;
        }
    }
}
