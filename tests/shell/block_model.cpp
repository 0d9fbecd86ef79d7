#include "tests/shell/block_model.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <span>

namespace block_model
{
namespace
{
constexpr double kDecibelsToExponent = std::numbers::ln10 / 20.0;
constexpr double kRestingMeterLevelDb = -200.0;

// The processor flushes denormals for each block; the model's filters must round the same way.
class FlushDenormals
{
public:
    FlushDenormals() { _mm_setcsr(saved | 0x8040u); } // flush-to-zero and denormals-are-zero
    ~FlushDenormals() { _mm_setcsr(saved); }
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
    unsigned saved = _mm_getcsr();
};

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The block layer's rules as its design states them, each written from the documented wording
// rather than from the processor's code.

// The smoothers' pole P: 0 for a smoothing time of 0 (every smoother jumps to its target), else
// exp(-c / T) with c = 2 pi 1000 / fsOS, that is exp(-2 pi / N) with N the smoothing time T
// counted in oversampled samples.
double smoothingPole(double smoothingTimeMs, double oversampledRate)
{
    if (smoothingTimeMs == 0.0)
        return 0.0;
    const double samplesPerSmoothingTime = oversampledRate * smoothingTimeMs / 1000.0;
    return std::exp(-kTwoPi / samplesPerSmoothingTime);
}

// One step of a smoother with state s towards target t: s <- t + P (s - t).
double smooth(double value, double target, double pole) { return target + pole * (value - target); }

// The block layer's smoothers (gains, wet amount) settle: one whose step would leave it where it
// is takes its target, before a block is classified and at every step.
double settle(double value, double target, double pole)
{
    return smooth(value, target, pole) == value ? target : value;
}
double settlingStep(double value, double target, double pole)
{
    const double next = smooth(value, target, pole);
    return next == value ? target : next;
}

// How a block's output is formed, from the wet targets and the wet smoothers' states at its start:
// no mixing when all four are 1 (everything fully wet) or all four are 0 (everything fully dry).
Output outputFor(const std::array<double, 2>& wetTargets, const std::array<double, 2>& smoothedWet)
{
    const std::array all{wetTargets[0], wetTargets[1], smoothedWet[0], smoothedWet[1]};
    if (std::all_of(all.begin(), all.end(), [](double w) { return w == 1.0; }))
        return Output::FullyWet;
    if (std::all_of(all.begin(), all.end(), [](double w) { return w == 0.0; }))
        return Output::FullyDry;
    return Output::Mixed;
}

// The feedback detector runs while either channel's feedback target or smoothed feedback amount is
// above 0: a target set to 0 lets the amount glide down under feedback before feed-forward resumes.
bool feedbackActive(const std::array<double, 2>& targets, const std::array<double, 2>& smoothed)
{
    return targets[0] > 0.0 || targets[1] > 0.0 || smoothed[0] > 0.0 || smoothed[1] > 0.0;
}

// Which loop runs, if any: none when fully dry; with the "SideChain" switch on, the side-chain
// loop when the host sends a side-chain pair and none when it does not; else feedback when it is
// active; else feed-forward.
std::optional<Detector> detectorFor(Output output, bool sideChainSwitch, bool hostSendsSideChain, bool feedback)
{
    if (output == Output::FullyDry)
        return std::nullopt;
    if (sideChainSwitch)
        return hostSendsSideChain ? std::optional(Detector::SideChain) : std::nullopt;
    return feedback ? Detector::Feedback : Detector::FeedForward;
}

// A gain in dB as a factor.
double gainFactor(double decibels) { return std::exp(decibels * kDecibelsToExponent); }

// c / T: a time T in ms as the angular frequency, in radians per oversampled sample, of a one-pole
// with that time constant.
double angularFrequency(double timeMs, double oversampledRate) { return kTwoPi * 1000.0 / oversampledRate / timeMs; }

void encodeMidSide(double* const* pair, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        const double left = pair[0][i];
        const double right = pair[1][i];
        pair[0][i] = (left + right) * 0.5;
        pair[1][i] = (left - right) * 0.5;
    }
}

void decodeMidSide(double* const* pair, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        const double mid = pair[0][i];
        const double side = pair[1][i];
        pair[0][i] = mid + side;
        pair[1][i] = mid - side;
    }
}

// Advances channel c's smoother over the block, once per host-rate sample, multiplying each sample
// by the smoothed gain.
void applySmoothedGain(double* samples, double& gain, double target, double pole, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        gain = settlingStep(gain, target, pole);
        samples[i] *= gain;
    }
}

// Built as the processor builds its three, then brought to minimum phase at the given order.
void selectMinimumPhase(sampwise::TOversampling<double>& oversampler, std::uint32_t order)
{
    oversampler.setLinearPhaseMode(false);
    oversampler.setOrder(order);
}
} // namespace

