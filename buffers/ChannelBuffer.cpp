/*
 * Keeps one array per channel, with the length in use held apart from the allocated capacity.
 * Whatever may replace an array ends by rebuilding the table of raw pointers, so pointers taken
 * before a growth go stale.
 */
#include "buffers/ChannelBuffer.h"

#include <algorithm>

ChannelBuffer::ChannelBuffer(std::uint32_t numChannels, std::uint32_t numSamplesToUse)
    : numSamples(numSamplesToUse), capacity(numSamplesToUse)
{
    channels.reserve(numChannels);
    for (std::uint32_t c = 0; c < numChannels; ++c)
        channels.push_back(makeAlignedArray(capacity));
    rebuildPointers();
}

void ChannelBuffer::reserve(std::uint32_t newCapacity)
{
    if (newCapacity <= capacity)
        return;
    for (auto& channel : channels)
    {
        auto grown = makeAlignedArray(newCapacity);
        // Samples past the length need no copy: the new array is already zero there.
        std::copy_n(channel.get(), numSamples, grown.get());
        channel = std::move(grown);
    }
    capacity = newCapacity;
    rebuildPointers();
}

void ChannelBuffer::setNumSamples(std::uint32_t newNumSamples)
{
    reserve(newNumSamples);
    // Samples past the length can be leftovers: going from 512 to 128 and back clears 128 to 511
    // here.
    if (newNumSamples > numSamples)
        for (auto& channel : channels)
            std::fill(channel.get() + numSamples, channel.get() + newNumSamples, 0.0);
    numSamples = newNumSamples;
}

void ChannelBuffer::setNumChannels(std::uint32_t numChannels)
{
    channels.resize(std::min<std::size_t>(channels.size(), numChannels));
    // New arrays get the full capacity, so all channels can later grow equally far without
    // allocating.
    while (channels.size() < numChannels)
        channels.push_back(makeAlignedArray(capacity));
    rebuildPointers();
}

void ChannelBuffer::fill(double value)
{
    for (auto& channel : channels)
        std::fill_n(channel.get(), numSamples, value);
}

void ChannelBuffer::rebuildPointers()
{
    channelPointers.resize(channels.size());
    std::transform(channels.begin(), channels.end(), channelPointers.begin(),
                   [](const AlignedArray& channel) { return channel.get(); });
}
