#pragma once

// The latency the plug-in reports in linear phase, per order, as documented: measured as the delay
// of a click through the whole round trip at 2x to 32x, and written down here as the figures the
// tests hold the product to. Minimum phase and 1x report none.

#include <array>
#include <cstddef>

namespace documented_latency
{
inline constexpr std::array<int, 6> linearPhaseSamples{0, 557, 570, 574, 576, 576};

inline int samplesFor(int order, bool linearPhase)
{
    return linearPhase ? linearPhaseSamples[static_cast<std::size_t>(order)] : 0;
}
} // namespace documented_latency
