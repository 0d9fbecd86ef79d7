/*
 * Converts between separate channel arrays and arrays that hold two channels side by side, and
 * manages the storage of the latter. The sizing methods count elements as twice the frames,
 * widened to size_t before multiplying. Both conversions walk the channels two at a time, hand
 * full pairs to the SSE2 helpers and copy a last single channel with a plain loop. Neither
 * conversion allocates, so channel and frame counts must be set beforehand.
 */
#include "buffers/InterleavedPairBuffer.h"

#include <emmintrin.h>

#include <algorithm>

namespace
{
// Rounds up so that an odd last channel gets an array too: 3 channels need (3 + 1) / 2 = 2 pairs.
std::uint32_t pairsFor(std::uint32_t numChannels) { return (numChannels + 1) / 2; }

// Two channels into one pair array (frame n at elements 2n, 2n + 1), and back: two frames per step.
void interleaveTwo(const double* first, const double* second, double* pair, std::uint32_t frames) noexcept
{
    std::uint32_t n = 0;
    for (; n + 2 <= frames; n += 2)
    {
        // The separate arrays may start at any double, hence unaligned loads; a pair array starts
        // on a 64-byte boundary and advances 32 bytes per step, as the aligned stores require.
        const __m128d a = _mm_loadu_pd(first + n), b = _mm_loadu_pd(second + n);
        // With a = (a0, a1) and b = (b0, b1), the low halves give frame n as (a0, b0) and the high
        // halves frame n + 1 as (a1, b1).
        _mm_store_pd(pair + 2 * n, _mm_unpacklo_pd(a, b));
        _mm_store_pd(pair + 2 * n + 2, _mm_unpackhi_pd(a, b));
    }
    // An odd count leaves one frame over: with 5 frames the loop stops at n = 4 and frame 4 is
    // copied here.
    if (n < frames)
    {
        pair[2 * n] = first[n];
        pair[2 * n + 1] = second[n];
    }
}

void deinterleaveTwo(const double* pair, double* first, double* second, std::uint32_t frames) noexcept
{
    std::uint32_t n = 0;
    for (; n + 2 <= frames; n += 2)
    {
        const __m128d f0 = _mm_load_pd(pair + 2 * n), f1 = _mm_load_pd(pair + 2 * n + 2);
        // The same unpacking reverses itself: (a0, b0) and (a1, b1) become (a0, a1) and (b0, b1).
        _mm_storeu_pd(first + n, _mm_unpacklo_pd(f0, f1));
        _mm_storeu_pd(second + n, _mm_unpackhi_pd(f0, f1));
    }
    if (n < frames)
    {
        first[n] = pair[2 * n];
        second[n] = pair[2 * n + 1];
    }
}
} // namespace

InterleavedPairBuffer::InterleavedPairBuffer(std::uint32_t numChannelsToUse, std::uint32_t numFramesToUse)
    : numChannels(numChannelsToUse), capacity(numFramesToUse), numFrames(numFramesToUse)
{
    // Relies on capacity being initialised already, since the arrays are sized from it.
    setNumChannels(numChannelsToUse);
}

void InterleavedPairBuffer::setNumChannels(std::uint32_t newNumChannels)
{
    numChannels = newNumChannels;
    // The arrays are replaced even when the count stays the same, so pointers from getPair() go
    // stale.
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
    // Limited by the lanes, not by numChannels: a buffer made for 3 channels has 2 pairs and takes
    // 4.
    const auto channels = std::min(sourceChannels, 2 * getNumPairs());
    for (std::uint32_t c = 0; c < channels; c += 2)
    {
        double* pair = pairs[c / 2].get();
        // A channel without a partner writes lane 0 only; lane 1 was cleared above.
        if (c + 1 < channels)
            interleaveTwo(source[c], source[c + 1], pair, frames);
        else
            for (std::uint32_t n = 0; n < frames; ++n)
                pair[2 * n] = source[c][n];
    }
    return channels == sourceChannels && frames == framesToCopy;
}

bool InterleavedPairBuffer::deinterleave(double* const* destination, std::uint32_t channelsToCopy,
                                         std::uint32_t framesToCopy) const noexcept
{
    // Compared with numChannels, not the lanes, so the spare lane of an odd count cannot be read
    // out as a channel.
    if (channelsToCopy > numChannels || framesToCopy > numFrames)
        return false;
    for (std::uint32_t c = 0; c < channelsToCopy; c += 2)
    {
        const double* pair = pairs[c / 2].get();
        if (c + 1 < channelsToCopy)
            deinterleaveTwo(pair, destination[c], destination[c + 1], framesToCopy);
        else
            for (std::uint32_t n = 0; n < framesToCopy; ++n)
                destination[c][n] = pair[2 * n];
    }
    return true;
}
