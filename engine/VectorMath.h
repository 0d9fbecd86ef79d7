#pragma once

#include "engine/TwoLane.h"

#include <cstddef>

// Natural logarithm and exponential of double pairs, to within a few ulp of the correctly rounded
// result, without branches. They replace the scalar functions lane by lane on the per-sample path.
namespace lanes
{
namespace detail
{
inline constexpr double kLn2High = 0.6931471806019545; // 32 significant bits: n * kLn2High is exact
inline constexpr double kLn2Low = -4.2009150726810846e-11;
inline constexpr double kInverseLn2 = 1.4426950408889634;
inline constexpr double kSqrt2 = 1.4142135623730951;

// c[0] + c[1] x + c[2] x^2 + ... in Estrin's order: pairs of terms joined by ever higher powers,
// which keeps the dependency chain short (about log2 of the degree multiply-adds deep).
template <std::size_t count>
inline Pair polynomial(Pair x, const double (&c)[count]) noexcept
{
    static_assert(count >= 1 && count <= 16);
    Pair terms[(count + 1) / 2];
    for (std::size_t i = 0; i < count / 2; ++i)
        terms[i] = splat(c[2 * i]) + splat(c[2 * i + 1]) * x;
    if constexpr (count % 2 != 0)
        terms[count / 2] = splat(c[count - 1]);
    Pair power = x * x;
    for (std::size_t width = (count + 1) / 2; width > 1; width = (width + 1) / 2)
    {
        for (std::size_t i = 0; i < width / 2; ++i)
            terms[i] = terms[2 * i] + terms[2 * i + 1] * power;
        if (width % 2 != 0)
            terms[width / 2] = terms[width - 1];
        power = power * power;
    }
    return terms[0];
}
} // namespace detail

// ln x for positive, finite, normal x (the engine's arguments are always at least 2^-126).
inline Pair log(Pair x) noexcept
{
    using namespace detail;
    const __m128i bits = _mm_castpd_si128(x);
    const __m128i biasedExponent = _mm_srli_epi64(bits, 52);
    const Pair exponent = _mm_cvtepi32_pd(_mm_shuffle_epi32(biasedExponent, _MM_SHUFFLE(3, 3, 2, 0))) - splat(1023.0);

    const __m128i mantissaBits = _mm_set1_epi64x(0x000FFFFFFFFFFFFFll);
    const __m128i oneBits = _mm_set1_epi64x(0x3FF0000000000000ll);
    const Pair mantissa = _mm_castsi128_pd(_mm_or_si128(_mm_and_si128(bits, mantissaBits), oneBits));

    // Centre the mantissa on 1 (sqrt(1/2) .. sqrt(2)) so the series below converges fast.
    const Pair isHigh = greaterThan(mantissa, splat(kSqrt2));
    const Pair m = select(isHigh, mantissa * splat(0.5), mantissa);
    const Pair e = exponent + bitAnd(isHigh, splat(1.0));

    // ln(1 + f) = f - (h - s * (h + R)), with s = f / (2 + f), h = f^2 / 2 and
    // R = sum over k >= 1 of 2 z^k / (2k + 1), z = s^2 <= 0.0295: the exact f carries the result.
    const Pair f = m - splat(1.0);
    const Pair s = f / (splat(2.0) + f);
    const Pair z = s * s;
    const Pair r = z * polynomial(z, {2.0 / 3.0, 2.0 / 5.0, 2.0 / 7.0, 2.0 / 9.0, 2.0 / 11.0, 2.0 / 13.0, 2.0 / 15.0,
                                      2.0 / 17.0, 2.0 / 19.0, 2.0 / 21.0});
    const Pair h = splat(0.5) * f * f;
    return e * splat(kLn2High) - ((h - (s * (h + r) + e * splat(kLn2Low))) - f);
}

// e^x; arguments are clamped to [-708, 709], so results stay finite and normal.
inline Pair exp(Pair x) noexcept
{
    using namespace detail;
    const Pair clamped = min(max(x, splat(-708.0)), splat(709.0));
    const __m128i n = _mm_cvtpd_epi32(clamped * splat(kInverseLn2)); // nearest integer
    const Pair nd = _mm_cvtepi32_pd(n);
    const Pair r = (clamped - nd * splat(kLn2High)) - nd * splat(kLn2Low); // |r| <= ln2 / 2

    // Taylor series to degree 13, the first omitted term below 2^-57 of the result; the low-order
    // terms are added last, where they carry the result.
    const Pair p = polynomial(r, {1.0 / 2.0, 1.0 / 6.0, 1.0 / 24.0, 1.0 / 120.0, 1.0 / 720.0, 1.0 / 5040.0,
                                  1.0 / 40320.0, 1.0 / 362880.0, 1.0 / 3628800.0, 1.0 / 39916800.0,
                                  1.0 / 479001600.0, 1.0 / 6227020800.0});
    const Pair sum = splat(1.0) + (r + r * r * p);

    // 2^n built in the exponent field: n + 1023 lies in 1..2046.
    const __m128i biased = _mm_add_epi32(n, _mm_set1_epi32(1023));
    const __m128i scaleBits = _mm_slli_epi64(_mm_shuffle_epi32(biased, _MM_SHUFFLE(1, 1, 0, 0)), 52);
    return sum * _mm_castsi128_pd(scaleBits);
}
} // namespace lanes