BlockModel::BlockModel(double rate, int oversamplingOrder)
    : sampleRate(rate), order(static_cast<std::uint32_t>(oversamplingOrder)),
      mainPath(sampwise::OversamplingSettings{}), dryPath(sampwise::OversamplingSettings{}),
      detectorPath(sampwise::OversamplingSettings{})
{
    for (auto* oversampler : {&mainPath, &dryPath, &detectorPath})
        selectMinimumPhase(*oversampler, order);
}

double BlockModel::oversampledRate() const { return sampleRate * static_cast<double>(1u << order); }

BlockModel::Targets BlockModel::targetsFor(const Settings& settings, int c) const
{
    return {gainFactor(settings.inputGainDb.forChannel(c)), gainFactor(settings.outputGainDb.forChannel(c)),
            settings.wetPercent.forChannel(c) * 0.01};
}

void BlockModel::prepareOversamplers(std::uint32_t numSamples)
{
    for (auto* oversampler : {&mainPath, &dryPath, &detectorPath})
        if (oversampler->getBlockCapacity() != numSamples)
            oversampler->prepareForBlocks(numSamples);
}

void BlockModel::prepare(const Settings& settings, int maxBlockSize)
{
    prepareOversamplers(static_cast<std::uint32_t>(maxBlockSize));
    reset(settings);
}

void BlockModel::reset(const Settings& settings)
{
    updateKnots(settings);
    for (Channel& channel : channels)
        channel.knots = channel.knotTargets;
    resetGammaEnv(envelope, 0.0);
    link = settings.stereoLinkPercent * 0.01;
    for (int c = 0; c < 2; ++c)
    {
        Channel& channel = channels[static_cast<size_t>(c)];
        const Targets targets = targetsFor(settings, c);
        channel.inputGain = targets.inputGain;
        channel.sideChainInputGain = targets.inputGain;
        channel.outputGain = targets.outputGain;
        channel.wet = targets.wet;
        channel.feedbackTarget = settings.feedbackPercent.forChannel(c) * 0.01;
        channel.feedback = channel.feedbackTarget;
        channel.meterLevel = kRestingMeterLevelDb;
        channel.meterGain = 0.0;
    }
}

// Both sections of channel c from its times and delays at the oversampled rate, the lower
// frequency (the longer time) to the first section, each with its own delay.
void BlockModel::designEnvelope(const Settings& settings, int c)
{
    const double attackFrequency = angularFrequency(settings.attackMs.forChannel(c), oversampledRate());
    const double releaseFrequency = angularFrequency(settings.releaseMs.forChannel(c), oversampledRate());
    const double attackDelay = settings.attackDelayPercent.forChannel(c) * 0.01;
    const double releaseDelay = settings.releaseDelayPercent.forChannel(c) * 0.01;
    const bool attackIsSlower = releaseFrequency > attackFrequency;
    const GammaSection first = attackIsSlower ? designGammaSection(attackFrequency, attackDelay)
                                              : designGammaSection(releaseFrequency, releaseDelay);
    const GammaSection second = attackIsSlower ? designGammaSection(releaseFrequency, releaseDelay)
                                               : designGammaSection(attackFrequency, attackDelay);
    for (int j = 0; j < 4; ++j)
    {
        envelope.firstCoefficients[j] = lanes::withLane(envelope.firstCoefficients[j], c, first.chain[j]);
        envelope.secondCoefficients[j] = lanes::withLane(envelope.secondCoefficients[j], c, second.chain[j]);
    }
    envelope.firstExtraCoefficient = lanes::withLane(envelope.firstExtraCoefficient, c, first.extra);
    envelope.secondExtraCoefficient = lanes::withLane(envelope.secondExtraCoefficient, c, second.extra);

    // The mean square is a one-pole with the RMS time as its time constant; 0 selects peak detection.
    const double rmsTime = settings.rmsTimeMs.forChannel(c);
    const double rms = rmsTime == 0.0 ? 0.0 : 1.0 - std::exp(-angularFrequency(rmsTime, oversampledRate()));
    envelope.rmsCoefficient = lanes::withLane(envelope.rmsCoefficient, c, rms);
}

