#pragma once

#include "buffers/AlignedArray.h"
#include "sampwise/fir/HalfbandKernel.h"

#include <cstdint>
#include <span>
#include <vector>

namespace sampwise::fir
{
// One 2x interpolation step of a cascade: every input sample x[k] yields the pair x[k] and the
// half-band interpolation at k + 1/2. Output is released in whole pairs once the filter's look-ahead
// of K inputs is available, so the stream is time-aligned with the input and its start-up shortfall
// is exactly K input samples.
class InterpolatorStage
{
public:
    InterpolatorStage(const HalfbandKernel& kernel, std::uint32_t maxInputLength);

    // Writes 2 * (number of pairs released) samples to output and returns that count.
    std::uint32_t process(const double* input, std::uint32_t count, double* output) noexcept;
    void clear() noexcept;

    const HalfbandKernel& getKernel() const noexcept { return kernel; }

private:
    HalfbandKernel kernel;
    AlignedArray taps;    // 2 * sideTaps[i], each duplicated into both lanes
    AlignedArray history;  // held inputs (K - 1 zeros before time 0 after clear) followed by new input
    AlignedArray advanced; // the same advanced by one sample, for aligned loads at odd positions
    std::uint32_t held = 0;
    std::uint32_t capacity = 0;
};

// One 2x decimation step: output k is the half-band filtered input at time 2k. The input is split
// into its even and odd phases so that the filter runs on contiguous memory; output k is released
// once input 2k + 2K - 1 has arrived.
class DecimatorStage
{
public:
    DecimatorStage(const HalfbandKernel& kernel, std::uint32_t maxInputLength);

    std::uint32_t process(const double* input, std::uint32_t count, double* output) noexcept;
    void clear() noexcept;

    const HalfbandKernel& getKernel() const noexcept { return kernel; }

private:
    HalfbandKernel kernel;
    AlignedArray taps; // sideTaps[i], each duplicated into both lanes
    AlignedArray evens;
    AlignedArray odds;         // K zeros before time 0 after clear
    AlignedArray oddsAdvanced; // the same advanced by one sample, for aligned loads at odd positions
    std::uint32_t evenCount = 0;
    std::uint32_t oddCount = 0;
    std::uint32_t capacity = 0;
    bool nextIsOdd = false;
};

// A linear-phase resampler for one channel that changes the rate by a power of two with a cascade
// of half-band FIR stages, one per octave. Stage 0 sits next to the base rate and carries the
// steep transition band; the stages towards the high rate only have to remove images of the base
// band and are much shorter. All memory is allocated at construction.
//
// The output stream is time-aligned with the input: sample j of the output is the band-limited
// input at time j * ratio^-1. The filters' look-ahead shows up as a start-up shortfall (calls
// return fewer samples than count * ratio, possibly none); after it, a call with n input samples
// returns exactly n * ratio samples whenever that is whole.
class HalfbandCascadeResampler
{
public:
    static constexpr double kStopbandAttenuationDb = 180.0;
    static constexpr double kMinTransitionPercent = 0.5;
    static constexpr double kMaxTransitionPercent = 40.0;
    static constexpr std::uint32_t kMaxOctaves = 8;

    // ratio = destinationRate / sourceRate must be 2^k or 2^-k with 1 <= k <= kMaxOctaves. The
    // transition band, in percent of the base rate, is centred on the base rate's Nyquist frequency:
    // 4 % keeps 0 ... 0.48 of the base rate and rejects everything from 0.52 on. Throws
    // std::invalid_argument for other ratios, a maximum input length of zero or one whose output
    // does not fit 32 bits, or a transition band outside [kMinTransitionPercent, kMaxTransitionPercent].
    HalfbandCascadeResampler(double sourceRate, double destinationRate, std::uint32_t maxInputLength,
                             double transitionBandPercent);

    // Resamples count input samples (at most the maximum input length; more is cut off). The result
    // lives in this object's storage and stays valid until the next call.
    std::span<const double> process(const double* input, std::uint32_t count) noexcept;

    // An upper bound on what one process call with inputLength samples returns.
    std::uint32_t getMaxOutputLength(std::uint32_t inputLength) const noexcept;

    // Drops all history: the object behaves as after construction.
    void clear() noexcept;

    double getRatio() const noexcept { return ratio; }
    bool isUpsampling() const noexcept { return ratio > 1.0; }
    std::uint32_t getMaxInputLength() const noexcept { return maxInputLength; }
    std::uint32_t getStageCount() const noexcept { return octaves; }
    // Stage 0 is next to the base rate.
    const HalfbandKernel& getStageKernel(std::uint32_t stage) const noexcept;

private:
    double ratio;
    std::uint32_t octaves;
    std::uint32_t maxInputLength;
    std::vector<InterpolatorStage> interpolators; // base rate upwards, when up-sampling
    std::vector<DecimatorStage> decimators;       // high rate downwards, when down-sampling
    AlignedArray scratch[2];
    AlignedArray output;
};

} // namespace sampwise::fir
