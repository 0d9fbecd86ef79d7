#include "shell/PluginProcessor.h"

#include "shell/ParameterValues.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace parameter_values;

namespace
{
constexpr double twoPi = 6.283185307179586;

void encodeMidSide(double* first, double* second, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const double left = first[i];
        const double right = second[i];
        first[i] = (left + right) * 0.5;
        second[i] = (left - right) * 0.5;
    }
}

void decodeMidSide(double* first, double* second, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const double mid = first[i];
        const double side = second[i];
        first[i] = mid + side;
        second[i] = mid - side;
    }
}

// A smoother whose next step leaves it where it is, bit for bit, stays there at every later step
// too: over the block it is a constant, and the loops leave its steps out (without them each
// frame is independent of the one before, instead of waiting on the previous step).
bool staysPut(double value, double target, double pole) noexcept
{
    return std::bit_cast<std::uint64_t>(target + pole * (value - target)) == std::bit_cast<std::uint64_t>(value);
}

bool staysPut(lanes::Pair value, lanes::Pair target, lanes::Pair pole) noexcept
{
    return staysPut(lanes::lane0(value), lanes::lane0(target), lanes::lane0(pole))
           && staysPut(lanes::lane1(value), lanes::lane1(target), lanes::lane1(pole));
}

// Returns the smoother's value after the block.
template <bool smoothing>
double scaleSamples(double* samples, double gain, double target, double pole, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        if constexpr (smoothing)
            gain = target + pole * (gain - target);
        samples[i] *= gain;
    }
    return gain;
}

// Channel 0 over the whole block, then channel 1, each with its own smoother (lane) towards its
// target; the smoothers advance once per host-rate sample.
void applySmoothedGain(double* const* channels, lanes::Pair& smoothed, const double* targets, double pole,
                       int numSamples) noexcept
{
    double state[2] = { lanes::lane0(smoothed), lanes::lane1(smoothed) };
    for (int channel = 0; channel < 2; ++channel)
    {
        double& gain = state[channel];
        gain = staysPut(gain, targets[channel], pole)
                   ? scaleSamples<false>(channels[channel], gain, targets[channel], pole, numSamples)
                   : scaleSamples<true>(channels[channel], gain, targets[channel], pole, numSamples);
    }
    smoothed = lanes::make(state[0], state[1]);
}

// Whether every sample's magnitude is at most `largest` (false for NaN). With the largest finite
// value of a precision: whether every sample is finite in that precision.
bool allWithin(const double* const* channels, int numChannels, int numSamples, double largest) noexcept
{
    const __m128d limit = _mm_set1_pd(largest), signBit = _mm_set1_pd(-0.0);
    __m128d beyond = _mm_setzero_pd(); // all-ones in a lane once a magnitude there is not <= largest
    bool within = true;
    for (int c = 0; c < numChannels; ++c)
    {
        const double* samples = channels[c];
        int i = 0;
        for (; i + 2 <= numSamples; i += 2)
            beyond = _mm_or_pd(beyond, _mm_cmpnle_pd(_mm_andnot_pd(signBit, _mm_loadu_pd(samples + i)), limit));
        if (i < numSamples)
            within &= std::abs(samples[i]) <= largest;
    }
    return within && _mm_movemask_pd(beyond) == 0;
}

void silence(juce::AudioBuffer<double>& buffer, int numOutputs, int numSamples) noexcept
{
    for (int c = 0; c < numOutputs; ++c)
        buffer.clear(c, 0, numSamples);
}

// A NaN or infinity that reached the engine or the filters would stay in their state and spoil
// every later block: after such a block everything starts again as after a reset, and the three
// oversamplers' filters are cleared, so the next finite block comes out finite.
void startAgainAfterNonFiniteBlock(DralvenorAudioProcessor& processor) noexcept
{
    processor.reset();
    EngineState& state = *processor.engineState;
    state.lastOutput = lanes::splat(0.0);
    for (auto& stage : state.highPassStages)
        stage = lanes::splat(0.0);
    for (auto* oversampler : { &processor.mainOversampler, &processor.dryOversampler, &processor.detectorOversampler })
        oversampler->clearFilterStates();
}

