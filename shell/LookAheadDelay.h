#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

// The look-ahead in whole host-rate samples: round(ms × rate / 1000).
inline int lookAheadSamples(double milliseconds, double sampleRate) noexcept
{
    return static_cast<int>(std::lround(milliseconds * sampleRate / 1000.0));
}

// Delays the four channels of the main and the dry path in place by a whole number of samples.
// Each channel's ring is written at every block, whatever the delay, so it always holds the
// channel's latest input: a new delay reads nearer or further back in that history (the signal
// jumps by the difference, never into stale or uninitialised samples), and a delay of 0 hands
// every sample back as it came, bit for bit.
class LookAheadDelay
{
public:
    static constexpr int numChannels = 4;

    // Allocates: before processing starts, never inside a block. The rings start silent.
    void prepare(int largestDelay)
    {
        for (auto& ring : rings)
            ring.assign(static_cast<std::size_t>(std::max(largestDelay, 0) + 1), 0.0);
        writePosition = 0;
    }

    void clear() noexcept
    {
        for (auto& ring : rings)
            std::fill(ring.begin(), ring.end(), 0.0);
    }

    // channels: main left and right, dry left and right. A delay beyond the prepared one is held to it.
    void process(double* const* channels, int numSamples, int delay) noexcept
    {
        const int size = static_cast<int>(rings[0].size());
        if (size == 0)
            return;
        delay = std::clamp(delay, 0, size - 1);
        const int start = writePosition;
        if (delay == 0)
        {
            remember(channels, numSamples);
            return;
        }
        for (int c = 0; c < numChannels; ++c)
        {
            double* ring = rings[static_cast<std::size_t>(c)].data();
            double* samples = channels[c];
            int write = start;
            for (int i = 0; i < numSamples; ++i)
            {
                ring[write] = samples[i];
                const int read = write >= delay ? write - delay : write - delay + size;
                samples[i] = ring[read];
                write = write + 1 == size ? 0 : write + 1;
            }
            writePosition = write;
        }
    }

private:
    // Only writes the block into the rings (the last `size` samples of it, in one or two runs).
    void remember(double* const* channels, int numSamples) noexcept
    {
        const int size = static_cast<int>(rings[0].size());
        const int kept = std::min(numSamples, size);
        const int first = (writePosition + numSamples - kept) % size;
        const int beforeWrap = std::min(kept, size - first);
        for (int c = 0; c < numChannels; ++c)
        {
            const double* newest = channels[c] + (numSamples - kept);
            double* ring = rings[static_cast<std::size_t>(c)].data();
            std::copy_n(newest, beforeWrap, ring + first);
            std::copy_n(newest + beforeWrap, kept - beforeWrap, ring);
        }
        writePosition = (first + kept) % size;
    }

    std::array<std::vector<double>, numChannels> rings;
    int writePosition = 0;
};
