#pragma once

#include "buffers/AlignedArray.h"

#include <cstdint>
#include <vector>

// A multichannel buffer of doubles packed two channels per two-lane vector: frame n of pair p holds
// channel 2p at element 2n and channel 2p + 1 at element 2n + 1. With an odd channel count the
// second lane of the last pair carries no channel and is kept at zero by interleave().
class InterleavedPairBuffer
{
public:
    InterleavedPairBuffer() : InterleavedPairBuffer(2, 256) {}
    InterleavedPairBuffer(std::uint32_t numChannels, std::uint32_t numFrames);

    InterleavedPairBuffer(InterleavedPairBuffer&&) noexcept = default;
    InterleavedPairBuffer& operator=(InterleavedPairBuffer&&) noexcept = default;
    InterleavedPairBuffer(const InterleavedPairBuffer&) = delete;
    InterleavedPairBuffer& operator=(const InterleavedPairBuffer&) = delete;

    // Re-creates the pair arrays (zeroed) with the current capacity and frame count.
    void setNumChannels(std::uint32_t numChannels);
    // Never shrinks; contents are kept.
    void reserve(std::uint32_t capacityInFrames);
    // Reserves as needed; frames added at the end are zero.
    void setNumFrames(std::uint32_t numFrames);
    void fill(double value);

    // Copies numFrames frames of numChannels separate arrays into the pairs. With an odd channel
    // count every counted frame is zeroed first. Returns false, copying what fits, when a channel has no
    // pair here or the buffer holds fewer than numFrames frames.
    bool interleave(const double* const* source, std::uint32_t numChannels, std::uint32_t numFrames) noexcept;
    // Copies numFrames frames of the first numChannels channels out into separate arrays. Refuses,
    // copying nothing, when asked for more channels or frames than the buffer holds.
    bool deinterleave(double* const* destination, std::uint32_t numChannels, std::uint32_t numFrames) const noexcept;

    std::uint32_t getNumChannels() const noexcept { return numChannels; }
    std::uint32_t getNumPairs() const noexcept { return static_cast<std::uint32_t>(pairs.size()); }
    std::uint32_t getCapacity() const noexcept { return capacity; }
    std::uint32_t getNumFrames() const noexcept { return numFrames; }

    // Element 2n is lane 0 and element 2n + 1 lane 1 of frame n; 16-byte aligned per frame.
    double* getPair(std::uint32_t pair) noexcept { return pairs[pair].get(); }
    const double* getPair(std::uint32_t pair) const noexcept { return pairs[pair].get(); }

private:
    std::vector<AlignedArray> pairs;
    std::uint32_t numChannels = 0;
    std::uint32_t capacity = 0;
    std::uint32_t numFrames = 0;
};
