#pragma once

// The render tool's curve shorthands: a list of knots, or a classic threshold, ratio and knee,
// turned into the knot parameters the plug-in stores.

#include "engine/Spline.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <optional>
#include <vector>

namespace curve_options
{
inline constexpr int knotSlots = 8; // enabled_k1 .. enabled_k8
inline constexpr double lowest = -96.0, highest = 6.0;

// "x:y[:tangent[:smoothness]],..." in dB; an omitted tangent or smoothness is the knot's default, 1.
// Returns nothing and fills `error` when the text is malformed, holds more than eight knots, two
// knots at one level, or a value outside the knots' ranges.
std::optional<std::vector<KnotPoint>> parseKnots(const juce::String& text, juce::String& error);

// A classic static curve: unity below the knee, `ratio` to 1 above it, and between
// threshold - knee/2 and threshold + knee/2 the quadratic that joins the two.
struct Knee
{
    double threshold = 0.0;
    double ratio = 1.0; // infinity: a limiter
    double width = 0.0;
};

// "THRESHOLD:RATIO:KNEE" in dB, ratio 1 to 100 or "inf".
std::optional<Knee> parseKnee(const juce::String& text, juce::String& error);

// Knots whose curve is the classic one: a cubic Hermite segment reproduces the quadratic knee
// exactly, the lines on either side are straight segments, and a last knot at +6 dB pins the
// line above the knee. What remains is the parameters' 0.01 step (values and tangents rounded);
// over -96..+6 dB the curve stays within 0.1 dB of the classic one, and never above unity.
std::vector<KnotPoint> kneeKnots(const Knee& knee);

// The "ID=VALUE" settings that enable exactly these knots (in slots 1 up, by level) and disable
// the others. Without `right`, the knots are linked and serve both channels; with it (as many
// knots), they are unlinked and `right` sets the right channel.
juce::StringArray knotAssignments(const std::vector<KnotPoint>& left, const std::vector<KnotPoint>* right);

// The curve each channel applies now, read from the plug-in's parameters: the fixed anchor and the
// enabled knots, a linked knot with the left channel's values.
std::array<std::vector<KnotPoint>, 2> activeKnots(juce::AudioProcessor& processor);
} // namespace curve_options
