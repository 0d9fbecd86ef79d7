#include "sampwise/fir/RealFft.h"

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace sampwise::fir
{
namespace
{
inline __m128d swapLanes(__m128d v) noexcept { return _mm_shuffle_pd(v, v, 1); }

std::uint32_t reverseBits(std::uint32_t value, std::uint32_t bits) noexcept
{
    std::uint32_t reversed = 0;
    for (std::uint32_t b = 0; b < bits; ++b)
        reversed |= ((value >> b) & 1u) << (bits - 1 - b);
    return reversed;
}

// The butterflies of span 1, which pair the two lanes of a vector: (a, b) -> (a + b, a - b). The
// same in both directions, because their twiddle is 1.
inline void unitSpanButterflies(double* data, std::uint32_t count) noexcept
{
    for (std::uint32_t n = 0; n < count; n += 4)
    {
        const __m128d first = _mm_load_pd(data + n);
        const __m128d second = _mm_load_pd(data + n + 2);
        const __m128d a = _mm_unpacklo_pd(first, second);
        const __m128d b = _mm_unpackhi_pd(first, second);
        const __m128d sum = _mm_add_pd(a, b);
        const __m128d difference = _mm_sub_pd(a, b);
        _mm_store_pd(data + n, _mm_unpacklo_pd(sum, difference));
        _mm_store_pd(data + n + 2, _mm_unpackhi_pd(sum, difference));
    }
}

// One pair of bins k and N/2 - k (positions p and q) split out of the complex transform Z of the
// even and odd samples: X[k] = E + W^k O and X[N/2 - k] = conj(E - W^k O), where
// E = (Z[k] + conj Z[N/2 - k]) / 2 and O = (Z[k] - conj Z[N/2 - k]) / 2i. p == q is allowed.
inline void splitPair(double* re, double* im, std::uint32_t p, std::uint32_t q, double wr, double wi) noexcept
{
    const double ar = re[p], ai = im[p], br = re[q], bi = im[q];
    const double er = 0.5 * (ar + br), ei = 0.5 * (ai - bi);
    const double orr = 0.5 * (ai + bi), oi = -0.5 * (ar - br);
    const double tr = wr * orr - wi * oi, ti = wr * oi + wi * orr;
    re[p] = er + tr;
    im[p] = ei + ti;
    re[q] = er - tr;
    im[q] = ti - ei;
}

// The inverse of splitPair, times 2: Z[k] = (X[k] + conj X[N/2 - k]) + i conj(W^k) (X[k] - conj X[N/2 - k]).
inline void mergePair(double* re, double* im, std::uint32_t p, std::uint32_t q, double wr, double wi) noexcept
{
    const double ar = re[p], ai = im[p], br = re[q], bi = im[q];
    const double er = ar + br, ei = ai - bi;
    const double dr = ar - br, di = ai + bi;
    const double orr = wr * dr + wi * di, oi = wr * di - wi * dr;
    re[p] = er - oi;
    im[p] = ei + orr;
    re[q] = er + oi;
    im[q] = orr - ei;
}
} // namespace

RealFft::RealFft(std::uint32_t size) : length(size)
{
    if (size < 16 || !std::has_single_bit(size))
        throw std::invalid_argument("the real FFT length must be a power of two, at least 16");
    const std::uint32_t half = size / 2;
    bits = static_cast<std::uint32_t>(std::countr_zero(half));
    twiddleRe = makeAlignedArray(half);
    twiddleIm = makeAlignedArray(half);
    for (std::uint32_t span = 2; span < half; span *= 2)
        for (std::uint32_t j = 0; j < span; ++j)
        {
            const double angle = std::numbers::pi * j / span;
            twiddleRe[span + j] = std::cos(angle);
            twiddleIm[span + j] = -std::sin(angle);
        }
    splitRe = makeAlignedArray(half);
    splitIm = makeAlignedArray(half);
    for (std::uint32_t p = 0; p < half; ++p)
    {
        const double angle = 2.0 * std::numbers::pi * binAt(p) / size;
        splitRe[p] = std::cos(angle);
        splitIm[p] = -std::sin(angle);
    }
}

std::uint32_t RealFft::binAt(std::uint32_t position) const noexcept { return reverseBits(position, bits); }

// Decimation in frequency: natural order in, bit-reversed order out.
void RealFft::complexForward(double* re, double* im) const noexcept
{
    const std::uint32_t count = length / 2;
    for (std::uint32_t span = count / 2; span >= 2; span /= 2)
    {
        const double* wrs = twiddleRe.get() + span;
        const double* wis = twiddleIm.get() + span;
        for (std::uint32_t group = 0; group < count; group += 2 * span)
        {
            double* ar = re + group;
            double* ai = im + group;
            double* br = ar + span;
            double* bi = ai + span;
            for (std::uint32_t j = 0; j < span; j += 2)
            {
                const __m128d xr = _mm_load_pd(ar + j), xi = _mm_load_pd(ai + j);
                const __m128d yr = _mm_load_pd(br + j), yi = _mm_load_pd(bi + j);
                const __m128d wr = _mm_load_pd(wrs + j), wi = _mm_load_pd(wis + j);
                _mm_store_pd(ar + j, _mm_add_pd(xr, yr));
                _mm_store_pd(ai + j, _mm_add_pd(xi, yi));
                const __m128d dr = _mm_sub_pd(xr, yr), di = _mm_sub_pd(xi, yi);
                _mm_store_pd(br + j, _mm_sub_pd(_mm_mul_pd(dr, wr), _mm_mul_pd(di, wi)));
                _mm_store_pd(bi + j, _mm_add_pd(_mm_mul_pd(dr, wi), _mm_mul_pd(di, wr)));
            }
        }
    }
    unitSpanButterflies(re, count);
    unitSpanButterflies(im, count);
}

// Decimation in time with conjugate twiddles: bit-reversed order in, natural order out, unscaled.
void RealFft::complexInverse(double* re, double* im) const noexcept
{
    const std::uint32_t count = length / 2;
    unitSpanButterflies(re, count);
    unitSpanButterflies(im, count);
    for (std::uint32_t span = 2; span < count; span *= 2)
    {
        const double* wrs = twiddleRe.get() + span;
        const double* wis = twiddleIm.get() + span;
        for (std::uint32_t group = 0; group < count; group += 2 * span)
        {
            double* ar = re + group;
            double* ai = im + group;
            double* br = ar + span;
            double* bi = ai + span;
            for (std::uint32_t j = 0; j < span; j += 2)
            {
                const __m128d xr = _mm_load_pd(ar + j), xi = _mm_load_pd(ai + j);
                const __m128d yr = _mm_load_pd(br + j), yi = _mm_load_pd(bi + j);
                const __m128d wr = _mm_load_pd(wrs + j), wi = _mm_load_pd(wis + j);
                const __m128d tr = _mm_add_pd(_mm_mul_pd(yr, wr), _mm_mul_pd(yi, wi));
                const __m128d ti = _mm_sub_pd(_mm_mul_pd(yi, wr), _mm_mul_pd(yr, wi));
                _mm_store_pd(ar + j, _mm_add_pd(xr, tr));
                _mm_store_pd(ai + j, _mm_add_pd(xi, ti));
                _mm_store_pd(br + j, _mm_sub_pd(xr, tr));
                _mm_store_pd(bi + j, _mm_sub_pd(xi, ti));
            }
        }
    }
}

void RealFft::forward(const double* input, double* re, double* im) const noexcept
{
    const std::uint32_t count = length / 2;
    for (std::uint32_t n = 0; n < count; n += 2)
    {
        const __m128d first = _mm_load_pd(input + 2 * n);
        const __m128d second = _mm_load_pd(input + 2 * n + 2);
        _mm_store_pd(re + n, _mm_unpacklo_pd(first, second));
        _mm_store_pd(im + n, _mm_unpackhi_pd(first, second));
    }
    complexForward(re, im);

    // Bins k and N/2 - k sit at mirrored positions within each octave of positions [2^t, 2^(t+1)),
    // because reversing the bits of -k mod N/2 mirrors the bits below the highest set one.
    const double zr = re[0], zi = im[0];
    re[0] = zr + zi;
    im[0] = zr - zi;
    splitPair(re, im, 1, 1, splitRe[1], splitIm[1]);
    splitPair(re, im, 2, 3, splitRe[2], splitIm[2]);
    const __m128d half = _mm_set1_pd(0.5);
    for (std::uint32_t octave = 4; octave < count; octave *= 2)
        for (std::uint32_t p = octave; p < octave + octave / 2; p += 2)
        {
            const std::uint32_t q = 3 * octave - 2 - p; // the vector at q holds the mirrors of p + 1 and p
            const __m128d ar = _mm_load_pd(re + p), ai = _mm_load_pd(im + p);
            const __m128d br = swapLanes(_mm_load_pd(re + q)), bi = swapLanes(_mm_load_pd(im + q));
            const __m128d wr = _mm_load_pd(splitRe.get() + p), wi = _mm_load_pd(splitIm.get() + p);
            const __m128d er = _mm_mul_pd(half, _mm_add_pd(ar, br)), ei = _mm_mul_pd(half, _mm_sub_pd(ai, bi));
            const __m128d orr = _mm_mul_pd(half, _mm_add_pd(ai, bi)), oi = _mm_mul_pd(half, _mm_sub_pd(br, ar));
            const __m128d tr = _mm_sub_pd(_mm_mul_pd(wr, orr), _mm_mul_pd(wi, oi));
            const __m128d ti = _mm_add_pd(_mm_mul_pd(wr, oi), _mm_mul_pd(wi, orr));
            _mm_store_pd(re + p, _mm_add_pd(er, tr));
            _mm_store_pd(im + p, _mm_add_pd(ei, ti));
            _mm_store_pd(re + q, swapLanes(_mm_sub_pd(er, tr)));
            _mm_store_pd(im + q, swapLanes(_mm_sub_pd(ti, ei)));
        }
}

void RealFft::inverse(double* re, double* im, double* output, std::uint32_t firstOutput) const noexcept
{
    const std::uint32_t count = length / 2;
    const double x0 = re[0], xHalf = im[0];
    re[0] = x0 + xHalf;
    im[0] = x0 - xHalf;
    mergePair(re, im, 1, 1, splitRe[1], splitIm[1]);
    mergePair(re, im, 2, 3, splitRe[2], splitIm[2]);
    for (std::uint32_t octave = 4; octave < count; octave *= 2)
        for (std::uint32_t p = octave; p < octave + octave / 2; p += 2)
        {
            const std::uint32_t q = 3 * octave - 2 - p;
            const __m128d ar = _mm_load_pd(re + p), ai = _mm_load_pd(im + p);
            const __m128d br = swapLanes(_mm_load_pd(re + q)), bi = swapLanes(_mm_load_pd(im + q));
            const __m128d wr = _mm_load_pd(splitRe.get() + p), wi = _mm_load_pd(splitIm.get() + p);
            const __m128d er = _mm_add_pd(ar, br), ei = _mm_sub_pd(ai, bi);
            const __m128d dr = _mm_sub_pd(ar, br), di = _mm_add_pd(ai, bi);
            const __m128d orr = _mm_add_pd(_mm_mul_pd(wr, dr), _mm_mul_pd(wi, di));
            const __m128d oi = _mm_sub_pd(_mm_mul_pd(wr, di), _mm_mul_pd(wi, dr));
            _mm_store_pd(re + p, _mm_sub_pd(er, oi));
            _mm_store_pd(im + p, _mm_add_pd(ei, orr));
            _mm_store_pd(re + q, swapLanes(_mm_add_pd(er, oi)));
            _mm_store_pd(im + q, swapLanes(_mm_sub_pd(orr, ei)));
        }
    complexInverse(re, im);
    for (std::uint32_t n = firstOutput / 2; n < count; n += 2)
    {
        const __m128d r = _mm_load_pd(re + n), i = _mm_load_pd(im + n);
        _mm_storeu_pd(output + 2 * n - firstOutput, _mm_unpacklo_pd(r, i));
        _mm_storeu_pd(output + 2 * n - firstOutput + 2, _mm_unpackhi_pd(r, i));
    }
}
} // namespace sampwise::fir
