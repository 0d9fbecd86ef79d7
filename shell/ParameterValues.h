#pragma once

#include "shell/ParameterGroups.h"

// A linkable group's value for one channel as the processing reads it: widened to double, and
// converted from percent where the group holds that.
namespace parameter_values
{
inline double valueOf(const LinkableFloat& group, int channel)
{
    return static_cast<double>(group.forChannel(channel)->get());
}

inline double fraction(const LinkableFloat& percentGroup, int channel) { return valueOf(percentGroup, channel) * 0.01; }
} // namespace parameter_values
