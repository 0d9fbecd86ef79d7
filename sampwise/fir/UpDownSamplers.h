#pragma once

#include "buffers/ChannelBuffer.h"
#include "sampwise/fir/HalfbandCascadeResampler.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sampwise::fir
{
// What the up- and down-samplers share: one linear-phase resampler per channel, fed in chunks of
// at most chunkLength samples, and the output size that follows from the largest block.
class ReSamplerBase
{
public:
    ReSamplerBase(double ratio, std::uint32_t channelCount, std::uint32_t chunkLength, double transitionBand);
    virtual ~ReSamplerBase() = default;

    ReSamplerBase(const ReSamplerBase&) = delete;
    ReSamplerBase& operator=(const ReSamplerBase&) = delete;

    // Destroys every resampler and builds channelCount new ones.
    virtual void rebuildResamplers();

    // Stores the count and rebuilds; never while a block is being processed.
    void setChannelCount(std::uint32_t count);

    // Stores maxInputSamples and computes maxOutputSamples for it.
    void prepareForBlocks(std::uint32_t maxInput);

    // Number of input samples (of this object's input rate) that the first channel's resampler
    // swallows before it yields its first output; the resampler is cleared before and after.
    std::uint32_t measureLatency();

    double getRatio() const noexcept { return ratio; }
    std::uint32_t getChunkLength() const noexcept { return chunkLength; }
    std::uint32_t getMaxOutputSamples() const noexcept { return maxOutputSamples; }
    std::uint32_t getMaxInputSamples() const noexcept { return maxInputSamples; }
    const HalfbandCascadeResampler& getResampler(std::uint32_t channel) const noexcept { return *resamplers[channel]; }

protected:
    // Clears every channel's resampler.
    void clearResamplers() noexcept;
    // Output capacity needed for `inputSamples` samples fed in chunks.
    std::uint32_t outputSamplesFor(std::uint32_t inputSamples) const noexcept;

    double ratio;
    std::uint32_t channelCount;
    std::uint32_t chunkLength;
    double transitionBand;
    std::vector<std::unique_ptr<HalfbandCascadeResampler>> resamplers;
    std::uint32_t maxOutputSamples = 0;
    std::uint32_t maxInputSamples;
};

// Raises the rate of separate channel arrays by a power of two. The number of samples a call
// returns is short (possibly zero) during the filters' start-up and n * factor afterwards.
class UpSampler : public ReSamplerBase
{
public:
    UpSampler(std::uint32_t channelCount, double transitionBand, std::uint32_t chunkLength, std::uint32_t factor);
    ~UpSampler() override = default;

    void rebuildResamplers() override;
    virtual void setBlockLimits(std::uint32_t maxInput, std::uint32_t chunk);
    virtual void prepareForBlocks(std::uint32_t maxInput);

    // Up-samples n samples of each of channelCount arrays; returns the number of samples per channel
    // now at the start of output().
    // Allocates only when n exceeds what the last preparation allowed for.
    std::uint32_t process(const double* const* channels, std::uint32_t n);
    std::uint32_t process(const ChannelBuffer& input);

    void clear() noexcept { clearResamplers(); }

    ChannelBuffer& output() noexcept { return outputBuffer; }
    const ChannelBuffer& output() const noexcept { return outputBuffer; }

protected:
    ChannelBuffer outputBuffer;
};

// Lowers the rate by a power of two and always delivers exactly the number of samples asked for:
// a start-up shortfall is padded with zeros in front (a fixed delay), and any surplus is held in
// the pending store and delivered, in order, at the start of the next call.
class DownSampler : public ReSamplerBase
{
public:
    DownSampler(std::uint32_t channelCount, double transitionBand, std::uint32_t chunkLength, std::uint32_t factor);
    ~DownSampler() override = default;

    void rebuildResamplers() override;
    // Sizes for inputs of up to maxInput samples and calls of maxOutput output samples.
    virtual void prepareForBlocks(std::uint32_t maxInput, std::uint32_t maxOutput);
    virtual void setBlockLimits(std::uint32_t maxInput, std::uint32_t maxOutput, std::uint32_t chunk);

    // Down-samples nIn samples of each channel and writes exactly nOut samples per channel.
    // Allocates only when the pending store has to grow beyond what preparation reserved.
    void process(const double* const* inputs, std::uint32_t nIn, double* const* outputs, std::uint32_t nOut);
    // Sets out's length to nOut and down-samples all of in's samples into it.
    void process(const ChannelBuffer& in, ChannelBuffer& out, std::uint32_t nOut);

    // Clears every resampler and drops the pending samples.
    void reset() noexcept;
    // Feeds nIn samples of each channel through the resamplers and drops what they yield, so that
    // after a reset a down-sampler primed with the recent input of one that ran all along delivers
    // what that one would, as long as that one holds nothing pending (fed an up-sampler's output
    // block by block, it never does: the up-sampler releases its output time-aligned). Allocates
    // nothing; a block beyond the prepared size is dropped unfed.
    void prime(const double* const* inputs, std::uint32_t nIn) noexcept;

    std::int32_t getPendingCount() const noexcept { return pendingCount; }
    std::uint32_t getOutputSamplesPerCall() const noexcept { return outputSamplesPerCall; }
    const ChannelBuffer& getPendingStore() const noexcept { return pendingStore; }

protected:
    ChannelBuffer pendingStore;
    std::int32_t pendingCount = 0;
    std::uint32_t outputSamplesPerCall;
};

template <typename Sample>
class TUpSampler;

template <>
class TUpSampler<double> final : public UpSampler
{
public:
    using UpSampler::UpSampler;
};

template <typename Sample>
class TDownSampler;

template <>
class TDownSampler<double> final : public DownSampler
{
public:
    using DownSampler::DownSampler;
};
} // namespace sampwise::fir
