/*
 * Transforms real signals through a complex transform of half the length, with even samples as
 * real parts and odd samples as imaginary parts. The constructor fills the twiddle and split
 * tables once; forward() deinterleaves the input into re and im and runs the passes there in
 * place, and inverse() runs the inverse passes and interleaves the result.
 */
#include "sampwise/fir/RealFft.h"

#include "lanes/VectorWidth.h"
#include "sampwise/fir/FftPasses.h"

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace sampwise::fir
{
namespace
{
// Mirrors the lowest bits of value and drops the higher ones: with 3 bits, 1 (001) becomes 4 (100)
// and 3 (011) becomes 6 (110).
std::uint32_t reverseBits(std::uint32_t value, std::uint32_t bits) noexcept
{
    std::uint32_t reversed = 0;
    for (std::uint32_t b = 0; b < bits; ++b)
        reversed |= ((value >> b) & 1u) << (bits - 1 - b);
    return reversed;
}
} // namespace

FftInstructions fastestFftInstructions() noexcept
{
    return vectorWidth::useFusedQuads() ? FftInstructions::Avx2Fma : FftInstructions::Sse2;
}

RealFft::RealFft(std::uint32_t size, FftInstructions instructions)
    : length(size),
      instructionSet(instructions == FftInstructions::Avx2Fma ? fastestFftInstructions() : FftInstructions::Sse2)
{
    if (size < 16 || !std::has_single_bit(size))
        throw std::invalid_argument("the real FFT length must be a power of two, at least 16");
    const std::uint32_t half = size / 2;
    bits = static_cast<std::uint32_t>(std::countr_zero(half));
    twiddleRe = makeAlignedArray(half);
    twiddleIm = makeAlignedArray(half);
    tripleTwiddleRe = makeAlignedArray(half);
    tripleTwiddleIm = makeAlignedArray(half);
    // Span h owns entries h to 2h - 1, so the spans never overlap: for size 16, half is 8 and
    // spans 2 and 4 fill entries 2 to 7.
    for (std::uint32_t span = 2; span < half; span *= 2)
        for (std::uint32_t j = 0; j < span; ++j)
        {
            const double angle = std::numbers::pi * j / span;
            twiddleRe[span + j] = std::cos(angle);
            twiddleIm[span + j] = -std::sin(angle);
            tripleTwiddleRe[span + j] = std::cos(1.5 * angle);
            tripleTwiddleIm[span + j] = -std::sin(1.5 * angle);
        }
    splitRe = makeAlignedArray(half);
    splitIm = makeAlignedArray(half);
    for (std::uint32_t p = 0; p < half; ++p)
    {
        // binAt() depends on bits being set above. For size 16, position 1 holds bin 4, which
        // gives the angle pi / 2.
        const double angle = 2.0 * std::numbers::pi * binAt(p) / size;
        splitRe[p] = std::cos(angle);
        splitIm[p] = -std::sin(angle);
    }
}

std::uint32_t RealFft::binAt(std::uint32_t position) const noexcept { return reverseBits(position, bits); }

FftTables RealFft::tables() const noexcept
{
    return {twiddleRe.get(), twiddleIm.get(), tripleTwiddleRe.get(), tripleTwiddleIm.get(), splitRe.get(),
            splitIm.get(),   length / 2};
}

void RealFft::forward(const double* input, double* re, double* im) const noexcept
{
    forward(input, input + length / 2, re, im);
}

void RealFft::forward(const double* firstHalf, const double* secondHalf, double* re, double* im) const noexcept
{
    const std::uint32_t count = length / 2;
    for (std::uint32_t half = 0; half < 2; ++half)
    {
        const double* input = half == 0 ? firstHalf : secondHalf;
        double* evens = re + half * count / 2;
        double* odds = im + half * count / 2;
        for (std::uint32_t n = 0; n < count / 2; n += 2)
        {
            // Samples x0 to x3 become the pairs (x0, x2) and (x1, x3). These loads fault unless
            // each half is 16-byte aligned.
            const __m128d first = _mm_load_pd(input + 2 * n);
            const __m128d second = _mm_load_pd(input + 2 * n + 2);
            _mm_store_pd(evens + n, _mm_unpacklo_pd(first, second));
            _mm_store_pd(odds + n, _mm_unpackhi_pd(first, second));
        }
    }
    if (instructionSet == FftInstructions::Avx2Fma)
        forwardPassesAvx2(tables(), re, im);
    else
        forwardPasses<FftPairs>(tables(), re, im);
}

void RealFft::inverse(double* re, double* im, double* output, std::uint32_t firstOutput) const noexcept
{
    const std::uint32_t count = length / 2;
    if (instructionSet == FftInstructions::Avx2Fma)
        inversePassesAvx2(tables(), re, im);
    else
        inversePasses<FftPairs>(tables(), re, im);
    // The passes cover the full length; firstOutput only skips copying. For size 16 and
    // firstOutput 8, n takes 4 and 6 and fills output[0] to output[7]. A multiple of 4 keeps n
    // even, as the aligned loads need.
    for (std::uint32_t n = firstOutput / 2; n < count; n += 2)
    {
        const __m128d r = _mm_load_pd(re + n), i = _mm_load_pd(im + n);
        _mm_storeu_pd(output + 2 * n - firstOutput, _mm_unpacklo_pd(r, i));
        _mm_storeu_pd(output + 2 * n - firstOutput + 2, _mm_unpackhi_pd(r, i));
    }
}
} // namespace sampwise::fir
