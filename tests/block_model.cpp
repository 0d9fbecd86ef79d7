/*
 * Runs a stereo block through a dynamics processor in plain scalar steps, so that a test can
 * compare another implementation with it. A block is optionally turned into mid and side, copied
 * as the dry signal, gained and up-sampled; runChannelLoop then turns each frame's detected level
 * into a gain from the knot curve, and the result is down-sampled, mixed with the dry path and
 * decoded. The smoothers, filter states and envelope persist between blocks, so blocks must arrive
 * in stream order. Call prepare before the first process: without it the gains would glide up from
 * 0.
 */
#include "block_model.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

namespace block_model
{
namespace
{
constexpr double kDecibelsToExponent = 0.11512925464970229; // ln 10 / 20
constexpr double kRestingMeterLevelDb = -200.0;

// The processor flushes denormals for each block; the model's filters must round the same way.
class FlushDenormals
{
public:
    // The default initialiser of saved runs before this body, so the old control word is captured
    // first. Or-ing in the two bits keeps the caller's rounding mode and exception masks.
    FlushDenormals() { _mm_setcsr(saved | 0x8040u); } // flush-to-zero and denormals-are-zero
    // Restores the caller's mode on each way out of process, the early return included.
    ~FlushDenormals() { _mm_setcsr(saved); }
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
    unsigned saved = _mm_getcsr();
};

// c: a time T in ms becomes c / T radians per oversampled sample.
double angularPerMs(double oversampledRate) { return 2.0 * std::numbers::pi * 1000.0 / oversampledRate; }

// Amplitude ratio, not power: -20 dB gives exp(-2.302585) = 0.1, and 0 dB gives exactly 1.
double gainFactor(double decibels) { return std::exp(decibels * kDecibelsToExponent); }

// One step of a one-pole glide. With pole 0.9 a value of 0 heading for 1 becomes 0.1, then 0.19;
// with pole 0 it lands on the target at once.
double smooth(double value, double target, double pole) { return target + pole * (value - target); }

// Both inputs are read before either is overwritten. The factor 0.5 sits here so that decoding is
// a bare sum and difference: 0.8 and 0.2 become 0.5 and 0.3, which decode to 0.8 and 0.2.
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

// Built as the processor builds its three, then brought to minimum phase at the given order.
void selectMinimumPhase(sampwise::TOversampling<double>& oversampler, std::uint32_t order)
{
    oversampler.setLinearPhaseMode(false);
    oversampler.setOrder(order);
}
} // namespace

BlockModel::BlockModel(double rate, int oversamplingOrder)
    : sampleRate(rate), order(static_cast<std::uint32_t>(oversamplingOrder)), mainPath(sampwise::OversamplingSettings {}),
      dryPath(sampwise::OversamplingSettings {}), detectorPath(sampwise::OversamplingSettings {})
{
    // All three share one order, because runChannelLoop indexes the detector frames with the main
    // path's frame count.
    for (auto* oversampler : { &mainPath, &dryPath, &detectorPath })
        selectMinimumPhase(*oversampler, order);
}

// The factor is two to the power of the order: 48000 Hz at order 2 gives 192000 Hz.
double BlockModel::oversampledRate() const { return sampleRate * static_cast<double>(1u << order); }

// At 48000 Hz without oversampling, 50 ms gives exp(-0.1309 / 50), about 0.99738. The same pole
// steps the gain and mix smoothers once per host sample but the knot, link, feedback and meter
// smoothers once per oversampled frame, so at 4x the first group takes four times as long to
// settle.
double BlockModel::smoothingPole(const Settings& settings) const
{
    if (settings.smoothingTimeMs == 0.0)
        return 0.0;
    return std::exp(-angularPerMs(oversampledRate()) / settings.smoothingTimeMs);
}

BlockModel::Targets BlockModel::targetsFor(const Settings& settings, int c) const
{
    return { gainFactor(settings.inputGainDb.forChannel(c)), gainFactor(settings.outputGainDb.forChannel(c)),
             settings.wetPercent.forChannel(c) * 0.01 };
}

void BlockModel::prepareOversamplers(std::uint32_t numSamples)
{
    // The test is for a different capacity, not one too small, so a shorter block also prepares
    // the oversamplers again.
    for (auto* oversampler : { &mainPath, &dryPath, &detectorPath })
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
    // This must come before the copy below, since it fills knotTargets. The copy is still needed,
    // because updateKnots jumps the current knots just when a switch has changed.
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
        // It has the same target as inputGain but a state of its own, because it advances just in
        // blocks that use the side chain and the two can drift apart.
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
    // The attack and release times divide this without a zero check, so both must be above 0.
    const double perMs = angularPerMs(oversampledRate());
    const double attackFrequency = perMs / settings.attackMs.forChannel(c);
    const double releaseFrequency = perMs / settings.releaseMs.forChannel(c);
    const double attackDelay = settings.attackDelayPercent.forChannel(c) * 0.01;
    const double releaseDelay = settings.releaseDelayPercent.forChannel(c) * 0.01;
    // With a 10 ms attack and a 100 ms release at 48000 Hz the frequencies are about 0.0131 and
    // 0.00131, so release takes the first section. Equal times also put release first.
    const bool attackIsSlower = releaseFrequency > attackFrequency;
    const GammaSection first = attackIsSlower ? designGammaSection(attackFrequency, attackDelay)
                                              : designGammaSection(releaseFrequency, releaseDelay);
    const GammaSection second = attackIsSlower ? designGammaSection(releaseFrequency, releaseDelay)
                                               : designGammaSection(attackFrequency, attackDelay);
    for (int j = 0; j < 4; ++j)
    {
        // Lane c alone is replaced, so designing channel 1 keeps what was just designed for
        // channel 0.
        envelope.firstCoefficients[j] = lanes::withLane(envelope.firstCoefficients[j], c, first.chain[j]);
        envelope.secondCoefficients[j] = lanes::withLane(envelope.secondCoefficients[j], c, second.chain[j]);
    }
    envelope.firstExtraCoefficient = lanes::withLane(envelope.firstExtraCoefficient, c, first.extra);
    envelope.secondExtraCoefficient = lanes::withLane(envelope.secondExtraCoefficient, c, second.extra);

    // The mean square is a one-pole with the RMS time as its time constant; 0 selects peak detection.
    const double rmsTime = settings.rmsTimeMs.forChannel(c);
    // The zero case needs its own branch: dividing by 0 would make the exponential 0 and the
    // coefficient 1, not the 0 that means peak detection.
    const double rms = rmsTime == 0.0 ? 0.0 : 1.0 - std::exp(-perMs / rmsTime);
    envelope.rmsCoefficient = lanes::withLane(envelope.rmsCoefficient, c, rms);
}

// Slot 0 is the anchor, then the enabled knots in parameter order. A change of the set of knots
// (enabled or linked) makes the current knots jump to the targets; the walk stops at the first
// knot found changed, so a second change is seen, and jumped again, at the next block.
int BlockModel::updateKnots(const Settings& settings)
{
    for (Channel& channel : channels)
    {
        // Current and target anchor are set alike, so the per-frame smoothing leaves slot 0 where
        // it is.
        channel.knotTargets[0] = kAnchorKnot;
        channel.knots[0] = kAnchorKnot;
    }
    // Enabled knots are packed without gaps: if just the second and fifth are enabled they take
    // slots 1 and 2, and the result is 3. With none enabled it is 1, with all eight 9, so the slot
    // arrays must hold at least 9.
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
            // After a switch changes, a slot may stand for another knot, and gliding would blend
            // two unrelated points.
            for (Channel& channel : channels)
                channel.knots = channel.knotTargets;
            break;
        }
    }
    return slot;
}

