#pragma once

// The picture --plot writes: the static curve of each channel beside the unity line, and the gain
// reduction of the render over time.

#include "engine/Spline.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

namespace curve_plot
{
// `reductionDb`: one value per window of `windowSeconds`, NaN where it was not measured.
juce::Image draw(const std::array<std::vector<KnotPoint>, 2>& curves, const std::vector<double>& reductionDb,
                 double windowSeconds);
} // namespace curve_plot
