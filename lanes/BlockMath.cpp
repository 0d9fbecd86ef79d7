/*
 * Takes scaled logarithms or exponentials of a buffer in place, four lanes at a time on AVX2 and
 * pair by pair otherwise.
 */
#include "lanes/BlockMath.h"

#include "lanes/VectorMath.h"
#include "lanes/VectorWidth.h"

// Four-lane versions in BlockMathAvx2.cpp, compiled for AVX2 and called only where vectorWidth::useQuads().
void logInPlaceAvx2(double* values, std::uint32_t count, double scale0, double scale1) noexcept;
void expInPlaceAvx2(double* values, std::uint32_t count) noexcept;

namespace lanes
{
void logInPlace(Pair* values, std::uint32_t count, Pair scale) noexcept
{
    std::uint32_t i = 0;
    if (vectorWidth::useQuads())
    {
        // Rounds down to an even number of pairs: 7 gives 6, leaving index 6 to the loop below.
        i = count & ~1u;
        logInPlaceAvx2(reinterpret_cast<double*>(values), i, lane0(scale), lane1(scale));
    }
    for (; i < count; ++i)
        values[i] = log(values[i]) * scale;
}

void expInPlace(Pair* values, std::uint32_t count) noexcept
{
    std::uint32_t i = 0;
    if (vectorWidth::useQuads())
    {
        i = count & ~1u;
        expInPlaceAvx2(reinterpret_cast<double*>(values), i);
    }
    // Without the four-lane call i is still 0, so this covers the whole buffer.
    for (; i < count; ++i)
        values[i] = exp(values[i]);
}
} // namespace lanes
