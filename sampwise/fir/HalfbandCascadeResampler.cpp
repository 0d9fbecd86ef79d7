#include "sampwise/fir/HalfbandCascadeResampler.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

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

constexpr std::ptrdiff_t kShortFilterHalfLength = 32;

// Where an aligned load finds samples `index` and `index + 1` of a signal kept twice: as is (x) and
// advanced by one sample (advanced[j] = x[j + 1]), both starting on a 16-byte boundary.
inline const double* alignedPair(const double* x, const double* advanced, std::ptrdiff_t index) noexcept
{
    return (index & 1) != 0 ? advanced + (index - 1) : x + index;
}

// acc[v] += c * (d[2v, 2v + 1] + u[2v, 2v + 1]) for every v: one tap for 2 * Vectors outputs.
template <std::size_t... V>
inline void accumulateTap(__m128d* acc, const double* d, const double* u, __m128d c, std::index_sequence<V...>) noexcept
{
    ((acc[V] = _mm_add_pd(acc[V], _mm_mul_pd(_mm_add_pd(_mm_load_pd(d + 2 * V), _mm_load_pd(u + 2 * V)), c))), ...);
}

// The symmetric sums (see symmetricSums) for blocks of 2 * Vectors outputs from `m` on, as long as
// whole blocks fit; returns where it stopped. Each tap's two sample pairs come from whichever copy
// of the signal holds them aligned, so that both loads fold into the arithmetic: with SSE2 the loop
// then runs at the adders' throughput.
template <std::size_t Vectors, typename EmitPair>
inline std::uint32_t symmetricBlocks(const double* x, const double* advanced, const double* taps, std::ptrdiff_t k,
                                     std::uint32_t m, std::uint32_t count, EmitPair& emitPair) noexcept
{
    constexpr auto lanes = std::make_index_sequence<Vectors>{};
    for (; m + 2 * Vectors <= count; m += 2 * Vectors)
    {
        const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(m) + k;
        __m128d acc[Vectors];
        std::fill_n(acc, Vectors, _mm_setzero_pd());
        // Taps are taken two at a time: the samples of tap i and tap i + 1 sit in opposite copies.
        const double* d = alignedPair(x, advanced, first - 1);
        const double* u = alignedPair(x, advanced, first);
        std::ptrdiff_t i = 0;
        if (k >= 2)
        {
            const double* dNext = alignedPair(x, advanced, first - 2);
            const double* uNext = alignedPair(x, advanced, first + 1);
            for (; i + 2 <= k; i += 2)
            {
                accumulateTap(acc, d, u, _mm_load_pd(taps + 2 * i), lanes);
                accumulateTap(acc, dNext, uNext, _mm_load_pd(taps + 2 * i + 2), lanes);
                d -= 2;
                u += 2;
                dNext -= 2;
                uNext += 2;
                // Consecutive taps overlap in the samples they load; carrying registers over from one
                // iteration to the next costs more copies and spills than loading afresh, so the
                // compiler is kept from seeing the overlap.
                asm("" : "+r"(d), "+r"(u), "+r"(dNext), "+r"(uNext));
            }
        }
        if (i < k)
            accumulateTap(acc, d, u, _mm_load_pd(taps + 2 * i), lanes);
        [&]<std::size_t... V>(std::index_sequence<V...>) { (emitPair(m + 2 * V, acc[V]), ...); }
        (lanes);
    }
    return m;
}

// For m in [0, count): sum_i c_i * (x[m + K - 1 - i] + x[m + K + i]), the symmetric half of a
// half-band filter, two consecutive outputs per vector. `taps` holds each c_i in both lanes and
// `advanced` is x advanced by one sample. emitPair(m, sums of m and m + 1) and emitOne(m, sum of
// m) receive the results.
template <typename EmitPair, typename EmitOne>
inline void symmetricSums(const double* x, const double* advanced, const double* taps, std::uint32_t halfLength,
                          std::uint32_t count, EmitPair&& emitPair, EmitOne&& emitOne) noexcept
{
    const std::ptrdiff_t k = halfLength;
    std::uint32_t m = 0;
    // Short filters spread their per-block set-up over more outputs.
    if (k < kShortFilterHalfLength)
        m = symmetricBlocks<8>(x, advanced, taps, k, m, count, emitPair);
    m = symmetricBlocks<4>(x, advanced, taps, k, m, count, emitPair);
    for (; m + 2 <= count; m += 2)
    {
        __m128d a = _mm_setzero_pd();
        for (std::ptrdiff_t i = 0; i < k; ++i)
        {
            const std::ptrdiff_t down = static_cast<std::ptrdiff_t>(m) + k - 1 - i;
            const std::ptrdiff_t up = static_cast<std::ptrdiff_t>(m) + k + i;
            a = _mm_add_pd(a, _mm_mul_pd(_mm_add_pd(_mm_load_pd(alignedPair(x, advanced, down)),
                                                    _mm_load_pd(alignedPair(x, advanced, up))),
                                         _mm_load_pd(taps + 2 * i)));
        }
        emitPair(m, a);
    }
    if (m < count)
    {
        const double* down = x + m + halfLength - 1;
        const double* up = x + m + halfLength;
        double a = 0.0;
        for (std::ptrdiff_t i = 0; i < k; ++i)
            a += (down[-i] + up[i]) * taps[2 * i];
        emitOne(m, a);
    }
}

