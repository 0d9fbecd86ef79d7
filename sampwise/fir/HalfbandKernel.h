#pragma once

#include <cstdint>
#include <vector>

namespace sampwise::fir
{
// A linear-phase half-band low-pass of length 4K - 1 at its own sample rate: the centre tap is
// 1/2, every other even offset is zero, and the taps at offsets +-(2i + 1) equal sideTaps[i]. Its
// response is 1/2 + 2 * sum_i sideTaps[i] * cos((2i + 1) w), so H(f) + H(1/2 - f) = 1: the pass-band
// error mirrors the stop-band error around a quarter of the rate.
struct HalfbandKernel
{
    std::vector<double> sideTaps;

    std::uint32_t halfLength() const noexcept { return static_cast<std::uint32_t>(sideTaps.size()); }
    std::uint32_t tapCount() const noexcept { return 4 * halfLength() - 1; }
};

// The shortest half-band low-pass, designed in double precision, whose measured stop band reaches
// attenuationDb: the better of a Kaiser-windowed design (window parameter chosen per length) and the
// maximally flat design (all zeros at half the rate, which wins for narrow stop bands).
// passbandEdge is a fraction of the filter's own rate (below 1/4); the stop band starts at
// 1/2 - passbandEdge. Side taps sum to 1/4, so the response is 1 at DC and 0 at half the rate.
// Results are cached for the process, so repeated designs are cheap; safe to call from
// several threads, never from the audio thread.
HalfbandKernel designHalfbandKernel(double passbandEdge, double attenuationDb);
} // namespace sampwise::fir
