#pragma once

#include "sampwise/fir/ReSampler.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sampwise::fir
{
// One ready-built resampler per oversampling order, so that changing the order only switches an
// index: entry i serves order i + 1 (factor 2^(i + 1)). Settings pushed into the set reach every
// entry.
template <typename ReSampler>
class TReSamplerPreAllocatedBase
{
public:
    TReSamplerPreAllocatedBase(std::uint32_t channelCountToUse, double transitionBandToUse,
                               std::uint32_t chunkLengthToUse, std::uint32_t maxInputSamplesToUse)
        : channelCount(channelCountToUse), maxInputSamples(maxInputSamplesToUse), chunkLength(chunkLengthToUse),
          transitionBand(transitionBandToUse)
    {
    }
    virtual ~TReSamplerPreAllocatedBase() = default;

    TReSamplerPreAllocatedBase(const TReSamplerPreAllocatedBase&) = delete;
    TReSamplerPreAllocatedBase& operator=(const TReSamplerPreAllocatedBase&) = delete;

    std::uint32_t getHighestOrder() const noexcept { return static_cast<std::uint32_t>(resamplers.size()); }

    // Selects the entry of order 1 ... getHighestOrder(); nothing is cleared or allocated.
    void setCurrentOrder(std::uint32_t order) noexcept
    {
        if (order >= 1 && order <= getHighestOrder())
            current = order;
    }
    std::uint32_t getCurrentOrder() const noexcept { return current; }
    ReSampler& currentEntry() noexcept { return *resamplers[current - 1]; }
    const ReSampler& currentEntry() const noexcept { return *resamplers[current - 1]; }
    ReSampler& forOrder(std::uint32_t order) noexcept { return *resamplers[order - 1]; }
    const ReSampler& forOrder(std::uint32_t order) const noexcept { return *resamplers[order - 1]; }

    // Each stores the value and rebuilds every entry.
    void setChannelCount(std::uint32_t count)
    {
        channelCount = count;
        for (auto& entry : resamplers)
            entry->setChannelCount(count);
    }
    void setTransitionBand(double percent)
    {
        transitionBand = percent;
        for (auto& entry : resamplers)
            entry->setTransitionBand(percent);
    }
    void setChunkLength(std::uint32_t length)
    {
        chunkLength = length;
        for (auto& entry : resamplers)
            entry->setChunkLength(length);
    }

    std::uint32_t getChannelCount() const noexcept { return channelCount; }
    std::uint32_t getMaxInputSamples() const noexcept { return maxInputSamples; }
    std::uint32_t getChunkLength() const noexcept { return chunkLength; }
    double getTransitionBand() const noexcept { return transitionBand; }

protected:
    // Resizes the list to `order` entries; every new entry is built and handed to prepare().
    template <typename Prepare>
    void resizeEntries(std::uint32_t order, Prepare&& prepare)
    {
        if (order < resamplers.size())
            resamplers.resize(order);
        std::uint32_t factor = 2u << resamplers.size();
        while (resamplers.size() < order)
        {
            auto entry = std::make_unique<ReSampler>(channelCount, transitionBand, chunkLength, factor);
            prepare(*entry);
            resamplers.push_back(std::move(entry));
            factor *= 2;
        }
        if (current > getHighestOrder())
            current = 1;
    }

    std::vector<std::unique_ptr<ReSampler>> resamplers;
    std::uint32_t channelCount;
    std::uint32_t maxInputSamples;
    std::uint32_t chunkLength;
    double transitionBand;
    std::uint32_t current = 1;
};

template <typename Sample>
class TUpSamplerPreAllocated;

template <>
class TUpSamplerPreAllocated<double> final : public TReSamplerPreAllocatedBase<TUpSampler<double>>
{
public:
    explicit TUpSamplerPreAllocated(std::uint32_t channelCountToUse = 2, double transitionBandToUse = 4.0,
                                    std::uint32_t chunkLengthToUse = 1024, std::uint32_t maxInputSamplesToUse = 1024)
        : TReSamplerPreAllocatedBase(channelCountToUse, transitionBandToUse, chunkLengthToUse, maxInputSamplesToUse)
    {
    }

    // Keeps entries for orders 1 ... order; new ones are prepared for the set's maxInputSamples.
    void setHighestOrder(std::uint32_t order)
    {
        resizeEntries(order, [this](TUpSampler<double>& entry) { entry.prepareForBlocks(maxInputSamples); });
    }

    // Every entry is prepared for inputs of up to maxInput samples.
    void prepareForBlocks(std::uint32_t maxInput)
    {
        maxInputSamples = maxInput;
        for (auto& entry : resamplers)
            entry->prepareForBlocks(maxInput);
    }
};

template <typename Sample>
class TDownSamplerPreAllocated;

template <>
class TDownSamplerPreAllocated<double> final : public TReSamplerPreAllocatedBase<TDownSampler<double>>
{
public:
    explicit TDownSamplerPreAllocated(std::uint32_t channelCountToUse = 2, double transitionBandToUse = 4.0,
                                      std::uint32_t chunkLengthToUse = 1024,
                                      std::uint32_t maxInputSamplesToUse = 1024,
                                      std::uint32_t maxOutputSamplesToUse = 1024)
        : TReSamplerPreAllocatedBase(channelCountToUse, transitionBandToUse, chunkLengthToUse, maxInputSamplesToUse),
          maxOutputSamples(maxOutputSamplesToUse)
    {
    }

    // Keeps entries for orders 1 ... order; new ones are prepared for the set's block limits.
    void setHighestOrder(std::uint32_t order)
    {
        resizeEntries(order, [this](TDownSampler<double>& entry) {
            entry.prepareForBlocks(maxInputSamples, maxOutputSamples);
        });
    }

    // Every entry is prepared for inputs of up to maxInput samples and calls of maxOutput outputs.
    void prepareForBlocks(std::uint32_t maxInput, std::uint32_t maxOutput)
    {
        maxInputSamples = maxInput;
        maxOutputSamples = maxOutput;
        for (auto& entry : resamplers)
            entry->prepareForBlocks(maxInput, maxOutput);
    }

    std::uint32_t getMaxOutputSamples() const noexcept { return maxOutputSamples; }

    // Runs the current entry.
    void process(const ChannelBuffer& in, ChannelBuffer& out, std::uint32_t nOut)
    {
        currentEntry().process(in, out, nOut);
    }

private:
    std::uint32_t maxOutputSamples;
};
} // namespace sampwise::fir
