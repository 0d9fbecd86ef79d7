/*
 * Computes a level-dependent gain for two channels, one interleaved frame at a time, as a plain
 * counterpart to the engine. The three public functions differ only in the signal whose level is
 * measured: the main input, a side chain, or a blend of the input and the previous output. Each
 * passes through a block step that bounds its arguments, then a frame loop that works on local
 * copies of the state. The loop writes them back at the end, so the next block continues where
 * this one stopped.
 */
#include "tests/engine/engine_reference.h"

#include "lanes/VectorMath.h"
#include "tests/engine/knot_scan_reference.h"

#include <algorithm>
#include <iterator>

namespace engine_reference
{
namespace
{
// Squaring a sample held to this limit gives at most 1e200, which a double still holds, so the
// mean square stays finite.
constexpr double kDetectorLimit = 1e100;

// The follower step as the per-sample loops had it: both sections every frame, then the hold as a
// blend of all seventeen second-section values.
lanes::Pair updateFollower(GammaEnv& env, const GammaEnvMode& mode, lanes::Pair x) noexcept
{
    using namespace lanes;
    env.meanSquare += env.rmsCoefficient * (x * x - env.meanSquare);
    const Pair detector = select(mode.isPower, env.meanSquare, abs(x));
    const Pair m = advanceGammaSection(env.firstStages, env.firstCoefficients, env.firstExtra,
                                       env.firstExtraCoefficient, detector);
    const Pair y =
        advanceGammaSection(env.secondStages, env.secondCoefficients, env.secondExtra, env.secondExtraCoefficient, m);
    // Compares the previous frame's output with the first section's value, per lane, so it must
    // come before the output is overwritten. A rising lane takes m at once and fills the whole
    // second section with it; a later fall then starts from that level, not from stale stage
    // values.
    const Pair rising = lessEqual(env.output, m);
    for (Pair& stage : env.secondStages)
        stage = select(rising, m, stage);
    env.secondExtra = select(rising, m, env.secondExtra);
    env.output = select(rising, m, y);
    return log(splat(decibels::kTiny) + max(env.output, splat(0.0))) * mode.toDecibels;
}

enum class Detector
{
    MainInput,
    SideChain,
    Feedback,
};

template <Detector detector>
void processFrames(EngineState& state, double* frames, const double* sideFrames, std::uint32_t numFrames, int numKnots,
                   int highPassOrder) noexcept
{
    using namespace lanes;

    Spline spline = state.spline;
    GammaEnv envelope = state.envelope;
    const GammaEnvMode mode = gammaEnvMode(envelope);
    const Pair pole = splat(state.settings.smoothingPole);
    const Pair linkTarget = splat(state.settings.linkTarget);
    const Pair feedbackTarget = state.settings.feedbackTarget;
    const Pair highPassCoefficient = state.settings.highPassCoefficient;
    Pair link = state.linkAmount;
    Pair feedback = state.feedbackAmount;
    Pair lastOutput = state.lastOutput;
    Pair meterLevel = state.meterLevel;
    Pair meterGain = state.meterGain;
    Pair highPass[3] = {state.highPassStages[0], state.highPassStages[1], state.highPassStages[2]};

    for (std::uint32_t n = 0; n < numFrames; ++n)
    {
        const Pair x = load(frames + 2 * n);
        Pair d = x;
        if constexpr (detector == Detector::SideChain)
            d = load(sideFrames + 2 * n);
        if constexpr (detector == Detector::Feedback)
        {
            feedback = feedbackTarget + pole * (feedback - feedbackTarget);
            d = x + feedback * (lastOutput - x);
        }
        // A NaN is unordered with itself, so its mask is zero and the detector hears silence. This
        // precedes the clamp, which turns infinities into plus or minus 1e100.
        d = bitAnd(ordered(d, d), d);
        d = max(min(d, splat(kDetectorLimit)), splat(-kDetectorLimit));

        // Each stage subtracts its low-pass part and feeds the next. With state 0, input 1 and
        // coefficient 0.25, low is 0.25, the state becomes 0.5 and 0.75 goes on.
        for (int stage = 0; stage < highPassOrder; ++stage)
        {
            const Pair v = (d - highPass[stage]) * highPassCoefficient;
            const Pair low = highPass[stage] + v;
            highPass[stage] = low + v;
            d = d - low;
        }

        const Pair level = updateFollower(envelope, mode, d);
        link = linkTarget + pole * (link - linkTarget);
        // Levels of -10 and -30 dB have the mean -20; a link of 0.5 moves them to -15 and -25.
        const Pair mean = (level + swapLanes(level)) * splat(0.5);
        const Pair linked = level + link * (mean - level);
        meterLevel = linked + pole * (meterLevel - linked);

        const Pair curve = glideAndEvaluateByScan(spline, linked, numKnots);
        const Pair gain = min(splat(decibels::kGainCeiling), curve - linked);
        meterGain = gain + pole * (meterGain - gain);
        // The gain multiplies the untouched input x, so the clamp and high-pass shape only the
        // detector.
        const Pair y = exp(gain * splat(decibels::kToExponent)) * x;
        store(frames + 2 * n, y);
        if constexpr (detector == Detector::Feedback)
            lastOutput = y;
    }

    for (int i = 0; i < numKnots; ++i)
        state.spline.current[i] = spline.current[i];
    state.envelope = envelope;
    state.linkAmount = link;
    state.feedbackAmount = feedback;
    state.lastOutput = lastOutput;
    state.meterLevel = meterLevel;
    state.meterGain = meterGain;
    std::copy(std::begin(highPass), std::end(highPass), state.highPassStages);
}

template <Detector detector>
void processBlock(EngineState& state, InterleavedPairBuffer& main, const InterleavedPairBuffer* sideChain, int numKnots,
                  int highPassOrder) noexcept
{
    if (main.getNumPairs() == 0 || (sideChain != nullptr && sideChain->getNumPairs() == 0))
        return;
    std::uint32_t numFrames = main.getNumFrames();
    // Main frames beyond the end of a shorter side chain keep their input values.
    if (sideChain != nullptr)
        numFrames = std::min(numFrames, sideChain->getNumFrames());
    processFrames<detector>(state, main.getPair(0), sideChain != nullptr ? sideChain->getPair(0) : nullptr, numFrames,
                            std::clamp(numKnots, 1, kSplineSlots), std::clamp(highPassOrder, 0, 3));
}
} // namespace

void processFeedForward(EngineState& state, InterleavedPairBuffer& main, int numKnots, int highPassOrder) noexcept
{
    processBlock<Detector::MainInput>(state, main, nullptr, numKnots, highPassOrder);
}

void processSideChain(EngineState& state, InterleavedPairBuffer& main, const InterleavedPairBuffer& sideChain,
                      int numKnots, int highPassOrder) noexcept
{
    processBlock<Detector::SideChain>(state, main, &sideChain, numKnots, highPassOrder);
}

void processFeedback(EngineState& state, InterleavedPairBuffer& main, int numKnots, int highPassOrder) noexcept
{
    processBlock<Detector::Feedback>(state, main, nullptr, numKnots, highPassOrder);
}
} // namespace engine_reference
