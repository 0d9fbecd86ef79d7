#pragma once

#include "lanes/InlineLinkage.h"
#include "lanes/TwoLane.h"

#include <cstdint>

// The passes of the real FFT (sampwise/fir/RealFft.h), written once for any lane width. `Lanes` is a
// small traits type: FftPairs below for SSE2 pairs, a four-lane one with fused multiply-adds in
// RealFftAvx2.cpp. It gives the vector type Real (with + - * lane by lane), its width in positions,
// splat, load and store (of positions at least 16-byte aligned), reversed (the lanes in mirror order)
// and multiplyAdd / multiplySubtract (a b + c, a b - c): rounded once where the width has fused
// multiply-adds, twice on pairs, which is all that sets the widths' results apart.
//
// The last two forward stages, the first two inverse ones and the positions below 8 of the split and
// the merge work inside pairs at every width. The AVX2 unit compiles all of this for itself
// (lanes/InlineLinkage.h).
namespace sampwise::fir
{
// The transform's tables (RealFft's members) and its complex length N / 2.
struct FftTables
{
    const double* twiddleRe; // e^(-i pi j / h) at index h + j, for every butterfly span h
    const double* twiddleIm;
    const double* tripleTwiddleRe; // e^(-3 i pi j / 2h) at index h + j, for the radix-4 passes
    const double* tripleTwiddleIm;
    const double* splitRe; // e^(-2 pi i k / N) for the bin k held at each position
    const double* splitIm;
    std::uint32_t count;
};

LANES_INLINE_BEGIN
struct FftPairs
{
    using Real = lanes::Pair;
    static constexpr std::uint32_t width = 2;