// One block: its channels and what the parameters ask of it, read once at its start.
struct Block
{
    int numSamples = 0;
    std::uint32_t frames = 0;
    double* main[2] = {};
    double* sideChain[2] = {}; // null without the host's side-chain bus
    bool midSide = false;
    int lookAhead = 0; // host-rate samples by which the main and dry paths are held back
    // With a look-ahead, the main-input detector hears the input before the delay, through the
    // detector path, which the engine then reads as it reads a side-chain.
    bool detectsUndelayedMain = false;
    double pole = 0.0; // the smoothers' P at the oversampled rate
    double inputGain[2] = {}, outputGain[2] = {}, wet[2] = {};
    // Mixing is skipped when everything is, and stays, fully wet or fully dry; fully dry also
    // skips the engine.
    bool mixing = false;
    bool bypassEngine = false;
    bool readsDryPath() const noexcept { return mixing || bypassEngine; }
};

// At 1x an oversampler only copies and holds no filter state: a path whose result the block does
// not read can be left out there. At higher orders every path runs, so that its filters stay in
// step with its input.
bool isPlainCopy(const sampwise::TOversampling<double>& oversampler) noexcept { return oversampler.getOrder() == 0; }

// Reads the parameters for the block, designs the envelope and applies the engine's settings.
Block readSettings(DralvenorAudioProcessor& processor, juce::AudioBuffer<double>& buffer)
{
    auto& parameters = processor.parameters;
    EngineState& state = *processor.engineState;
    Block block;
    block.numSamples = buffer.getNumSamples();
    block.frames = static_cast<std::uint32_t>(block.numSamples);
    block.main[0] = buffer.getWritePointer(0);
    block.main[1] = buffer.getWritePointer(1);
    if (processor.getTotalNumInputChannels() == 4 && buffer.getNumChannels() >= 4)
    {
        block.sideChain[0] = buffer.getWritePointer(2);
        block.sideChain[1] = buffer.getWritePointer(3);
    }
    block.midSide = parameters.midSide->get();

    EngineSettings settings;
    settings.linkTarget = static_cast<double>(parameters.stereoLink->get()) * 0.01;
    const double oversampledRate = processor.getSampleRate() * static_cast<double>(1u << processor.mainOversampler.getOrder());
    const double millisecond = twoPi * 1000.0 / oversampledRate; // c: 1 ms as radians per oversampled sample
    const double smoothingTime = static_cast<double>(parameters.smoothingTime->get());
    block.pole = smoothingTime == 0.0 ? 0.0 : std::exp(-millisecond / smoothingTime);
    settings.smoothingPole = block.pole;

    double feedback[2], highPass[2], rms[2];
    const EnvelopeParameters& envelope = parameters.envelope;
    for (int c = 0; c < 2; ++c)
    {
        block.outputGain[c] = gainFactor(parameters.outputGain, c);
        block.inputGain[c] = gainFactor(parameters.inputGain, c);
        block.wet[c] = fraction(parameters.wet, c);
        feedback[c] = fraction(parameters.feedbackAmount, c);
        highPass[c] = designHighPassCoefficient(valueOf(parameters.highPassCutoff, c), oversampledRate);
        processor.envelopeSettings[static_cast<size_t>(c)].setInputs(c, millisecond / valueOf(envelope.attack, c),
                                                                     millisecond / valueOf(envelope.release, c),
                                                                     fraction(envelope.attackDelay, c),
                                                                     fraction(envelope.releaseDelay, c));
        rms[c] = rmsCoefficient(valueOf(envelope.rmsTime, c), oversampledRate);
    }
    settings.feedbackTarget = lanes::make(feedback[0], feedback[1]);
    settings.highPassCoefficient = lanes::make(highPass[0], highPass[1]);
    settings.rmsCoefficient = lanes::make(rms[0], rms[1]);
    settings.numKnots = parameters.spline->updateSpline(state.spline);
    settings.highPassOrder = juce::roundToInt(parameters.highPassOrder->getIndex());
    const bool feedbackActive = feedback[0] > 0.0 || feedback[1] > 0.0 || lanes::lane0(state.feedbackAmount) > 0.0
                                || lanes::lane1(state.feedbackAmount) > 0.0;
    // The feedback detector hears the output it made, which carries the delay: it gains no lead.
    block.lookAhead = processor.oversamplingAttachments.lookAheadInForce();
    const bool listensToSideChain = parameters.sideChain->get();
    block.detectsUndelayedMain = !listensToSideChain && !feedbackActive && block.lookAhead > 0;
    settings.detector = listensToSideChain || block.detectsUndelayedMain ? EngineDetector::SideChain
                        : feedbackActive                                  ? EngineDetector::Feedback
                                                                          : EngineDetector::MainInput;
    state.apply(settings);

    const double smoothedWet[2] = { lanes::lane0(state.wetAmount), lanes::lane1(state.wetAmount) };
    const bool fullyWet = block.wet[0] * block.wet[1] * smoothedWet[0] * smoothedWet[1] == 1.0;
    const bool fullyDry = block.wet[0] == 0.0 && block.wet[1] == 0.0 && smoothedWet[0] == 0.0 && smoothedWet[1] == 0.0;
    block.mixing = !fullyWet && !fullyDry;
    block.bypassEngine = !block.mixing && smoothedWet[0] == 0.0;
    return block;
}

