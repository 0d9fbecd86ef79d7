#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sampwise
{
// One 2x stage of the minimum-phase cascade: a polyphase half-band filter made of two chains of
// first-order allpass sections, designed from its stop-band attenuation and transition width.
struct HalfbandStageSpec
{
    double attenuation; // stop-band attenuation in dB
    double transition;  // transition width, a fraction of the stage's higher rate, centred on a quarter of it
    std::int32_t coefficientCount; // allpass coefficients the design yields
};

inline constexpr std::size_t kHalfbandStageCount = 5;
using HalfbandStageSpecs = std::array<HalfbandStageSpec, kHalfbandStageCount>;

// Number of allpass coefficients needed for the attenuation (dB) and transition width.
std::int32_t computeCoefficientCount(double attenuation, double transition);

// The allpass coefficients, in increasing order between 0 and 1: even indices form path 0,
// odd indices path 1.
std::vector<double> computeCoefficients(double attenuation, double transition);

// Five stages with the same attenuation; each next transition is (previous + 0.5) * 0.5, which keeps
// every stage's pass-band edge at the same absolute frequency as the first stage's.
HalfbandStageSpecs designStageSpecs(double attenuation, double transition);
} // namespace sampwise