    static Real splat(double value) noexcept { return lanes::splat(value); }
    static Real load(const double* aligned) noexcept { return lanes::load(aligned); }
    static void store(double* aligned, Real value) noexcept { lanes::store(aligned, value); }
    static Real reversed(Real value) noexcept { return lanes::swapLanes(value); }
    static Real multiplyAdd(Real a, Real b, Real c) noexcept { return a * b + c; }
    static Real multiplySubtract(Real a, Real b, Real c) noexcept { return a * b - c; }
};

namespace fftPasses
{
inline lanes::Pair flipHighSign(lanes::Pair v) noexcept { return _mm_xor_pd(v, _mm_set_pd(-0.0, 0.0)); }
inline lanes::Pair flipLowSign(lanes::Pair v) noexcept { return _mm_xor_pd(v, _mm_set_pd(0.0, -0.0)); }
inline lanes::Pair low(lanes::Pair v) noexcept { return _mm_unpacklo_pd(v, v); }
inline lanes::Pair high(lanes::Pair v) noexcept { return _mm_unpackhi_pd(v, v); }

// (xr + i xi) * (wr + i wi), and the same by the conjugate of w.
template <typename Lanes>
[[gnu::always_inline]] inline void multiply(typename Lanes::Real& xr, typename Lanes::Real& xi,
                                            typename Lanes::Real wr, typename Lanes::Real wi) noexcept
{
    const typename Lanes::Real r = Lanes::multiplySubtract(xr, wr, xi * wi);
    xi = Lanes::multiplyAdd(xr, wi, xi * wr);
    xr = r;
}
template <typename Lanes>
[[gnu::always_inline]] inline void multiplyConjugate(typename Lanes::Real& xr, typename Lanes::Real& xi,
                                                     typename Lanes::Real wr, typename Lanes::Real wi) noexcept
{
    const typename Lanes::Real r = Lanes::multiplyAdd(xr, wr, xi * wi);
    xi = Lanes::multiplySubtract(xi, wr, xr * wi);
    xr = r;
}

// Four spans of the radix-4 passes: W = e^(-i pi / 2h), W^j at span 2h of the table, W^2j at span h.
struct RadixFourTwiddles
{
    const double* w1r;
    const double* w1i;
    const double* w2r;
    const double* w2i;
    const double* w3r;
    const double* w3i;
};

inline RadixFourTwiddles radixFourTwiddles(const FftTables& tables, std::uint32_t span) noexcept
{
    const std::uint32_t h = span / 2;
    return {tables.twiddleRe + span,      tables.twiddleIm + span,      tables.twiddleRe + h,
            tables.twiddleIm + h,         tables.tripleTwiddleRe + h,   tables.tripleTwiddleIm + h};
}

// The last two decimation-in-frequency stages (spans 2 and 1, whose twiddles are 1 and -i) on
// every group of four: (a, b, c, d) -> (a + b + c + d, a - b + c - d, (a - c) - i (b - d),
// (a - c) + i (b - d)), with both halves of each vector of one group.
inline void lastForwardStages(double* re, double* im, std::uint32_t count) noexcept
{
    for (std::uint32_t n = 0; n < count; n += 4)
    {
        const lanes::Pair r01 = lanes::load(re + n), r23 = lanes::load(re + n + 2);
        const lanes::Pair i01 = lanes::load(im + n), i23 = lanes::load(im + n + 2);
        const lanes::Pair sumRe = r01 + r23, differenceRe = r01 - r23; // (a + c, b + d), (a - c, b - d)
        const lanes::Pair sumIm = i01 + i23, differenceIm = i01 - i23;
        lanes::store(re + n, low(sumRe) + flipHighSign(high(sumRe)));
        lanes::store(im + n, low(sumIm) + flipHighSign(high(sumIm)));
        lanes::store(re + n + 2, low(differenceRe) + flipHighSign(high(differenceIm)));
        lanes::store(im + n + 2, low(differenceIm) + flipLowSign(high(differenceRe)));
    }
}

// The adjoint of lastForwardStages, the first two stages of the inverse: 4 times its inverse.
inline void firstInverseStages(double* re, double* im, std::uint32_t count) noexcept
{
    for (std::uint32_t n = 0; n < count; n += 4)
    {
        const lanes::Pair r01 = lanes::load(re + n), r23 = lanes::load(re + n + 2);
        const lanes::Pair i01 = lanes::load(im + n), i23 = lanes::load(im + n + 2);
        // (y0 + y1, y0 - y1) and (y2 + y3, i (y2 - y3)).
        const lanes::Pair evenRe = low(r01) + flipHighSign(high(r01));
        const lanes::Pair evenIm = low(i01) + flipHighSign(high(i01));
        const lanes::Pair oddRe = _mm_unpacklo_pd(r23 + lanes::swapLanes(r23), lanes::swapLanes(i23) - i23);
        const lanes::Pair oddIm = _mm_unpacklo_pd(i23 + lanes::swapLanes(i23), r23 - lanes::swapLanes(r23));
        lanes::store(re + n, evenRe + oddRe);
        lanes::store(im + n, evenIm + oddIm);
        lanes::store(re + n + 2, evenRe - oddRe);
        lanes::store(im + n + 2, evenIm - oddIm);
    }
}

// The radix-2 stage of span 4 left over when the stages are odd in number, forward (y = x - y,
// multiplied by the twiddle after the sum) or inverse (y multiplied by the conjugate first).
template <typename Lanes, bool inverse>
[[gnu::always_inline]] inline void radixTwoSpanFour(const FftTables& tables, double* re, double* im) noexcept
{
    using Real = typename Lanes::Real;
    for (std::uint32_t group = 0; group < tables.count; group += 8)
        for (std::uint32_t half = 0; half < 4; half += Lanes::width)
        {
            const std::uint32_t j = group + half;
            const Real wr = Lanes::load(tables.twiddleRe + 4 + half), wi = Lanes::load(tables.twiddleIm + 4 + half);
            const Real xr = Lanes::load(re + j), xi = Lanes::load(im + j);
            Real yr = Lanes::load(re + j + 4), yi = Lanes::load(im + j + 4);
            if (inverse)
                multiplyConjugate<Lanes>(yr, yi, wr, wi);
            Lanes::store(re + j, xr + yr);
            Lanes::store(im + j, xi + yi);
            Real dr = xr - yr, di = xi - yi;
            if (!inverse)
                multiply<Lanes>(dr, di, wr, wi);
            Lanes::store(re + j + 4, dr);
            Lanes::store(im + j + 4, di);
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

// Bins k and N/2 - k sit at mirrored positions within each octave of positions [2^t, 2^(t+1)),
// because reversing the bits of -k mod N/2 mirrors the bits below the highest set one. The vector
// at q holds the mirrors of the positions from p to p + width - 1.
template <typename Lanes>
[[gnu::always_inline]] inline void splitOctave(const FftTables& tables, double* re, double* im,
                                               std::uint32_t octave) noexcept
{
    using Real = typename Lanes::Real;
    const Real half = Lanes::splat(0.5);
    for (std::uint32_t p = octave; p < octave + octave / 2; p += Lanes::width)
    {
        const std::uint32_t q = 3 * octave - Lanes::width - p;
        const Real ar = Lanes::load(re + p), ai = Lanes::load(im + p);
        const Real br = Lanes::reversed(Lanes::load(re + q)), bi = Lanes::reversed(Lanes::load(im + q));
        const Real wr = Lanes::load(tables.splitRe + p), wi = Lanes::load(tables.splitIm + p);
        const Real er = half * (ar + br), ei = half * (ai - bi);
        const Real orr = half * (ai + bi), oi = half * (br - ar);
        const Real tr = Lanes::multiplySubtract(wr, orr, wi * oi);
        const Real ti = Lanes::multiplyAdd(wr, oi, wi * orr);
        Lanes::store(re + p, er + tr);
        Lanes::store(im + p, ei + ti);
        Lanes::store(re + q, Lanes::reversed(er - tr));
        Lanes::store(im + q, Lanes::reversed(ti - ei));
    }
}

template <typename Lanes>
[[gnu::always_inline]] inline void mergeOctave(const FftTables& tables, double* re, double* im,
                                               std::uint32_t octave) noexcept
{
    using Real = typename Lanes::Real;
    for (std::uint32_t p = octave; p < octave + octave / 2; p += Lanes::width)
    {
        const std::uint32_t q = 3 * octave - Lanes::width - p;
        const Real ar = Lanes::load(re + p), ai = Lanes::load(im + p);
        const Real br = Lanes::reversed(Lanes::load(re + q)), bi = Lanes::reversed(Lanes::load(im + q));
        const Real wr = Lanes::load(tables.splitRe + p), wi = Lanes::load(tables.splitIm + p);
        const Real er = ar + br, ei = ai - bi;
        const Real dr = ar - br, di = ai + bi;
        const Real orr = Lanes::multiplyAdd(wr, dr, wi * di);
        const Real oi = Lanes::multiplySubtract(wr, di, wi * dr);
        Lanes::store(re + p, er - oi);
        Lanes::store(im + p, ei + orr);
        Lanes::store(re + q, Lanes::reversed(er + oi));
        Lanes::store(im + q, Lanes::reversed(orr - ei));
    }
}

// Decimation in frequency: natural order in, bit-reversed order out. Pairs of stages (spans 2h
// and h) run as one radix-4 pass, which halves the passes over memory and saves a quarter of the
// multiplications; an odd stage left over runs alone.
template <typename Lanes>
[[gnu::always_inline]] inline void complexForward(const FftTables& tables, double* re, double* im) noexcept
{
    using Real = typename Lanes::Real;
    const std::uint32_t count = tables.count;
    std::uint32_t span = count / 2;
    for (; span >= 8; span /= 4)
    {
        const std::uint32_t h = span / 2;
        const RadixFourTwiddles w = radixFourTwiddles(tables, span);
        for (std::uint32_t group = 0; group < count; group += 4 * h)
            for (std::uint32_t j = group; j < group + h; j += Lanes::width)
            {
                const std::uint32_t t = j - group;
                const Real ar = Lanes::load(re + j), ai = Lanes::load(im + j);
                const Real br = Lanes::load(re + j + h), bi = Lanes::load(im + j + h);
                const Real cr = Lanes::load(re + j + 2 * h), ci = Lanes::load(im + j + 2 * h);
                const Real dr = Lanes::load(re + j + 3 * h), di = Lanes::load(im + j + 3 * h);
                const Real s0r = ar + cr, s0i = ai + ci;
                const Real d0r = ar - cr, d0i = ai - ci;
                const Real s1r = br + dr, s1i = bi + di;
                const Real d1r = br - dr, d1i = bi - di;
                Lanes::store(re + j, s0r + s1r);
                Lanes::store(im + j, s0i + s1i);
                Real yr = s0r - s1r, yi = s0i - s1i; // (a + c) - (b + d)
                multiply<Lanes>(yr, yi, Lanes::load(w.w2r + t), Lanes::load(w.w2i + t));
                Lanes::store(re + j + h, yr);
                Lanes::store(im + j + h, yi);
                Real ur = d0r + d1i, ui = d0i - d1r; // (a - c) - i (b - d)
                multiply<Lanes>(ur, ui, Lanes::load(w.w1r + t), Lanes::load(w.w1i + t));
                Lanes::store(re + j + 2 * h, ur);
                Lanes::store(im + j + 2 * h, ui);
                Real vr = d0r - d1i, vi = d0i + d1r; // (a - c) + i (b - d)
                multiply<Lanes>(vr, vi, Lanes::load(w.w3r + t), Lanes::load(w.w3i + t));
                Lanes::store(re + j + 3 * h, vr);
                Lanes::store(im + j + 3 * h, vi);
            }
    }
    if (span == 4)
        radixTwoSpanFour<Lanes, false>(tables, re, im);
    lastForwardStages(re, im, count);
}

// The adjoint of complexForward, pass by pass in reverse: bit-reversed order in, natural order
// out, unscaled (count times the inverse).
template <typename Lanes>
[[gnu::always_inline]] inline void complexInverse(const FftTables& tables, double* re, double* im) noexcept
{
    using Real = typename Lanes::Real;
    const std::uint32_t count = tables.count;
    firstInverseStages(re, im, count);
    // complexForward's spans in reverse: its radix-4 passes leave span 4 (an odd radix-2 stage
    // followed them) or span 2.
    std::uint32_t span = count / 2;
    while (span >= 8)
        span /= 4;
    if (span == 4)
        radixTwoSpanFour<Lanes, true>(tables, re, im);
    for (span *= 4; span <= count / 2; span *= 4)
    {
        const std::uint32_t h = span / 2;
        const RadixFourTwiddles w = radixFourTwiddles(tables, span);
        for (std::uint32_t group = 0; group < count; group += 4 * h)
            for (std::uint32_t j = group; j < group + h; j += Lanes::width)
            {
                const std::uint32_t t = j - group;
                const Real y0r = Lanes::load(re + j), y0i = Lanes::load(im + j);
                Real y1r = Lanes::load(re + j + h), y1i = Lanes::load(im + j + h);
                Real y2r = Lanes::load(re + j + 2 * h), y2i = Lanes::load(im + j + 2 * h);
                Real y3r = Lanes::load(re + j + 3 * h), y3i = Lanes::load(im + j + 3 * h);
                multiplyConjugate<Lanes>(y1r, y1i, Lanes::load(w.w2r + t), Lanes::load(w.w2i + t));
                multiplyConjugate<Lanes>(y2r, y2i, Lanes::load(w.w1r + t), Lanes::load(w.w1i + t));
                multiplyConjugate<Lanes>(y3r, y3i, Lanes::load(w.w3r + t), Lanes::load(w.w3i + t));
                const Real s0r = y0r + y1r, s0i = y0i + y1i; // 2 (a + c)
                const Real s1r = y0r - y1r, s1i = y0i - y1i; // 2 (b + d)
                const Real d0r = y2r + y3r, d0i = y2i + y3i; // 2 (a - c)
                const Real d1r = y3i - y2i, d1i = y2r - y3r; // 2 (b - d) = i (y2 - y3)
                Lanes::store(re + j, s0r + d0r);
                Lanes::store(im + j, s0i + d0i);
                Lanes::store(re + j + 2 * h, s0r - d0r);
                Lanes::store(im + j + 2 * h, s0i - d0i);
                Lanes::store(re + j + h, s1r + d1r);
                Lanes::store(im + j + h, s1i + d1i);
                Lanes::store(re + j + 3 * h, s1r - d1r);
                Lanes::store(im + j + 3 * h, s1i - d1i);
            }
    }
}
} // namespace fftPasses

// The complex transform and the split into the real signal's spectrum: what RealFft::forward does
// after sorting the samples into even and odd ones.
template <typename Lanes>
[[gnu::always_inline]] inline void forwardPasses(const FftTables& tables, double* re, double* im) noexcept
{
    using namespace fftPasses;
    complexForward<Lanes>(tables, re, im);
    // The positions below 8: the two real bins, bins 1 to 3, and the octave of positions 4 and 5
    // against 7 and 6, which holds one pair.
    const double zr = re[0], zi = im[0];
    re[0] = zr + zi;
    im[0] = zr - zi;
    splitPair(re, im, 1, 1, tables.splitRe[1], tables.splitIm[1]);
    splitPair(re, im, 2, 3, tables.splitRe[2], tables.splitIm[2]);
    splitOctave<FftPairs>(tables, re, im, 4);
    for (std::uint32_t octave = 8; octave < tables.count; octave *= 2)
        splitOctave<Lanes>(tables, re, im, octave);
}

// The merge and the complex inverse: what RealFft::inverse does before interleaving the output.
template <typename Lanes>
[[gnu::always_inline]] inline void inversePasses(const FftTables& tables, double* re, double* im) noexcept
{
    using namespace fftPasses;
    const double x0 = re[0], xHalf = im[0];
    re[0] = x0 + xHalf;
    im[0] = x0 - xHalf;
    mergePair(re, im, 1, 1, tables.splitRe[1], tables.splitIm[1]);
    mergePair(re, im, 2, 3, tables.splitRe[2], tables.splitIm[2]);
    mergeOctave<FftPairs>(tables, re, im, 4);
    for (std::uint32_t octave = 8; octave < tables.count; octave *= 2)
        mergeOctave<Lanes>(tables, re, im, octave);
    complexInverse<Lanes>(tables, re, im);
}
LANES_INLINE_END
} // namespace sampwise::fir

// forwardPasses and inversePasses on four-lane AVX2 vectors with fused multiply-adds
// (RealFftAvx2.cpp); for transforms made with FftInstructions::Avx2Fma only.
void forwardPassesAvx2(const sampwise::fir::FftTables& tables, double* re, double* im) noexcept;
void inversePassesAvx2(const sampwise::fir::FftTables& tables, double* re, double* im) noexcept;