// The dry path is the input after encoding and before the input gain.
void copyDry(DralvenorAudioProcessor& processor, const Block& block) noexcept
{
    processor.dryBuffer.setNumSamples(block.frames);
    for (std::uint32_t c = 0; c < 2; ++c)
        std::copy_n(block.main[c], block.numSamples, processor.dryBuffer.getChannel(c));
}

// Sizes the three oversamplers for the block's length.
void fitOversamplers(DralvenorAudioProcessor& processor, const Block& block)
{
    for (auto* oversampler : { &processor.mainOversampler, &processor.dryOversampler, &processor.detectorOversampler })
        if (oversampler->getBlockCapacity() != block.frames)
            oversampler->prepareForBlocks(block.frames);
}

// Holds back the main and the dry path by the look-ahead (a delay of 0 changes no sample).
void delayMainAndDry(DralvenorAudioProcessor& processor, const Block& block) noexcept
{
    double* const channels[LookAheadDelay::numChannels] = { block.main[0], block.main[1],
                                                            processor.dryBuffer.getChannel(0),
                                                            processor.dryBuffer.getChannel(1) };
    processor.lookAheadDelay.process(channels, block.numSamples, block.lookAhead);
}

// Up-samples the main and the dry path; returns the main path's oversampled frames.
std::uint32_t upsampleMainAndDry(DralvenorAudioProcessor& processor, const Block& block)
{
    const std::uint32_t upsampledFrames = processor.mainOversampler.upsampleBlock(block.main, block.frames);
    if (block.readsDryPath() || !isPlainCopy(processor.dryOversampler))
        processor.dryOversampler.upsampleBlock(processor.dryBuffer.getChannels(), block.frames);
    return upsampledFrames;
}

