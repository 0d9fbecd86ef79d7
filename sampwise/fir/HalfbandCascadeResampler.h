#pragma once

#include "buffers/AlignedArray.h"
#include "sampwise/fir/HalfbandKernel.h"
#include "sampwise/fir/PartitionedConvolution.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <variant>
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
    // Past its start-up the stage holds a fixed count of inputs whatever the stream position.
    std::uint64_t repeatPeriod() const noexcept { return 1; }

    const HalfbandKernel& getKernel() const noexcept { return kernel; }

private:
    HalfbandKernel kernel;
    AlignedArray taps;     // 2 * sideTaps[i], each duplicated into both lanes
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
    // The input's phase: whether the next sample is an odd one.
    std::uint64_t repeatPeriod() const noexcept { return 2; }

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

// The symmetric half of a half-band stage, y[m] = sum_j h[j] v[m + j] over the 2K taps
// h = scale * (sideTaps reversed, sideTaps), computed by partitioned fast convolution in blocks of
// B outputs. v is the stage's filter input after `leadingZeros` zeros (the direct-form stages'
// held history). Output block j needs v up to (j + 1) B + 2K - 2, so the filter releases y[m] a
// fixed B - 1 input samples later than the direct form would: y[m] is released once
// m + 2K - leadingZeros + B - 1 inputs have arrived, and every block of B inputs runs one block
// of convolution.
class FftHalfbandFilter
{
public:
    FftHalfbandFilter(const HalfbandKernel& kernel, double scale, std::uint32_t leadingZeros,
                      std::uint32_t blockLength);

    // Inputs the current block still takes, and where they go; commit(n) accepts n <= room() of them.
    std::uint32_t room() const noexcept { return block - fill; }
    double* nextInputs() noexcept { return blockInput.get() + fill; }
    void commit(std::uint32_t count) noexcept;

    std::uint64_t inputsSoFar() const noexcept { return fed; }
    // Outputs released so far; y[m] for the released m not yet taken stay readable until the next commit.
    std::uint64_t released() const noexcept { return fed > delay ? fed - delay : 0; }
    // Released outputs from y[m] on (m not yet taken), as far as they lie contiguously in storage.
    std::span<const double> releasedFrom(std::uint64_t m) const noexcept
    {
        const std::uint64_t offset = m & (2 * std::uint64_t{block} - 1);
        const std::uint64_t count = std::min(released() - m, 2 * std::uint64_t{block} - offset);
        return {outputs.get() + offset, static_cast<std::size_t>(count)};
    }

    void clear() noexcept;
    // Inputs after which the grouping of its inputs into convolution blocks repeats; the output
    // slots are indexed by stream position, which reads the same wherever the stream started.
    std::uint64_t repeatPeriod() const noexcept { return block; }

private:
    static std::vector<double> symmetricTaps(const HalfbandKernel& kernel, double scale);

    std::uint32_t block;
    PartitionedConvolution convolution;
    std::uint32_t leading;
    // The convolution sees v after `skew` more zeros, so that its output blocks are whole blocks of
    // y: its block b is y's block b - alignmentBlocks.
    std::uint32_t skew;
    std::uint32_t alignmentBlocks;
    std::uint64_t delay;
    AlignedArray blockInput;
    AlignedArray outputs; // the last two output blocks, y[m] at m mod 2B
    std::uint32_t fill = 0;
    std::int64_t nextBlock = 0; // index in y of the convolution's next output block
    std::uint64_t fed = 0;
};

// InterpolatorStage by fast convolution, for long kernels: the same output stream, released
// blockLength - 1 input samples later (a start-up shortfall of K + blockLength - 1 inputs).
class FftInterpolatorStage
{
public:
    FftInterpolatorStage(const HalfbandKernel& kernel, std::uint32_t blockLength);

    std::uint32_t process(const double* input, std::uint32_t count, double* output) noexcept;
    void clear() noexcept;
    // Its ring is indexed by stream position.
    std::uint64_t repeatPeriod() const noexcept { return filter.repeatPeriod(); }

    const HalfbandKernel& getKernel() const noexcept { return kernel; }

private:
    HalfbandKernel kernel;
    FftHalfbandFilter filter;
    AlignedArray inputs; // a ring of the recent inputs: the even outputs
    std::uint64_t ringSize;
    std::uint64_t nextPair = 0;
};

// DecimatorStage by fast convolution, for long kernels: the same output stream, released
// blockLength - 1 outputs later.
class FftDecimatorStage
{
public:
    FftDecimatorStage(const HalfbandKernel& kernel, std::uint32_t blockLength);

    std::uint32_t process(const double* input, std::uint32_t count, double* output) noexcept;
    void clear() noexcept;
    // In input samples, two per input of the filter; its ring is indexed by stream position.
    std::uint64_t repeatPeriod() const noexcept { return 2 * filter.repeatPeriod(); }

    const HalfbandKernel& getKernel() const noexcept { return kernel; }

private:
    HalfbandKernel kernel;
    FftHalfbandFilter filter; // on the odd input samples
    AlignedArray evens;       // a ring of the even input samples
    std::uint64_t ringSize;
    std::uint64_t evenCount = 0;
    std::uint64_t nextOutput = 0;
    bool nextIsOdd = false;
};

// A linear-phase resampler for one channel that changes the rate by a power of two with a cascade
// of half-band FIR stages, one per octave. Stage 0 sits next to the base rate and carries the
// steep transition band; the stages towards the high rate only have to remove images of the base
// band and are much shorter. Long stages (stage 0 at a few percent of transition band) run as
// fast convolution, the short ones in direct form. All memory is allocated at construction.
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
    // Stages with at least this many side taps run as fast convolution in blocks of
    // kFftBlockLength, which adds kFftBlockLength - 1 base-rate samples of delay each way.
    static constexpr std::uint32_t kFftMinHalfLength = 64;
    static constexpr std::uint32_t kFftBlockLength = 128;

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
    // Input samples (a power of two) after which every stage's grouping of inputs into blocks and
    // its phase repeat: past the start-up, two resamplers fed streams that agree in their last
    // samples (as many as the filters remember) and in their lengths modulo this period give the
    // same output from then on, to the bit.
    std::uint64_t repeatPeriod() const noexcept;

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
    std::vector<std::variant<InterpolatorStage, FftInterpolatorStage>>
        interpolators;                                                       // base rate upwards, when up-sampling
    std::vector<std::variant<DecimatorStage, FftDecimatorStage>> decimators; // high rate downwards, when down-sampling
    AlignedArray scratch[2];
    AlignedArray output;
};

} // namespace sampwise::fir
