#include "engine/DetectorFront.h"
#include "engine/EngineState.h"
#include "engine/KnotSearch.h"
#include "engine/LevelShaping.h"
#include "lanes/VectorWidth.h"
#include "tests/engine/knot_scan_reference.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <random>
#include <vector>

// Run with: build/bench/engine_bench --benchmark_counters_tabular=true
// "per_frame" is the time per evaluated (or oversampled stereo) frame.

namespace
{
constexpr double kRate = 192000.0; // 48 kHz at 4x
constexpr std::uint32_t kBlockFrames = 1024;
// Frames per chunk of the channel loops in passes (engine/EngineState.cpp).
constexpr std::uint32_t kChunkFrames = 256;

// The block layer runs the engine with denormals flushed; so do the benchmarks.
void flushDenormals() { _mm_setcsr(_mm_getcsr() | 0x8040); }

std::vector<KnotPoint> curve(int numKnots, double shift)
{
    std::vector<KnotPoint> knots{kAnchorKnot};
    for (int i = 1; i < numKnots; ++i)
        knots.push_back({-90.0 + 11.0 * i + shift, -90.0 + 9.0 * i, 0.2 + 0.1 * i, i % 2 == 0 ? 1.0 : 0.4});
    return knots;
}

InterleavedPairBuffer randomPairs(std::uint32_t frames, double low, double high, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(low, high);
    InterleavedPairBuffer buffer(2, frames);
    for (std::uint32_t i = 0; i < 2 * frames; ++i)
        buffer.getPair(0)[i] = value(random);
    return buffer;
}

void setPerFrame(benchmark::State& state, double framesPerIteration)
{
    state.counters["per_frame"] = benchmark::Counter(framesPerIteration, benchmark::Counter::kIsIterationInvariantRate
                                                                             | benchmark::Counter::kInvert);
}

void splineEvaluation(benchmark::State& state)
{
    flushDenormals();
    const int numKnots = static_cast<int>(state.range(0));
    Spline spline{};
    const std::vector<KnotPoint> lane0 = curve(numKnots, 0.0), lane1 = curve(numKnots, 3.0);
    for (int i = 0; i < numKnots; ++i)
        spline.targets[i] = makeSplineKnot(lane0[i], lane1[i]);
    jumpKnotsToTargets(spline);
    spline.glidePole = lanes::splat(0.999);

    const InterleavedPairBuffer levels = randomPairs(kBlockFrames, -110.0, 10.0, 1);

    const bool glide = state.range(1) != 0;
    for (auto _ : state)
        for (std::uint32_t n = 0; n < kBlockFrames; ++n)
        {
            const lanes::Pair l = lanes::load(levels.getPair(0) + 2 * n);
            benchmark::DoNotOptimize(glide ? glideAndEvaluateByScan(spline, l, numKnots)
                                           : evaluateKnotsByScan(spline.current, numKnots, l));
        }
    setPerFrame(state, kBlockFrames);
}
// glide 1: the per-sample glide step and the evaluation; glide 0: the evaluation alone.
BENCHMARK(splineEvaluation)->ArgNames({"knots", "glide"})->Args({9, 1})->Args({9, 0})->Args({1, 0});

// The curve of a block without glide, as the channel loops evaluate it: prepared once per block of
// kBlockFrames levels (the preparation is included), then one segment search per frame.
void preparedCurve(benchmark::State& state)
{
    flushDenormals();
    const int numKnots = static_cast<int>(state.range(0));
    SplineKnot knots[kSplineSlots];
    const std::vector<KnotPoint> lane0 = curve(numKnots, 0.0), lane1 = curve(numKnots, 3.0);
    for (int i = 0; i < numKnots; ++i)
        knots[i] = makeSplineKnot(lane0[i], lane1[i]);
    const InterleavedPairBuffer levels = randomPairs(kBlockFrames, -110.0, 10.0, 1);
    for (auto _ : state)
    {
        PreparedCurve prepared;
        prepareCurve(prepared, knots, numKnots);
        for (std::uint32_t n = 0; n < kBlockFrames; ++n)
            benchmark::DoNotOptimize(
                PreparedCurveRun<PairCurveLanes>{prepared}(lanes::load(levels.getPair(0) + 2 * n)));
    }
    setPerFrame(state, kBlockFrames);
}
BENCHMARK(preparedCurve)->ArgNames({"knots"})->Arg(9)->Arg(4)->Arg(1);

// The follower alone (its recursive sections and hold), in peak and power detection.
void envelopeFollower(benchmark::State& state)
{
    flushDenormals();
    GammaEnv envelope{};
    for (int c = 0; c < 2; ++c)
        GammaEnvSettings{frequencyFromTime(2.0, kRate), frequencyFromTime(80.0, kRate), 0.1, 0.05}.updateChannel(
            envelope, c);
    envelope.rmsCoefficient = lanes::splat(state.range(0) != 0 ? 1.0 : 0.0);
    const GammaEnvMode mode = gammaEnvMode(envelope);
    const InterleavedPairBuffer input = randomPairs(kBlockFrames, -0.7, 0.7, 2);
    for (auto _ : state)
    {
        for (std::uint32_t n = 0; n < kBlockFrames; ++n)
            advanceGammaEnv(envelope, mode, lanes::load(input.getPair(0) + 2 * n));
        benchmark::DoNotOptimize(envelope.output);
    }
    setPerFrame(state, kBlockFrames);
}
BENCHMARK(envelopeFollower)->ArgNames({"power"})->Arg(0)->Arg(1);

// The follower output's level in dB (the logarithm) and the gain factor (the exponential).
void logarithm(benchmark::State& state)
{
    const InterleavedPairBuffer outputs = randomPairs(kBlockFrames, 1e-6, 1.0, 3);
    const GammaEnvMode mode{lanes::splat(0.0), lanes::splat(decibels::kAmplitudeFromLog)};
    for (auto _ : state)
        for (std::uint32_t n = 0; n < kBlockFrames; ++n)
            benchmark::DoNotOptimize(gammaEnvLevel(lanes::load(outputs.getPair(0) + 2 * n), mode));
    setPerFrame(state, kBlockFrames);
}
BENCHMARK(logarithm);

void exponential(benchmark::State& state)
{
    const InterleavedPairBuffer gains = randomPairs(kBlockFrames, -60.0, 10.0, 4);
    for (auto _ : state)
        for (std::uint32_t n = 0; n < kBlockFrames; ++n)
            benchmark::DoNotOptimize(
                lanes::exp(lanes::load(gains.getPair(0) + 2 * n) * lanes::splat(decibels::kToExponent)));
    setPerFrame(state, kBlockFrames);
}
BENCHMARK(exponential);

constexpr auto kMainInput = static_cast<std::int64_t>(EngineDetector::MainInput);
constexpr auto kSideChain = static_cast<std::int64_t>(EngineDetector::SideChain);
constexpr auto kFeedback = static_cast<std::int64_t>(EngineDetector::Feedback);

void channelLoop(benchmark::State& state)
{
    flushDenormals();
    EngineSettings settings;
    settings.detector = static_cast<EngineDetector>(state.range(0));
    settings.numKnots = static_cast<int>(state.range(1));
    settings.highPassOrder = static_cast<int>(state.range(2));
    settings.smoothingPole = 0.9995;
    settings.linkTarget = 0.5;
    settings.highPassCoefficient = lanes::splat(designHighPassCoefficient(40.0, kRate));
    const int numKnots = settings.numKnots;
    const bool glide = state.range(3) != 0;

    const std::unique_ptr<EngineState> engine = createEngineState();
    for (GammaEnvSettings& envelope : settings.envelope)
        envelope = {frequencyFromTime(2.0, kRate), frequencyFromTime(80.0, kRate), 0.1, 0.05};
    const std::vector<KnotPoint> knots = curve(numKnots, 0.0);
    for (int i = 0; i < numKnots; ++i)
        settings.knots.targets[i] = makeSplineKnot(knots[i]);
    settings.feedbackTarget = lanes::make(0.3, 0.6);
    engine->reset(settings);

    std::mt19937 random(2);
    std::uniform_real_distribution<double> sample(-0.7, 0.7);
    InterleavedPairBuffer source(2, kBlockFrames), main(2, kBlockFrames), sideChain(2, kBlockFrames);
    for (std::uint32_t i = 0; i < 2 * kBlockFrames; ++i)
    {
        source.getPair(0)[i] = sample(random);
        sideChain.getPair(0)[i] = sample(random);
    }

    const std::vector<KnotPoint> moved = curve(numKnots, 2.0);
    int block = 0;
    for (auto _ : state)
    {
        // Moving targets every block keep the knots gliding.
        if (glide)
        {
            const std::vector<KnotPoint>& targets = ++block % 2 == 0 ? knots : moved;
            for (int i = 1; i < numKnots; ++i)
                engine->spline.targets[i] = makeSplineKnot(targets[i]);
        }
        std::copy(source.getPair(0), source.getPair(0) + 2 * kBlockFrames, main.getPair(0));
        engine->process(main, &sideChain);
        benchmark::DoNotOptimize(main.getPair(0));
        benchmark::ClobberMemory();
    }
    setPerFrame(state, kBlockFrames);
}
// glide 1: knot targets that move every block, so the knots glide at every frame.
BENCHMARK(channelLoop)
    ->ArgNames({"variant", "knots", "order", "glide"})
    ->ArgsProduct({{kMainInput, kSideChain, kFeedback}, {9}, {3}, {0, 1}})
    ->ArgsProduct({{kMainInput, kSideChain, kFeedback}, {1}, {0}, {0}});
} // namespace

