#pragma once

#include "engine/EngineState.h"

// The channel loops as they were before the engine was split into passes: one plain per-sample
// loop per variant, gliding and scanning every knot at every frame. Kept only as the reference
// that the engine's output is compared against; nothing outside the tests uses it.
namespace engine_reference
{
void processFeedForward(EngineState& state, InterleavedPairBuffer& main, int numKnots, int highPassOrder) noexcept;
void processSideChain(EngineState& state, InterleavedPairBuffer& main, const InterleavedPairBuffer& sideChain,
                      int numKnots, int highPassOrder) noexcept;
void processFeedback(EngineState& state, InterleavedPairBuffer& main, int numKnots, int highPassOrder) noexcept;
} // namespace engine_reference
