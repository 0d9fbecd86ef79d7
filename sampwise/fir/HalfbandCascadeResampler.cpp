#include "sampwise/fir/HalfbandCascadeResampler.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace sampwise::fir
{
namespace
{
AlignedArray makePairedTaps(const HalfbandKernel& kernel, double scale)
{
    auto taps = makeAlignedArray(2 * std::size_t{kernel.halfLength()});
    for (std::uint32_t i = 0; i < kernel.halfLength(); ++i)
        taps[2 * i] = taps[2 * i + 1] = scale * kernel.sideTaps[i];
    return taps;
}

// For m in [0, count): sum_i c_i * (x[m + K - 1 - i] + x[m + K + i]), the symmetric half of a
// half-band filter, two consecutive outputs per vector. `taps` holds each c_i in both lanes.
// emitPair(m, sums of m and m + 1) and emitOne(m, sum of m) receive the results.
template <typename EmitPair, typename EmitOne>
inline void symmetricSums(const double* x, const double* taps, std::uint32_t halfLength, std::uint32_t count,
                          EmitPair&& emitPair, EmitOne&& emitOne) noexcept
{
    std::uint32_t m = 0;
    for (; m + 8 <= count; m += 8)
    {
        const double* down = x + m + halfLength - 1;
        const double* up = x + m + halfLength;
        __m128d a0 = _mm_setzero_pd(), a1 = _mm_setzero_pd(), a2 = _mm_setzero_pd(), a3 = _mm_setzero_pd();
        for (std::uint32_t i = 0; i < halfLength; ++i)
        {
            const __m128d c = _mm_load_pd(taps + 2 * i);
            const double* d = down - i;
            const double* u = up + i;
            a0 = _mm_add_pd(a0, _mm_mul_pd(c, _mm_add_pd(_mm_loadu_pd(d), _mm_loadu_pd(u))));
            a1 = _mm_add_pd(a1, _mm_mul_pd(c, _mm_add_pd(_mm_loadu_pd(d + 2), _mm_loadu_pd(u + 2))));
            a2 = _mm_add_pd(a2, _mm_mul_pd(c, _mm_add_pd(_mm_loadu_pd(d + 4), _mm_loadu_pd(u + 4))));
            a3 = _mm_add_pd(a3, _mm_mul_pd(c, _mm_add_pd(_mm_loadu_pd(d + 6), _mm_loadu_pd(u + 6))));
        }
        emitPair(m, a0);
        emitPair(m + 2, a1);
        emitPair(m + 4, a2);
        emitPair(m + 6, a3);
    }
    for (; m + 2 <= count; m += 2)
    {
        const double* down = x + m + halfLength - 1;
        const double* up = x + m + halfLength;
        __m128d a = _mm_setzero_pd();
        for (std::uint32_t i = 0; i < halfLength; ++i)
            a = _mm_add_pd(a, _mm_mul_pd(_mm_load_pd(taps + 2 * i),
                                         _mm_add_pd(_mm_loadu_pd(down - i), _mm_loadu_pd(up + i))));
        emitPair(m, a);
    }
    if (m < count)
    {
        const double* down = x + m + halfLength - 1;
        const double* up = x + m + halfLength;
        double a = 0.0;
        for (std::uint32_t i = 0; i < halfLength; ++i)
            a += taps[2 * i] * (down[-static_cast<std::ptrdiff_t>(i)] + up[i]);
        emitOne(m, a);
    }
}

std::uint32_t octavesOf(double ratio)
{
    const double magnitude = ratio >= 1.0 ? ratio : 1.0 / ratio;
    int exponent = 0;
    const double mantissa = std::frexp(magnitude, &exponent); // magnitude = mantissa * 2^exponent
    const int octaves = exponent - 1;
    if (!std::isfinite(ratio) || ratio <= 0.0 || mantissa != 0.5 || octaves < 1
        || octaves > static_cast<int>(HalfbandCascadeResampler::kMaxOctaves))
        throw std::invalid_argument("the half-band cascade changes the rate by 2^k or 2^-k, 1 <= k <= 8");
    return static_cast<std::uint32_t>(octaves);
}
} // namespace

InterpolatorStage::InterpolatorStage(const HalfbandKernel& kernelToUse, std::uint32_t maxInputLength)
    : kernel(kernelToUse), taps(makePairedTaps(kernel, 2.0)), capacity(2 * kernel.halfLength() - 1 + maxInputLength)
{
    history = makeAlignedArray(capacity);
    clear();
}

void InterpolatorStage::clear() noexcept
{
    std::fill_n(history.get(), capacity, 0.0);
    held = kernel.halfLength() - 1;
}

std::uint32_t InterpolatorStage::process(const double* input, std::uint32_t count, double* output) noexcept
{
    const std::uint32_t halfLength = kernel.halfLength();
    double* x = history.get();
    std::copy_n(input, count, x + held);
    const std::uint32_t total = held + count;
    // Pair m needs x[m] ... x[m + 2K - 1]; its even sample is x[m + K - 1] itself.
    const std::uint32_t pairs = total >= 2 * halfLength ? total - (2 * halfLength - 1) : 0;
    const double* centre = x + halfLength - 1;
    symmetricSums(
        x, taps.get(), halfLength, pairs,
        [&](std::uint32_t m, __m128d odd) {
            const __m128d even = _mm_loadu_pd(centre + m);
            _mm_storeu_pd(output + 2 * m, _mm_unpacklo_pd(even, odd));
            _mm_storeu_pd(output + 2 * m + 2, _mm_unpackhi_pd(even, odd));
        },
        [&](std::uint32_t m, double odd) {
            output[2 * m] = centre[m];
            output[2 * m + 1] = odd;
        });
    std::memmove(x, x + pairs, (total - pairs) * sizeof(double));
    held = total - pairs;
    return 2 * pairs;
}

DecimatorStage::DecimatorStage(const HalfbandKernel& kernelToUse, std::uint32_t maxInputLength)
    : kernel(kernelToUse), taps(makePairedTaps(kernel, 1.0)), capacity(2 * kernel.halfLength() + maxInputLength / 2 + 2)
{
    evens = makeAlignedArray(capacity);
    odds = makeAlignedArray(capacity);
    clear();
}

void DecimatorStage::clear() noexcept
{
    std::fill_n(evens.get(), capacity, 0.0);
    std::fill_n(odds.get(), capacity, 0.0);
    evenCount = 0;
    oddCount = kernel.halfLength();
    nextIsOdd = false;
}

std::uint32_t DecimatorStage::process(const double* input, std::uint32_t count, double* output) noexcept
{
    double* e = evens.get();
    double* o = odds.get();
    std::uint32_t n = 0;
    if (nextIsOdd && count > 0)
        o[oddCount++] = input[n++];
    for (; n + 2 <= count; n += 2)
    {
        e[evenCount++] = input[n];
        o[oddCount++] = input[n + 1];
    }
    if (n < count)
    {
        e[evenCount++] = input[n];
        nextIsOdd = true;
    }
    else if (count > 0)
        nextIsOdd = false;

    // Output m (input time 2m) needs even sample m and odd samples m - K ... m + K - 1, which sit at
    // odds[m] ... odds[m + 2K - 1] because odds starts K samples before the first pending output.
    const std::uint32_t halfLength = kernel.halfLength();
    const std::uint32_t oddLimit = oddCount >= 2 * halfLength ? oddCount - (2 * halfLength - 1) : 0;
    const std::uint32_t produced = std::min(evenCount, oddLimit);
    const __m128d half = _mm_set1_pd(0.5);
    symmetricSums(
        o, taps.get(), halfLength, produced,
        [&](std::uint32_t m, __m128d sum) {
            _mm_storeu_pd(output + m, _mm_add_pd(sum, _mm_mul_pd(half, _mm_loadu_pd(e + m))));
        },
        [&](std::uint32_t m, double sum) { output[m] = sum + 0.5 * e[m]; });
    std::memmove(e, e + produced, (evenCount - produced) * sizeof(double));
    std::memmove(o, o + produced, (oddCount - produced) * sizeof(double));
    evenCount -= produced;
    oddCount -= produced;
    return produced;
}

std::vector<HalfbandKernel> designCascadeKernels(std::uint32_t octaves, double transitionBandPercent,
                                                 double attenuationDb)
{
    // In units of the base rate, the first stage passes 0 ... 1/2 - t/2 and stops from 1/2 + t/2 on.
    // The later stages pass everything up to where the first one stops, so they leave its
    // transition band untouched and only remove images of the base band.
    const double halfTransition = transitionBandPercent / 200.0;
    std::vector<HalfbandKernel> kernels;
    kernels.reserve(octaves);
    for (std::uint32_t stage = 0; stage < octaves; ++stage)
    {
        const double stageRate = std::ldexp(1.0, static_cast<int>(stage) + 1);
        const double edge = stage == 0 ? 0.5 - halfTransition : 0.5 + halfTransition;
        kernels.push_back(designKaiserHalfband(edge / stageRate, attenuationDb));
    }
    return kernels;
}

HalfbandCascadeResampler::HalfbandCascadeResampler(double sourceRate, double destinationRate,
                                                   std::uint32_t maxInputLengthToUse, double transitionBandPercent)
    : ratio(destinationRate / sourceRate), octaves(octavesOf(destinationRate / sourceRate)),
      maxInputLength(maxInputLengthToUse)
{
    if (maxInputLength == 0)
        throw std::invalid_argument("the maximum input length must be at least 1");
    if (!(transitionBandPercent >= kMinTransitionPercent && transitionBandPercent <= kMaxTransitionPercent))
        throw std::invalid_argument("transition band outside the supported range");

    const auto kernels = designCascadeKernels(octaves, transitionBandPercent, kStopbandAttenuationDb);
    if (isUpsampling())
    {
        interpolators.reserve(octaves);
        for (std::uint32_t stage = 0; stage < octaves; ++stage)
            interpolators.emplace_back(kernels[stage], maxInputLength << stage);
        const std::size_t intermediate = std::size_t{maxInputLength} << (octaves - 1);
        for (auto& buffer : scratch)
            buffer = makeAlignedArray(intermediate);
        output = makeAlignedArray(std::size_t{maxInputLength} << octaves);
    }
    else
    {
        decimators.reserve(octaves);
        for (std::uint32_t stage = octaves; stage-- > 0;)
            decimators.emplace_back(kernels[stage], ((maxInputLength - 1) >> (octaves - 1 - stage)) + 1);
        for (auto& buffer : scratch)
            buffer = makeAlignedArray(maxInputLength / 2 + 1);
        output = makeAlignedArray(((maxInputLength - 1) >> octaves) + 1);
    }
}

std::span<const double> HalfbandCascadeResampler::process(const double* input, std::uint32_t count) noexcept
{
    count = std::min(count, maxInputLength);
    const double* stageInput = input;
    std::uint32_t stageCount = count;
    const std::uint32_t last = octaves - 1;
    for (std::uint32_t stage = 0; stage <= last; ++stage)
    {
        double* stageOutput = stage == last ? output.get() : scratch[stage % 2].get();
        stageCount = isUpsampling() ? interpolators[stage].process(stageInput, stageCount, stageOutput)
                                    : decimators[stage].process(stageInput, stageCount, stageOutput);
        stageInput = stageOutput;
    }
    return {output.get(), stageCount};
}

std::uint32_t HalfbandCascadeResampler::getMaxOutputLength(std::uint32_t inputLength) const noexcept
{
    if (isUpsampling())
        return inputLength << octaves;
    return inputLength == 0 ? 0 : ((inputLength - 1) >> octaves) + 1;
}

void HalfbandCascadeResampler::clear() noexcept
{
    for (auto& stage : interpolators)
        stage.clear();
    for (auto& stage : decimators)
        stage.clear();
}

const HalfbandKernel& HalfbandCascadeResampler::getStageKernel(std::uint32_t stage) const noexcept
{
    return isUpsampling() ? interpolators[stage].getKernel() : decimators[octaves - 1 - stage].getKernel();
}
} // namespace sampwise::fir