#include "lanes/BlockMath.h"
#include "lanes/ShortChainMath.h"

// The logarithm and the exponential as the feedback loop meets them: each call waits for the one
// before (x -> f(x + offset), the offsets varying so that the arguments wander over the table),
// so "per_frame" is the latency of one call on a stereo frame plus one addition. short:1 takes the
// feedback loop's short-chain forms (lanes/ShortChainMath.h; the exponential's argument scaled to
// its steps by one more multiplication).
namespace
{
void logarithmLatency(benchmark::State& state)
{
    const bool shortChain = state.range(0) != 0;
    const InterleavedPairBuffer offsets = randomPairs(kBlockFrames, 1e-3, 10.0, 5);
    lanes::Pair x = lanes::splat(1.0);
    for (auto _ : state)
        for (std::uint32_t n = 0; n < kBlockFrames; ++n)
        {
            const lanes::Pair argument = lanes::abs(x) + lanes::load(offsets.getPair(0) + 2 * n);
            x = shortChain ? lanes::shortChainLog(argument) : lanes::log(argument);
        }
    benchmark::DoNotOptimize(x);
    setPerFrame(state, kBlockFrames);
}
BENCHMARK(logarithmLatency)->ArgName("short")->Arg(0)->Arg(1);

void exponentialLatency(benchmark::State& state)
{
    const bool shortChain = state.range(0) != 0;
    // e^(offset - x) with x > 0 stays within e^-e^2 .. e^2.
    const InterleavedPairBuffer offsets = randomPairs(kBlockFrames, 0.0, 2.0, 6);
    const lanes::Pair top = lanes::splat(709.0 * lanes::kExpStepsPerUnit);
    lanes::Pair x = lanes::splat(1.0);
    for (auto _ : state)
        for (std::uint32_t n = 0; n < kBlockFrames; ++n)
        {
            const lanes::Pair argument = lanes::load(offsets.getPair(0) + 2 * n) - x;
            x = shortChain ? lanes::shortChainExpOfSteps(
                    lanes::holdExpSteps(argument * lanes::splat(lanes::kExpStepsPerUnit), top))
                           : lanes::exp(argument);
        }
    benchmark::DoNotOptimize(x);
    setPerFrame(state, kBlockFrames);
}
BENCHMARK(exponentialLatency)->ArgName("short")->Arg(0)->Arg(1);

// The run forms the passes call (four lanes where the processor has AVX2), per stereo frame.
void logarithmRun(benchmark::State& state)
{
    const InterleavedPairBuffer outputs = randomPairs(kBlockFrames, 1e-6, 1.0, 3);
    InterleavedPairBuffer values(2, kBlockFrames);
    for (auto _ : state)
    {
        std::copy(outputs.getPair(0), outputs.getPair(0) + 2 * kBlockFrames, values.getPair(0));
        lanes::logInPlace(reinterpret_cast<lanes::Pair*>(values.getPair(0)), kBlockFrames,
                          lanes::splat(decibels::kAmplitudeFromLog));
        benchmark::ClobberMemory();
    }
    setPerFrame(state, kBlockFrames);
}
BENCHMARK(logarithmRun);

void exponentialRun(benchmark::State& state)
{
    const InterleavedPairBuffer gains =
        randomPairs(kBlockFrames, -60.0 * decibels::kToExponent, 10.0 * decibels::kToExponent, 4);
    InterleavedPairBuffer values(2, kBlockFrames);
    for (auto _ : state)
    {
        std::copy(gains.getPair(0), gains.getPair(0) + 2 * kBlockFrames, values.getPair(0));
        lanes::expInPlace(reinterpret_cast<lanes::Pair*>(values.getPair(0)), kBlockFrames);
        benchmark::ClobberMemory();
    }
    setPerFrame(state, kBlockFrames);
}
BENCHMARK(exponentialRun);
} // namespace