// Brings advanced[j] = x[j + 1] up to date for the samples x[from ... size) just written.
inline void refreshAdvanced(const double* x, double* advanced, std::uint32_t from, std::uint32_t size) noexcept
{
    const std::uint32_t start = from == 0 ? 0 : from - 1;
    if (size > start + 1)
        std::copy(x + start + 1, x + size, advanced + start);
}

bool runsAsFftStage(const HalfbandKernel& kernel) noexcept
{
    return kernel.halfLength() >= HalfbandCascadeResampler::kFftMinHalfLength;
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

// The half-band kernels of a cascade of `octaves` stages for a transition band in percent of the
// base rate; entry 0 belongs next to the base rate.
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
        kernels.push_back(designHalfbandKernel(edge / stageRate, attenuationDb));
    }
    return kernels;
}
} // namespace

InterpolatorStage::InterpolatorStage(const HalfbandKernel& kernelToUse, std::uint32_t maxInputLength)
    : kernel(kernelToUse), taps(makePairedTaps(kernel, 2.0)), capacity(2 * kernel.halfLength() - 1 + maxInputLength)
{
    history = makeAlignedArray(capacity);
    advanced = makeAlignedArray(capacity);
    clear();
}

void InterpolatorStage::clear() noexcept
{
    // Only the held samples are ever read before being written again.
    held = kernel.halfLength() - 1;
    std::fill_n(history.get(), held, 0.0);
    std::fill_n(advanced.get(), held, 0.0);
}

std::uint32_t InterpolatorStage::process(const double* input, std::uint32_t count, double* output) noexcept
{
    const std::uint32_t halfLength = kernel.halfLength();
    double* x = history.get();
    double* xAdvanced = advanced.get();
    std::copy_n(input, count, x + held);
    const std::uint32_t total = held + count;
    refreshAdvanced(x, xAdvanced, held, total);
    // Pair m needs x[m] ... x[m + 2K - 1]; its even sample is x[m + K - 1] itself.
    const std::uint32_t pairs = total >= 2 * halfLength ? total - (2 * halfLength - 1) : 0;
    const double* centre = x + halfLength - 1;
    symmetricSums(
        x, xAdvanced, taps.get(), halfLength, pairs,
        [&](std::uint32_t m, __m128d odd) {
            const __m128d even = _mm_load_pd(alignedPair(x, xAdvanced, m + halfLength - 1));
            _mm_storeu_pd(output + 2 * m, _mm_unpacklo_pd(even, odd));
            _mm_storeu_pd(output + 2 * m + 2, _mm_unpackhi_pd(even, odd));
        },
        [&](std::uint32_t m, double odd) {
            output[2 * m] = centre[m];
            output[2 * m + 1] = odd;
        });
    std::memmove(x, x + pairs, (total - pairs) * sizeof(double));
    std::memmove(xAdvanced, xAdvanced + pairs, (total - pairs) * sizeof(double));
    held = total - pairs;
    return 2 * pairs;
}

DecimatorStage::DecimatorStage(const HalfbandKernel& kernelToUse, std::uint32_t maxInputLength)
    : kernel(kernelToUse), taps(makePairedTaps(kernel, 1.0)), capacity(2 * kernel.halfLength() + maxInputLength / 2 + 2)
{
    evens = makeAlignedArray(capacity);
    odds = makeAlignedArray(capacity);
    oddsAdvanced = makeAlignedArray(capacity);
    clear();
}

void DecimatorStage::clear() noexcept
{
    // Only the held samples are ever read before being written again.
    evenCount = 0;
    oddCount = kernel.halfLength();
    nextIsOdd = false;
    std::fill_n(odds.get(), oddCount, 0.0);
    std::fill_n(oddsAdvanced.get(), oddCount, 0.0);
}

