#include "engine/EngineState.h"

#include "lanes/BlockMath.h"
#include "engine/DetectorFront.h"
#include "engine/FeedbackChain.h"
#include "engine/KnotSearch.h"
#include "engine/LevelShaping.h"
#include "lanes/VectorMath.h"
#include "lanes/VectorWidth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace
{
using Detector = EngineDetector;

// Frames per chunk of the loops in passes: the values of a chunk wait on the stack (4 KiB). A chunk
// has a fixed cost (the passes' copies of their state, the calls), which 256 frames spread thinner
// than 64 did; beyond that the gain is lost in the noise.
constexpr std::uint32_t kChunkFrames = 256;

// The loop's working copy of the engine state, written back once at the end of a block.
struct Working : DetectorFront, LevelShaping, FeedbackCarry
{

    explicit Working(const EngineState& state) noexcept
        : DetectorFront{state.envelope,
                        gammaEnvMode(state.envelope),
                        state.settings.highPassCoefficient,
                        {state.highPassStages[0], state.highPassStages[1], state.highPassStages[2]},
                        state.settings.highPassOrder},
          LevelShaping{lanes::splat(state.settings.smoothingPole), lanes::splat(state.settings.linkTarget),
                       state.linkAmount, state.meterLevel, state.meterGain},
          FeedbackCarry{state.settings.feedbackTarget, state.feedbackAmount, state.lastOutput}
    {
    }

    void storeInto(EngineState& state) const noexcept
    {
        state.envelope = envelope;
        state.linkAmount = link;
        state.feedbackAmount = feedback;
        state.lastOutput = lastOutput;
        state.meterLevel = meterLevel;
        state.meterGain = meterGain;
        std::copy(std::begin(highPass), std::end(highPass), state.highPassStages);
    }
};

// The curve while knots glide: one glide step per frame, then the indexed scan of every knot (the
// same result as the plain scan, with fewer operations per frame).
struct GlidingCurve
{
    Spline spline;
    int numKnots;
    lanes::Pair operator()(lanes::Pair level) noexcept
    {
        glideKnots(spline, numKnots);
        return evaluateKnots(spline.current, numKnots, level);
    }
    void shapeGains(LevelShaping& shaping, lanes::Pair* values, std::uint32_t count) noexcept
    {
        ::shapeGains<PairCurveLanes>(
            shaping, [this](lanes::Pair level) { return (*this)(level); }, values, count);
    }
};

// The curve of a block without glide, prepared once.
struct FixedCurve
{
    const PreparedCurve& prepared;
    void shapeGains(LevelShaping& shaping, lanes::Pair* values, std::uint32_t count) const noexcept
    {
        shapeGainsWithPreparedCurve(shaping, prepared, values, count);
    }
};

// The gliding curve's gain exponent in the feedback loop, in the exponential's steps, from the
// logarithm of the follower's output: the per-sample loop's operations.
struct GlidingFeedbackExponent
{
    GlidingCurve& curve;
    [[gnu::always_inline]] FeedbackExponent operator()(LevelShaping& shaping, const GammaEnvMode& mode,
                                                       lanes::Pair logOfOutput, lanes::Pair reference) noexcept
    {
        const lanes::Pair linked = linkLevels(shaping, logOfOutput * mode.toDecibels);
        const lanes::Pair exponent = meteredGain(shaping, curve(linked), linked) * lanes::splat(kStepsPerDecibel);
        return {exponent, exponent - reference};
    }
    static constexpr double kStepsPerDecibel = FeedbackCurveRun::kStepsPerDecibel;
    static lanes::Pair ceiling() noexcept { return FeedbackCurveRun::ceiling(); }
};

// Feed-forward and side-chain: the detector never sees the output, so a chunk runs in passes: the
// recursive front, the logarithm, the link, curve and gain, the exponential. Every pass but the
// front has independent frames (the link and meter smoothers are short recursions), so many frames
// overlap in flight instead of one long chain per frame.
template <Detector detector, class Curve>
void processPasses(Working& work, Curve& curve, double* frames, const double* sideFrames,
                   std::uint32_t numFrames) noexcept
{
    static_assert(detector != Detector::Feedback);
    using namespace lanes;
    alignas(32) Pair values[kChunkFrames]; // follower outputs, levels, then gain exponents and factors
    const double* detectorFrames = detector == Detector::SideChain ? sideFrames : frames;
    for (std::uint32_t start = 0; start < numFrames; start += kChunkFrames)
    {
        const std::uint32_t count = std::min(kChunkFrames, numFrames - start);
        double* chunk = frames + 2 * start;
        advanceDetectorFrames(work, detectorFrames + 2 * start, values, count);
        logInPlace(values, count, work.mode.toDecibels);
        curve.shapeGains(work, values, count);
        expInPlace(values, count);
        for (std::uint32_t n = 0; n < count; ++n)
            store(chunk + 2 * n, values[n] * load(chunk + 2 * n));
    }
}

// Feedback (engine/FeedbackChain.h), each curve's loop a function of its own.
template <class Exponent>
[[gnu::noinline]] void processFeedback(Working& work, Exponent exponent, double* frames,
                                       std::uint32_t numFrames) noexcept
{
    runFeedbackBlock<PairRow>(work, work, work, exponent, frames, numFrames);
}

// The knot count and the high-pass order come from the applied settings, held to their ranges.
template <Detector detector>
void processBlock(EngineState& state, InterleavedPairBuffer& main, const InterleavedPairBuffer* sideChain) noexcept
{
    if (main.getNumPairs() == 0 || (sideChain != nullptr && sideChain->getNumPairs() == 0))
        return;
    std::uint32_t numFrames = main.getNumFrames();
    if (sideChain != nullptr)
        numFrames = std::min(numFrames, sideChain->getNumFrames());
    const int numKnots = state.settings.numKnots;

    double* frames = main.getPair(0);
    const double* sideFrames = sideChain != nullptr ? sideChain->getPair(0) : nullptr;
    Working work(state);
    // A block whose knots start with an idle glide leaves the glide steps out (they would change
    // nothing) and evaluates the curve prepared once for the block.
    if (knotGlideIsIdle(state.spline, numKnots))
    {
        FixedCurve curve{state.preparedCurve.prepare(state.spline.current, numKnots)};
        if constexpr (detector == Detector::Feedback)
        {
            FeedbackCurve polynomials;
            prepareFeedbackCurve(polynomials, curve.prepared);
            if (vectorWidth::useQuads())
                runFeedbackFramesAvx2(work, work, work, curve.prepared, polynomials, frames, numFrames);
            else
                processFeedback(work, FeedbackCurveRun{curve.prepared, polynomials}, frames, numFrames);
        }
        else
            processPasses<detector>(work, curve, frames, sideFrames, numFrames);
    }
    else
    {
        GlidingCurve curve{state.spline, numKnots};
        if constexpr (detector == Detector::Feedback)
        {
            processFeedback(work, GlidingFeedbackExponent{curve}, frames, numFrames);
        }
        else
            processPasses<detector>(work, curve, frames, sideFrames, numFrames);
        for (int i = 0; i < numKnots; ++i)
            state.spline.current[i] = curve.spline.current[i];
    }
    work.storeInto(state);
}
} // namespace

