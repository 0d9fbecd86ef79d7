// Compiled with -mavx2 and without contraction: LaneMath.h's templates on four lanes. What this unit
// compiles from the lane headers stays internal to it (lanes/InlineLinkage.h).

#include "lanes/LaneMath.h"

#include <immintrin.h>

#include <cstdint>

namespace
{
// The lane operations of lanes::PairLanes (lanes/VectorMath.h) on four lanes.
struct QuadLanes
{
    using Real = __m256d;
    using Bits = __m256i;

    static Real splat(double value) noexcept { return _mm256_set1_pd(value); }
    static Bits splatBits(std::uint64_t value) noexcept { return _mm256_set1_epi64x(static_cast<long long>(value)); }
    static Bits asBits(Real value) noexcept { return _mm256_castpd_si256(value); }
    static Real asReal(Bits value) noexcept { return _mm256_castsi256_pd(value); }
    static Real min(Real a, Real b) noexcept { return _mm256_min_pd(a, b); }
    static Real max(Real a, Real b) noexcept { return _mm256_max_pd(a, b); }
    static Bits add(Bits a, Bits b) noexcept { return _mm256_add_epi64(a, b); }
    static Bits sub(Bits a, Bits b) noexcept { return _mm256_sub_epi64(a, b); }
    static Bits bitAnd(Bits a, Bits b) noexcept { return _mm256_and_si256(a, b); }
    static Bits bitOr(Bits a, Bits b) noexcept { return _mm256_or_si256(a, b); }
    template <int count>
    static Bits shiftRight(Bits value) noexcept
    {
        return _mm256_srli_epi64(value, count);
    }
    template <int count>
    static Bits shiftLeft(Bits value) noexcept
    {
        return _mm256_slli_epi64(value, count);
    }

    // As PairLanes::lookUp on four rows: rows 0 and 2 fill the low and the high half of one
    // register, rows 1 and 3 of another, so that interleaving them gives each column in lane order.
    template <int columns, int stride>
    static void lookUp(const double* table, Bits index, Real (&out)[columns]) noexcept
    {
        static_assert(columns <= stride && stride % 2 == 0);
        const __m128i low = _mm256_castsi256_si128(index), high = _mm256_extracti128_si256(index, 1);
        const double* row0 = table + stride * _mm_cvtsi128_si64(low);
        const double* row1 = table + stride * _mm_extract_epi64(low, 1);
        const double* row2 = table + stride * _mm_cvtsi128_si64(high);
        const double* row3 = table + stride * _mm_extract_epi64(high, 1);
        for (int c = 0; c < columns; c += 2)
        {
            const Real rows02 =
                _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(row0 + c)), _mm_load_pd(row2 + c), 1);
            const Real rows13 =
                _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(row1 + c)), _mm_load_pd(row3 + c), 1);
            out[c] = _mm256_unpacklo_pd(rows02, rows13);
            if (c + 1 < columns)
                out[c + 1] = _mm256_unpackhi_pd(rows02, rows13);
        }
    }
};
} // namespace

// count pairs (even), as two pairs per step; the pairs are 16-byte aligned.
void logInPlaceAvx2(double* values, std::uint32_t count, double scale0, double scale1) noexcept
{
    const __m256d scale = _mm256_setr_pd(scale0, scale1, scale0, scale1);
    for (std::uint32_t i = 0; i < count; i += 2)
        _mm256_storeu_pd(values + 2 * i, lanes::math::log<QuadLanes>(_mm256_loadu_pd(values + 2 * i)) * scale);
}

void expInPlaceAvx2(double* values, std::uint32_t count) noexcept
{
    for (std::uint32_t i = 0; i < count; i += 2)
        _mm256_storeu_pd(values + 2 * i, lanes::math::exp<QuadLanes>(_mm256_loadu_pd(values + 2 * i)));
}
