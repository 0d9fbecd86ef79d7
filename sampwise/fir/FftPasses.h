#pragma once

#include "lanes/InlineLinkage.h"
#include "lanes/TwoLane.h"

#include <cstddef>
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
// The transform's tables (RealFft's members) and its complex length N / 2. The passes take it by
// value: the stores of the vector types may alias anything, so fields read through a reference would
// be read again after every store.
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

// A vector of consecutive positions as real and imaginary parts.
template <typename Lanes>
struct Complex
{
    typename Lanes::Real re;
    typename Lanes::Real im;
};

// x w, or x conj(w). On fused lanes each part rounds one product before the fused step (x.im w.im in
// the real part; x.im w.re, or for the conjugate x.re w.im, in the imaginary part), so the conjugate
// form is not the plain one on a conjugated w.
template <typename Lanes, bool conjugate>
[[gnu::always_inline]] inline Complex<Lanes> multiply(Complex<Lanes> x, Complex<Lanes> w) noexcept
{
    if constexpr (conjugate)
        return {Lanes::multiplyAdd(x.re, w.re, x.im * w.im), Lanes::multiplySubtract(x.im, w.re, x.re * w.im)};
    else
        return {Lanes::multiplySubtract(x.re, w.re, x.im * w.im), Lanes::multiplyAdd(x.re, w.im, x.im * w.re)};
}

// One radix-4 pass over spans 2h and h (span = 2h): butterfly(x, twiddle) on every vector of positions
// j, j + h, j + 2h, j + 3h of each group of 4h, in place, where twiddle(m) is W^mj for
// W = e^(-i pi / 2h) (W^j at span 2h of the table, W^2j at span h, W^3j in the triple table).
template <typename Lanes, typename Butterfly>
[[gnu::always_inline]] inline void radixFourPass(FftTables tables, double* re, double* im, std::uint32_t span,
                                                 Butterfly butterfly) noexcept
{
    using Value = Complex<Lanes>;
    // Full-width offsets, so that no address needs a widening step.
    const std::size_t h = span / 2;
    for (std::size_t group = 0; group < tables.count; group += 4 * h)
        for (std::size_t t = 0; t < h; t += Lanes::width)
        {
            double* const r = re + group + t;
            double* const i = im + group + t;
            Value x[4];
            for (std::size_t k = 0; k < 4; ++k)
                x[k] = {Lanes::load(r + k * h), Lanes::load(i + k * h)};
            // Loaded where the butterfly multiplies, not all before, so that fewer vectors are live.
            const auto twiddle = [&](int power) -> Value {
                const std::size_t at = (power == 1 ? span : h) + t;
                const double* const real = power == 3 ? tables.tripleTwiddleRe : tables.twiddleRe;
                const double* const imaginary = power == 3 ? tables.tripleTwiddleIm : tables.twiddleIm;
                return {Lanes::load(real + at), Lanes::load(imaginary + at)};
            };
            butterfly(x, twiddle);
            for (std::size_t k = 0; k < 4; ++k)
            {
                Lanes::store(r + k * h, x[k].re);
                Lanes::store(i + k * h, x[k].im);
            }
        }
}

