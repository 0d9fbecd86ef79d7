#include "buffers/InterleavedPairBuffer.h"

#include <algorithm>

namespace
{
std::uint32_t pairsFor(std::uint32_t numChannels) { return (numChannels + 1) / 2; }
} // namespace

InterleavedPairBuffer::InterleavedPairBuffer(std::uint32_t numChannelsToUse, std::uint32_t numFramesToUse)
    : numChannels(numChannelsToUse), capacity(numFramesToUse), numFrames(numFramesToUse)
{
    setNumChannels(numChannelsToUse);
}

void InterleavedPairBuffer::setNumChannels(std::uint32_t newNumChannels)
{
    numChannels = newNumChannels;
    pairs.clear();
    pairs.reserve(pairsFor(numChannels));
    for (std::uint32_t p = 0; p < pairsFor(numChannels); ++p)
        pairs.push_back(makeAlignedArray(2 * std::size_t{capacity}));
}

void InterleavedPairBuffer::reserve(std::uint32_t newCapacity)
{
    if (newCapacity <= capacity)
        return;
    for (auto& pair : pairs)
    {
        auto grown = makeAlignedArray(2 * std::size_t{newCapacity});
        std::copy_n(pair.get(), 2 * std::size_t{numFrames}, grown.get());
        pair = std::move(grown);
    }
    capacity = newCapacity;
}

void InterleavedPairBuffer::setNumFrames(std::uint32_t newNumFrames)
{
    reserve(newNumFrames);
    if (newNumFrames > numFrames)
        for (auto& pair : pairs)
            std::fill(pair.get() + 2 * std::size_t{numFrames}, pair.get() + 2 * std::size_t{newNumFrames}, 0.0);
    numFrames = newNumFrames;
}

void InterleavedPairBuffer::fill(double value)
{
    for (auto& pair : pairs)
        std::fill_n(pair.get(), 2 * std::size_t{numFrames}, value);
}

bool InterleavedPairBuffer::interleave(const double* const* source, std::uint32_t sourceChannels,
                                       std::uint32_t framesToCopy) noexcept
{
    // Frames past the frame count are zeroed when the count grows, so clearing the counted frames
    // is enough to keep the lane without a channel at zero.
    if (sourceChannels % 2 != 0)
        for (auto& pair : pairs)
            std::fill_n(pair.get(), 2 * std::size_t{numFrames}, 0.0);

    const auto frames = std::min(framesToCopy, numFrames);
    const auto channels = std::min(sourceChannels, 2 * getNumPairs());
    for (std::uint32_t c = 0; c < channels; ++c)
    {
        double* lane = pairs[c / 2].get() + (c % 2);
        const double* in = source[c];
        for (std::uint32_t n = 0; n < frames; ++n)
            lane[2 * n] = in[n];
    }
    return channels == sourceChannels && frames == framesToCopy;
}

bool InterleavedPairBuffer::deinterleave(double* const* destination, std::uint32_t channelsToCopy,
                                         std::uint32_t framesToCopy) const noexcept
{
    if (channelsToCopy > numChannels || framesToCopy > numFrames)
        return false;
    for (std::uint32_t c = 0; c < channelsToCopy; ++c)
    {
        const double* lane = pairs[c / 2].get() + (c % 2);
        double* out = destination[c];
        for (std::uint32_t n = 0; n < framesToCopy; ++n)
            out[n] = lane[2 * n];
    }
    return true;
}