std::uint32_t DecimatorStage::process(const double* input, std::uint32_t count, double* output) noexcept
{
    double* e = evens.get();
    double* o = odds.get();
    double* oAdvanced = oddsAdvanced.get();
    const std::uint32_t oddsBefore = oddCount;
    std::uint32_t n = 0;
    if (nextIsOdd && count > 0)
        o[oddCount++] = input[n++];
    for (; n + 4 <= count; n += 4)
    {
        const __m128d first = _mm_loadu_pd(input + n);
        const __m128d second = _mm_loadu_pd(input + n + 2);
        _mm_storeu_pd(e + evenCount, _mm_unpacklo_pd(first, second));
        _mm_storeu_pd(o + oddCount, _mm_unpackhi_pd(first, second));
        evenCount += 2;
        oddCount += 2;
    }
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
    refreshAdvanced(o, oAdvanced, oddsBefore, oddCount);

    // Output m (input time 2m) needs even sample m and odd samples m - K ... m + K - 1, which sit at
    // odds[m] ... odds[m + 2K - 1] because odds starts K samples before the first pending output.
    const std::uint32_t halfLength = kernel.halfLength();
    const std::uint32_t oddLimit = oddCount >= 2 * halfLength ? oddCount - (2 * halfLength - 1) : 0;
    const std::uint32_t produced = std::min(evenCount, oddLimit);
    const __m128d half = _mm_set1_pd(0.5);
    symmetricSums(
        o, oAdvanced, taps.get(), halfLength, produced,
        [&](std::uint32_t m, __m128d sum) {
            _mm_storeu_pd(output + m, _mm_add_pd(sum, _mm_mul_pd(half, _mm_load_pd(e + m))));
        },
        [&](std::uint32_t m, double sum) { output[m] = sum + 0.5 * e[m]; });
    std::memmove(e, e + produced, (evenCount - produced) * sizeof(double));
    std::memmove(o, o + produced, (oddCount - produced) * sizeof(double));
    std::memmove(oAdvanced, oAdvanced + produced, (oddCount - produced) * sizeof(double));
    evenCount -= produced;
    oddCount -= produced;
    return produced;
}

std::vector<double> FftHalfbandFilter::symmetricTaps(const HalfbandKernel& kernel, double scale)
{
    const std::uint32_t halfLength = kernel.halfLength();
    std::vector<double> taps(2 * std::size_t{halfLength});
    for (std::uint32_t i = 0; i < halfLength; ++i)
        taps[halfLength - 1 - i] = taps[halfLength + i] = scale * kernel.sideTaps[i];
    return taps;
}

FftHalfbandFilter::FftHalfbandFilter(const HalfbandKernel& kernel, double scale, std::uint32_t leadingZeros,
                                     std::uint32_t blockLength)
    : block(blockLength), convolution(symmetricTaps(kernel, scale), blockLength), leading(leadingZeros),
      blockInput(makeAlignedArray(blockLength)), outputs(makeAlignedArray(2 * std::size_t{blockLength}))
{
    // The taps are symmetric, so y[m] is the convolution of v at m + 2K - 1; after `skew` more
    // zeros that is a whole number of blocks further on.
    const std::uint32_t span = 2 * kernel.halfLength() - 1;
    alignmentBlocks = (span + block - 1) / block;
    skew = alignmentBlocks * block - span;
    delay = std::uint64_t{span} - leadingZeros + block - 1;
    clear();
}

void FftHalfbandFilter::clear() noexcept
{
    // Whole blocks of the leading zeros would run through the convolution's silence unchanged, so
    // they are skipped; the rest start the first block.
    convolution.clear();
    const std::uint32_t zeros = leading + skew;
    fill = zeros % block;
    std::fill_n(blockInput.get(), fill, 0.0);
    nextBlock = static_cast<std::int64_t>(zeros / block) - static_cast<std::int64_t>(alignmentBlocks);
    fed = 0;
}

void FftHalfbandFilter::commit(std::uint32_t count) noexcept
{
    fill += count;
    fed += count;
    if (fill < block)
        return;
    convolution.processBlock(blockInput.get(), outputs.get() + ((nextBlock & 1) != 0 ? block : 0));
    ++nextBlock;
    fill = 0;
}