// Slot 0 is the anchor, then the enabled knots in parameter order. A change of the set of knots
// (enabled or linked) makes the current knots jump to the targets; the walk stops at the first
// knot found changed, so a second change is seen, and jumped again, at the next block.
int BlockModel::updateKnots(const Settings& settings)
{
    for (Channel& channel : channels)
    {
        channel.knotTargets[0] = kAnchorKnot;
        channel.knots[0] = kAnchorKnot;
    }
    int slot = 1;
    for (const Knot& knot : settings.knots)
    {
        if (!knot.enabled)
            continue;
        for (size_t c = 0; c < 2; ++c)
            channels[c].knotTargets[static_cast<size_t>(slot)] = knot.channel[knot.linked ? 0 : c];
        ++slot;
    }
    for (size_t k = 0; k < settings.knots.size(); ++k)
    {
        const bool changed = settings.knots[k].enabled != seenEnabled[k] || settings.knots[k].linked != seenLinked[k];
        seenEnabled[k] = settings.knots[k].enabled;
        seenLinked[k] = settings.knots[k].linked;
        if (changed)
        {
            for (Channel& channel : channels)
                channel.knots = channel.knotTargets;
            break;
        }
    }
    return slot;
}

// One host block, in the documented order of its steps.
void BlockModel::process(const Settings& settings, double* const* main, double* const* sideChain, int numSamples)
{
    FlushDenormals flush;
    const auto length = static_cast<std::uint32_t>(numSamples);

    // The block's settings: link target, pole, per-channel targets, high-pass coefficients,
    // envelope, knots.
    linkTarget = settings.stereoLinkPercent * 0.01;
    pole = smoothingPole(settings.smoothingTimeMs, oversampledRate());
    std::array<Targets, 2> targets{};
    for (int c = 0; c < 2; ++c)
    {
        Channel& channel = channels[static_cast<size_t>(c)];
        targets[static_cast<size_t>(c)] = targetsFor(settings, c);
        channel.feedbackTarget = settings.feedbackPercent.forChannel(c) * 0.01;
        const double t = std::tan(std::numbers::pi * settings.highPassCutoffHz.forChannel(c) / oversampledRate());
        channel.highPassCoefficient = t / (1.0 + t);
        designEnvelope(settings, c);
    }
    const int numKnots = updateKnots(settings);
    for (size_t c = 0; c < 2; ++c)
    {
        Channel& channel = channels[c];
        channel.wet = settle(channel.wet, targets[c].wet, pole);
        channel.outputGain = settle(channel.outputGain, targets[c].outputGain, pole);
    }
    const Output output = outputFor({targets[0].wet, targets[1].wet}, {channels[0].wet, channels[1].wet});
    const int highPassOrder = static_cast<int>(std::lround(settings.highPassOrder));

    // Encode, keep the dry copy (after encoding, before the input gain), apply the input gain.
    if (settings.midSide)
    {
        encodeMidSide(main, numSamples);
        ++covered.midSideBlocks;
    }
    std::array<double*, 2> dryPair{};
    for (size_t c = 0; c < 2; ++c)
    {
        dry[c].assign(main[c], main[c] + numSamples);
        dryPair[c] = dry[c].data();
    }
    for (size_t c = 0; c < 2; ++c)
        applySmoothedGain(main[c], channels[c].inputGain, targets[c].inputGain, pole, numSamples);

    prepareOversamplers(length);
    const std::uint32_t frames = mainPath.upsampleBlock(main, length);
    dryPath.upsampleBlock(dryPair.data(), length);
    if (frames == 0)
    {
        for (size_t c = 0; c < 2; ++c)
            std::fill(main[c], main[c] + numSamples, 0.0);
        return;
    }

    // The detector pair: the side-chain, encoded and with the input gain through its own
    // smoothers, when the switch is on and the host sends it; the main pair as it now is otherwise.
    const bool sideChainUsed = settings.sideChain && sideChain != nullptr;
    if (sideChainUsed)
    {
        if (settings.midSide)
            encodeMidSide(sideChain, numSamples);
        for (size_t c = 0; c < 2; ++c)
            applySmoothedGain(sideChain[c], channels[c].sideChainInputGain, targets[c].inputGain, pole, numSamples);
    }
    detectorPath.upsampleBlock(sideChainUsed ? sideChain : main, length);

    const bool feedback = feedbackActive({channels[0].feedbackTarget, channels[1].feedbackTarget},
                                         {channels[0].feedback, channels[1].feedback});
    if (const auto detector = detectorFor(output, settings.sideChain, sideChain != nullptr, feedback))
    {
        if (*detector == Detector::Feedback && channels[0].feedbackTarget == 0.0 && channels[1].feedbackTarget == 0.0)
            ++covered.feedbackGlidingOutBlocks;
        runChannelLoop(*detector, numKnots, highPassOrder);
    }

    // Back to the host rate, then per frame: mixed, the wet path alone with the output gain, or
    // the dry path alone (no output gain, its smoother left where it is).
    mainPath.downsampleBlock(mainPath.upsampledInterleaved(), length);
    dryPath.downsampleBlock(dryPath.upsampledInterleaved(), length);
    const double* wetFrames = mainPath.downsampledInterleaved().getPair(0);
    const double* dryFrames = dryPath.downsampledInterleaved().getPair(0);
    for (size_t c = 0; c < 2; ++c)
    {
        Channel& channel = channels[c];
        for (int i = 0; i < numSamples; ++i)
        {
            const double processed = wetFrames[2 * i + static_cast<int>(c)];
            const double unprocessed = dryFrames[2 * i + static_cast<int>(c)];
            switch (output)
            {
            case Output::Mixed:
                channel.wet = settlingStep(channel.wet, targets[c].wet, pole);
                channel.outputGain = settlingStep(channel.outputGain, targets[c].outputGain, pole);
                main[c][i] = channel.wet * (channel.outputGain * processed - unprocessed) + unprocessed;
                break;
            case Output::FullyWet:
                channel.outputGain = settlingStep(channel.outputGain, targets[c].outputGain, pole);
                main[c][i] = channel.outputGain * processed;
                break;
            case Output::FullyDry: main[c][i] = unprocessed; break;
            }
        }
    }
    if (settings.midSide)
        decodeMidSide(main, numSamples);
    ++covered.outputBlocks[static_cast<size_t>(output)];
    if (output == Output::Mixed && targets[0].wet == targets[1].wet && (targets[0].wet == 0.0 || targets[0].wet == 1.0))
        ++covered.mixedTowardsUnmixedBlocks;
}

