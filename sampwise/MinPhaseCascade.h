#pragma once

#include "buffers/InterleavedPairBuffer.h"
#include "sampwise/AllpassPairFilter.h"
#include "sampwise/HalfbandDesign.h"

#include <array>
#include <cstdint>
#include <tuple>
#include <vector>

namespace sampwise
{
inline constexpr std::uint32_t kHighestCascadeOrder = 5;

// What the minimum-phase up- and down-sampler share: five stages of half-band filters (one filter
// per pair of channels), the two ping-pong work buffers and the sizes they are prepared for. The
// filters of every stage are kept whatever the order; the work buffers hold only what the highest
// order needs, so that memory follows the setting. Allocation happens only in setChannelCount,
// setHighestOrder and prepareForBlocks.
class MinPhaseCascade
{
public:
    // Throws std::invalid_argument when a HalfbandStageSpec's coefficient count is not the one its
    // stage filter is written for.
    // fullRateB: work buffer B receives the high-rate result (up-sampling); otherwise both work
    // buffers only ever hold half the highest rate.
    MinPhaseCascade(const HalfbandStageSpecs& specs, bool fullRateB);

    // Rebuilds every stage for ceil(n / 2) pairs, designs and loads the coefficients, zeroes all state.
    void setChannelCount(std::uint32_t numChannels);
    // k in 0..5: the work buffers are sized for exactly k stages (re-made smaller when k drops;
    // 0 leaves them empty and no order runnable). The filters' states are kept.
    void setHighestOrder(std::uint32_t k);
    // Selects how many stages run; clears and allocates nothing, so a stage that comes back into use
    // resumes from the state it had. Orders outside 1..highestOrder make process produce nothing.
    void setOrder(std::uint32_t k) noexcept { order = k; }
    // Largest block in base-rate samples; sizes the work buffers for n * 2^highestOrder frames (the
    // one that receives the high-rate result) or half that (the others).
    void prepareForBlocks(std::uint32_t numSamples);
    // Zeroes every filter of every stage; coefficients stay.
    void reset() noexcept;
    // Base-rate samples after which filters started from any state agree, within 1e-16 of the
    // largest magnitude that passed, with filters that ran all along: the stages' slowest poles,
    // summed along the cascade (each stage hands its error on to the next).
    std::uint32_t settlingSamples() const noexcept { return settling; }

    std::uint32_t getChannelCount() const noexcept { return channelCount; }
    std::uint32_t getOrder() const noexcept { return order; }
    std::uint32_t getHighestOrder() const noexcept { return highestOrder; }
    std::uint32_t getMaxInputSamples() const noexcept { return maxInputSamples; }
    const HalfbandStageSpecs& getStageSpecs() const noexcept { return stageSpecs; }

    InterleavedPairBuffer& workBufferA() noexcept { return workA; }
    InterleavedPairBuffer& workBufferB() noexcept { return workB; }
    const InterleavedPairBuffer& workBufferA() const noexcept { return workA; }
    const InterleavedPairBuffer& workBufferB() const noexcept { return workB; }

protected:
    bool orderIsRunnable() const noexcept
    {
        return order >= 1 && order <= highestOrder && order <= kHighestCascadeOrder;
    }
    std::uint32_t pairCount() const noexcept { return (channelCount + 1) / 2; }

    // Stage `stage` (0 for the 2x stage) on every pair: frames input frames to 2 * frames.
    void upsampleStage(std::uint32_t stage, const InterleavedPairBuffer& source, InterleavedPairBuffer& destination,
                       std::uint32_t frames) noexcept;
    // Stage `stage` on every pair: 2 * outputFrames input frames to outputFrames.
    void downsampleStage(std::uint32_t stage, const InterleavedPairBuffer& source, InterleavedPairBuffer& destination,
                         std::uint32_t outputFrames) noexcept;

    InterleavedPairBuffer workA;
    InterleavedPairBuffer workB;

private:
    template <typename Visitor>
    void visitStage(std::uint32_t stage, Visitor&& visitor) noexcept;
    void resizeWorkBuffers();

    template <std::size_t Stage>
    using StageFilters = std::vector<
        AllpassPairFilter<static_cast<std::size_t>(kStageCoefficientCounts[Stage]), kStageGroupFrames[Stage]>>;
    std::tuple<StageFilters<0>, StageFilters<1>, StageFilters<2>, StageFilters<3>, StageFilters<4>> stageFilters;
    HalfbandStageSpecs stageSpecs;
    bool fullRateB;
    std::uint32_t channelCount = 0;
    std::uint32_t order = 1;
    std::uint32_t highestOrder = 1;
    std::uint32_t maxInputSamples = 0;
    std::uint32_t settling = 0;
};

// Base rate to 2^order times the base rate.
class MinPhaseUpSampler : public MinPhaseCascade
{
public:
    explicit MinPhaseUpSampler(const HalfbandStageSpecs& specs) : MinPhaseCascade(specs, true) {}

    // Up-samples numSamples samples of each of channelCount separate arrays. The result,
    // numSamples * 2^order frames, is at the start of work buffer B, whose length is set to that count.
    // Returns the count; 0 when the order is not runnable or the block exceeds maxInputSamples.
    std::uint32_t process(const double* const* channels, std::uint32_t numSamples) noexcept;
};

// 2^order times the base rate back to the base rate.
class MinPhaseDownSampler : public MinPhaseCascade
{
public:
    explicit MinPhaseDownSampler(const HalfbandStageSpecs& specs) : MinPhaseCascade(specs, false) {}

    // Down-samples every frame of input (read in place) by 2^order. The result is at the start of work
    // buffer A, whose length is set to the result's frame count, which is returned. Returns 0 when the
    // order is not runnable or input does not fit the prepared sizes.
    std::uint32_t process(const InterleavedPairBuffer& input) noexcept;
};
} // namespace sampwise
