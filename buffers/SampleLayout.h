#pragma once

#include <cstdint>

// How a block of several channels is laid out in memory.
enum class SampleLayout : std::uint32_t
{
    Interleaved = 0, // an InterleavedPairBuffer: two channels per two-lane vector
    Separate = 1,    // a ChannelBuffer, or separate channel arrays
};
