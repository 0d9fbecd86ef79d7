/*
 * Shapes a block's gains with the four-lane pass where vectorWidth allows it, then finishes with
 * the pair version.
 */
#include "engine/LevelShaping.h"

#include "lanes/VectorWidth.h"

void shapeGainsWithPreparedCurve(LevelShaping& shaping, const PreparedCurve& curve, lanes::Pair* values,
                                 std::uint32_t count) noexcept
{
    std::uint32_t done = 0;
    if (vectorWidth::useQuads())
        done = shapeGainsWithPreparedCurveAvx2(shaping, curve, values, count);
    // Takes the odd last frame, or every frame when done is 0.
    shapeGains<PairCurveLanes>(shaping, PreparedCurveRun<PairCurveLanes>{curve}, values + done, count - done);
}