const PreparedCurve& PreparedCurveCache::prepare(const SplineKnot* current, int count) noexcept
{
    const auto bytes = static_cast<std::size_t>(count) * sizeof(SplineKnot);
    if (count != numKnots || std::memcmp(knots, current, bytes) != 0)
    {
        prepareCurve(curve, current, count);
        std::memcpy(knots, current, bytes);
        numKnots = count;
    }
    return curve;
}

void EngineState::reset(const EngineSettings& next) noexcept
{
    apply(next);
    resetGammaEnv(envelope, 0.0);
    jumpKnotsToTargets(spline);
    meterGain = lanes::splat(0.0);
    meterLevel = lanes::splat(-200.0);
    linkAmount = lanes::splat(settings.linkTarget);
    feedbackAmount = settings.feedbackTarget;
    inputGain = settings.inputGain;
    sideChainInputGain = settings.inputGain;
    outputGain = settings.outputGain;
    wetAmount = settings.wet;
}

void EngineState::restartAfterNonFiniteBlock(const EngineSettings& next) noexcept
{
    reset(next);
    lastOutput = lanes::splat(0.0);
    for (lanes::Pair& stage : highPassStages)
        stage = lanes::splat(0.0);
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
    const lanes::Pair values[] = {env.firstExtra, env.secondExtra, env.output, env.meanSquare,     linkAmount,
                                  wetAmount,      inputGain,       outputGain, sideChainInputGain, lastOutput,
                                  feedbackAmount, meterLevel,      meterGain};
    bool finite =
        allFinite(values) && allFinite(env.firstStages) && allFinite(env.secondStages) && allFinite(highPassStages);
    for (const SplineKnot& knot : spline.current)
    {
        const lanes::Pair knotValues[] = {knot.x, knot.y, knot.tangent, knot.smoothness};
        finite = finite && allFinite(knotValues);
    }
    return finite;
}

void EngineState::apply(const EngineSettings& next) noexcept
{
    // Field by field: a copy of the whole record would take its padding along, and the state's
    // bytes would depend on what the caller's stack held.
    settings.detector = next.detector;
    settings.numKnots = std::clamp(next.numKnots, 1, kSplineSlots);
    settings.highPassOrder = std::clamp(next.highPassOrder, 0, 3);
    settings.linkTarget = next.linkTarget;
    settings.smoothingPole = next.smoothingPole;
    settings.feedbackTarget = next.feedbackTarget;
    settings.highPassCoefficient = next.highPassCoefficient;
    settings.inputGain = next.inputGain;
    settings.outputGain = next.outputGain;
    settings.wet = next.wet;
    spline.glidePole = lanes::splat(next.smoothingPole);
    takeKnotTargets(spline, next.knots, settings.numKnots);
    envelope.rmsCoefficient = next.rmsCoefficient;
    for (int c = 0; c < 2; ++c)
        envelopeSettings[c].setInputs(envelope, c, next.envelope[c]);
}

void EngineState::process(InterleavedPairBuffer& main, const InterleavedPairBuffer* sideChain) noexcept
{
    switch (settings.detector)
    {
    case Detector::MainInput: processBlock<Detector::MainInput>(*this, main, nullptr); break;
    case Detector::SideChain:
        if (sideChain != nullptr)
            processBlock<Detector::SideChain>(*this, main, sideChain);
        break;
    case Detector::Feedback: processBlock<Detector::Feedback>(*this, main, nullptr); break;
    }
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
