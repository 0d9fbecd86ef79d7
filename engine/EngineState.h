#pragma once

#include "buffers/InterleavedPairBuffer.h"
#include "engine/GammaEnv.h"
#include "engine/Spline.h"
#include "lanes/TwoLane.h"

#include <memory>

// What drives the detector: the main input, the side-chain input, or a blend of the main input
// and the previous output frame.
enum class EngineDetector
{
    MainInput,
    SideChain,
    Feedback,
};

// The engine's inputs for one block, which the block layer fills from the parameters and the
// engine applies before it runs the block. The knot targets and the envelope's designs stay in
// the state's spline and follower.
struct EngineSettings
{
    EngineDetector detector = EngineDetector::MainInput;
    int numKnots = 1;           // active knots, 1..kSplineSlots
    int highPassOrder = 0;      // detector high-pass stages, 0..3
    double linkTarget = 0.0;    // stereo link, fraction 0..1
    double smoothingPole = 0.0; // P of the link, feedback and meter smoothers and of the knots' glide
    lanes::Pair feedbackTarget{};      // fraction 0..1 per channel
    lanes::Pair highPassCoefficient{}; // designHighPassCoefficient per channel
    lanes::Pair rmsCoefficient{};      // the follower's alpha per channel; 0 means peak detection
};

// The compressor's state for both channels (lane c is channel c) and its three channel loops.
// Allocated once, on a cache-line boundary, by createEngineState(). Construction leaves every
// carried value zero and the applied settings at EngineSettings' defaults; apply() writes the per-block inputs before process() runs a block.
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
    // The applied settings the loops read; apply() writes them.
    double smoothingPole = 0.0;
    double linkTarget = 0.0;
    EngineDetector detector = EngineDetector::MainInput;
    int numKnots = 1;
    int highPassOrder = 0;

    // Resets the follower to zero, the meters (level -200 dB, gain 0 dB), the link amount and both
    // the feedback amount and its target, and copies the knot targets onto the current knots, so
    // call it after the knot targets are written. High-pass stages and the last output stay.
    void reset(double link, lanes::Pair feedback) noexcept;

    // Whether every value the loops carry from block to block (follower, knots, smoothed values,
    // meters, high-pass stages, last output) is a finite number. Allocation-free; meant for a check
    // once per block.
    bool isFinite() const noexcept;

    // Takes the settings for the blocks that follow: the smoothing pole becomes the knots' glide
    // pole too, and the knot count and high-pass order are held to their ranges.
    void apply(const EngineSettings& settings) noexcept;

    // One block through the channel loop of the applied detector, in place on the frames of main's
    // first pair. The side-chain detector reads the frame of sideChain at the same position and
    // handles no more frames than it holds; without a side-chain buffer nothing drives the detector,
    // so the block and the state stay as they are. The gain applied is the curve's, held at
    // decibels::kGainCeiling.
    void process(InterleavedPairBuffer& main, const InterleavedPairBuffer* sideChain) noexcept;
};

// A zeroed engine state on a 64-byte boundary; throws std::bad_alloc when memory runs out.
std::unique_ptr<EngineState> createEngineState();

// The detector high-pass coefficient g = t / (1 + t), t = tan(pi cutoffHz / oversampledRate).
double designHighPassCoefficient(double cutoffHz, double oversampledRate) noexcept;