// The radix-2 stage of span 4 left over when the stages are odd in number: forward, the difference
// times the twiddle; inverse, the second input times its conjugate first.
template <typename Lanes, bool inverse>
[[gnu::always_inline]] inline void radixTwoSpanFour(FftTables tables, double* re, double* im) noexcept
{
    using Value = Complex<Lanes>;
    for (std::uint32_t group = 0; group < tables.count; group += 8)
        for (std::uint32_t half = 0; half < 4; half += Lanes::width)
        {
            const std::uint32_t j = group + half;
            const Value w{Lanes::load(tables.twiddleRe + 4 + half), Lanes::load(tables.twiddleIm + 4 + half)};
            const Value x{Lanes::load(re + j), Lanes::load(im + j)};
            Value y{Lanes::load(re + j + 4), Lanes::load(im + j + 4)};
            if (inverse)
                y = multiply<Lanes, true>(y, w);
            Value difference{x.re - y.re, x.im - y.im};
            if (!inverse)
                difference = multiply<Lanes, false>(difference, w);
            Lanes::store(re + j, x.re + y.re);
            Lanes::store(im + j, x.im + y.im);
            Lanes::store(re + j + 4, difference.re);
            Lanes::store(im + j + 4, difference.im);
        }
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

// splitPair (or mergePair) on the positions of one octave [2^t, 2^(t+1)): bins k and N/2 - k sit at
// mirrored positions there, because reversing the bits of -k mod N/2 mirrors the bits below the
// highest set one. The vector at q holds the mirrors of the positions from p to p + width - 1.
template <typename Lanes, bool merge>
[[gnu::always_inline]] inline void pairOctave(FftTables tables, double* re, double* im, std::uint32_t octave) noexcept
{
    using Real = typename Lanes::Real;
    for (std::uint32_t p = octave; p < octave + octave / 2; p += Lanes::width)
    {
        const std::uint32_t q = 3 * octave - Lanes::width - p;
        const Real ar = Lanes::load(re + p), ai = Lanes::load(im + p);
        const Real br = Lanes::reversed(Lanes::load(re + q)), bi = Lanes::reversed(Lanes::load(im + q));
        const Real wr = Lanes::load(tables.splitRe + p), wi = Lanes::load(tables.splitIm + p);
        Real atP[2], atQ[2]; // the new values, those at q in the mirrored order of p
        if constexpr (merge)
        {
            const Real er = ar + br, ei = ai - bi;
            const Real orr = Lanes::multiplyAdd(wr, ar - br, wi * (ai + bi));
            const Real oi = Lanes::multiplySubtract(wr, ai + bi, wi * (ar - br));
            atP[0] = er - oi, atP[1] = ei + orr, atQ[0] = er + oi, atQ[1] = orr - ei;
        }
        else
        {
            const Real half = Lanes::splat(0.5);
            const Real er = half * (ar + br), ei = half * (ai - bi);
            const Real orr = half * (ai + bi), oi = half * (br - ar);
            const Real tr = Lanes::multiplySubtract(wr, orr, wi * oi), ti = Lanes::multiplyAdd(wr, oi, wi * orr);
            atP[0] = er + tr, atP[1] = ei + ti, atQ[0] = er - tr, atQ[1] = ti - ei;
        }
        Lanes::store(re + p, atP[0]);
        Lanes::store(im + p, atP[1]);
        Lanes::store(re + q, Lanes::reversed(atQ[0]));
        Lanes::store(im + q, Lanes::reversed(atQ[1]));
    }
}

// The split of the complex transform into the real signal's spectrum (merge = false) or its
// inverse. Position 0 holds Z[0] or bins 0 and N/2 as its real and imaginary parts: both take their
// sum and difference. Bins 1 to 3 follow pair by pair; the octave of positions 4 to 7 is one pair
// of pairs at any width.
template <typename Lanes, bool merge>
[[gnu::always_inline]] inline void pairBins(FftTables tables, double* re, double* im) noexcept
{
    const double first = re[0], second = im[0];
    re[0] = first + second;
    im[0] = first - second;
    constexpr auto pairPositions = merge ? mergePair : splitPair;
    pairPositions(re, im, 1, 1, tables.splitRe[1], tables.splitIm[1]);
    pairPositions(re, im, 2, 3, tables.splitRe[2], tables.splitIm[2]);
    pairOctave<FftPairs, merge>(tables, re, im, 4);
    for (std::uint32_t octave = 8; octave < tables.count; octave *= 2)
        pairOctave<Lanes, merge>(tables, re, im, octave);
}

// Decimation in frequency: natural order in, bit-reversed order out. Pairs of stages (spans 2h
// and h) run as one radix-4 pass, which halves the passes over memory and saves a quarter of the
// multiplications; an odd stage left over runs alone.
template <typename Lanes>
[[gnu::always_inline]] inline void complexForward(FftTables tables, double* re, double* im) noexcept
{
    using Real = typename Lanes::Real;
    using Value = Complex<Lanes>;
    std::uint32_t span = tables.count / 2;
    for (; span >= 8; span /= 4)
        radixFourPass<Lanes>(tables, re, im, span, [](Value(&x)[4], auto twiddle) {
            const Real s0r = x[0].re + x[2].re, s0i = x[0].im + x[2].im; // a + c
            const Real d0r = x[0].re - x[2].re, d0i = x[0].im - x[2].im; // a - c
            const Real s1r = x[1].re + x[3].re, s1i = x[1].im + x[3].im; // b + d
            const Real d1r = x[1].re - x[3].re, d1i = x[1].im - x[3].im; // b - d
            x[0] = {s0r + s1r, s0i + s1i};
            x[1] = multiply<Lanes, false>({s0r - s1r, s0i - s1i}, twiddle(2));
            x[2] = multiply<Lanes, false>({d0r + d1i, d0i - d1r}, twiddle(1)); // (a - c) - i (b - d)
            x[3] = multiply<Lanes, false>({d0r - d1i, d0i + d1r}, twiddle(3)); // (a - c) + i (b - d)
        });
    if (span == 4)
        radixTwoSpanFour<Lanes, false>(tables, re, im);
    lastForwardStages(re, im, tables.count);
}

// The adjoint of complexForward, pass by pass in reverse: bit-reversed order in, natural order
// out, unscaled (count times the inverse).
template <typename Lanes>
[[gnu::always_inline]] inline void complexInverse(FftTables tables, double* re, double* im) noexcept
{
    using Real = typename Lanes::Real;
    using Value = Complex<Lanes>;
    firstInverseStages(re, im, tables.count);
    // complexForward's spans in reverse: its radix-4 passes leave span 4 (an odd radix-2 stage
    // followed them) or span 2.
    std::uint32_t span = tables.count / 2;
    while (span >= 8)
        span /= 4;
    if (span == 4)
        radixTwoSpanFour<Lanes, true>(tables, re, im);
    for (span *= 4; span <= tables.count / 2; span *= 4)
        radixFourPass<Lanes>(tables, re, im, span, [](Value(&x)[4], auto twiddle) {
            const Value y1 = multiply<Lanes, true>(x[1], twiddle(2)), y2 = multiply<Lanes, true>(x[2], twiddle(1));
            const Value y3 = multiply<Lanes, true>(x[3], twiddle(3));
            const Real s0r = x[0].re + y1.re, s0i = x[0].im + y1.im; // 2 (a + c)
            const Real s1r = x[0].re - y1.re, s1i = x[0].im - y1.im; // 2 (b + d)
            const Real d0r = y2.re + y3.re, d0i = y2.im + y3.im;     // 2 (a - c)
            const Real d1r = y3.im - y2.im, d1i = y2.re - y3.re;     // 2 (b - d) = i (y2 - y3)
            x[0] = {s0r + d0r, s0i + d0i};
            x[1] = {s1r + d1r, s1i + d1i};
            x[2] = {s0r - d0r, s0i - d0i};
            x[3] = {s1r - d1r, s1i - d1i};
        });
}
} // namespace fftPasses

// The complex transform and the split into the real signal's spectrum: what RealFft::forward does
// after sorting the samples into even and odd ones.
template <typename Lanes>
[[gnu::always_inline]] inline void forwardPasses(FftTables tables, double* re, double* im) noexcept
{
    fftPasses::complexForward<Lanes>(tables, re, im);
    fftPasses::pairBins<Lanes, false>(tables, re, im);
}

// The merge and the complex inverse: what RealFft::inverse does before interleaving the output.
template <typename Lanes>
[[gnu::always_inline]] inline void inversePasses(FftTables tables, double* re, double* im) noexcept
{
    fftPasses::pairBins<Lanes, true>(tables, re, im);
    fftPasses::complexInverse<Lanes>(tables, re, im);
}
LANES_INLINE_END
} // namespace sampwise::fir

// forwardPasses and inversePasses on four-lane AVX2 vectors with fused multiply-adds
// (RealFftAvx2.cpp); for transforms made with FftInstructions::Avx2Fma only.
void forwardPassesAvx2(const sampwise::fir::FftTables& tables, double* re, double* im) noexcept;
void inversePassesAvx2(const sampwise::fir::FftTables& tables, double* re, double* im) noexcept;