void BlockModel::process(const Settings& settings, double* const* main, double* const* sideChain, int numSamples)
{
    FlushDenormals flush;
    const auto length = static_cast<std::uint32_t>(numSamples);
    const bool sideChainUsed = settings.sideChain && sideChain != nullptr;

    linkTarget = settings.stereoLinkPercent * 0.01;
    pole = smoothingPole(settings);
    std::array<Targets, 2> targets {};
    for (int c = 0; c < 2; ++c)
    {
        Channel& channel = channels[static_cast<size_t>(c)];
        targets[static_cast<size_t>(c)] = targetsFor(settings, c);
        channel.feedbackTarget = settings.feedbackPercent.forChannel(c) * 0.01;
        // The tangent places the corner correctly for the trapezoidal integrator in
        // runChannelLoop; the cutoff must stay below half the oversampled rate. For 100 Hz at
        // 48000 Hz, t is about 0.006545 and the coefficient about 0.006503.
        const double t = std::tan(std::numbers::pi * settings.highPassCutoffHz.forChannel(c) / oversampledRate());
        channel.highPassCoefficient = t / (1.0 + t);
        designEnvelope(settings, c);
    }
    const int numKnots = updateKnots(settings);

    const double w0 = targets[0].wet, w1 = targets[1].wet;
    const double s0 = channels[0].wet, s1 = channels[1].wet;
    // Mixing is skipped just when both channels are exactly fully wet, or exactly fully dry, in
    // target and in current value. With both targets at 1 and one channel still at 0.4 the product
    // is 0.4, so the glide goes on through the mix.
    const bool mixing = !(w0 * w1 * s0 * s1 == 1.0 || (w0 == 0.0 && w1 == 0.0 && s0 == 0.0 && s1 == 0.0));
    const bool bypassed = !mixing && s0 == 0.0;
    // The result indexes three filter stages and four counters, so it must lie in 0 to 3.
    const int highPassOrder = static_cast<int>(std::lround(settings.highPassOrder));

    if (settings.midSide)
    {
        encodeMidSide(main, numSamples);
        ++covered.midSideBlocks;
    }
    std::array<double*, 2> dryPair {};
    for (size_t c = 0; c < 2; ++c)
    {
        // The copy is taken after the encode, so one decode at the end suits wet and dry alike,
        // and before the input gain, so the dry signal stays ungained. The pointer is fetched
        // after assign, which may reallocate.
        dry[c].assign(main[c], main[c] + numSamples);
        dryPair[c] = dry[c].data();
    }
    for (size_t c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            channels[c].inputGain = smooth(channels[c].inputGain, targets[c].inputGain, pole);
            main[c][i] *= channels[c].inputGain;
        }

    prepareOversamplers(length);
    const std::uint32_t frames = mainPath.upsampleBlock(main, length);
    // The dry copy takes the same trip up and down as the wet signal, so that both meet in the mix
    // with the same filter delay.
    dryPath.upsampleBlock(dryPair.data(), length);
    if (frames == 0)
    {
        // No frames means a silent block. Silence needs no decoding, and the wet and output gain
        // smoothers stay put, although the input gain has already advanced.
        for (size_t c = 0; c < 2; ++c)
            std::fill(main[c], main[c] + numSamples, 0.0);
        return;
    }

    if (sideChainUsed)
    {
        // The side chain must be in the same mid/side form as the main pair, since channel c of
        // one controls channel c of the other.
        if (settings.midSide)
            encodeMidSide(sideChain, numSamples);
        for (size_t c = 0; c < 2; ++c)
            for (int i = 0; i < numSamples; ++i)
            {
                channels[c].sideChainInputGain = smooth(channels[c].sideChainInputGain, targets[c].inputGain, pole);
                sideChain[c][i] *= channels[c].sideChainInputGain;
            }
    }
    // This path is fed even when its frames go unread, from the gained main pair, so its filters
    // keep following a signal.
    detectorPath.upsampleBlock(sideChainUsed ? sideChain : main, length);

    // An amount still gliding down to 0 keeps the feedback detector running; switching on the
    // target alone would cut the glide short.
    const bool feedbackActive = std::any_of(channels.begin(), channels.end(), [](const Channel& channel) {
        return channel.feedbackTarget > 0.0 || channel.feedback > 0.0;
    });
    // A dry block skips the loop, so envelope, link, knots, high-pass states and meters hold their
    // values. The same happens when the side-chain switch is on without a pair, but the main
    // signal then still gets its input and output gain. The switch takes precedence over feedback.
    if (!bypassed)
    {
        if (settings.sideChain)
        {
            if (sideChain != nullptr)
                runChannelLoop(Detector::SideChain, numKnots, highPassOrder);
        }
        else
            runChannelLoop(feedbackActive ? Detector::Feedback : Detector::FeedForward, numKnots, highPassOrder);
    }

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
            if (mixing)
            {
                channel.wet = smooth(channel.wet, targets[c].wet, pole);
                channel.outputGain = smooth(channel.outputGain, targets[c].outputGain, pole);
                // Equals wet times the gained signal plus (1 - wet) times dry: wet 0.25, gain 2,
                // processed 0.3 and unprocessed 0.2 give 0.25 * (0.6 - 0.2) + 0.2 = 0.3.
                main[c][i] = channel.wet * (channel.outputGain * processed - unprocessed) + unprocessed;
            }
            else if (bypassed)
                main[c][i] = unprocessed;
            else
            {
                channel.outputGain = smooth(channel.outputGain, targets[c].outputGain, pole);
                main[c][i] = channel.outputGain * processed;
            }
        }
    }
    if (settings.midSide)
        decodeMidSide(main, numSamples);
    // Fully wet blocks add to neither counter.
    if (mixing)
        ++covered.mixedBlocks;
    else if (bypassed)
        ++covered.dryBlocks;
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
        std::array<double, 2> detected {};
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
                // Blends towards this channel's output of the previous frame: x = 1, last output
                // 0.5 and feedback 0.4 give 0.8.
                d = x + channel.feedback * (channel.lastOutput - x);
            }
            // Each stage subtracts a one-pole low-pass from its input and passes the rest on;
            // order 0 leaves d untouched. With s = 0, coefficient 0.25 and d = 1, lowPass is 0.25,
            // s becomes 0.5 and d 0.75.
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

        // One call advances both lanes, so both channels must be detected first; that is why the
        // frame is handled in two channel loops.
        const lanes::Pair levels = updateGammaEnv(envelope, lanes::make(detected[0], detected[1]));
        const std::array<double, 2> level { lanes::lane0(levels), lanes::lane1(levels) };
        link = smooth(link, linkTarget, pole);
        const double meanLevel = (level[0] + level[1]) / 2.0;

        for (size_t c = 0; c < 2; ++c)
        {
            Channel& channel = channels[c];
            // Link 0 keeps the channel's own level and link 1 gives both the mean. Levels of -10
            // and -20 dB at link 0.5 become -12.5 and -17.5.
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
            const double curve = evaluateKnotsLane(std::span<const KnotPoint>(channel.knots.data(), activeKnots), linked);
            // The curve gives the wanted output level, so the gain is its distance from the input
            // level: -18 wanted at -12 is -6 dB, a factor of about 0.501.
            const double gainDb = curve - linked;
            channel.meterGain = smooth(channel.meterGain, gainDb, pole);
            // Both extremes start at 0, so lowestGainDb never rises above 0 and highestGainDb
            // never falls below it. They record the gain applied, not the smoothed meter.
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
