#pragma once

#include "lanes/InlineLinkage.h"

#include <cstdint>

// The natural logarithm and the exponential written once for any lane width. `Lanes` is a small
// traits type (lanes::PairLanes in lanes/VectorMath.h for SSE2 pairs, a four-lane one in
// lanes/BlockMathAvx2.cpp) giving splats, 64-bit integer lane operations and a table lookup; every
// lane goes through the same operations in the same order, so both widths agree to the bit.
//
// Both are always inlined into the loops that call them. The tables' layout and the tables are shared
// by every unit; the functions and their constants are compiled per instruction set
// (lanes/InlineLinkage.h).
namespace lanes::math
{
// ln z for z in [start, 2 start) comes from the row of the interval holding z: the
// rows split that octave at the top kLogTableBits bits of the offset of z's bit pattern from the
// start's. The start lies half an interval off the grid, so each interval's centre c, the midpoint
// of its bit patterns, is z's bit pattern rounded to the grid (and exactly 1 for the interval
// around 1, which keeps ln x accurate relative to itself near 1).
inline constexpr int kLogTableBits = 8;
inline constexpr int kLogTableSize = 1 << kLogTableBits;
inline constexpr std::uint64_t kLogTableStartBits = 0x3FE6A80000000000ull; // 0.7080078125, near 1 / sqrt(2)
inline constexpr std::uint64_t kLogIntervalBits = std::uint64_t{1} << (52 - kLogTableBits);

// One interval: 1 / c and ln c as a high and a low part (z - c is exact). Rows are padded to four
// doubles, so that they can be read in aligned pairs.
struct alignas(32) LogRow
{
    double inverse, logHigh, logLow;
};
inline constexpr int kLogRowStride = 4;
static_assert(sizeof(LogRow) == kLogRowStride * sizeof(double));
struct LogTable
{
    LogRow rows[kLogTableSize];
};

// e^x = 2^m 2^(j / N) e^r with n = m N + j the nearest integer to x N / ln 2: a row per j holds
// 2^(j / N) rounded and the relative error of that rounding (the low part).
inline constexpr int kExpTableBits = 7;
inline constexpr int kExpTableSize = 1 << kExpTableBits;

inline constexpr int kExpRowStride = 2;
struct alignas(16) ExpRow
{
    double lowPart, power;
};
static_assert(sizeof(ExpRow) == kExpRowStride * sizeof(double));
struct ExpTable
{
    ExpRow rows[kExpTableSize];
};

// Built from the long double logarithm and power of two before any other static object of the
// program's libraries (lanes/LaneMathTables.cpp).
extern const LogTable kLogTable;
extern const ExpTable kExpTable;

LANES_INLINE_BEGIN
inline constexpr double kLn2High = 0.6931471806019545; // 32 significant bits: n * kLn2High is exact
inline constexpr double kLn2Low = -4.2009150726810846e-11;

// ln x for positive, finite, normal x.
template <typename Lanes>
[[gnu::always_inline]] inline typename Lanes::Real log(typename Lanes::Real x) noexcept
{
    using Real = typename Lanes::Real;
    using Bits = typename Lanes::Bits;
    // x = 2^k z with z in [start, 2 start): offset is x's bit pattern less the start's (wrapping).
    const Bits bits = Lanes::asBits(x);
    const Bits offset = Lanes::sub(bits, Lanes::splatBits(kLogTableStartBits));
    const Bits exponentField = Lanes::bitAnd(offset, Lanes::splatBits(0xFFF0000000000000ull));
    const Real z = Lanes::asReal(Lanes::sub(bits, exponentField));
    const Bits index =
        Lanes::bitAnd(Lanes::template shiftRight<52 - kLogTableBits>(offset), Lanes::splatBits(kLogTableSize - 1));

    // k + 1024 (offset's signed top 12 bits, made non-negative) placed under 2^52 gives the double
    // 2^52 + k + 1024 exactly, without a 64-bit integer conversion.
    const Bits biasedK = Lanes::template shiftRight<52>(Lanes::add(offset, Lanes::splatBits(0x4000000000000000ull)));
    const Real k = Lanes::asReal(Lanes::bitOr(biasedK, Lanes::splatBits(0x4330000000000000ull)))
                   - Lanes::splat(4503599627370496.0 + 1024.0);

    const Real centre =
        Lanes::asReal(Lanes::bitAnd(Lanes::add(Lanes::asBits(z), Lanes::splatBits(kLogIntervalBits / 2)),
                                    Lanes::splatBits(~(kLogIntervalBits - 1))));
    Real row[3];
    Lanes::template lookUp<3, kLogRowStride>(&kLogTable.rows[0].inverse, index, row);
    const Real& inverse = row[0];
    const Real& logHigh = row[1];
    const Real& logLow = row[2];

    // ln z = ln c + log1p(r), r = (z - c) / c with |r| <= 2^-9.
    const Real r = (z - centre) * inverse;

    // k ln 2 + ln c as high + low parts; the rounding errors of the two high sums are recovered
    // (|k ln 2| >= 0.69 > |ln c| where k is not 0, and |high| > |r| where high is not 0).
    const Real kHigh = k * Lanes::splat(kLn2High);
    const Real high = kHigh + logHigh;
    const Real highError = (kHigh - high) + logHigh;
    const Real sum = high + r;
    const Real sumError = (high - sum) + r;
    const Real low = (k * Lanes::splat(kLn2Low) + logLow) + (highError + sumError);

    // log1p(r) - r = -r^2/2 + r^3/3 - ... - r^6/6, the first omitted term below 2^-56 of r, in
    // Estrin's order for a short dependency chain; the low parts join the early half.
    const Real r2 = r * r;
    const Real r4 = r2 * r2;
    const Real terms23 = Lanes::splat(-1.0 / 2.0) + r * Lanes::splat(1.0 / 3.0);
    const Real terms45 = Lanes::splat(-1.0 / 4.0) + r * Lanes::splat(1.0 / 5.0);
    const Real terms456 = terms45 + r2 * Lanes::splat(-1.0 / 6.0);
    return sum + ((r2 * terms23 + low) + r4 * terms456);
}

inline constexpr double kExpShift = 6755399441055744.0;          // 1.5 * 2^52: adding it rounds to an integer
inline constexpr double kExpInverseStep = 184.6649652337873;     // N / ln 2
inline constexpr double kExpStepHigh = kLn2High / kExpTableSize; // n * kExpStepHigh is exact
inline constexpr double kExpStepLow = kLn2Low / kExpTableSize;

// e^x; arguments are clamped to [-708, 709], so results stay finite and normal.
template <typename Lanes>
[[gnu::always_inline]] inline typename Lanes::Real exp(typename Lanes::Real x) noexcept
{
    using Real = typename Lanes::Real;
    using Bits = typename Lanes::Bits;
    const Real clamped = Lanes::min(Lanes::max(x, Lanes::splat(-708.0)), Lanes::splat(709.0));
    // n, the nearest integer to x N / ln 2, both as a double and in the low bits of `shifted`.
    const Real shifted = clamped * Lanes::splat(kExpInverseStep) + Lanes::splat(kExpShift);
    const Bits nBits = Lanes::asBits(shifted);
    const Real n = shifted - Lanes::splat(kExpShift);
    const Real r = (clamped - n * Lanes::splat(kExpStepHigh)) - n * Lanes::splat(kExpStepLow); // |r| <= ln 2 / 2N

    Real row[2];
    Lanes::template lookUp<2, kExpRowStride>(&kExpTable.rows[0].lowPart,
                                             Lanes::bitAnd(nBits, Lanes::splatBits(kExpTableSize - 1)), row);
    const Real& lowPart = row[0];
    const Real& power = row[1];
    // m in the exponent field, added there last: every step before works near 1, so none falls into
    // the subnormal range (flushed to zero on the audio thread) where the result is still normal.
    const Bits exponentStep = Lanes::template shiftLeft<52 - kExpTableBits>(
        Lanes::bitAnd(nBits, Lanes::splatBits(~std::uint64_t{kExpTableSize - 1})));

    // e^r - 1 to degree 5, the first omitted term below 2^-60. The linear part and the row's low part
    // join the power while the series is still being evaluated: two roundings at full size (up to
    // about 1 ulp in all) for one addition less on the dependency chain.
    const Real r2 = r * r;
    const Real terms23 = Lanes::splat(1.0 / 2.0) + r * Lanes::splat(1.0 / 6.0);
    const Real terms45 = Lanes::splat(1.0 / 24.0) + r * Lanes::splat(1.0 / 120.0);
    const Real series = r2 * terms23 + (r2 * r2) * terms45;
    const Real mantissa = (power + power * (lowPart + r)) + power * series;
    return Lanes::asReal(Lanes::add(Lanes::asBits(mantissa), exponentStep));
}
LANES_INLINE_END
} // namespace lanes::math
