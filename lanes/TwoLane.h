#pragma once

#include "lanes/InlineLinkage.h"

#include <emmintrin.h>

// Two-lane double vectors (SSE2). Lane 0 carries channel 0 and lane 1 channel 1; everything here
// works lane by lane. GCC and Clang provide + - * / on __m128d directly; comparisons return
// all-ones / all-zeros lane masks for select().
namespace lanes
{
using Pair = __m128d;

LANES_INLINE_BEGIN
inline Pair splat(double value) noexcept { return _mm_set1_pd(value); }
inline Pair make(double lane0, double lane1) noexcept { return _mm_set_pd(lane1, lane0); }
inline double lane0(Pair p) noexcept { return _mm_cvtsd_f64(p); }
inline double lane1(Pair p) noexcept { return _mm_cvtsd_f64(_mm_unpackhi_pd(p, p)); }
inline double lane(Pair p, int index) noexcept { return index == 0 ? lane0(p) : lane1(p); }
// p with lane `index` replaced by value: one channel's figure written into a pair.
inline Pair withLane(Pair p, int index, double value) noexcept
{
    const Pair v = _mm_set_sd(value);
    return index == 0 ? _mm_move_sd(p, v) : _mm_unpacklo_pd(p, v);
}

inline Pair load(const double* aligned) noexcept { return _mm_load_pd(aligned); }
inline void store(double* aligned, Pair p) noexcept { _mm_store_pd(aligned, p); }

inline Pair min(Pair a, Pair b) noexcept { return _mm_min_pd(a, b); }
inline Pair max(Pair a, Pair b) noexcept { return _mm_max_pd(a, b); }
inline Pair abs(Pair a) noexcept { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }

inline Pair lessThan(Pair a, Pair b) noexcept { return _mm_cmplt_pd(a, b); }
inline Pair lessEqual(Pair a, Pair b) noexcept { return _mm_cmple_pd(a, b); }
inline Pair equal(Pair a, Pair b) noexcept { return _mm_cmpeq_pd(a, b); }
inline Pair notEqual(Pair a, Pair b) noexcept { return _mm_cmpneq_pd(a, b); }
// All-ones where neither lane value is NaN.
inline Pair ordered(Pair a, Pair b) noexcept { return _mm_cmpord_pd(a, b); }
inline Pair bitAnd(Pair a, Pair b) noexcept { return _mm_and_pd(a, b); }
inline Pair bitOr(Pair a, Pair b) noexcept { return _mm_or_pd(a, b); }
// Lanes of a where mask is clear, zero where it is set.
inline Pair bitAndNot(Pair mask, Pair a) noexcept { return _mm_andnot_pd(mask, a); }

// Lane by lane: mask ? ifTrue : ifFalse (SSE2 has no blend instruction).
inline Pair select(Pair mask, Pair ifTrue, Pair ifFalse) noexcept
{
    return _mm_or_pd(_mm_and_pd(mask, ifTrue), _mm_andnot_pd(mask, ifFalse));
}

// The lanes exchanged.
inline Pair swapLanes(Pair a) noexcept { return _mm_shuffle_pd(a, a, 1); }
LANES_INLINE_END
} // namespace lanes
