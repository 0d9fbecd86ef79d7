#include "engine/EngineState.h"

#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
constexpr double kDetectorLimit = 1e100;

// The gain in dB that the curve asks for at the linked level, held at the ceiling. min returns its
// second operand when either is NaN, so a NaN gain still reaches the block layer's check.
inline lanes::Pair heldGain(lanes::Pair curve, lanes::Pair linked) noexcept
{
    return lanes::min(lanes::splat(decibels::kGainCeiling), curve - linked);
}

enum class Detector
{
    MainInput,
    SideChain,
    Feedback,
};

// The channel loop shared by the three variants. Each instantiation is a loop of its own, so the
// per-frame path branches only on the high-pass order. The loop works on local copies of the
// spline and the follower and writes them back once at the end. A block whose knots start with
// an idle glide leaves the glide steps out (they would change nothing).
template <Detector detector, bool glide>
void processFrames(EngineState& state, double* frames, const double* sideFrames, std::uint32_t numFrames,
                   int numKnots, int highPassOrder) noexcept
{
    using namespace lanes;

    Spline spline = state.spline;
    GammaEnv envelope = state.envelope;
    const GammaEnvMode mode = gammaEnvMode(envelope);
    const Pair pole = splat(state.smoothingPole);
    const Pair linkTarget = splat(state.linkTarget);
    const Pair feedbackTarget = state.feedbackTarget;
    const Pair highPassCoefficient = state.highPassCoefficient;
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

        // A damaged input must not poison the detector's state for good: NaN counts as silence, and
        // magnitudes are capped far beyond any audio level so that squares stay finite.
        d = bitAnd(ordered(d, d), d);
        d = max(min(d, splat(kDetectorLimit)), splat(-kDetectorLimit));

        // Zero-delay one-pole low-passes subtracted from their inputs: 6 dB per octave each.
        for (int stage = 0; stage < highPassOrder; ++stage)
        {
            const Pair v = (d - highPass[stage]) * highPassCoefficient;
            const Pair low = highPass[stage] + v;
            highPass[stage] = low + v;
            d = d - low;
        }

        const Pair level = updateGammaEnv(envelope, mode, d);
        link = linkTarget + pole * (link - linkTarget);
        const Pair mean = (level + swapLanes(level)) * splat(0.5);
        const Pair linked = level + link * (mean - level);
        meterLevel = linked + pole * (meterLevel - linked);

        Pair curve;
        if constexpr (glide)
            curve = evaluateSpline(spline, linked, numKnots);
        else
            curve = evaluateKnots(spline.current, numKnots, linked);
        const Pair gain = heldGain(curve, linked);
        meterGain = gain + pole * (meterGain - gain);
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
void processBlock(EngineState& state, InterleavedPairBuffer& main, const InterleavedPairBuffer* sideChain,
                  int numKnots, int highPassOrder) noexcept
{
    if (main.getNumPairs() == 0 || (sideChain != nullptr && sideChain->getNumPairs() == 0))
        return;
    std::uint32_t numFrames = main.getNumFrames();
    if (sideChain != nullptr)
        numFrames = std::min(numFrames, sideChain->getNumFrames());
    numKnots = std::clamp(numKnots, 1, kSplineSlots);
    highPassOrder = std::clamp(highPassOrder, 0, 3);

    double* frames = main.getPair(0);
    const double* sideFrames = sideChain != nullptr ? sideChain->getPair(0) : nullptr;
    if (knotGlideIsIdle(state.spline, numKnots))
        processFrames<detector, false>(state, frames, sideFrames, numFrames, numKnots, highPassOrder);
    else
        processFrames<detector, true>(state, frames, sideFrames, numFrames, numKnots, highPassOrder);
}
} // namespace

void EngineState::reset(double link, lanes::Pair feedback) noexcept
{
    resetGammaEnv(envelope, 0.0);
    jumpKnotsToTargets(spline);
    meterGain = lanes::splat(0.0);
    meterLevel = lanes::splat(-200.0);
    linkAmount = lanes::splat(link);
    feedbackAmount = feedback;
    feedbackTarget = feedback;
}

namespace
{
// False when any lane of any of the pairs is NaN or infinite.
bool allFinite(const lanes::Pair* pairs, std::size_t count) noexcept
{
    const lanes::Pair limit = lanes::splat(1.7976931348623157e308);
    lanes::Pair inRange = _mm_castsi128_pd(_mm_set1_epi32(-1));
    for (std::size_t i = 0; i < count; ++i)
        inRange = lanes::bitAnd(inRange, lanes::lessEqual(lanes::abs(pairs[i]), limit)); // false for NaN too
    return _mm_movemask_pd(inRange) == 3;
}

template <std::size_t n>
bool allFinite(const lanes::Pair (&pairs)[n]) noexcept
{
    return allFinite(pairs, n);
}
} // namespace

bool EngineState::isFinite() const noexcept
{
    const GammaEnv& env = envelope;
    const lanes::Pair values[] = { env.firstExtra, env.secondExtra, env.output, env.meanSquare, linkAmount,
                                   wetAmount, inputGain, outputGain, sideChainInputGain, lastOutput,
                                   feedbackAmount, meterLevel, meterGain };
    bool finite = allFinite(values) && allFinite(env.firstStages) && allFinite(env.secondStages)
                  && allFinite(highPassStages);
    for (const SplineKnot& knot : spline.current)
    {
        const lanes::Pair knotValues[] = { knot.x, knot.y, knot.tangent, knot.smoothness };
        finite = finite && allFinite(knotValues);
    }
    return finite;
}

void EngineState::processFeedForward(InterleavedPairBuffer& main, int numKnots, int highPassOrder) noexcept
{
    processBlock<Detector::MainInput>(*this, main, nullptr, numKnots, highPassOrder);
}

void EngineState::processSideChain(InterleavedPairBuffer& main, const InterleavedPairBuffer& sideChain, int numKnots,
                                   int highPassOrder) noexcept
{
    processBlock<Detector::SideChain>(*this, main, &sideChain, numKnots, highPassOrder);
}

void EngineState::processFeedback(InterleavedPairBuffer& main, int numKnots, int highPassOrder) noexcept
{
    processBlock<Detector::Feedback>(*this, main, nullptr, numKnots, highPassOrder);
}

std::unique_ptr<EngineState> createEngineState()
{
    static_assert(alignof(EngineState) == 64);
    return std::make_unique<EngineState>(); // aligned operator new honours alignas(64)
}

double designHighPassCoefficient(double cutoffHz, double oversampledRate) noexcept
{
    const double t = std::tan(3.141592653589793 * cutoffHz / oversampledRate);
    return t / (1.0 + t);
}