namespace
{
// Runs the dispatched kernels at the width that argument 0 names: the baseline (quads 0) or four
// lanes (quads 1); false, with the benchmark skipped, where the processor has no AVX2.
bool selectWidth(benchmark::State& state)
{
    const bool quads = state.range(0) != 0;
    if (quads && !vectorWidth::useQuads())
    {
        state.SkipWithError("no AVX2 on this processor");
        return false;
    }
    vectorWidth::forceBaseline(!quads);
    return true;
}

// The recursive front of feed-forward and side-chain (conditioning, high-pass order 3, follower) in
// chunks of kChunkFrames, as the channel loops run it, at the baseline width (quads 0) or with two
// chains per AVX2 vector (quads 1, where the processor has AVX2).
DetectorFront benchmarkFront()
{
    DetectorFront front{};
    for (int c = 0; c < 2; ++c)
        GammaEnvSettings{frequencyFromTime(2.0, kRate), frequencyFromTime(80.0, kRate), 0.1, 0.05}.updateChannel(
            front.envelope, c);
    front.mode = gammaEnvMode(front.envelope);
    front.highPassCoefficient = lanes::splat(designHighPassCoefficient(40.0, kRate));
    front.highPassOrder = 3;
    return front;
}

void detectorFront(benchmark::State& state)
{
    flushDenormals();
    if (!selectWidth(state))
        return;
    DetectorFront front = benchmarkFront();
    const InterleavedPairBuffer input = randomPairs(kBlockFrames, -0.7, 0.7, 2);
    alignas(32) lanes::Pair outputs[kChunkFrames];
    for (auto _ : state)
    {
        for (std::uint32_t start = 0; start < kBlockFrames; start += kChunkFrames)
            advanceDetectorFrames(front, input.getPair(0) + 2 * start, outputs, kChunkFrames);
        benchmark::DoNotOptimize(outputs);
    }
    vectorWidth::forceBaseline(false);
    setPerFrame(state, kBlockFrames);
}
BENCHMARK(detectorFront)->ArgNames({"quads"})->Arg(0)->Arg(1);
} // namespace