// The detector path, before the look-ahead delay: the side-chain input, encoded and with the
// input gain, when the host sends one and the plug-in listens to it; the main input otherwise.
void upsampleDetector(DralvenorAudioProcessor& processor, const Block& block)
{
    EngineState& state = *processor.engineState;
    if (state.detector == EngineDetector::SideChain && !block.detectsUndelayedMain && block.sideChain[0] != nullptr)
    {
        if (block.midSide)
            encodeMidSide(block.sideChain[0], block.sideChain[1], block.numSamples);
        applySmoothedGain(block.sideChain, state.sideChainInputGain, block.inputGain, block.pole, block.numSamples);
        processor.detectorOversampler.upsampleBlock(block.sideChain, block.frames);
    }
    // The engine reads it only with a look-ahead; at higher orders it runs anyway, keeping its filters in step.
    else if (block.detectsUndelayedMain || !isPlainCopy(processor.detectorOversampler))
    {
        processor.detectorOversampler.upsampleBlock(block.main, block.frames);
    }
}

// Without the host's side-chain bus nothing drives the side-chain detector: no gain change.
void runEngine(DralvenorAudioProcessor& processor, const Block& block) noexcept
{
    if (block.bypassEngine)
        return;
    const bool detectorPathFilled = block.sideChain[0] != nullptr || block.detectsUndelayedMain;
    processor.engineState->process(processor.mainOversampler.upsampledInterleaved(),
                                   detectorPathFilled ? &processor.detectorOversampler.upsampledInterleaved() : nullptr);
}

// Down-samples the dry path and returns the wet one: at 1x that is the engine's buffer itself.
InterleavedPairBuffer& downsample(DralvenorAudioProcessor& processor, const Block& block)
{
    if (block.readsDryPath() || !isPlainCopy(processor.dryOversampler))
        processor.dryOversampler.downsampleBlock(processor.dryOversampler.upsampledInterleaved(), block.frames);
    InterleavedPairBuffer& upsampled = processor.mainOversampler.upsampledInterleaved();
    if (isPlainCopy(processor.mainOversampler))
        return upsampled;
    processor.mainOversampler.downsampleBlock(upsampled, block.frames);
    return processor.mainOversampler.downsampledInterleaved();
}

template <bool smoothing>
void mixFrames(double* wetFrames, const double* dryFrames, lanes::Pair& wetAmount, lanes::Pair wetTarget,
               lanes::Pair& gain, lanes::Pair gainTarget, lanes::Pair pole, std::uint32_t numFrames) noexcept
{
    for (std::uint32_t i = 0; i < numFrames; ++i)
    {
        if constexpr (smoothing)
        {
            wetAmount = wetTarget + pole * (wetAmount - wetTarget);
            gain = gainTarget + pole * (gain - gainTarget);
        }
        const lanes::Pair dry = lanes::load(dryFrames + 2 * i);
        lanes::store(wetFrames + 2 * i, wetAmount * (gain * lanes::load(wetFrames + 2 * i) - dry) + dry);
    }
}

template <bool smoothing>
void gainFrames(double* frames, lanes::Pair& gain, lanes::Pair target, lanes::Pair pole, std::uint32_t numFrames) noexcept
{
    for (std::uint32_t i = 0; i < numFrames; ++i)
    {
        if constexpr (smoothing)
            gain = target + pole * (gain - target);
        lanes::store(frames + 2 * i, gain * lanes::load(frames + 2 * i));
    }
}

