#pragma once

#include "lanes/TwoLane.h"

#include <cstdint>

// The logarithm and the exponential over whole runs of pairs, as the engine's channel loops'
// passes use them: lanes::log and lanes::exp element for element, with identical results. Where
// vectorWidth::useQuads() (lanes/VectorWidth.h) two pairs go through at once; the arithmetic is the
// same operation for operation, so the results are the same to the bit.
namespace lanes
{
// values[i] = ln(values[i]) * scale[i] for i < count; the values must be positive, finite and normal.
void logInPlace(Pair* values, std::uint32_t count, Pair scale) noexcept;
// values[i] = e^values[i] for i < count.
void expInPlace(Pair* values, std::uint32_t count) noexcept;
} // namespace lanes
