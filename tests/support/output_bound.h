#pragma once

// The largest output the plug-in can give for a bounded input, for tests that drive it with any
// settings: derived from the gains each stage may apply, so that a stage that applies more breaks it.

namespace output_bound
{
// The most gain the curve may ask for, as the README states it: 6 dB above the 102 dB that the
// highest knot placement within the ranges (x and y in -96..6 dB) gives at its own level.
inline constexpr double kCurveGainCeilingDb = 108.0;
// "Oversampling" runs from order 0 (1x) to order 5 (32x).
inline constexpr int kHighestOrder = 5;
// "Input-Gain" and "Output-Gain" reach +-48 dB.
inline constexpr double kGainLimitDb = 48.0;

double fromDecibels(double decibels);

// The largest output an oversampler's up and down paths can give for inputs within +-1, at one order
// in one phase mode (1 at order 0).
double pathGainBound(int order, bool linearPhase);
// The largest of those over every order in both modes.
double largestPathGain();

// |output| <= 2 (mid/side decoding adds two channels of at most the same size)
//            * max(dry path, wet path) (the wet/dry blend is a convex mix)
//            * path gain * input peak * 10^(wet gain / 20) on the wet path,
// where the wet gain is the input gain, the curve's gain and the output gain in dB together.
// The feedback loop changes nothing here: its output is still its input times the curve's gain.
double outputBound(double inputPeak, double wetGainDb, double pathGain);
} // namespace output_bound
