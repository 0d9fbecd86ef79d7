#pragma once

#include "lanes/InlineLinkage.h"
#include "lanes/VectorMath.h"

// The logarithm and the exponential for a loop whose every step waits on the last (the feedback
// loop), where latency counts and an error of a few 1e-15 relative does not: lanes::log and
// lanes::exp's tables, with shorter series and no recovered rounding error on the chain.
namespace lanes
{
LANES_INLINE_BEGIN
// ln x for positive, finite, normal x, within about 6e-15 (the series to r^4, |r| <= 2^-9).
[[gnu::always_inline]] inline Pair shortChainLog(Pair x) noexcept
{
    using L = PairLanes;
    using Bits = L::Bits;
    const Bits bits = L::asBits(x);
    const Bits offset = L::sub(bits, L::splatBits(math::kLogTableStartBits));
    const Bits exponentField = L::bitAnd(offset, L::splatBits(0xFFF0000000000000ull));
    const Pair z = L::asReal(L::sub(bits, exponentField));
    const Bits index =
        L::bitAnd(L::shiftRight<52 - math::kLogTableBits>(offset), L::splatBits(math::kLogTableSize - 1));
    const Bits biasedK = L::shiftRight<52>(L::add(offset, L::splatBits(0x4000000000000000ull)));
    const Pair k =
        L::asReal(L::bitOr(biasedK, L::splatBits(0x4330000000000000ull))) - splat(4503599627370496.0 + 1024.0);
    const Pair centre = L::asReal(L::bitAnd(L::add(L::asBits(z), L::splatBits(math::kLogIntervalBits / 2)),
                                            L::splatBits(~(math::kLogIntervalBits - 1))));
    Pair row[3];
    L::lookUp<3, math::kLogRowStride>(&math::kLogTable.rows[0].inverse, index, row);
    const Pair r = (z - centre) * row[0];
    const Pair kHigh = k * splat(math::kLn2High);
    const Pair high = kHigh + row[1];
    const Pair low = (k * splat(math::kLn2Low) + row[2]) + ((kHigh - high) + row[1]);
    const Pair r2 = r * r;
    const Pair series = r2 * (splat(-1.0 / 2.0) + r * splat(1.0 / 3.0)) + (r2 * r2) * splat(-1.0 / 4.0);
    return ((high + r) + low) + series;
}

// The largest relative change for shortChainLog1pOfSmall: 2^-8.
inline constexpr double kSmallLogChange = 1.0 / 256.0;

// ln(1 + c) for |c| <= kSmallLogChange, within about 6e-16 absolute beyond the rounding of c (the
// series to c^5, in Estrin's order).
[[gnu::always_inline]] inline Pair shortChainLog1pOfSmall(Pair c) noexcept
{
    const Pair c2 = c * c;
    const Pair middle = splat(-1.0 / 2.0) + c * splat(1.0 / 3.0);
    const Pair high = splat(-1.0 / 4.0) + c * splat(1.0 / 5.0);
    return (c + c2 * middle) + (c2 * c2) * high;
}

// The exponential's argument in its table's steps: e^x = shortChainExpOfSteps(x * kExpStepsPerUnit).
inline constexpr double kExpStepsPerUnit = math::kExpInverseStep;

// The steps held to [-708, top] kExpStepsPerUnit (NaN to the bottom, as lanes::exp takes it), top
// at most 709 kExpStepsPerUnit.
[[gnu::always_inline]] inline Pair holdExpSteps(Pair steps, Pair top) noexcept
{
    return min(max(steps, splat(-708.0 * kExpStepsPerUnit)), top);
}

// e^(steps / kExpStepsPerUnit) for held steps (holdExpSteps), within about 2e-15 relative (the
// series to r^4, |r| <= ln 2 / 256).
[[gnu::always_inline]] inline Pair shortChainExpOfSteps(Pair held) noexcept
{
    using L = PairLanes;
    const Pair shifted = held + splat(math::kExpShift);
    const L::Bits nBits = L::asBits(shifted);
    const Pair r = (held - (shifted - splat(math::kExpShift))) * splat(1.0 / kExpStepsPerUnit); // the first step exact
    Pair row[2];
    L::lookUp<2, math::kExpRowStride>(&math::kExpTable.rows[0].lowPart,
                                      L::bitAnd(nBits, L::splatBits(math::kExpTableSize - 1)), row);
    const Pair& lowPart = row[0];
    const Pair& power = row[1];
    const L::Bits exponentStep =
        L::shiftLeft<52 - math::kExpTableBits>(L::bitAnd(nBits, L::splatBits(~std::uint64_t{math::kExpTableSize - 1})));
    const Pair r2 = r * r;
    const Pair series = r2 * ((splat(1.0 / 2.0) + r * splat(1.0 / 6.0)) + r2 * splat(1.0 / 24.0));
    const Pair mantissa = (power + power * (lowPart + r)) + power * series;
    return L::asReal(L::add(L::asBits(mantissa), exponentStep));
}

// The largest step for shortChainExpOfSmallStep: 1 / 128 in the exponent.
inline constexpr double kSmallExpSteps = kExpStepsPerUnit / 128.0;

// e^(step / kExpStepsPerUnit) for |step| <= kSmallExpSteps, within about 1e-16 relative (the series
// to d^5, d = step / kExpStepsPerUnit, in Estrin's order; the scale joins the coefficients).
[[gnu::always_inline]] inline Pair shortChainExpOfSmallStep(Pair step) noexcept
{
    constexpr double u = 1.0 / kExpStepsPerUnit;
    const Pair s2 = step * step;
    const Pair low = splat(1.0) + step * splat(u);
    const Pair middle = splat(u * u / 2.0) + step * splat(u * u * u / 6.0);
    const Pair high = splat(u * u * u * u / 24.0) + step * splat(u * u * u * u * u / 120.0);
    return (low + s2 * middle) + (s2 * s2) * high;
}
LANES_INLINE_END
} // namespace lanes