// Mixes the wet path with the dry one and applies the output gain, each smoothed toward its
// target; returns the path that holds the block's output.
const InterleavedPairBuffer& mixAndApplyOutputGain(DralvenorAudioProcessor& processor, const Block& block,
                                                   InterleavedPairBuffer& wetPath) noexcept
{
    EngineState& state = *processor.engineState;
    const InterleavedPairBuffer& dryPath = processor.dryOversampler.downsampledInterleaved();
    if (block.bypassEngine)
        return dryPath; // the fully dry output carries no output gain

    const lanes::Pair gainTarget = lanes::make(block.outputGain[0], block.outputGain[1]);
    const lanes::Pair pole = lanes::splat(block.pole);
    double* const wetFrames = wetPath.getPair(0);
    // Local copies: the loops' stores to the frames could otherwise alias the smoothers.
    lanes::Pair gain = state.outputGain;
    const bool gainMoves = !staysPut(gain, gainTarget, pole);
    if (block.mixing)
    {
        const lanes::Pair wetTarget = lanes::make(block.wet[0], block.wet[1]);
        const double* const dryFrames = dryPath.getPair(0);
        lanes::Pair wetAmount = state.wetAmount;
        if (gainMoves || !staysPut(wetAmount, wetTarget, pole))
            mixFrames<true>(wetFrames, dryFrames, wetAmount, wetTarget, gain, gainTarget, pole, block.frames);
        else
            mixFrames<false>(wetFrames, dryFrames, wetAmount, wetTarget, gain, gainTarget, pole, block.frames);
        state.wetAmount = wetAmount;
    }
    else if (gainMoves)
    {
        gainFrames<true>(wetFrames, gain, gainTarget, pole, block.frames);
    }
    else
    {
        gainFrames<false>(wetFrames, gain, gainTarget, pole, block.frames);
    }
    state.outputGain = gain;
    return wetPath;
}

// The engine's smoothed meters for the editor.
void publishMeters(DralvenorAudioProcessor& processor) noexcept
{
    const EngineState& state = *processor.engineState;
    processor.meterLevel[0].store(static_cast<float>(lanes::lane0(state.meterLevel)));
    processor.meterGain[0].store(static_cast<float>(lanes::lane0(state.meterGain)));
    processor.meterLevel[1].store(static_cast<float>(lanes::lane1(state.meterLevel)));
    processor.meterGain[1].store(static_cast<float>(lanes::lane1(state.meterGain)));
}
} // namespace

void DralvenorAudioProcessor::processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    processInPlace(buffer, std::numeric_limits<double>::max());
}

void DralvenorAudioProcessor::processInPlace(juce::AudioBuffer<double>& buffer, double largestOutput)
{
    const juce::ScopedNoDenormals noDenormals;
    oversamplingAttachments.onBlockStart();
    // A block without samples (a parameter flush) changes nothing, not even the oversamplers' sizing.
    if (buffer.getNumSamples() <= 0 || buffer.getNumChannels() < 2)
        return;
    const int numOutputs = getTotalNumOutputChannels();
    const bool inputFinite = allWithin(buffer.getArrayOfWritePointers(),
                                       std::min(getTotalNumInputChannels(), buffer.getNumChannels()),
                                       buffer.getNumSamples(), std::numeric_limits<double>::max());

    const Block block = readSettings(*this, buffer);
    if (block.midSide)
        encodeMidSide(block.main[0], block.main[1], block.numSamples);
    copyDry(*this, block);
    applySmoothedGain(block.main, engineState->inputGain, block.inputGain, block.pole, block.numSamples);
    fitOversamplers(*this, block);
    upsampleDetector(*this, block);
    delayMainAndDry(*this, block);
    if (upsampleMainAndDry(*this, block) == 0)
    {
        silence(buffer, numOutputs, block.numSamples);
        if (!inputFinite)
            startAgainAfterNonFiniteBlock(*this);
        return;
    }
    runEngine(*this, block);
    InterleavedPairBuffer& wetPath = downsample(*this, block);
    // A path that came back short would leave stale samples: silence the block instead.
    if (!mixAndApplyOutputGain(*this, block, wetPath).deinterleave(block.main, 2, block.frames))
    {
        silence(buffer, numOutputs, block.numSamples);
        return;
    }
    if (block.midSide)
        decodeMidSide(block.main[0], block.main[1], block.numSamples);

    // No NaN or infinity reaches the host: such a block leaves as silence.
    const bool outputFinite = allWithin(block.main, 2, block.numSamples, largestOutput);
    if (!outputFinite)
        silence(buffer, numOutputs, block.numSamples);
    if (!inputFinite || !outputFinite || !engineState->isFinite())
        startAgainAfterNonFiniteBlock(*this);
    publishMeters(*this);
    publishLevels(block.main, block.midSide, block.numSamples);
}
