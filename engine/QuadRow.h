/*
 * Holds one value per channel for four chains and works on two chains per instruction. A row is
 * loaded from four consecutive pairs, combined lane by lane and stored back in the same order,
 * while get takes out a single chain.
 */
#pragma once

// For the AVX2 units only (compiled with -mavx2): the follower's row type with two chains per vector.

#include "lanes/TwoLane.h"

#include <immintrin.h>

namespace
{
// A row of the follower's four chains in two four-lane vectors: chains 0 and 1, chains 2 and 3.
struct QuadRow
{
    __m256d low, high;

    [[gnu::always_inline]] static QuadRow load(const lanes::Pair* row) noexcept
    {
        const double* p = reinterpret_cast<const double*>(row);
        // Unaligned loads, so row needs no 32-byte alignment; p + 4 skips two pairs of two
        // doubles.
        return {_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4)};
    }
    [[gnu::always_inline]] void store(lanes::Pair* row) const noexcept
    {
        double* p = reinterpret_cast<double*>(row);
        _mm256_storeu_pd(p, low);
        _mm256_storeu_pd(p + 4, high);
    }
    [[gnu::always_inline]] static QuadRow splat(lanes::Pair value) noexcept
    {
        const __m256d both = _mm256_set_m128d(value, value);
        return {both, both};
    }
    [[gnu::always_inline]] static QuadRow firstInputs(lanes::Pair u, lanes::Pair extra, const QuadRow& last) noexcept
    {
        // The low half becomes u for chain 0 and extra for chain 1; 0x4E swaps the 128-bit halves
        // of last.low for chains 2 and 3.
        return {_mm256_set_m128d(extra, u), _mm256_permute4x64_pd(last.low, 0x4E)}; // (last1, last0)
    }
    [[gnu::always_inline]] lanes::Pair get(int j) const noexcept
    {
        // j must be 0..3: j = 3 picks high, then its upper half.
        const __m256d v = j < 2 ? low : high;
        return j % 2 == 0 ? _mm256_castpd256_pd128(v) : _mm256_extractf128_pd(v, 1);
    }
    // Where rising is set the result is held alone. Elsewhere stage is or-ed in, so held must be
    // zero there for stage to come through unchanged.
    [[gnu::always_inline]] static QuadRow hold(const QuadRow& held, const QuadRow& rising,
                                               const QuadRow& stage) noexcept
    {
        return {_mm256_or_pd(held.low, _mm256_andnot_pd(rising.low, stage.low)),
                _mm256_or_pd(held.high, _mm256_andnot_pd(rising.high, stage.high))};
    }
    [[gnu::always_inline]] friend QuadRow operator+(const QuadRow& a, const QuadRow& b) noexcept
    {
        return {a.low + b.low, a.high + b.high};
    }
    [[gnu::always_inline]] friend QuadRow operator-(const QuadRow& a, const QuadRow& b) noexcept
    {
        return {a.low - b.low, a.high - b.high};
    }
    [[gnu::always_inline]] friend QuadRow operator*(const QuadRow& a, const QuadRow& b) noexcept
    {
        return {a.low * b.low, a.high * b.high};
    }
};
} // namespace