namespace
{
// The gain pass with the prepared curve (9 knots) over chunks of kChunkFrames levels as the channel loops
// run it (link, curve, held gain and meters), at the baseline width (quads 0) or two frames per
// AVX2 vector (quads 1); the preparation is left out. The levels are the follower's on the front's
// noise (follower 1), which stay in one segment for many frames as in the channel loops, or drawn
// at random over the whole curve (follower 0), a new segment nearly every frame.
void gainPass(benchmark::State& state)
{
    flushDenormals();
    if (!selectWidth(state))
        return;
    SplineKnot knots[kSplineSlots];
    const std::vector<KnotPoint> lane0 = curve(kSplineSlots, 0.0), lane1 = curve(kSplineSlots, 3.0);
    for (int i = 0; i < kSplineSlots; ++i)
        knots[i] = makeSplineKnot(lane0[i], lane1[i]);
    PreparedCurve prepared;
    prepareCurve(prepared, knots, kSplineSlots);
    LevelShaping shaping{lanes::splat(0.9995), lanes::splat(0.5), lanes::splat(0.5), lanes::splat(-200.0),
                         lanes::splat(0.0)};
    const bool follower = state.range(1) != 0;
    InterleavedPairBuffer levels = randomPairs(kBlockFrames, -110.0, 10.0, 1);
    auto* levelPairs = reinterpret_cast<lanes::Pair*>(levels.getPair(0));
    if (follower)
    {
        DetectorFront front = benchmarkFront();
        const InterleavedPairBuffer input = randomPairs(kBlockFrames, -0.7, 0.7, 2);
        for (int settle = 0; settle < 2; ++settle) // the second pass from the settled follower
            for (std::uint32_t start = 0; start < kBlockFrames; start += kChunkFrames)
            {
                advanceDetectorFrames(front, input.getPair(0) + 2 * start, levelPairs + start, kChunkFrames);
                lanes::logInPlace(levelPairs + start, kChunkFrames, front.mode.toDecibels);
            }
    }
    alignas(32) lanes::Pair values[kChunkFrames];
    for (auto _ : state)
        for (std::uint32_t start = 0; start < kBlockFrames; start += kChunkFrames)
        {
            std::copy(levelPairs + start, levelPairs + start + kChunkFrames, values);
            shapeGainsWithPreparedCurve(shaping, prepared, values, kChunkFrames);
            benchmark::DoNotOptimize(values);
        }
    vectorWidth::forceBaseline(false);
    setPerFrame(state, kBlockFrames);
}
BENCHMARK(gainPass)->ArgNames({"quads", "follower"})->ArgsProduct({{0, 1}, {0, 1}});
} // namespace

