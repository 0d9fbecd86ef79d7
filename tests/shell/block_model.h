#pragma once

// A plain scalar model of the processor's block procedure, for block_model_test to hold the
// processor against. It is written from the block procedure's documented steps and rules (the
// smoothing pole from the smoothing time, when the output is mixed, fully wet or fully dry, when the
// engine is left out, when feedback detection runs), not from the shell, and shares none of the
// shell's or the channel loop's code: it takes only leaf pieces that have tests of their own (the oversamplers, the
// envelope follower's section design and per-sample update, the curve's one-channel evaluation)
// and does everything else itself, one channel at a time: mid/side, the dry copy, the block-level
// smoothers, the detector choice, the high-pass stages, the link, the feedback blend, the gain,
// the wet/dry mix, the decode, the meters, and the conversions of times and cutoffs at the
// oversampled rate. No JUCE: it reads settings, not parameters.

#include "engine/GammaEnv.h"
#include "engine/Spline.h"
#include "sampwise/Oversampling.h"

#include <array>
#include <cstdint>
#include <vector>

namespace block_model
{
// A per-channel setting with its link switch: when linked, both channels take channel 0's value.
struct Linkable
{
    bool linked = true;
    std::array<double, 2> channel{};

    double forChannel(int c) const { return linked ? channel[0] : channel[static_cast<size_t>(c)]; }
};

struct Knot
{
    bool enabled = false;
    bool linked = true;
    std::array<KnotPoint, 2> channel{};
};

// Every setting the block procedure reads, in the parameters' own units (dB, %, ms, Hz, choice
// index), as single-precision parameter values widened to double.
struct Settings
{
    bool midSide = false;
    double smoothingTimeMs = 50.0;
    bool sideChain = false;
    int oversamplingOrder = 0; // minimum phase
    Linkable inputGainDb;
    Linkable outputGainDb;
    Linkable wetPercent;
    Linkable feedbackPercent;
    Linkable attackMs;
    Linkable releaseMs;
    Linkable attackDelayPercent;
    Linkable releaseDelayPercent;
    Linkable rmsTimeMs;
    double stereoLinkPercent = 50.0;
    Linkable highPassCutoffHz;
    double highPassOrder = 0.0;
    std::array<Knot, 8> knots{};
};

enum class Detector
{
    FeedForward,
    SideChain,
    Feedback
};

// How a block's output is formed; fully dry also leaves the engine out.
enum class Output
{
    Mixed,
    FullyWet,
    FullyDry
};

// What the blocks did, so that a test can tell that its settings reached every branch.
struct Coverage
{
    std::array<int, 3> outputBlocks{}; // by Output
    // Mixed because a smoother still glides towards fully wet or fully dry targets.
    int mixedTowardsUnmixedBlocks = 0;
    // Feedback still running while its amounts glide down to targets of 0.
    int feedbackGlidingOutBlocks = 0;
    std::array<int, 3> detectorBlocks{}; // by Detector
    std::array<int, 4> highPassBlocks{}; // engine blocks by high-pass order
    int midSideBlocks = 0;
    double lowestGainDb = 0.0;
    double highestGainDb = 0.0;
};

class BlockModel
{
public:
    BlockModel(double sampleRate, int oversamplingOrder);

    // The host's prepare: oversamplers sized for blocks of up to maxBlockSize samples, then reset.
    void prepare(const Settings& settings, int maxBlockSize);
    // Smoothers loaded with their targets, envelope emptied, knots without glide, meters at rest.
    void reset(const Settings& settings);
    // One host block, in place on the main pair; sideChain is null when the host provides no
    // side-chain pair (its pair is encoded and gained in place when it is used).
    void process(const Settings& settings, double* const* main, double* const* sideChain, int numSamples);

    double meterLevel(int c) const { return channels[static_cast<size_t>(c)].meterLevel; }
    double meterGain(int c) const { return channels[static_cast<size_t>(c)].meterGain; }
    const Coverage& coverage() const { return covered; }

private:
    struct Channel
    {
        double inputGain = 0.0;
        double sideChainInputGain = 0.0;
        double wet = 0.0;
        double outputGain = 0.0;
        double feedback = 0.0;
        double feedbackTarget = 0.0;
        double lastOutput = 0.0;
        double meterLevel = 0.0;
        double meterGain = 0.0;
        double highPassCoefficient = 0.0;
        std::array<double, 3> highPassStages{};
        std::array<KnotPoint, kSplineSlots> knots{};
        std::array<KnotPoint, kSplineSlots> knotTargets{};
    };

    // Block-level targets of one channel.
    struct Targets
    {
        double inputGain;
        double outputGain;
        double wet;
    };

    double oversampledRate() const;
    Targets targetsFor(const Settings& settings, int c) const;
    void designEnvelope(const Settings& settings, int c);
    int updateKnots(const Settings& settings);
    void runChannelLoop(Detector detector, int numKnots, int highPassOrder);
    void prepareOversamplers(std::uint32_t numSamples);

    double sampleRate;
    std::uint32_t order;
    sampwise::TOversampling<double> mainPath;
    sampwise::TOversampling<double> dryPath;
    sampwise::TOversampling<double> detectorPath;
    std::array<Channel, 2> channels{};
    // The follower's lanes are independent, so one record serves both channels, lane c channel c.
    GammaEnv envelope{};
    double link = 0.0;
    double linkTarget = 0.0;
    double pole = 0.0;
    std::array<bool, 8> seenEnabled{};
    std::array<bool, 8> seenLinked{};
    std::array<std::vector<double>, 2> dry;
    Coverage covered;
};
} // namespace block_model
