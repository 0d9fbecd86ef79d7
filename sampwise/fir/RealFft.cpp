/*
 * Transforms real blocks of a power-of-two length N to a half spectrum and back through a complex
 * FFT of N/2 points. Going forward, even samples become real parts and odd samples imaginary
 * parts, the complex passes run in place, and the split step separates the result into the bins of
 * the real signal. Going back, merging undoes the split and the passes run in reverse, which
 * yields N times the original samples. Bins stay in bit-reversed order, so binAt tells which bin a
 * position holds. The constructor fills the twiddle tables and fixes whether two-lane or four-lane
 * passes read them.
 */
#include "sampwise/fir/RealFft.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace sampwise::fir
{
namespace
{
// Mirrors two consecutive positions, as the octave loops need for the bins that run in the
// opposite direction.
inline __m128d swapLanes(__m128d v) noexcept { return _mm_shuffle_pd(v, v, 1); }

// Moves bit b to bit bits - 1 - b and drops anything above the lowest `bits` bits. With 3 bits, 3
// (011) becomes 6 (110); applying it twice gives the value back, so the same function maps
// positions to bins and bins to positions.
std::uint32_t reverseBits(std::uint32_t value, std::uint32_t bits) noexcept
{
    std::uint32_t reversed = 0;
    for (std::uint32_t b = 0; b < bits; ++b)
        reversed |= ((value >> b) & 1u) << (bits - 1 - b);
    return reversed;
}

// XOR with -0.0 toggles only the sign bit, which negates one lane and leaves the other as it is.
// _mm_set_pd takes the high lane first, so the -0.0 here lands in the high lane.
inline __m128d flipHighSign(__m128d v) noexcept { return _mm_xor_pd(v, _mm_set_pd(-0.0, 0.0)); }
inline __m128d flipLowSign(__m128d v) noexcept { return _mm_xor_pd(v, _mm_set_pd(0.0, -0.0)); }
// low and high copy one lane into both, so that a single addition with a flipped sign yields a sum
// and a difference side by side.
inline __m128d low(__m128d v) noexcept { return _mm_unpacklo_pd(v, v); }
inline __m128d high(__m128d v) noexcept { return _mm_unpackhi_pd(v, v); }

// (xr + i xi) * (wr + i wi), and the same by the conjugate of w.
inline void multiply(__m128d& xr, __m128d& xi, __m128d wr, __m128d wi) noexcept
{
    // The real part waits in r because the next line still needs the old xr; writing xr first
    // would corrupt the imaginary part.
    const __m128d r = _mm_sub_pd(_mm_mul_pd(xr, wr), _mm_mul_pd(xi, wi));
    xi = _mm_add_pd(_mm_mul_pd(xr, wi), _mm_mul_pd(xi, wr));
    xr = r;
}
inline void multiplyConjugate(__m128d& xr, __m128d& xi, __m128d wr, __m128d wi) noexcept
{
    // Multiplying by wr - i wi undoes the rotation that multiply applied, since the twiddles have
    // magnitude 1.
    const __m128d r = _mm_add_pd(_mm_mul_pd(xr, wr), _mm_mul_pd(xi, wi));
    xi = _mm_sub_pd(_mm_mul_pd(xi, wr), _mm_mul_pd(xr, wi));
    xr = r;
}

// The last two decimation-in-frequency stages (spans 2 and 1, whose twiddles are 1 and -i) on
// every group of four: (a, b, c, d) -> (a + b + c + d, a - b + c - d, (a - c) - i (b - d),
// (a - c) + i (b - d)), with both halves of each vector of one group.
inline void lastForwardStages(double* re, double* im, std::uint32_t count) noexcept
{
    for (std::uint32_t n = 0; n < count; n += 4)
    {
        // Aligned loads: re and im have to start on a 16-byte boundary, here and in the other
        // two-lane passes.
        const __m128d r01 = _mm_load_pd(re + n), r23 = _mm_load_pd(re + n + 2);
        const __m128d i01 = _mm_load_pd(im + n), i23 = _mm_load_pd(im + n + 2);
        const __m128d sumRe = _mm_add_pd(r01, r23), differenceRe = _mm_sub_pd(r01, r23); // (a + c, b + d), (a - c, b - d)
        const __m128d sumIm = _mm_add_pd(i01, i23), differenceIm = _mm_sub_pd(i01, i23);
        // The low lane receives (a + c) + (b + d) and the high lane (a + c) - (b + d). For the
        // real inputs 1, 2, 3, 4 the sums are 4 and 6, so positions 0 and 1 become 10 and -2.
        _mm_store_pd(re + n, _mm_add_pd(low(sumRe), flipHighSign(high(sumRe))));
        _mm_store_pd(im + n, _mm_add_pd(low(sumIm), flipHighSign(high(sumIm))));
        // Multiplying b - d by -i swaps its parts and negates the new imaginary one, which is why
        // the real result takes differenceIm and the imaginary result takes differenceRe. With
        // inputs 1, 2, 3, 4 positions 2 and 3 become -2 + 2i and -2 - 2i.
        _mm_store_pd(re + n + 2, _mm_add_pd(low(differenceRe), flipHighSign(high(differenceIm))));
        _mm_store_pd(im + n + 2, _mm_add_pd(low(differenceIm), flipLowSign(high(differenceRe))));
    }
}

// The adjoint of lastForwardStages, the first two stages of the inverse: 4 times its inverse.
inline void firstInverseStages(double* re, double* im, std::uint32_t count) noexcept
{
    for (std::uint32_t n = 0; n < count; n += 4)
    {
        const __m128d r01 = _mm_load_pd(re + n), r23 = _mm_load_pd(re + n + 2);
        const __m128d i01 = _mm_load_pd(im + n), i23 = _mm_load_pd(im + n + 2);
        // (y0 + y1, y0 - y1) and (y2 + y3, i (y2 - y3)).
        const __m128d evenRe = _mm_add_pd(low(r01), flipHighSign(high(r01)));
        const __m128d evenIm = _mm_add_pd(low(i01), flipHighSign(high(i01)));
        // The low lane is y2 + y3. The high lane is the real part of i (y2 - y3), which is im3 -
        // im2; its imaginary part, re2 - re3, goes into the high lane of oddIm.
        const __m128d oddRe = _mm_unpacklo_pd(_mm_add_pd(r23, swapLanes(r23)), _mm_sub_pd(swapLanes(i23), i23));
        const __m128d oddIm = _mm_unpacklo_pd(_mm_add_pd(i23, swapLanes(i23)), _mm_sub_pd(r23, swapLanes(r23)));
        // Adding and subtracting the two halves gives 4a, 4b here and 4c, 4d below. The spectrum
        // 10, -2, -2 + 2i, -2 - 2i comes back as 4, 8, 12, 16.
        _mm_store_pd(re + n, _mm_add_pd(evenRe, oddRe));
        _mm_store_pd(im + n, _mm_add_pd(evenIm, oddIm));
        _mm_store_pd(re + n + 2, _mm_sub_pd(evenRe, oddRe));
        _mm_store_pd(im + n + 2, _mm_sub_pd(evenIm, oddIm));
    }
}

// One pair of bins k and N/2 - k (positions p and q) split out of the complex transform Z of the
// even and odd samples: X[k] = E + W^k O and X[N/2 - k] = conj(E - W^k O), where
// E = (Z[k] + conj Z[N/2 - k]) / 2 and O = (Z[k] - conj Z[N/2 - k]) / 2i. p == q is allowed.
inline void splitPair(double* re, double* im, std::uint32_t p, std::uint32_t q, double wr, double wi) noexcept
{
    // All four inputs are read before anything is stored, which is what permits p == q. In that
    // case W is -i, and both pairs of stores write the conjugate of Z, up to rounding.
    const double ar = re[p], ai = im[p], br = re[q], bi = im[q];
    const double er = 0.5 * (ar + br), ei = 0.5 * (ai - bi);
    // Dividing by 2i turns the difference (ar - br) + i (ai + bi) into (ai + bi) / 2 - i (ar - br)
    // / 2, so real and imaginary parts trade places.
    const double orr = 0.5 * (ai + bi), oi = -0.5 * (ar - br);
    const double tr = wr * orr - wi * oi, ti = wr * oi + wi * orr;
    re[p] = er + tr;
    im[p] = ei + ti;
    re[q] = er - tr;
    // The conjugate in X[N/2 - k] flips the sign of ei - ti.
    im[q] = ti - ei;
}

// The inverse of splitPair, times 2: Z[k] = (X[k] + conj X[N/2 - k]) + i conj(W^k) (X[k] - conj X[N/2 - k]).
inline void mergePair(double* re, double* im, std::uint32_t p, std::uint32_t q, double wr, double wi) noexcept
{
    const double ar = re[p], ai = im[p], br = re[q], bi = im[q];
    // The halves of splitPair are left out here, which is where the factor 2 comes from; inverse()
    // carries it into its overall scale.
    const double er = ar + br, ei = ai - bi;
    const double dr = ar - br, di = ai + bi;
    // orr + i oi is conj(W) times the difference. The remaining factor i turns it into -oi + i
    // orr, hence the crossed use of the two in the stores.
    const double orr = wr * dr + wi * di, oi = wr * di - wi * dr;
    re[p] = er - oi;
    im[p] = ei + orr;
    re[q] = er + oi;
    im[q] = orr - ei;
}

// The four-lane passes are compiled for AVX2 with fused multiply-adds and only run where
// fastestFftInstructions() found them.
#define SAMPWISE_WIDE __attribute__((target("avx2,fma")))

// Callable only on a processor with AVX2 and FMA. The fused operations round once where the
// two-lane version rounds twice, so the two instruction sets may differ in the last bits of a
// result.
SAMPWISE_WIDE inline void multiplyWide(__m256d& xr, __m256d& xi, __m256d wr, __m256d wi) noexcept
{
    const __m256d r = _mm256_fmsub_pd(xr, wr, _mm256_mul_pd(xi, wi));
    xi = _mm256_fmadd_pd(xr, wi, _mm256_mul_pd(xi, wr));
    xr = r;
}
SAMPWISE_WIDE inline void multiplyConjugateWide(__m256d& xr, __m256d& xi, __m256d wr, __m256d wi) noexcept
{
    // fmadd forms a * b + c and fmsub a * b - c, so the order of the operands decides which
    // product is subtracted.
    const __m256d r = _mm256_fmadd_pd(xr, wr, _mm256_mul_pd(xi, wi));
    xi = _mm256_fmsub_pd(xi, wr, _mm256_mul_pd(xr, wi));
    xr = r;
}
// Lanes 3, 2, 1, 0: the mirror image of four consecutive positions.
SAMPWISE_WIDE inline __m256d reversed(__m256d v) noexcept { return _mm256_permute4x64_pd(v, 0x1B); }

// The positions below 8 of the split (and of the merge): the two real bins, bins 1 to 3, and the
// octave of positions 4 and 5 against 7 and 6.
struct SplitTables
{
    // Cosines and negated sines of the split step, indexed by position and not by bin. Because
    // they are stored in the same bit-reversed order as the spectrum, one vector load at p fetches
    // the factors for consecutive positions. The pointers are borrowed from the RealFft that
    // passes them.
    const double* re;
    const double* im;
};

// Handles positions octave to 2 * octave - 1, where the partner of p is 3 * octave - 1 - p. The
// loop walks the lower half upwards while q walks the upper half downwards, so each pair is
// visited once. The octave has to be at least 4, or its half would not fill a vector.
inline void splitOctave(double* re, double* im, std::uint32_t octave, SplitTables w) noexcept
{
    const __m128d half = _mm_set1_pd(0.5);
    for (std::uint32_t p = octave; p < octave + octave / 2; p += 2)
    {
        // For octave 8, p = 8 pairs with the vector at q = 14 and p = 10 with the vector at q =
        // 12.
        const std::uint32_t q = 3 * octave - 2 - p; // the vector at q holds the mirrors of p + 1 and p
        const __m128d ar = _mm_load_pd(re + p), ai = _mm_load_pd(im + p);
        const __m128d br = swapLanes(_mm_load_pd(re + q)), bi = swapLanes(_mm_load_pd(im + q));
        const __m128d wr = _mm_load_pd(w.re + p), wi = _mm_load_pd(w.im + p);
        const __m128d er = _mm_mul_pd(half, _mm_add_pd(ar, br)), ei = _mm_mul_pd(half, _mm_sub_pd(ai, bi));
        // The minus sign of O's imaginary part is folded into the operand order br - ar, so no
        // separate negation is needed.
        const __m128d orr = _mm_mul_pd(half, _mm_add_pd(ai, bi)), oi = _mm_mul_pd(half, _mm_sub_pd(br, ar));
        const __m128d tr = _mm_sub_pd(_mm_mul_pd(wr, orr), _mm_mul_pd(wi, oi));
        const __m128d ti = _mm_add_pd(_mm_mul_pd(wr, oi), _mm_mul_pd(wi, orr));
        _mm_store_pd(re + p, _mm_add_pd(er, tr));
        _mm_store_pd(im + p, _mm_add_pd(ei, ti));
        // The partners were mirrored on loading, so they have to be mirrored again to land in
        // their own positions.
        _mm_store_pd(re + q, swapLanes(_mm_sub_pd(er, tr)));
        _mm_store_pd(im + q, swapLanes(_mm_sub_pd(ti, ei)));
    }
}

// The same arithmetic as splitOctave with four pairs per step. The octave has to be at least 8:
// with 4, the vectors at p and q would both start at position 4 and overwrite each other, which is
// why the octave of position 4 stays with the two-lane version.
SAMPWISE_WIDE void splitOctaveWide(double* re, double* im, std::uint32_t octave, SplitTables w) noexcept
{
    const __m256d half = _mm256_set1_pd(0.5);
    for (std::uint32_t p = octave; p < octave + octave / 2; p += 4)
    {
        // For octave 16, p = 16 pairs with the vector at q = 28 and p = 20 with the vector at q =
        // 24.
        const std::uint32_t q = 3 * octave - 4 - p; // the vector at q holds the mirrors of p + 3 ... p
        const __m256d ar = _mm256_loadu_pd(re + p), ai = _mm256_loadu_pd(im + p);
        const __m256d br = reversed(_mm256_loadu_pd(re + q)), bi = reversed(_mm256_loadu_pd(im + q));
        const __m256d wr = _mm256_loadu_pd(w.re + p), wi = _mm256_loadu_pd(w.im + p);
        const __m256d er = _mm256_mul_pd(half, _mm256_add_pd(ar, br)), ei = _mm256_mul_pd(half, _mm256_sub_pd(ai, bi));
        const __m256d orr = _mm256_mul_pd(half, _mm256_add_pd(ai, bi)), oi = _mm256_mul_pd(half, _mm256_sub_pd(br, ar));
        const __m256d tr = _mm256_fmsub_pd(wr, orr, _mm256_mul_pd(wi, oi));
        const __m256d ti = _mm256_fmadd_pd(wr, oi, _mm256_mul_pd(wi, orr));
        _mm256_storeu_pd(re + p, _mm256_add_pd(er, tr));
        _mm256_storeu_pd(im + p, _mm256_add_pd(ei, ti));
        _mm256_storeu_pd(re + q, reversed(_mm256_sub_pd(er, tr)));
        _mm256_storeu_pd(im + q, reversed(_mm256_sub_pd(ti, ei)));
    }
}

// Runs mergePair's arithmetic over the same pairs and the same mirrored addressing as splitOctave,
// so it returns 2 Z where splitOctave was given Z.
inline void mergeOctave(double* re, double* im, std::uint32_t octave, SplitTables w) noexcept
{
    for (std::uint32_t p = octave; p < octave + octave / 2; p += 2)
    {
        const std::uint32_t q = 3 * octave - 2 - p;
        const __m128d ar = _mm_load_pd(re + p), ai = _mm_load_pd(im + p);
        const __m128d br = swapLanes(_mm_load_pd(re + q)), bi = swapLanes(_mm_load_pd(im + q));
        const __m128d wr = _mm_load_pd(w.re + p), wi = _mm_load_pd(w.im + p);
        const __m128d er = _mm_add_pd(ar, br), ei = _mm_sub_pd(ai, bi);
        const __m128d dr = _mm_sub_pd(ar, br), di = _mm_add_pd(ai, bi);
        // The product with conj(W) adds in the real part and subtracts in the imaginary part, the
        // opposite of the signs in splitOctave.
        const __m128d orr = _mm_add_pd(_mm_mul_pd(wr, dr), _mm_mul_pd(wi, di));
        const __m128d oi = _mm_sub_pd(_mm_mul_pd(wr, di), _mm_mul_pd(wi, dr));
        _mm_store_pd(re + p, _mm_sub_pd(er, oi));
        _mm_store_pd(im + p, _mm_add_pd(ei, orr));
        _mm_store_pd(re + q, swapLanes(_mm_add_pd(er, oi)));
        _mm_store_pd(im + q, swapLanes(_mm_sub_pd(orr, ei)));
    }
}

// As with splitOctaveWide, the octave has to be at least 8 so that the vectors at p and q stay
// apart.
SAMPWISE_WIDE void mergeOctaveWide(double* re, double* im, std::uint32_t octave, SplitTables w) noexcept
{
    for (std::uint32_t p = octave; p < octave + octave / 2; p += 4)
    {
        // The mirrored vector starts one place lower for each extra lane, hence 4 here against 2
        // in mergeOctave.
        const std::uint32_t q = 3 * octave - 4 - p;
        const __m256d ar = _mm256_loadu_pd(re + p), ai = _mm256_loadu_pd(im + p);
        const __m256d br = reversed(_mm256_loadu_pd(re + q)), bi = reversed(_mm256_loadu_pd(im + q));
        const __m256d wr = _mm256_loadu_pd(w.re + p), wi = _mm256_loadu_pd(w.im + p);
        const __m256d er = _mm256_add_pd(ar, br), ei = _mm256_sub_pd(ai, bi);
        const __m256d dr = _mm256_sub_pd(ar, br), di = _mm256_add_pd(ai, bi);
        const __m256d orr = _mm256_fmadd_pd(wr, dr, _mm256_mul_pd(wi, di));
        const __m256d oi = _mm256_fmsub_pd(wr, di, _mm256_mul_pd(wi, dr));
        _mm256_storeu_pd(re + p, _mm256_sub_pd(er, oi));
        _mm256_storeu_pd(im + p, _mm256_add_pd(ei, orr));
        _mm256_storeu_pd(re + q, reversed(_mm256_add_pd(er, oi)));
        _mm256_storeu_pd(im + q, reversed(_mm256_sub_pd(orr, ei)));
    }
}

void splitBelowEight(double* re, double* im, SplitTables w) noexcept
{
    // Bins 0 and N/2 of a real signal have no imaginary part, so both fit into position 0: bin 0
    // in re[0] and bin N/2 in im[0]. Code that multiplies spectra has to treat this position as
    // two real numbers, not as one complex number.
    const double zr = re[0], zi = im[0];
    re[0] = zr + zi;
    im[0] = zr - zi;
    // Position 1 holds bin N/4, which is its own partner, and positions 2 and 3 hold bins N/8 and
    // 3N/8, which add up to N/2.
    splitPair(re, im, 1, 1, w.re[1], w.im[1]);
    splitPair(re, im, 2, 3, w.re[2], w.im[2]);
    splitOctave(re, im, 4, w);
}

void mergeBelowEight(double* re, double* im, SplitTables w) noexcept
{
    // Sum and difference of the two packed real bins give twice the real and imaginary parts, the
    // same factor 2 that mergePair leaves.
    const double x0 = re[0], xHalf = im[0];
    re[0] = x0 + xHalf;
    im[0] = x0 - xHalf;
    mergePair(re, im, 1, 1, w.re[1], w.im[1]);
    mergePair(re, im, 2, 3, w.re[2], w.im[2]);
    mergeOctave(re, im, 4, w);
}
} // namespace

FftInstructions fastestFftInstructions() noexcept
{
    // The processor is queried once, on the first call, and the answer is kept. Both features are
    // required because the wide functions are compiled with both.
    static const FftInstructions fastest = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")
                                               ? FftInstructions::Avx2Fma
                                               : FftInstructions::Sse2;
    return fastest;
}

RealFft::RealFft(std::uint32_t size, FftInstructions instructions)
    : length(size),
      instructionSet(instructions == FftInstructions::Avx2Fma ? fastestFftInstructions() : FftInstructions::Sse2)
{
    // Only powers of two from 16 up pass: 8 and 24 both throw. With 16 there are 8 complex points,
    // just enough for the fixed positions 0 to 7 that the split and merge steps touch. The check
    // comes before the tables are allocated.
    if (size < 16 || !std::has_single_bit(size))
        throw std::invalid_argument("the real FFT length must be a power of two, at least 16");
    const std::uint32_t half = size / 2;
    // The base-2 logarithm of the number of complex points: size 16 gives half = 8 and bits = 3.
    // binAt depends on it, so it has to be set before the split tables are filled below.
    bits = static_cast<std::uint32_t>(std::countr_zero(half));
    // The twiddles of all spans share one array: those of a span sit at indices span to 2 * span -
    // 1, so a pass finds its run by adding the span to the start. For size 16 the spans 2 and 4
    // fill indices 2 to 7, and entries 0 and 1 are not filled.
    twiddleRe = makeAlignedArray(half);
    twiddleIm = makeAlignedArray(half);
    tripleTwiddleRe = makeAlignedArray(half);
    tripleTwiddleIm = makeAlignedArray(half);
    for (std::uint32_t span = 2; span < half; span *= 2)
        for (std::uint32_t j = 0; j < span; ++j)
        {
            // Entry j of a span is e^(-i pi j / span); the sines are stored negated, which gives
            // the forward direction. The inverse uses the same tables through the conjugate
            // products.
            const double angle = std::numbers::pi * j / span;
            twiddleRe[span + j] = std::cos(angle);
            twiddleIm[span + j] = -std::sin(angle);
            // A radix-4 pass with quarter length h needs W^3j with W = e^(-i pi / 2h). Its angle 3
            // pi j / 2h is 1.5 times that of entry j at span h, so the cubes are stored under h.
            tripleTwiddleRe[span + j] = std::cos(1.5 * angle);
            tripleTwiddleIm[span + j] = -std::sin(1.5 * angle);
        }
    splitRe = makeAlignedArray(half);
    splitIm = makeAlignedArray(half);
    for (std::uint32_t p = 0; p < half; ++p)
    {
        // The angle belongs to the bin at position p, not to p itself. For size 16, position 1
        // holds bin 4 and gets the angle pi / 2.
        const double angle = 2.0 * std::numbers::pi * binAt(p) / size;
        splitRe[p] = std::cos(angle);
        splitIm[p] = -std::sin(angle);
    }
}

// For length 16 the positions 0 to 7 hold the bins 0, 4, 2, 6, 1, 5, 3, 7. Position 0 also carries
// bin N/2 in its imaginary part.
std::uint32_t RealFft::binAt(std::uint32_t position) const noexcept { return reverseBits(position, bits); }

// Decimation in frequency: natural order in, bit-reversed order out. Pairs of stages (spans 2h
// and h) run as one radix-4 pass, which halves the passes over memory and saves a quarter of the
// multiplications; an odd stage left over runs alone.
void RealFft::complexForward(double* re, double* im) const noexcept
{
    const std::uint32_t count = length / 2;
    // Each pass consumes spans 2h and h, so the span shrinks by 4. With 64 points the passes start
    // at 32 and 8 and leave 2; with 32 points one pass at 16 leaves 4, which the lone radix-2
    // stage below takes.
    std::uint32_t span = count / 2;
    for (; span >= 8; span /= 4)
    {
        const std::uint32_t h = span / 2;
        // W = e^(-i pi / 2h): W^j at span 2h of the table, W^2j at span h.
        const double* w1r = twiddleRe.get() + span;
        const double* w1i = twiddleIm.get() + span;
        const double* w2r = twiddleRe.get() + h;
        const double* w2i = twiddleIm.get() + h;
        const double* w3r = tripleTwiddleRe.get() + h;
        const double* w3i = tripleTwiddleIm.get() + h;
        for (std::uint32_t group = 0; group < count; group += 4 * h)
            for (std::uint32_t j = group; j < group + h; j += 2)
            {
                // Twiddles depend only on the place within the group, so the index restarts at 0
                // for each group.
                const std::uint32_t t = j - group;
                const __m128d ar = _mm_load_pd(re + j), ai = _mm_load_pd(im + j);
                const __m128d br = _mm_load_pd(re + j + h), bi = _mm_load_pd(im + j + h);
                const __m128d cr = _mm_load_pd(re + j + 2 * h), ci = _mm_load_pd(im + j + 2 * h);
                const __m128d dr = _mm_load_pd(re + j + 3 * h), di = _mm_load_pd(im + j + 3 * h);
                // a, b, c and d lie a quarter of the group apart. The first of the two merged
                // stages pairs a with c and b with d, and the second combines those sums and
                // differences.
                const __m128d s0r = _mm_add_pd(ar, cr), s0i = _mm_add_pd(ai, ci);
                const __m128d d0r = _mm_sub_pd(ar, cr), d0i = _mm_sub_pd(ai, ci);
                const __m128d s1r = _mm_add_pd(br, dr), s1i = _mm_add_pd(bi, di);
                const __m128d d1r = _mm_sub_pd(br, dr), d1i = _mm_sub_pd(bi, di);
                _mm_store_pd(re + j, _mm_add_pd(s0r, s1r));
                _mm_store_pd(im + j, _mm_add_pd(s0i, s1i));
                // The result with W^2j goes into the second quarter and the one with W^j into the
                // third, just where two separate radix-2 stages would leave them. Storing them in
                // natural order would break the bit-reversed output that binAt describes.
                __m128d yr = _mm_sub_pd(s0r, s1r), yi = _mm_sub_pd(s0i, s1i);
                multiply(yr, yi, _mm_load_pd(w2r + t), _mm_load_pd(w2i + t));
                _mm_store_pd(re + j + h, yr);
                _mm_store_pd(im + j + h, yi);
                __m128d ur = _mm_add_pd(d0r, d1i), ui = _mm_sub_pd(d0i, d1r); // (a - c) - i (b - d)
                multiply(ur, ui, _mm_load_pd(w1r + t), _mm_load_pd(w1i + t));
                _mm_store_pd(re + j + 2 * h, ur);
                _mm_store_pd(im + j + 2 * h, ui);
                __m128d vr = _mm_sub_pd(d0r, d1i), vi = _mm_add_pd(d0i, d1r); // (a - c) + i (b - d)
                multiply(vr, vi, _mm_load_pd(w3r + t), _mm_load_pd(w3i + t));
                _mm_store_pd(re + j + 3 * h, vr);
                _mm_store_pd(im + j + 3 * h, vi);
            }
    }
    // Reached when the number of complex points is an odd power of two, such as 8 or 32.
    if (span == 4)
    {
        // The four twiddles of span 4 sit at indices 4 to 7, and every group of eight uses the
        // same four.
        const __m128d wr0 = _mm_load_pd(twiddleRe.get() + 4), wr1 = _mm_load_pd(twiddleRe.get() + 6);
        const __m128d wi0 = _mm_load_pd(twiddleIm.get() + 4), wi1 = _mm_load_pd(twiddleIm.get() + 6);
        for (std::uint32_t group = 0; group < count; group += 8)
            for (std::uint32_t half = 0; half < 4; half += 2)
            {
                const std::uint32_t j = group + half;
                const __m128d xr = _mm_load_pd(re + j), xi = _mm_load_pd(im + j);
                const __m128d yr = _mm_load_pd(re + j + 4), yi = _mm_load_pd(im + j + 4);
                _mm_store_pd(re + j, _mm_add_pd(xr, yr));
                _mm_store_pd(im + j, _mm_add_pd(xi, yi));
                __m128d dr = _mm_sub_pd(xr, yr), di = _mm_sub_pd(xi, yi);
                multiply(dr, di, half == 0 ? wr0 : wr1, half == 0 ? wi0 : wi1);
                _mm_store_pd(re + j + 4, dr);
                _mm_store_pd(im + j + 4, di);
            }
    }
    lastForwardStages(re, im, count);
}

// The adjoint of complexForward, pass by pass in reverse: bit-reversed order in, natural order
// out, unscaled (count times the inverse).
void RealFft::complexInverse(double* re, double* im) const noexcept
{
    const std::uint32_t count = length / 2;
    firstInverseStages(re, im, count);
    // complexForward's passes end at span 8 or span 4 (then an odd radix-2 stage follows).
    std::uint32_t span = 4;
    // The parity of the stage count tells whether complexForward ran its lone span-4 stage. With 8
    // or 32 points it did, so that stage is undone here, ahead of the radix-4 passes.
    if (std::countr_zero(count) % 2 != 0)
    {
        const __m128d wr0 = _mm_load_pd(twiddleRe.get() + 4), wr1 = _mm_load_pd(twiddleRe.get() + 6);
        const __m128d wi0 = _mm_load_pd(twiddleIm.get() + 4), wi1 = _mm_load_pd(twiddleIm.get() + 6);
        for (std::uint32_t group = 0; group < count; group += 8)
            for (std::uint32_t half = 0; half < 4; half += 2)
            {
                const std::uint32_t j = group + half;
                const __m128d xr = _mm_load_pd(re + j), xi = _mm_load_pd(im + j);
                __m128d yr = _mm_load_pd(re + j + 4), yi = _mm_load_pd(im + j + 4);
                // The forward stage multiplied after subtracting, so its reverse has to remove the
                // twiddle before adding and subtracting.
                multiplyConjugate(yr, yi, half == 0 ? wr0 : wr1, half == 0 ? wi0 : wi1);
                _mm_store_pd(re + j, _mm_add_pd(xr, yr));
                _mm_store_pd(im + j, _mm_add_pd(xi, yi));
                _mm_store_pd(re + j + 4, _mm_sub_pd(xr, yr));
                _mm_store_pd(im + j + 4, _mm_sub_pd(xi, yi));
            }
        span = 8;
    }
    // Doubling moves from the last finished span to the larger span of the next pair. After spans
    // 1 and 2 alone the first pass has span 8 and h = 4; after the extra stage it has span 16 and
    // h = 8. With 8 points the loop does not run.
    for (span *= 2; span <= count / 2; span *= 4)
    {
        const std::uint32_t h = span / 2;
        const double* w1r = twiddleRe.get() + span;
        const double* w1i = twiddleIm.get() + span;
        const double* w2r = twiddleRe.get() + h;
        const double* w2i = twiddleIm.get() + h;
        const double* w3r = tripleTwiddleRe.get() + h;
        const double* w3i = tripleTwiddleIm.get() + h;
        for (std::uint32_t group = 0; group < count; group += 4 * h)
            for (std::uint32_t j = group; j < group + h; j += 2)
            {
                const std::uint32_t t = j - group;
                const __m128d y0r = _mm_load_pd(re + j), y0i = _mm_load_pd(im + j);
                __m128d y1r = _mm_load_pd(re + j + h), y1i = _mm_load_pd(im + j + h);
                __m128d y2r = _mm_load_pd(re + j + 2 * h), y2i = _mm_load_pd(im + j + 2 * h);
                __m128d y3r = _mm_load_pd(re + j + 3 * h), y3i = _mm_load_pd(im + j + 3 * h);
                // Each quarter is multiplied by the conjugate of the twiddle it received going
                // forward: W^2j for the second, W^j for the third and W^3j for the fourth.
                multiplyConjugate(y1r, y1i, _mm_load_pd(w2r + t), _mm_load_pd(w2i + t));
                multiplyConjugate(y2r, y2i, _mm_load_pd(w1r + t), _mm_load_pd(w1i + t));
                multiplyConjugate(y3r, y3i, _mm_load_pd(w3r + t), _mm_load_pd(w3i + t));
                const __m128d s0r = _mm_add_pd(y0r, y1r), s0i = _mm_add_pd(y0i, y1i); // 2 (a + c)
                const __m128d s1r = _mm_sub_pd(y0r, y1r), s1i = _mm_sub_pd(y0i, y1i); // 2 (b + d)
                const __m128d d0r = _mm_add_pd(y2r, y3r), d0i = _mm_add_pd(y2i, y3i); // 2 (a - c)
                const __m128d d1r = _mm_sub_pd(y3i, y2i), d1i = _mm_sub_pd(y2r, y3r); // 2 (b - d) = i (y2 - y3)
                // 2 (a + c) plus 2 (a - c) gives 4a, and the difference two lines down gives 4c;
                // s1 and d1 give 4b and 4d in the same way. Each pass therefore scales by 4, and
                // all stages together by the number of complex points.
                _mm_store_pd(re + j, _mm_add_pd(s0r, d0r));
                _mm_store_pd(im + j, _mm_add_pd(s0i, d0i));
                _mm_store_pd(re + j + 2 * h, _mm_sub_pd(s0r, d0r));
                _mm_store_pd(im + j + 2 * h, _mm_sub_pd(s0i, d0i));
                _mm_store_pd(re + j + h, _mm_add_pd(s1r, d1r));
                _mm_store_pd(im + j + h, _mm_add_pd(s1i, d1i));
                _mm_store_pd(re + j + 3 * h, _mm_sub_pd(s1r, d1r));
                _mm_store_pd(im + j + 3 * h, _mm_sub_pd(s1i, d1i));
            }
    }
}

void RealFft::forward(const double* input, double* re, double* im) const noexcept
{
    // A contiguous block is handled as two adjoining halves, so both overloads share one loading
    // path.
    forward(input, input + length / 2, re, im);
}

// The two halves of length / 2 samples need not be adjacent in memory, but each has to be 16-byte
// aligned for the loads below. The result is unscaled, with position 0 packed as splitBelowEight
// leaves it.
void RealFft::forward(const double* firstHalf, const double* secondHalf, double* re, double* im) const noexcept
{
    const std::uint32_t count = length / 2;
    for (std::uint32_t half = 0; half < 2; ++half)
    {
        const double* input = half == 0 ? firstHalf : secondHalf;
        // The first half of the input fills the lower half of re and im, the second half the
        // upper.
        double* evens = re + half * count / 2;
        double* odds = im + half * count / 2;
        for (std::uint32_t n = 0; n < count / 2; n += 2)
        {
            // Separates four samples per step: samples 0 to 3 put 0 and 2 into the real parts and
            // 1 and 3 into the imaginary parts.
            const __m128d first = _mm_load_pd(input + 2 * n);
            const __m128d second = _mm_load_pd(input + 2 * n + 2);
            _mm_store_pd(evens + n, _mm_unpacklo_pd(first, second));
            _mm_store_pd(odds + n, _mm_unpackhi_pd(first, second));
        }
    }
    if (instructionSet == FftInstructions::Avx2Fma)
    {
        // The split has to wait for the finished complex transform, because each bin is built from
        // two positions that lie far apart before the last stages are done.
        complexForwardWide(re, im);
        splitWide(re, im);
    }
    else
    {
        complexForward(re, im);
        split(re, im);
    }
}

// Bins k and N/2 - k sit at mirrored positions within each octave of positions [2^t, 2^(t+1)),
// because reversing the bits of -k mod N/2 mirrors the bits below the highest set one.
void RealFft::split(double* re, double* im) const noexcept
{
    const SplitTables w{splitRe.get(), splitIm.get()};
    splitBelowEight(re, im, w);
    // Octaves double in size until they reach the end of the spectrum. For length 16 the first
    // eight positions are already the whole of it, so the loop does not run.
    for (std::uint32_t octave = 8; octave < length / 2; octave *= 2)
        splitOctave(re, im, octave, w);
}

// Must apply the same pairing as split; only the octaves from 8 upwards are wide enough for four
// lanes.
SAMPWISE_WIDE void RealFft::splitWide(double* re, double* im) const noexcept
{
    const SplitTables w{splitRe.get(), splitIm.get()};
    splitBelowEight(re, im, w);
    for (std::uint32_t octave = 8; octave < length / 2; octave *= 2)
        splitOctaveWide(re, im, octave, w);
}

// Has to run before the complex inverse, which expects the transform of the packed even and odd
// samples and not the bins of the real signal.
void RealFft::merge(double* re, double* im) const noexcept
{
    const SplitTables w{splitRe.get(), splitIm.get()};
    mergeBelowEight(re, im, w);
    for (std::uint32_t octave = 8; octave < length / 2; octave *= 2)
        mergeOctave(re, im, octave, w);
}

SAMPWISE_WIDE void RealFft::mergeWide(double* re, double* im) const noexcept
{
    const SplitTables w{splitRe.get(), splitIm.get()};
    mergeBelowEight(re, im, w);
    for (std::uint32_t octave = 8; octave < length / 2; octave *= 2)
        mergeOctaveWide(re, im, octave, w);
}

// Works in place, so the spectrum in re and im is destroyed. The samples written are length times
// those that forward() would have been given: a factor 2 from merging and length / 2 from the
// complex passes.
void RealFft::inverse(double* re, double* im, double* output, std::uint32_t firstOutput) const noexcept
{
    const std::uint32_t count = length / 2;
    if (instructionSet == FftInstructions::Avx2Fma)
    {
        mergeWide(re, im);
        complexInverseWide(re, im);
    }
    else
    {
        merge(re, im);
        complexInverse(re, im);
    }
    // Only samples from firstOutput on are written, and sample firstOutput lands at output[0].
    // firstOutput has to be a multiple of 4, or the loads from re + n would be misaligned or the
    // first store would begin before output. For length 16 and firstOutput 8, n takes 4 and 6 and
    // eight samples are written.
    for (std::uint32_t n = firstOutput / 2; n < count; n += 2)
    {
        const __m128d r = _mm_load_pd(re + n), i = _mm_load_pd(im + n);
        // Interleaving puts the real parts back at even and the imaginary parts at odd samples.
        // The stores are unaligned, so output may start at any double.
        _mm_storeu_pd(output + 2 * n - firstOutput, _mm_unpacklo_pd(r, i));
        _mm_storeu_pd(output + 2 * n - firstOutput + 2, _mm_unpackhi_pd(r, i));
    }
}

// complexForward on four-lane vectors: the radix-4 passes and the radix-2 pass of span 4 have at
// least four consecutive positions per twiddle run; the last two stages work inside vectors and
// stay on two lanes.
SAMPWISE_WIDE void RealFft::complexForwardWide(double* re, double* im) const noexcept
{
    const std::uint32_t count = length / 2;
    std::uint32_t span = count / 2;
    for (; span >= 8; span /= 4)
    {
        const std::uint32_t h = span / 2;
        const double* w1r = twiddleRe.get() + span;
        const double* w1i = twiddleIm.get() + span;
        const double* w2r = twiddleRe.get() + h;
        const double* w2i = twiddleIm.get() + h;
        const double* w3r = tripleTwiddleRe.get() + h;
        const double* w3i = tripleTwiddleIm.get() + h;
        // h is at least 4 in this loop, since span is at least 8, so a step of four never runs
        // past the quarter.
        for (std::uint32_t group = 0; group < count; group += 4 * h)
            for (std::uint32_t j = group; j < group + h; j += 4)
            {
                const std::uint32_t t = j - group;
                const __m256d ar = _mm256_loadu_pd(re + j), ai = _mm256_loadu_pd(im + j);
                const __m256d br = _mm256_loadu_pd(re + j + h), bi = _mm256_loadu_pd(im + j + h);
                const __m256d cr = _mm256_loadu_pd(re + j + 2 * h), ci = _mm256_loadu_pd(im + j + 2 * h);
                const __m256d dr = _mm256_loadu_pd(re + j + 3 * h), di = _mm256_loadu_pd(im + j + 3 * h);
                const __m256d s0r = _mm256_add_pd(ar, cr), s0i = _mm256_add_pd(ai, ci);
                const __m256d d0r = _mm256_sub_pd(ar, cr), d0i = _mm256_sub_pd(ai, ci);
                const __m256d s1r = _mm256_add_pd(br, dr), s1i = _mm256_add_pd(bi, di);
                const __m256d d1r = _mm256_sub_pd(br, dr), d1i = _mm256_sub_pd(bi, di);
                _mm256_storeu_pd(re + j, _mm256_add_pd(s0r, s1r));
                _mm256_storeu_pd(im + j, _mm256_add_pd(s0i, s1i));
                __m256d yr = _mm256_sub_pd(s0r, s1r), yi = _mm256_sub_pd(s0i, s1i);
                multiplyWide(yr, yi, _mm256_loadu_pd(w2r + t), _mm256_loadu_pd(w2i + t));
                _mm256_storeu_pd(re + j + h, yr);
                _mm256_storeu_pd(im + j + h, yi);
                // ur + i ui is (a - c) - i (b - d), and vr + i vi below is the same with + i.
                // Swapping the two would run the transform in the opposite direction.
                __m256d ur = _mm256_add_pd(d0r, d1i), ui = _mm256_sub_pd(d0i, d1r);
                multiplyWide(ur, ui, _mm256_loadu_pd(w1r + t), _mm256_loadu_pd(w1i + t));
                _mm256_storeu_pd(re + j + 2 * h, ur);
                _mm256_storeu_pd(im + j + 2 * h, ui);
                __m256d vr = _mm256_sub_pd(d0r, d1i), vi = _mm256_add_pd(d0i, d1r);
                multiplyWide(vr, vi, _mm256_loadu_pd(w3r + t), _mm256_loadu_pd(w3i + t));
                _mm256_storeu_pd(re + j + 3 * h, vr);
                _mm256_storeu_pd(im + j + 3 * h, vi);
            }
    }
    if (span == 4)
    {
        // One vector holds all four twiddles of span 4, so each group of eight takes a single step
        // and needs no inner loop.
        const __m256d wr = _mm256_loadu_pd(twiddleRe.get() + 4), wi = _mm256_loadu_pd(twiddleIm.get() + 4);
        for (std::uint32_t j = 0; j < count; j += 8)
        {
            const __m256d xr = _mm256_loadu_pd(re + j), xi = _mm256_loadu_pd(im + j);
            const __m256d yr = _mm256_loadu_pd(re + j + 4), yi = _mm256_loadu_pd(im + j + 4);
            _mm256_storeu_pd(re + j, _mm256_add_pd(xr, yr));
            _mm256_storeu_pd(im + j, _mm256_add_pd(xi, yi));
            __m256d dr = _mm256_sub_pd(xr, yr), di = _mm256_sub_pd(xi, yi);
            multiplyWide(dr, di, wr, wi);
            _mm256_storeu_pd(re + j + 4, dr);
            _mm256_storeu_pd(im + j + 4, di);
        }
    }
    // Spans 2 and 1 pair values that lie within one four-lane vector, so the two-lane routine
    // finishes the transform on this path too.
    lastForwardStages(re, im, count);
}

// Follows complexInverse pass by pass with the same spans, tables and scale. A change to the order
// of the passes in one has to be made in the other, and in both forward versions.
SAMPWISE_WIDE void RealFft::complexInverseWide(double* re, double* im) const noexcept
{
    const std::uint32_t count = length / 2;
    firstInverseStages(re, im, count);
    std::uint32_t span = 4;
    if (std::countr_zero(count) % 2 != 0)
    {
        const __m256d wr = _mm256_loadu_pd(twiddleRe.get() + 4), wi = _mm256_loadu_pd(twiddleIm.get() + 4);
        for (std::uint32_t j = 0; j < count; j += 8)
        {
            const __m256d xr = _mm256_loadu_pd(re + j), xi = _mm256_loadu_pd(im + j);
            __m256d yr = _mm256_loadu_pd(re + j + 4), yi = _mm256_loadu_pd(im + j + 4);
            multiplyConjugateWide(yr, yi, wr, wi);
            _mm256_storeu_pd(re + j, _mm256_add_pd(xr, yr));
            _mm256_storeu_pd(im + j, _mm256_add_pd(xi, yi));
            _mm256_storeu_pd(re + j + 4, _mm256_sub_pd(xr, yr));
            _mm256_storeu_pd(im + j + 4, _mm256_sub_pd(xi, yi));
        }
        span = 8;
    }
    // The passes double back through the spans that complexForwardWide used, for 64 points 8 and
    // then 32.
    for (span *= 2; span <= count / 2; span *= 4)
    {
        const std::uint32_t h = span / 2;
        const double* w1r = twiddleRe.get() + span;
        const double* w1i = twiddleIm.get() + span;
        const double* w2r = twiddleRe.get() + h;
        const double* w2i = twiddleIm.get() + h;
        const double* w3r = tripleTwiddleRe.get() + h;
        const double* w3i = tripleTwiddleIm.get() + h;
        for (std::uint32_t group = 0; group < count; group += 4 * h)
            for (std::uint32_t j = group; j < group + h; j += 4)
            {
                const std::uint32_t t = j - group;
                const __m256d y0r = _mm256_loadu_pd(re + j), y0i = _mm256_loadu_pd(im + j);
                __m256d y1r = _mm256_loadu_pd(re + j + h), y1i = _mm256_loadu_pd(im + j + h);
                __m256d y2r = _mm256_loadu_pd(re + j + 2 * h), y2i = _mm256_loadu_pd(im + j + 2 * h);
                __m256d y3r = _mm256_loadu_pd(re + j + 3 * h), y3i = _mm256_loadu_pd(im + j + 3 * h);
                multiplyConjugateWide(y1r, y1i, _mm256_loadu_pd(w2r + t), _mm256_loadu_pd(w2i + t));
                multiplyConjugateWide(y2r, y2i, _mm256_loadu_pd(w1r + t), _mm256_loadu_pd(w1i + t));
                multiplyConjugateWide(y3r, y3i, _mm256_loadu_pd(w3r + t), _mm256_loadu_pd(w3i + t));
                const __m256d s0r = _mm256_add_pd(y0r, y1r), s0i = _mm256_add_pd(y0i, y1i);
                const __m256d s1r = _mm256_sub_pd(y0r, y1r), s1i = _mm256_sub_pd(y0i, y1i);
                const __m256d d0r = _mm256_add_pd(y2r, y3r), d0i = _mm256_add_pd(y2i, y3i);
                // d1 is i (y2 - y3): its real part is y3i - y2i and its imaginary part y2r - y3r.
                const __m256d d1r = _mm256_sub_pd(y3i, y2i), d1i = _mm256_sub_pd(y2r, y3r);
                // The quarters are written in the order a, c, b, d, but each goes to its natural
                // place, so the output of the last pass is in natural order.
                _mm256_storeu_pd(re + j, _mm256_add_pd(s0r, d0r));
                _mm256_storeu_pd(im + j, _mm256_add_pd(s0i, d0i));
                _mm256_storeu_pd(re + j + 2 * h, _mm256_sub_pd(s0r, d0r));
                _mm256_storeu_pd(im + j + 2 * h, _mm256_sub_pd(s0i, d0i));
                _mm256_storeu_pd(re + j + h, _mm256_add_pd(s1r, d1r));
                _mm256_storeu_pd(im + j + h, _mm256_add_pd(s1i, d1i));
                _mm256_storeu_pd(re + j + 3 * h, _mm256_sub_pd(s1r, d1r));
                _mm256_storeu_pd(im + j + 3 * h, _mm256_sub_pd(s1i, d1i));
            }
    }
}
} // namespace sampwise::fir
