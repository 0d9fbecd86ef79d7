#pragma once

#include "buffers/InterleavedPairBuffer.h"
#include "engine/GammaEnv.h"
#include "engine/Spline.h"
#include "lanes/TwoLane.h"

#include <cstdint>
#include <memory>

// What drives the detector: the main input, the side-chain input, or a blend of the main input
// and the previous output frame.
enum class EngineDetector
{
    MainInput,
    SideChain,
    Feedback,
};

// The part of the engine's settings that the state holds from one apply() to the next: what the
// channel loops and the block-level gains read while a block runs.
struct EngineBlockSettings
{
    EngineDetector detector = EngineDetector::MainInput;
    int numKnots = 1;                  // active knots, 1..kSplineSlots
    int highPassOrder = 0;             // detector high-pass stages, 0..3
    double linkTarget = 0.0;           // stereo link, fraction 0..1
    double smoothingPole = 0.0;        // P of every smoother of the engine and of the knots' glide
    lanes::Pair feedbackTarget{};      // fraction 0..1 per channel
    lanes::Pair highPassCoefficient{}; // designHighPassCoefficient per channel
    lanes::Pair inputGain{};           // targets of the block-level smoothers, per channel
    lanes::Pair outputGain{};
    lanes::Pair wet{}; // fraction 0..1
};

// All of the engine's inputs for one block, which the block layer fills from the parameters and
// the engine takes in apply() before it runs the block. The rest goes into the design's records:
// alpha into the follower, the envelope inputs into the follower's designs (redesigned only where
// they changed), the knot targets into the spline.
struct EngineSettings : EngineBlockSettings
{
    lanes::Pair rmsCoefficient{}; // the follower's alpha per channel; 0 means peak detection
    GammaEnvSettings envelope[2]{};
    KnotTargets knots{};
};

// How a block's wet path meets its dry one, from the wet targets and the smoothed wet amounts:
// mixing is left out when everything is, and stays, fully wet or fully dry.
enum class EngineMix
{
    Mixing,
    FullyWet,
    FullyDry, // the dry path alone: the engine need not run, and no output gain applies
};

// The curve a block without glide evaluates, prepared from the knots it holds; prepared again only
// when a block's knots differ from them in any bit.
struct PreparedCurveCache
{
    SplineKnot knots[kSplineSlots]{};
    int numKnots = 0; // none yet: the first block prepares
    PreparedCurve curve{};

    const PreparedCurve& prepare(const SplineKnot* current, int count) noexcept;
};

// The compressor's state for both channels (lane c is channel c), its three channel loops and the
// block-level gains around them. Allocated once, on a cache-line boundary, by createEngineState().
// Construction leaves every carried value zero and the settings at their defaults, the envelope's
// designs those of all-zero inputs (all coefficients zero); apply() takes the inputs of each block
// before the block's calls.
struct alignas(64) EngineState
{
    Spline spline{};
    GammaEnv envelope{};
    lanes::Pair linkAmount{}; // smoothed toward the link target

    // Smoothed values of the block-level passes below (BlockGains.cpp); the loops do not use them.
    lanes::Pair wetAmount{};
    lanes::Pair inputGain{};
    lanes::Pair outputGain{};
    lanes::Pair sideChainInputGain{};

    lanes::Pair lastOutput{};     // the feedback loop's previous output frame
    lanes::Pair feedbackAmount{}; // smoothed toward the feedback target
    lanes::Pair meterLevel{};     // smoothed linked detector level, dB
    lanes::Pair meterGain{};      // smoothed gain, dB
    lanes::Pair highPassStages[3]{};
    EngineBlockSettings settings{};         // as applied
    GammaEnvSettings envelopeSettings[2]{}; // as applied; the follower's designs are theirs
    PreparedCurveCache preparedCurve{};

    // Takes the settings for the blocks that follow: the smoothing pole becomes the knots' glide
    // pole too, the knot count and high-pass order are held to their ranges, a channel whose
    // envelope inputs changed is redesigned, and the knot targets are taken (takeKnotTargets).
    void apply(const EngineSettings& next) noexcept;

    // Applies the settings and starts as before playback: the follower at zero, the current knots
    // at their targets, the meters (level -200 dB, gain 0 dB), the link amount at its target, the
    // feedback amount at its target and the block-level gains at theirs. High-pass stages and the
    // last output stay.
    void reset(const EngineSettings& next) noexcept;

    // A reset that also clears the high-pass stages and the last output: after a block that put a
    // NaN or infinity into the state, where those would carry it on.
    void restartAfterNonFiniteBlock(const EngineSettings& next) noexcept;

    // Whether every value the loops carry from block to block (follower, knots, smoothed values,
    // meters, high-pass stages, last output) is a finite number. Allocation-free; meant for a check
    // once per block.
    bool isFinite() const noexcept;

    // The applied block's mix (read before the block's passes move the wet amount).
    EngineMix mix() const noexcept;

    // The input gains, channel 0 over the whole block and then channel 1, each with its own
    // smoother per path advancing once per sample: the main path's, and the side-chain path's.
    void applyInputGain(double* const* channels, int numSamples) noexcept;
    void applySideChainInputGain(double* const* channels, int numSamples) noexcept;

    // One block through the channel loop of the applied detector, in place on the frames of main's
    // first pair. The side-chain detector reads the frame of sideChain at the same position and
    // handles no more frames than it holds; without a side-chain buffer nothing drives the detector,
    // so the block and the state stay as they are. The gain applied is the curve's, held at
    // decibels::kGainCeiling.
    void process(InterleavedPairBuffer& main, const InterleavedPairBuffer* sideChain) noexcept;

    // The wet path (numFrames frames) mixed with the dry one and given the output gain, in place,
    // each smoothed toward its target per frame; returns the path that holds the block's output:
    // for a fully dry mix that is dry, without output gain.
    const InterleavedPairBuffer& mixAndApplyOutputGain(EngineMix mix, InterleavedPairBuffer& wet,
                                                       const InterleavedPairBuffer& dry,
                                                       std::uint32_t numFrames) noexcept;
};

// A zeroed engine state on a 64-byte boundary; throws std::bad_alloc when memory runs out.
std::unique_ptr<EngineState> createEngineState();

// The detector high-pass coefficient g = t / (1 + t), t = tan(pi cutoffHz / oversampledRate).
double designHighPassCoefficient(double cutoffHz, double oversampledRate) noexcept;
