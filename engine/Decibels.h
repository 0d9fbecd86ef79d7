#pragma once

#include "lanes/InlineLinkage.h"

// Level constants shared by the curve, the envelope follower and the channel loops.
namespace decibels
{
LANES_INLINE_BEGIN
// Smallest normal single-precision value: added before every logarithm so silence stays finite.
inline constexpr double kTiny = 1.1754943508222875e-38;
// Largest finite single-precision value: the "no knot on this side" marker of the curve scan.
inline constexpr double kBig = 3.4028234663852886e38;
// gain factor = exp(dB * kToExponent)
inline constexpr double kToExponent = 0.11512925464970229;
// amplitude dB = ln(x) * kAmplitudeFromLog, power dB = ln(x) * kPowerFromLog
inline constexpr double kAmplitudeFromLog = 8.685889638065035;
inline constexpr double kPowerFromLog = 4.3429448190325175;
// The most gain the curve may ask for, dB. No knot within the knots' ranges (-96..6 dB) gives more
// than 102 dB at its own level, and 6 dB more lets a smooth segment round into such a knot; only
// extrapolation with a steep tangent and cubic bulges between knots reach beyond, without limit.
inline constexpr double kGainCeiling = 108.0;
LANES_INLINE_END
} // namespace decibels