namespace
{
// The parts of the feedback loop's chain, timed for their latency rather than their throughput:
// each frame's input waits on the previous frame's result (joined by an and with a zero mask the
// compiler cannot see, and an or), as every frame of the feedback loop waits on the last. Part
// "join" is that link alone; the other figures include it. One feedback frame takes about the
// follower, one of the curves, logarithmLatency and exponentialLatency, plus the blend, the
// high-pass, the link and the gain.
enum class ChainPart
{
    Join,
    FollowerPeak,
    FollowerPower,
    PreparedCurve,
    ScannedCurve,
    GlidingCurve,
    IndexedGlidingCurve,
};

void feedbackChainLatency(benchmark::State& state)
{
    flushDenormals();
    const auto part = static_cast<ChainPart>(state.range(0));
    GammaEnv envelope{};
    for (int c = 0; c < 2; ++c)
        GammaEnvSettings{frequencyFromTime(2.0, kRate), frequencyFromTime(80.0, kRate), 0.1, 0.05}.updateChannel(
            envelope, c);
    envelope.rmsCoefficient = lanes::splat(part == ChainPart::FollowerPower ? 0.01 : 0.0);
    const GammaEnvMode mode = gammaEnvMode(envelope);

    Spline spline{};
    const std::vector<KnotPoint> lane0 = curve(kSplineSlots, 0.0), lane1 = curve(kSplineSlots, 3.0);
    for (int i = 0; i < kSplineSlots; ++i)
        spline.targets[i] = makeSplineKnot(lane0[i], lane1[i]);
    jumpKnotsToTargets(spline);
    PreparedCurve prepared;
    prepareCurve(prepared, spline.current, kSplineSlots);
    spline.glidePole = lanes::splat(0.9995);
    const std::vector<KnotPoint> moved = curve(kSplineSlots, 2.0);
    int block = 0;

    // Detector samples for the follower, levels in dB for the curves.
    const bool wantsLevels =
        part != ChainPart::Join && part != ChainPart::FollowerPeak && part != ChainPart::FollowerPower;
    const InterleavedPairBuffer inputs =
        wantsLevels ? randomPairs(kBlockFrames, -110.0, 10.0, 5) : randomPairs(kBlockFrames, -0.7, 0.7, 5);
    lanes::Pair zero = lanes::splat(0.0);
    lanes::Pair result = zero;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(zero);
        // Glide targets that move every block keep the gliding curve's knots moving.
        const std::vector<KnotPoint>& targets = (++block % 2 == 0) ? lane0 : moved;
        for (int i = 1; i < kSplineSlots; ++i)
            spline.targets[i] = makeSplineKnot(targets[i], lane1[i]);
        for (std::uint32_t n = 0; n < kBlockFrames; ++n)
        {
            const lanes::Pair x = lanes::bitOr(lanes::load(inputs.getPair(0) + 2 * n), lanes::bitAnd(result, zero));
            switch (part)
            {
            case ChainPart::Join: result = x; break;
            case ChainPart::FollowerPeak:
            case ChainPart::FollowerPower:
                advanceGammaEnv(envelope, mode, x);
                result = envelope.output;
                break;
            case ChainPart::PreparedCurve: result = PreparedCurveRun<PairCurveLanes>{prepared}(x); break;
            case ChainPart::ScannedCurve: result = evaluateKnotsByScan(spline.current, kSplineSlots, x); break;
            case ChainPart::GlidingCurve: result = glideAndEvaluateByScan(spline, x, kSplineSlots); break;
            case ChainPart::IndexedGlidingCurve:
                glideKnots(spline, kSplineSlots);
                result = evaluateKnots(spline.current, kSplineSlots, x);
                break;
            }
        }
        benchmark::DoNotOptimize(result);
    }
    setPerFrame(state, kBlockFrames);
}
// part: 0 join alone, 1 follower (peak), 2 follower (power), then the 9-knot curve 3 prepared,
// 4 scanned without glide, 5 scanned with a glide step, 6 the feedback loop's indexed scan with a
// glide step.
BENCHMARK(feedbackChainLatency)
    ->ArgNames({"part"})
    ->DenseRange(static_cast<int>(ChainPart::Join), static_cast<int>(ChainPart::IndexedGlidingCurve));
} // namespace
