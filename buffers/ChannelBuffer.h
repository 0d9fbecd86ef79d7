#pragma once

#include "buffers/AlignedArray.h"

#include <cstdint>
#include <vector>

// A multichannel buffer of doubles, one 64-byte aligned array per channel. Every channel has the
// same length; the capacity only grows, so lengths can change on the audio thread without
// allocating as long as they stay within what was reserved.
class ChannelBuffer
{
public:
    explicit ChannelBuffer(std::uint32_t numChannels = 0, std::uint32_t numSamples = 0);

    ChannelBuffer(ChannelBuffer&&) noexcept = default;
    ChannelBuffer& operator=(ChannelBuffer&&) noexcept = default;
    ChannelBuffer(const ChannelBuffer&) = delete;
    ChannelBuffer& operator=(const ChannelBuffer&) = delete;

    // Grows the capacity when needed; existing samples are kept, samples added at the end are zero.
    void setNumSamples(std::uint32_t numSamples);
    // New channels are zero and have the current length; channels beyond the count are freed.
    void setNumChannels(std::uint32_t numChannels);
    // Never shrinks; contents are kept.
    void reserve(std::uint32_t capacity);
    void fill(double value);

    std::uint32_t getNumChannels() const noexcept { return static_cast<std::uint32_t>(channels.size()); }
    std::uint32_t getNumSamples() const noexcept { return numSamples; }
    std::uint32_t getCapacity() const noexcept { return capacity; }

    double* getChannel(std::uint32_t channel) noexcept { return channelPointers[channel]; }
    const double* getChannel(std::uint32_t channel) const noexcept { return channelPointers[channel]; }
    // Table of the channels' first samples; an entry is null for a channel without storage.
    double* const* getChannels() noexcept { return channelPointers.data(); }
    const double* const* getChannels() const noexcept { return channelPointers.data(); }

private:
    void rebuildPointers();

    std::vector<AlignedArray> channels;
    std::vector<double*> channelPointers;
    std::uint32_t numSamples = 0;
    std::uint32_t capacity = 0;
};