namespace
{
// A ring of recent samples that outlives the filter's delay of K + B - 1 and one more block.
std::uint64_t ringSizeFor(const HalfbandKernel& kernel, std::uint32_t blockLength)
{
    return std::bit_ceil(std::uint64_t{kernel.halfLength()} + 2 * std::uint64_t{blockLength} + 4);
}

// How many of `count` entries from stream position `position` on lie contiguously in a ring of
// `size` (a power of two), and where they start.
struct RingRun
{
    std::uint64_t offset;
    std::uint32_t count;
};
inline RingRun ringRun(std::uint64_t position, std::uint64_t count, std::uint64_t size) noexcept
{
    const std::uint64_t offset = position & (size - 1);
    return {offset, static_cast<std::uint32_t>(std::min(count, size - offset))};
}

// out[2i] = evens[i], out[2i + 1] = odds[i].
inline void interleave(const double* evens, const double* odds, std::uint32_t count, double* out) noexcept
{
    std::uint32_t i = 0;
    for (; i + 2 <= count; i += 2)
    {
        const __m128d e = _mm_loadu_pd(evens + i);
        const __m128d o = _mm_loadu_pd(odds + i);
        _mm_storeu_pd(out + 2 * i, _mm_unpacklo_pd(e, o));
        _mm_storeu_pd(out + 2 * i + 2, _mm_unpackhi_pd(e, o));
    }
    if (i < count)
    {
        out[2 * i] = evens[i];
        out[2 * i + 1] = odds[i];
    }
}

// evens[i] = in[2i], odds[i] = in[2i + 1].
inline void deinterleave(const double* in, std::uint32_t count, double* evens, double* odds) noexcept
{
    std::uint32_t i = 0;
    for (; i + 2 <= count; i += 2)
    {
        const __m128d first = _mm_loadu_pd(in + 2 * i);
        const __m128d second = _mm_loadu_pd(in + 2 * i + 2);
        _mm_storeu_pd(evens + i, _mm_unpacklo_pd(first, second));
        _mm_storeu_pd(odds + i, _mm_unpackhi_pd(first, second));
    }
    if (i < count)
    {
        evens[i] = in[2 * i];
        odds[i] = in[2 * i + 1];
    }
}
} // namespace

FftInterpolatorStage::FftInterpolatorStage(const HalfbandKernel& kernelToUse, std::uint32_t blockLength)
    : kernel(kernelToUse), filter(kernel, 2.0, kernel.halfLength() - 1, blockLength),
      ringSize(ringSizeFor(kernel, blockLength))
{
    inputs = makeAlignedArray(ringSize);
}

void FftInterpolatorStage::clear() noexcept
{
    // Ring entries are written before they are read.
    filter.clear();
    nextPair = 0;
}

std::uint32_t FftInterpolatorStage::process(const double* input, std::uint32_t count, double* output) noexcept
{
    std::uint32_t written = 0;
    for (std::uint32_t n = 0; n < count;)
    {
        const std::uint32_t take = std::min(count - n, filter.room());
        std::copy_n(input + n, take, filter.nextInputs());
        for (std::uint32_t copied = 0; copied < take;)
        {
            const RingRun run = ringRun(filter.inputsSoFar() + copied, take - copied, ringSize);
            std::copy_n(input + n + copied, run.count, inputs.get() + run.offset);
            copied += run.count;
        }
        filter.commit(take);
        n += take;
        // Pair m: the input of time m itself and the interpolation half a sample later.
        while (nextPair < filter.released())
        {
            const std::span<const double> odds = filter.releasedFrom(nextPair);
            const RingRun run = ringRun(nextPair, odds.size(), ringSize);
            interleave(inputs.get() + run.offset, odds.data(), run.count, output + written);
            written += 2 * run.count;
            nextPair += run.count;
        }
    }
    return written;
}

FftDecimatorStage::FftDecimatorStage(const HalfbandKernel& kernelToUse, std::uint32_t blockLength)
    : kernel(kernelToUse), filter(kernel, 1.0, kernel.halfLength(), blockLength),
      ringSize(ringSizeFor(kernel, blockLength))
{
    evens = makeAlignedArray(ringSize);
}

void FftDecimatorStage::clear() noexcept
{
    filter.clear();
    evenCount = 0;
    nextOutput = 0;
    nextIsOdd = false;
}

