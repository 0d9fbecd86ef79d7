#pragma once

#include "engine/Decibels.h"
#include "shell/ParameterGroups.h"

#include <cmath>

// A linkable group's value for one channel as the processing reads it: widened to double, and
// converted from decibels or percent where the group holds those.
namespace parameter_values
{
inline double valueOf(const LinkableFloat& group, int channel)
{
    return static_cast<double>(group.forChannel(channel)->get());
}

inline double gainFactor(const LinkableFloat& decibelsGroup, int channel)
{
    return std::exp(valueOf(decibelsGroup, channel) * decibels::kToExponent);
}

inline double fraction(const LinkableFloat& percentGroup, int channel)
{
    return valueOf(percentGroup, channel) * 0.01;
}
} // namespace parameter_values
