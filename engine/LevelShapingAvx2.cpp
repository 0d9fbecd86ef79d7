// Compiled with -mavx2 and without contraction: the gain pass and the prepared evaluation on its own
// lane access. What this unit compiles from the engine's headers stays internal to it
// (engine/InlineLinkage.h).

#include "engine/LevelShaping.h"

#include <immintrin.h>

namespace
{
// Lane access of the prepared evaluation for two frames: lanes 0 and 1 are the channels of the
// first frame, lanes 2 and 3 those of the second.
struct QuadCurveLanes
{
    static constexpr int kFrames = 2;
    using Value = __m256d;
    using Counts = __m256i;
    struct Segments
    {
        const PreparedCurve::Segment* lane[4];
    };

    [[gnu::always_inline]] static Value join(const lanes::Pair (&frames)[kFrames]) noexcept
    {
        return _mm256_set_m128d(frames[1], frames[0]);
    }
    [[gnu::always_inline]] static void split(Value value, lanes::Pair (&frames)[kFrames]) noexcept
    {
        frames[0] = _mm256_castpd256_pd128(value);
        frames[1] = _mm256_extractf128_pd(value, 1);
    }
    [[gnu::always_inline]] static Value splat(double value) noexcept { return _mm256_set1_pd(value); }
    [[gnu::always_inline]] static Value perChannel(lanes::Pair channels) noexcept
    {
        return _mm256_set_m128d(channels, channels);
    }
    // Ordered and signalling, as the two-lane comparison.
    [[gnu::always_inline]] static Value lessThan(Value a, Value b) noexcept { return _mm256_cmp_pd(a, b, _CMP_LT_OS); }
    [[gnu::always_inline]] static Value select(Value mask, Value ifTrue, Value ifFalse) noexcept
    {
        return _mm256_or_pd(_mm256_and_pd(mask, ifTrue), _mm256_andnot_pd(mask, ifFalse));
    }
    [[gnu::always_inline]] static Counts zeroCounts() noexcept { return _mm256_setzero_si256(); }
    [[gnu::always_inline]] static Value lessEqual(Value a, Value b) noexcept { return _mm256_cmp_pd(a, b, _CMP_LE_OS); }
    [[gnu::always_inline]] static Value bitAnd(Value a, Value b) noexcept { return _mm256_and_pd(a, b); }
    [[gnu::always_inline]] static bool allSet(Value mask) noexcept { return _mm256_movemask_pd(mask) == 15; }
    [[gnu::always_inline]] static Counts countIf(Counts counts, Value mask) noexcept
    {
        return _mm256_sub_epi64(counts, _mm256_castpd_si256(mask));
    }
    [[gnu::always_inline]] static Segments segments(const PreparedCurve& curve, Counts below) noexcept
    {
        const __m128i first = _mm256_castsi256_si128(below), second = _mm256_extracti128_si256(below, 1);
        return {{&curve.segments[0][_mm_cvtsi128_si64(first)], &curve.segments[1][_mm_extract_epi64(first, 1)],
                 &curve.segments[0][_mm_cvtsi128_si64(second)], &curve.segments[1][_mm_extract_epi64(second, 1)]}};
    }
    [[gnu::always_inline]] static Value gather(const Segments& s, const double PreparedCurve::Segment::*field) noexcept
    {
        return _mm256_set_m128d(_mm_loadh_pd(_mm_load_sd(&(s.lane[2]->*field)), &(s.lane[3]->*field)),
                                _mm_loadh_pd(_mm_load_sd(&(s.lane[0]->*field)), &(s.lane[1]->*field)));
    }
};
} // namespace

std::uint32_t shapeGainsWithPreparedCurveAvx2(LevelShaping& shaping, const PreparedCurve& curve, lanes::Pair* values,
                                              std::uint32_t count) noexcept
{
    return shapeGains<QuadCurveLanes>(shaping, PreparedCurveRun<QuadCurveLanes>{curve}, values, count);
}
