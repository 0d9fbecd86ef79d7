// Compiled with -mavx2 and without contraction. Includes no engine header, so that no inline
// function of the SSE2 code is compiled here with AVX2 instructions and picked by the linker.
// Every step mirrors lanes::log and lanes::exp (engine/VectorMath.h) on four lanes.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace
{
using Quad = __m256d;

// The two parts add up to ln 2: the low one takes back the 4.2e-11 by which the high one is too
// large.
constexpr double kLn2High = 0.6931471806019545;
constexpr double kLn2Low = -4.2009150726810846e-11;
constexpr double kInverseLn2 = 1.4426950408889634;
constexpr double kSqrt2 = 1.4142135623730951;

Quad splat(double value) noexcept { return _mm256_set1_pd(value); }

// The same Estrin order as lanes::detail::polynomial.
template <std::size_t count>
Quad polynomial(Quad x, const double (&c)[count]) noexcept
{
    Quad terms[(count + 1) / 2];
    for (std::size_t i = 0; i < count / 2; ++i)
        terms[i] = splat(c[2 * i]) + splat(c[2 * i + 1]) * x;
    if constexpr (count % 2 != 0)
        terms[count / 2] = splat(c[count - 1]);
    Quad power = x * x;
    // Each round folds neighbours and carries an odd last term over unchanged: ten coefficients
    // give widths 5, 3, 2, 1, folded with x^2, x^4 and x^8.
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

Quad select(Quad mask, Quad ifTrue, Quad ifFalse) noexcept
{
    return _mm256_or_pd(_mm256_and_pd(mask, ifTrue), _mm256_andnot_pd(mask, ifFalse));
}

// Expects positive normal numbers: a sign bit would be counted into the exponent, and zero, read
// as 2^-1023, gives about -709.1 instead of minus infinity.
Quad log(Quad x) noexcept
{
    const __m256i bits = _mm256_castpd_si256(x);
    const __m256i biasedExponent = _mm256_srli_epi64(bits, 52);
    // AVX2 converts only 32-bit integers to doubles, so the low halves of the four 64-bit
    // exponents are packed together first.
    const __m128i low = _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(biasedExponent, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    const Quad exponent = _mm256_cvtepi32_pd(low) - splat(1023.0);

    const __m256i mantissaBits = _mm256_set1_epi64x(0x000FFFFFFFFFFFFFll);
    const __m256i oneBits = _mm256_set1_epi64x(0x3FF0000000000000ll);
    const Quad mantissa = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, mantissaBits), oneBits));

    // Centres the mantissa around 1 to keep f small for the series: x = 12 has exponent 3 and
    // mantissa 1.5, above sqrt(2), so m = 0.75 and e = 4.
    const Quad isHigh = _mm256_cmp_pd(mantissa, splat(kSqrt2), _CMP_GT_OS);
    const Quad m = select(isHigh, mantissa * splat(0.5), mantissa);
    const Quad e = exponent + _mm256_and_pd(isHigh, splat(1.0));

    const Quad f = m - splat(1.0);
    const Quad s = f / (splat(2.0) + f);
    const Quad z = s * s;
    const Quad r = z * polynomial(z, {2.0 / 3.0, 2.0 / 5.0, 2.0 / 7.0, 2.0 / 9.0, 2.0 / 11.0, 2.0 / 13.0, 2.0 / 15.0,
                                      2.0 / 17.0, 2.0 / 19.0, 2.0 / 21.0});
    const Quad h = splat(0.5) * f * f;
    // The small corrections are summed before f joins them, so that less of them is lost to
    // rounding.
    return e * splat(kLn2High) - ((h - (s * (h + r) + e * splat(kLn2Low))) - f);
}

Quad exp(Quad x) noexcept
{
    // Keeps n within -1021..1023, where 2^n is a normal double. The constant stands second in max,
    // so a NaN becomes -708.
    const Quad clamped = _mm256_min_pd(_mm256_max_pd(x, splat(-708.0)), splat(709.0));
    // Rounding to the nearest integer leaves r within about 0.347, half of ln 2, on either side of
    // zero.
    const __m128i n = _mm256_cvtpd_epi32(clamped * splat(kInverseLn2));
    const Quad nd = _mm256_cvtepi32_pd(n);
    const Quad r = (clamped - nd * splat(kLn2High)) - nd * splat(kLn2Low);
    const Quad p = polynomial(r, {1.0 / 2.0, 1.0 / 6.0, 1.0 / 24.0, 1.0 / 120.0, 1.0 / 720.0, 1.0 / 5040.0,
                                  1.0 / 40320.0, 1.0 / 362880.0, 1.0 / 3628800.0, 1.0 / 39916800.0,
                                  1.0 / 479001600.0, 1.0 / 6227020800.0});
    const Quad sum = splat(1.0) + (r + r * r * p);
    // Builds 2^n from its exponent bits: n = 3 puts 1026 in the exponent field, which is 8.0.
    const __m256i scaleBits = _mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm_add_epi32(n, _mm_set1_epi32(1023))), 52);
    return sum * _mm256_castsi256_pd(scaleBits);
}
} // namespace

// count pairs (even), as two pairs per step; the pairs are 16-byte aligned.
void logInPlaceAvx2(double* values, std::uint32_t count, double scale0, double scale1) noexcept
{
    const Quad scale = _mm256_setr_pd(scale0, scale1, scale0, scale1);
    for (std::uint32_t i = 0; i < count; i += 2)
        _mm256_storeu_pd(values + 2 * i, log(_mm256_loadu_pd(values + 2 * i)) * scale);
}

// Needs an even count like logInPlaceAvx2: an odd one would read and write a pair past the end.
void expInPlaceAvx2(double* values, std::uint32_t count) noexcept
{
    for (std::uint32_t i = 0; i < count; i += 2)
        _mm256_storeu_pd(values + 2 * i, exp(_mm256_loadu_pd(values + 2 * i)));
}
