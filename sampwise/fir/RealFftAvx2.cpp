// Compiled with -mavx2 -mfma and without contraction: FftPasses.h's templates on four lanes, whose
// only fused multiply-adds are those of multiplyAdd and multiplySubtract. What this unit compiles
// from the headers stays internal to it (lanes/InlineLinkage.h).

#include "sampwise/fir/FftPasses.h"

#include <immintrin.h>

namespace
{
// The lane operations of sampwise::fir::FftPairs on four lanes.
struct FusedQuads
{
    using Real = __m256d;
    static constexpr std::uint32_t width = 4;

    static Real splat(double value) noexcept { return _mm256_set1_pd(value); }
    static Real load(const double* aligned) noexcept { return _mm256_loadu_pd(aligned); }
    static void store(double* aligned, Real value) noexcept { _mm256_storeu_pd(aligned, value); }
    static Real reversed(Real value) noexcept { return _mm256_permute4x64_pd(value, 0x1B); }
    static Real multiplyAdd(Real a, Real b, Real c) noexcept { return _mm256_fmadd_pd(a, b, c); }
    static Real multiplySubtract(Real a, Real b, Real c) noexcept { return _mm256_fmsub_pd(a, b, c); }
};
} // namespace

void forwardPassesAvx2(const sampwise::fir::FftTables& tables, double* re, double* im) noexcept
{
    sampwise::fir::forwardPasses<FusedQuads>(tables, re, im);
}

void inversePassesAvx2(const sampwise::fir::FftTables& tables, double* re, double* im) noexcept
{
    sampwise::fir::inversePasses<FusedQuads>(tables, re, im);
}
