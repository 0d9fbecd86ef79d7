#include "tests/support/output_bound.h"

#include "buffers/InterleavedPairBuffer.h"
#include "sampwise/Oversampling.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace output_bound
{
double fromDecibels(double decibels) { return std::pow(10.0, decibels / 20.0); }

// The largest sum of |h| over the taps that meet one up-sampled frame (per output phase), times the
// sum of |g| over every input frame that meets one down-sampled frame (all phases). Measured from
// the paths' impulse responses, which have died away within the 64 blocks observed.
double pathGainBound(int order, bool linearPhase)
{
    if (order == 0)
        return 1.0;
    const std::uint32_t factor = 1u << order;
    constexpr std::uint32_t block = 512;
    constexpr int blocks = 64;

    sampwise::TOversampling<double> paths{sampwise::OversamplingSettings{}};
    paths.setLinearPhaseMode(linearPhase);
    paths.setOrder(static_cast<std::uint32_t>(order));
    paths.prepareForBlocks(block);

    std::vector<double> phaseSums(factor, 0.0);
    std::vector<double> left(block, 0.0), right(block, 0.0);
    const double* channels[2] = {left.data(), right.data()};
    std::uint64_t position = 0;
    for (int b = 0; b < blocks; ++b)
    {
        left[0] = b == 0 ? 1.0 : 0.0;
        const std::uint32_t frames = paths.upsampleBlock(channels, block);
        const double* upsampled = paths.upsampledInterleaved().getPair(0);
        for (std::uint32_t i = 0; i < frames; ++i, ++position)
            phaseSums[position % factor] += std::abs(upsampled[2 * i]);
    }
    const double upBound = *std::max_element(phaseSums.begin(), phaseSums.end());

    // One high-rate click per phase, far enough apart that their responses do not meet.
    InterleavedPairBuffer input(2, block * factor);
    double downSum = 0.0;
    for (std::uint32_t phase = 0; phase < factor; ++phase)
        for (int b = 0; b < 8; ++b)
        {
            input.fill(0.0);
            if (b == 0)
                input.getPair(0)[2 * phase] = 1.0;
            const std::uint32_t frames = paths.downsampleBlock(input, block);
            const double* downsampled = paths.downsampledInterleaved().getPair(0);
            for (std::uint32_t i = 0; i < frames; ++i)
                downSum += std::abs(downsampled[2 * i]);
        }
    return upBound * downSum;
}

double largestPathGain()
{
    static const double largest = [] {
        double bound = 1.0;
        for (int order = 1; order <= kHighestOrder; ++order)
            for (bool linearPhase : {false, true})
                bound = std::max(bound, pathGainBound(order, linearPhase));
        return bound;
    }();
    return largest;
}

double outputBound(double inputPeak, double wetGainDb, double pathGain)
{
    return 2.0 * pathGain * inputPeak * std::max(1.0, fromDecibels(wetGainDb)) * (1.0 + 1e-9);
}
} // namespace output_bound
