#pragma once

#include "buffers/InterleavedPairBuffer.h"
#include "engine/GammaEnv.h"
#include "engine/Spline.h"
#include "engine/TwoLane.h"

#include <memory>

// The compressor's state for both channels (lane c is channel c) and its three channel loops.
// Allocated once, on a cache-line boundary, by createEngineState(). Construction leaves every
// field zero; the block layer writes the per-block inputs before a loop runs.
struct alignas(64) EngineState
{
    Spline spline{};
    GammaEnv envelope{};
    lanes::Pair linkAmount{}; // smoothed toward linkTarget

    // Block-level smoothed values, owned by the block layer; the loops do not use them.
    lanes::Pair wetAmount{};
    lanes::Pair inputGain{};
    lanes::Pair outputGain{};
    lanes::Pair sideChainInputGain{};

    lanes::Pair lastOutput{};     // the feedback loop's previous output frame
    lanes::Pair feedbackAmount{}; // smoothed toward feedbackTarget
    lanes::Pair feedbackTarget{}; // fraction 0..1, per block
    lanes::Pair meterLevel{};     // smoothed linked detector level, dB
    lanes::Pair meterGain{};      // smoothed gain, dB
    lanes::Pair highPassCoefficient{};
    lanes::Pair highPassStages[3]{};
    double smoothingPole = 0.0; // P, per block
    double linkTarget = 0.0;    // fraction 0..1, per block

    // Resets the follower to zero, the meters (level -200 dB, gain 0 dB), the link amount and both
    // the feedback amount and its target, and copies the knot targets onto the current knots, so
    // call it after the knot targets are written. High-pass stages and the last output stay.
    void reset(double link, lanes::Pair feedback) noexcept;

    // Whether every value the loops carry from block to block (follower, knots, smoothed values,
    // meters, high-pass stages, last output) is a finite number. Allocation-free; meant for a check
    // once per block.
    bool isFinite() const noexcept;

    // The channel loops, in place on the frames of main's first pair, with numKnots (1..9) active
    // knots and highPassOrder (0..3) detector high-pass stages. The detector is the main input,
    // the side-chain frame at the same position, or a blend of the main input and the previous
    // output. processSideChain handles no more frames than sideChain holds. The gain applied is the
    // curve's, held at decibels::kGainCeiling.
    void processFeedForward(InterleavedPairBuffer& main, int numKnots, int highPassOrder) noexcept;
    void processSideChain(InterleavedPairBuffer& main, const InterleavedPairBuffer& sideChain, int numKnots,
                          int highPassOrder) noexcept;
    void processFeedback(InterleavedPairBuffer& main, int numKnots, int highPassOrder) noexcept;
};

// A zeroed engine state on a 64-byte boundary; throws std::bad_alloc when memory runs out.
std::unique_ptr<EngineState> createEngineState();

// The detector high-pass coefficient g = t / (1 + t), t = tan(pi cutoffHz / oversampledRate).
double designHighPassCoefficient(double cutoffHz, double oversampledRate) noexcept;
