#pragma once

#include "lanes/InlineLinkage.h"
#include "lanes/LaneMath.h"
#include "lanes/TwoLane.h"

// Natural logarithm and exponential of double pairs, without branches: lanes::math's functions
// (lanes/LaneMath.h) on SSE2 pairs. They replace the scalar functions lane by lane on the
// per-sample path.
namespace lanes
{
LANES_INLINE_BEGIN
// The lane operations lanes::math needs, on two lanes.
struct PairLanes
{
    using Real = Pair;
    using Bits = __m128i;

    static Real splat(double value) noexcept { return _mm_set1_pd(value); }
    static Bits splatBits(std::uint64_t value) noexcept { return _mm_set1_epi64x(static_cast<long long>(value)); }
    static Bits asBits(Real value) noexcept { return _mm_castpd_si128(value); }
    static Real asReal(Bits value) noexcept { return _mm_castsi128_pd(value); }
    static Real min(Real a, Real b) noexcept { return _mm_min_pd(a, b); }
    static Real max(Real a, Real b) noexcept { return _mm_max_pd(a, b); }
    static Bits add(Bits a, Bits b) noexcept { return _mm_add_epi64(a, b); }
    static Bits sub(Bits a, Bits b) noexcept { return _mm_sub_epi64(a, b); }
    static Bits bitAnd(Bits a, Bits b) noexcept { return _mm_and_si128(a, b); }
    static Bits bitOr(Bits a, Bits b) noexcept { return _mm_or_si128(a, b); }
    template <int count>
    static Bits shiftRight(Bits value) noexcept
    {
        return _mm_srli_epi64(value, count);
    }
    template <int count>
    static Bits shiftLeft(Bits value) noexcept
    {
        return _mm_slli_epi64(value, count);
    }

    // out[c] = (table[stride * index0 + c], table[stride * index1 + c]) for rows of `stride` doubles,
    // 16-byte aligned and padded to an even count: two rows read in aligned pairs and interleaved.
    template <int columns, int stride>
    static void lookUp(const double* table, Bits index, Real (&out)[columns]) noexcept
    {
        static_assert(columns <= stride && stride % 2 == 0);
        const double* row0 = table + stride * _mm_cvtsi128_si64(index);
        const double* row1 = table + stride * _mm_cvtsi128_si64(_mm_unpackhi_epi64(index, index));
        for (int c = 0; c < columns; c += 2)
        {
            const Real half0 = _mm_load_pd(row0 + c), half1 = _mm_load_pd(row1 + c);
            out[c] = _mm_unpacklo_pd(half0, half1);
            if (c + 1 < columns)
                out[c + 1] = _mm_unpackhi_pd(half0, half1);
        }
    }
};

// ln x for positive, finite, normal x (the engine's arguments are always at least 2^-126).
inline Pair log(Pair x) noexcept { return math::log<PairLanes>(x); }
// e^x; arguments are clamped to [-708, 709], so results stay finite and normal.
inline Pair exp(Pair x) noexcept { return math::exp<PairLanes>(x); }
LANES_INLINE_END
} // namespace lanes