// Per oversampled frame: detector, high-pass, envelope, link, curve, gain, in place on the main
// path's up-sampled frames.
void BlockModel::runChannelLoop(Detector detector, int numKnots, int highPassOrder)
{
    InterleavedPairBuffer& signal = mainPath.upsampledInterleaved();
    double* frames = signal.getPair(0);
    const double* sideChainFrames = detectorPath.upsampledInterleaved().getPair(0);
    const auto numFrames = static_cast<int>(signal.getNumFrames());
    const auto activeKnots = static_cast<size_t>(numKnots);

    for (int f = 0; f < numFrames; ++f)
    {
        std::array<double, 2> detected{};
        for (size_t c = 0; c < 2; ++c)
        {
            Channel& channel = channels[c];
            const double x = frames[2 * f + static_cast<int>(c)];
            double d = x;
            if (detector == Detector::SideChain)
                d = sideChainFrames[2 * f + static_cast<int>(c)];
            else if (detector == Detector::Feedback)
            {
                channel.feedback = smooth(channel.feedback, channel.feedbackTarget, pole);
                d = x + channel.feedback * (channel.lastOutput - x);
            }
            for (int stage = 0; stage < highPassOrder; ++stage)
            {
                double& s = channel.highPassStages[static_cast<size_t>(stage)];
                const double v = (d - s) * channel.highPassCoefficient;
                const double lowPass = s + v;
                s = lowPass + v;
                d = d - lowPass;
            }
            detected[c] = d;
        }

        const lanes::Pair levels = updateGammaEnv(envelope, lanes::make(detected[0], detected[1]));
        const std::array<double, 2> level{lanes::lane0(levels), lanes::lane1(levels)};
        link = smooth(link, linkTarget, pole);
        const double meanLevel = (level[0] + level[1]) / 2.0;

        for (size_t c = 0; c < 2; ++c)
        {
            Channel& channel = channels[c];
            const double linked = level[c] + link * (meanLevel - level[c]);
            channel.meterLevel = smooth(channel.meterLevel, linked, pole);
            for (size_t i = 0; i < activeKnots; ++i)
            {
                KnotPoint& knot = channel.knots[i];
                const KnotPoint& target = channel.knotTargets[i];
                knot.x = smooth(knot.x, target.x, pole);
                knot.y = smooth(knot.y, target.y, pole);
                knot.tangent = smooth(knot.tangent, target.tangent, pole);
                knot.smoothness = smooth(knot.smoothness, target.smoothness, pole);
            }
            const double curve =
                evaluateKnotsLane(std::span<const KnotPoint>(channel.knots.data(), activeKnots), linked);
            const double gainDb = curve - linked;
            channel.meterGain = smooth(channel.meterGain, gainDb, pole);
            covered.lowestGainDb = std::min(covered.lowestGainDb, gainDb);
            covered.highestGainDb = std::max(covered.highestGainDb, gainDb);

            double& sample = frames[2 * f + static_cast<int>(c)];
            sample *= gainFactor(gainDb);
            if (detector == Detector::Feedback)
                channel.lastOutput = sample;
        }
    }
    ++covered.detectorBlocks[static_cast<size_t>(detector)];
    ++covered.highPassBlocks[static_cast<size_t>(highPassOrder)];
}
} // namespace block_model