std::uint32_t FftDecimatorStage::process(const double* input, std::uint32_t count, double* output) noexcept
{
    std::uint32_t written = 0;
    for (std::uint32_t n = 0; n < count;)
    {
        if (nextIsOdd)
        {
            *filter.nextInputs() = input[n++];
            filter.commit(1);
            nextIsOdd = false;
        }
        else if (n + 1 == count)
        {
            evens[evenCount++ & (ringSize - 1)] = input[n++];
            nextIsOdd = true;
        }
        else
        {
            // Whole (even, odd) pairs, as many as the filter's block still takes.
            const RingRun run = ringRun(evenCount, std::min((count - n) / 2, filter.room()), ringSize);
            deinterleave(input + n, run.count, evens.get() + run.offset, filter.nextInputs());
            evenCount += run.count;
            filter.commit(run.count);
            n += 2 * run.count;
        }
        // Output m: half the even sample 2m plus the odd samples around it, filtered.
        const __m128d half = _mm_set1_pd(0.5);
        while (nextOutput < filter.released())
        {
            const std::span<const double> odds = filter.releasedFrom(nextOutput);
            const RingRun run = ringRun(nextOutput, odds.size(), ringSize);
            const double* e = evens.get() + run.offset;
            std::uint32_t i = 0;
            for (; i + 2 <= run.count; i += 2)
                _mm_storeu_pd(output + written + i,
                              _mm_add_pd(_mm_mul_pd(half, _mm_loadu_pd(e + i)), _mm_loadu_pd(odds.data() + i)));
            if (i < run.count)
                output[written + i] = 0.5 * e[i] + odds[i];
            written += run.count;
            nextOutput += run.count;
        }
    }
    return written;
}

HalfbandCascadeResampler::HalfbandCascadeResampler(double sourceRate, double destinationRate,
                                                   std::uint32_t maxInputLengthToUse, double transitionBandPercent)
    : ratio(destinationRate / sourceRate), octaves(octavesOf(destinationRate / sourceRate)),
      maxInputLength(maxInputLengthToUse)
{
    if (maxInputLength == 0 || (std::uint64_t{maxInputLength} << octaves) > UINT32_MAX)
        throw std::invalid_argument("the maximum input length must be at least 1 and its output countable");
    if (!(transitionBandPercent >= kMinTransitionPercent && transitionBandPercent <= kMaxTransitionPercent))
        throw std::invalid_argument("transition band outside the supported range");

    const auto kernels = designCascadeKernels(octaves, transitionBandPercent, kStopbandAttenuationDb);
    if (isUpsampling())
    {
        interpolators.reserve(octaves);
        for (std::uint32_t stage = 0; stage < octaves; ++stage)
            if (runsAsFftStage(kernels[stage]))
                interpolators.emplace_back(std::in_place_type<FftInterpolatorStage>, kernels[stage], kFftBlockLength);
            else
                interpolators.emplace_back(std::in_place_type<InterpolatorStage>, kernels[stage],
                                           maxInputLength << stage);
        const std::size_t intermediate = std::size_t{maxInputLength} << (octaves - 1);
        for (auto& buffer : scratch)
            buffer = makeAlignedArray(intermediate);
        output = makeAlignedArray(std::size_t{maxInputLength} << octaves);
    }
    else
    {
        decimators.reserve(octaves);
        for (std::uint32_t stage = octaves; stage-- > 0;)
            if (runsAsFftStage(kernels[stage]))
                decimators.emplace_back(std::in_place_type<FftDecimatorStage>, kernels[stage], kFftBlockLength);
            else
                decimators.emplace_back(std::in_place_type<DecimatorStage>, kernels[stage],
                                        ((maxInputLength - 1) >> (octaves - 1 - stage)) + 1);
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
        const auto run = [&](auto& filter) { return filter.process(stageInput, stageCount, stageOutput); };
        stageCount = isUpsampling() ? std::visit(run, interpolators[stage]) : std::visit(run, decimators[stage]);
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
    const auto clearStage = [](auto& stage) { stage.clear(); };
    for (auto& stage : interpolators)
        std::visit(clearStage, stage);
    for (auto& stage : decimators)
        std::visit(clearStage, stage);
}

std::uint64_t HalfbandCascadeResampler::repeatPeriod() const noexcept
{
    // Stage s of an up-sampler takes 2^s inputs per input of the whole; stage j of a down-sampler
    // takes one per 2^j.
    std::uint64_t period = 1;
    const auto periodOf = [](const auto& stage) { return stage.repeatPeriod(); };
    for (std::uint32_t s = 0; s < interpolators.size(); ++s)
        period = std::max(period, std::visit(periodOf, interpolators[s]) >> s);
    for (std::uint32_t j = 0; j < decimators.size(); ++j)
        period = std::max(period, std::visit(periodOf, decimators[j]) << j);
    return std::bit_ceil(period);
}

const HalfbandKernel& HalfbandCascadeResampler::getStageKernel(std::uint32_t stage) const noexcept
{
    const auto kernelOf = [](const auto& filter) -> const HalfbandKernel& { return filter.getKernel(); };
    return isUpsampling() ? std::visit(kernelOf, interpolators[stage])
                          : std::visit(kernelOf, decimators[octaves - 1 - stage]);
}
} // namespace sampwise::fir
