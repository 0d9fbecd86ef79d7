#pragma once

#include "buffers/ChannelBuffer.h"
#include "buffers/InterleavedPairBuffer.h"
#include "buffers/SampleLayout.h"
#include "sampwise/MinPhaseCascade.h"
#include "sampwise/fir/UpDownSamplers.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace sampwise
{
// How a facade is built; the defaults are what the plug-in uses.
struct OversamplingSettings
{
    std::uint32_t highestOrder = 5;     // highest selectable order, 1 ... 5
    std::uint32_t downChannelCount = 2; // channels that are down-sampled
    std::uint32_t upChannelCount = 2;   // channels that are up-sampled
    std::uint32_t blockCapacity = 128;  // largest base-rate block; rewritten by prepareForBlocks
    SampleLayout upOutputLayout = SampleLayout::Interleaved;
    SampleLayout upInputLayout = SampleLayout::Separate;
    SampleLayout downOutputLayout = SampleLayout::Interleaved;
    SampleLayout downInputLayout = SampleLayout::Interleaved;
    std::uint32_t activeOrder = 1;       // order at construction, 0 ... highestOrder
    bool linearPhaseMode = false;        // true: FIR path, false: IIR path
    std::uint32_t firChunkLength = 1024; // longest chunk fed to a FIR resampler (see kFirHighRateChunk)
    double firTransitionPercent = 4.0;   // transition band of every FIR resampler
};

// Up-sampling chunks are shortened at high orders so that one chunk's high-rate output stays within
// this many samples: the up-sampler's buffers scale with it, its output does not depend on it.
inline constexpr std::uint32_t kFirHighRateChunk = 8192;

template <typename Sample>
class TOversampling;

// Oversampling of a group of channels by 2^order, order 0 (pass-through) to 5, on the minimum-phase
// IIR path or the linear-phase FIR path. Memory follows the setting: only the active order and
// path hold buffers (and, in linear phase, resamplers); a switch builds the new ones and frees the
// old. The IIR filters of every stage are tiny and kept, so minimum-phase stages resume where they
// were. The round-trip latency of every linear-phase order is measured once per process for each
// configuration and shared by every facade built with it.
//
// Use per block: upsampleBlock, process upsampledInterleaved() in place, downsampleBlock with that
// same buffer and the base-rate length, read downsampledInterleaved(). No locks: order, path and
// block size change only while no block is being processed.
template <>
class TOversampling<double>
{
public:
    // Throws std::invalid_argument for a highest order outside 1 ... 5 or an active order above it.
    explicit TOversampling(const OversamplingSettings& settings);

    TOversampling(const TOversampling&) = delete;
    TOversampling& operator=(const TOversampling&) = delete;

    // Sets the capacity to n base-rate samples. The active parts grow when n exceeds every capacity
    // so far (may allocate) and never shrink here: a host that varies its block sizes costs no
    // allocation after its largest block. Order and mode switches size for that largest block too.
    void prepareForBlocks(std::uint32_t numSamples);
    // Order 0 ... highestOrder; other values are ignored. Sizes the buffers for the new order and
    // frees the old order's; in linear phase the new order's FIR up- and down-sampler start from
    // silence together. Allocates: never while a block is being processed.
    void setOrder(std::uint32_t order);
    // Switching to linear phase builds the current order's FIR up- and down-sampler afresh (both
    // start from silence together) and clears the IIR up cascade; switching to minimum phase frees
    // them and clears the IIR down cascade. Allocates: never while a block is being processed.
    void setLinearPhaseMode(bool linearPhase);
    // Clears the filter states on both paths, so that nothing that passed through before (a NaN,
    // say, which a recursive filter would keep for good) reaches later output. The next blocks
    // start up as after construction. Allocates nothing.
    void clearFilterStates() noexcept;

    // A facade whose result some blocks do not need can leave those blocks out and come back as if it
    // had run them all. keepRecentInput(true) has it keep its recent input (a ring sized for the
    // active order and path; allocates like setOrder); skipBlock takes a block's input instead of
    // upsampleBlock; resumeIfLeftOut, before the next upsampleBlock, feeds its filters the blocks
    // left out when they are fewer than a replay, and otherwise starts them again from the recent
    // input: exactly on the linear-phase path (finite memory, replayed in step with the stream's
    // block positions), within 1e-16 of the largest magnitude that passed on the minimum-phase
    // path. With roundTrip the down-sampler takes the up-sampled blocks too (right for the blocks
    // left out when, had they run, it would have read its own up-sampler's output). An order switch
    // while left out resumes the minimum-phase stages from the recent input at the new order.
    // Allocates nothing.
    void keepRecentInput(bool keep);
    void skipBlock(const double* const* channels, std::uint32_t numSamples) noexcept;
    void resumeIfLeftOut(bool roundTrip) noexcept;

    // Up-samples n samples of each of upChannelCount arrays; returns the number of up-sampled frames
    // (in linear phase it can be short while the filters start up). A block longer than the
    // capacity produces nothing and returns 0.
    std::uint32_t upsampleBlock(const double* const* channels, std::uint32_t numSamples);
    // Down-samples the frames of input to nOut base-rate frames (minimum phase: input's length
    // / 2^order, which is nOut for the buffer upsampleBlock filled); returns the frame count.
    std::uint32_t downsampleBlock(const InterleavedPairBuffer& input, std::uint32_t nOut);

    InterleavedPairBuffer& upsampledInterleaved() noexcept;
    // The up-sampled channels when upOutputLayout is Separate.
    ChannelBuffer& upsampledSeparate() noexcept;
    InterleavedPairBuffer& downsampledInterleaved() noexcept;

    // Base-rate samples the host must be told: the linear-phase round trip of the current order,
    // 0 in minimum phase and at order 0.
    std::int32_t latencySamples() const noexcept;

    const OversamplingSettings& getSettings() const noexcept { return settings; }
    std::uint32_t getOrder() const noexcept { return settings.activeOrder; }
    bool isLinearPhase() const noexcept { return settings.linearPhaseMode; }
    std::uint32_t getBlockCapacity() const noexcept { return settings.blockCapacity; }
    // Entry k - 1 is the linear-phase round-trip latency of order k in base-rate samples.
    const std::array<std::int32_t, kHighestCascadeOrder>& getLatencyTable() const noexcept { return latencyTable; }

private:
    bool runsMinimumPhase() const noexcept { return settings.activeOrder > 0 && !settings.linearPhaseMode; }
    bool runsLinearPhase() const noexcept { return settings.activeOrder > 0 && settings.linearPhaseMode; }
    // Builds, sizes or frees every part so that exactly the active order and path have room for
    // blocks of roomBlock samples.
    void fitActiveParts();
    std::uint32_t downsampleLinearPhase(const InterleavedPairBuffer& input, std::uint32_t nOut);
    // The ring's length for the active order and path, and how much of it priming replays now.
    std::uint32_t recentInputLength() const noexcept;
    std::uint32_t primingCount() const noexcept;
    std::uint32_t firRepeatPeriod() const noexcept; // in base-rate samples, a power of two
    void recordRecentInput(const double* const* channels, std::uint32_t numSamples) noexcept;
    void primeFromRecentInput(bool roundTrip) noexcept;

    OversamplingSettings settings;
    std::uint32_t roomBlock; // the largest capacity so far
    std::array<std::int32_t, kHighestCascadeOrder> latencyTable{};
    // The active order's FIR resamplers, in linear phase only.
    std::unique_ptr<fir::TUpSampler<double>> firUp;
    std::unique_ptr<fir::TDownSampler<double>> firDown;
    MinPhaseUpSampler iirUp;
    MinPhaseDownSampler iirDown;
    InterleavedPairBuffer interleavedDownOutput;
    ChannelBuffer firDownOutput;
    ChannelBuffer firDownInput;
    InterleavedPairBuffer interleavedUpOutput;
    ChannelBuffer separateUpOutput;
    // Base-rate samples taken since the filters last started from silence.
    std::uint64_t streamPosition = 0;
    bool keepsRecentInput = false;
    bool leftOut = false;
    std::uint64_t leftOutFrom = 0; // stream position of the first block left out
    // The recent input, each channel twice in a row (sample t at t mod length and at length + that),
    // so that any run of it lies contiguously.
    ChannelBuffer recentInput;
    std::uint32_t recentLength = 0;
    std::vector<const double*> primingChannels; // where each channel's replayed run starts
};
} // namespace sampwise
