#include "shell/PluginProcessor.h"

#include "shell/ParameterValues.h"

#include <algorithm>
#include <cmath>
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

// Channel 0 over the whole block, then channel 1, each with its own smoother (lane) towards its
// target; the smoothers advance once per host-rate sample.
void applySmoothedGain(double* const* channels, lanes::Pair& smoothed, const double* targets, double pole,
                       int numSamples) noexcept
{
    double state[2] = { lanes::lane0(smoothed), lanes::lane1(smoothed) };
    for (int channel = 0; channel < 2; ++channel)
    {
        double* samples = channels[channel];
        double gain = state[channel];
        const double target = targets[channel];
        for (int i = 0; i < numSamples; ++i)
        {
            gain = target + pole * (gain - target);
            samples[i] *= gain;
        }
        state[channel] = gain;
    }
    smoothed = lanes::make(state[0], state[1]);
}

// Whether every sample's magnitude is at most `largest` (false for NaN). With the largest finite
// value of a precision: whether every sample is finite in that precision.
bool allWithin(const double* const* channels, int numChannels, int numSamples, double largest) noexcept
{
    bool within = true;
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            within &= std::abs(channels[c][i]) <= largest;
    return within;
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
} // namespace

void DralvenorAudioProcessor::processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    processInPlace(buffer, std::numeric_limits<double>::max());
}

void DralvenorAudioProcessor::processInPlace(juce::AudioBuffer<double>& buffer, double largestOutput)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numInputs = getTotalNumInputChannels();
    const int numOutputs = getTotalNumOutputChannels();
    const int numSamples = buffer.getNumSamples();
    // A block without samples (a parameter flush) changes nothing, not even the oversamplers' sizing.
    if (numSamples <= 0 || buffer.getNumChannels() < 2)
        return;
    const auto frames = static_cast<std::uint32_t>(numSamples);
    double* const mainPair[2] = { buffer.getWritePointer(0), buffer.getWritePointer(1) };
    const bool inputFinite = allWithin(buffer.getArrayOfWritePointers(), std::min(numInputs, buffer.getNumChannels()),
                                       numSamples, std::numeric_limits<double>::max());

    const bool midSide = parameters.midSide->get();
    const bool sideChainOn = parameters.sideChain->get();
    const bool sideChainPresent = numInputs == 4 && buffer.getNumChannels() >= 4;
    const bool useSideChain = sideChainOn && sideChainPresent;

    EngineState& state = *engineState;
    EngineSettings settings;
    settings.linkTarget = static_cast<double>(parameters.stereoLink->get()) * 0.01;

    const double oversampledRate = getSampleRate() * static_cast<double>(1u << mainOversampler.getOrder());
    const double millisecond = twoPi * 1000.0 / oversampledRate; // c: 1 ms as radians per oversampled sample
    const double smoothingTime = static_cast<double>(parameters.smoothingTime->get());
    const double pole = smoothingTime == 0.0 ? 0.0 : std::exp(-millisecond / smoothingTime);
    settings.smoothingPole = pole;

    double outputGain[2], inputGain[2], wet[2], feedback[2], highPass[2], rms[2];
    const EnvelopeParameters& envelope = parameters.envelope;
    for (int c = 0; c < 2; ++c)
    {
        outputGain[c] = gainFactor(parameters.outputGain, c);
        inputGain[c] = gainFactor(parameters.inputGain, c);
        wet[c] = fraction(parameters.wet, c);
        feedback[c] = fraction(parameters.feedbackAmount, c);
        highPass[c] = designHighPassCoefficient(valueOf(parameters.highPassCutoff, c), oversampledRate);
        envelopeSettings[static_cast<size_t>(c)].setInputs(c, millisecond / valueOf(envelope.attack, c),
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
    settings.detector = sideChainOn      ? EngineDetector::SideChain
                        : feedbackActive ? EngineDetector::Feedback
                                         : EngineDetector::MainInput;
    state.apply(settings);

    // Mixing is skipped when everything is, and stays, fully wet or fully dry; fully dry also
    // skips the engine.
    const double smoothedWet[2] = { lanes::lane0(state.wetAmount), lanes::lane1(state.wetAmount) };
    const bool fullyWet = wet[0] * wet[1] * smoothedWet[0] * smoothedWet[1] == 1.0;
    const bool fullyDry = wet[0] == 0.0 && wet[1] == 0.0 && smoothedWet[0] == 0.0 && smoothedWet[1] == 0.0;
    const bool mixing = !fullyWet && !fullyDry;
    const bool bypassEngine = !mixing && smoothedWet[0] == 0.0;

    if (midSide)
        encodeMidSide(mainPair[0], mainPair[1], numSamples);

    // The dry path is the input after encoding and before the input gain.
    dryBuffer.setNumSamples(frames);
    for (std::uint32_t c = 0; c < 2; ++c)
        std::copy_n(mainPair[c], numSamples, dryBuffer.getChannel(c));

    applySmoothedGain(mainPair, state.inputGain, inputGain, pole, numSamples);

    for (auto* oversampler : { &mainOversampler, &dryOversampler, &detectorOversampler })
        if (oversampler->getBlockCapacity() != frames)
            oversampler->prepareForBlocks(frames);

    const std::uint32_t upsampledFrames = mainOversampler.upsampleBlock(mainPair, frames);
    dryOversampler.upsampleBlock(dryBuffer.getChannels(), frames);
    if (upsampledFrames == 0)
    {
        silence(buffer, numOutputs, numSamples);
        if (!inputFinite)
            startAgainAfterNonFiniteBlock(*this);
        return;
    }

    if (useSideChain)
    {
        double* const sideChainPair[2] = { buffer.getWritePointer(2), buffer.getWritePointer(3) };
        if (midSide)
            encodeMidSide(sideChainPair[0], sideChainPair[1], numSamples);
        applySmoothedGain(sideChainPair, state.sideChainInputGain, inputGain, pole, numSamples);
        detectorOversampler.upsampleBlock(sideChainPair, frames);
    }
    else
    {
        detectorOversampler.upsampleBlock(mainPair, frames);
    }

    InterleavedPairBuffer& upsampled = mainOversampler.upsampledInterleaved();
    // Without the host's side-chain bus nothing drives the detector: no gain change.
    if (!bypassEngine)
        state.process(upsampled, sideChainPresent ? &detectorOversampler.upsampledInterleaved() : nullptr);

    mainOversampler.downsampleBlock(upsampled, frames);
    dryOversampler.downsampleBlock(dryOversampler.upsampledInterleaved(), frames);
    InterleavedPairBuffer& wetPath = mainOversampler.downsampledInterleaved();
    InterleavedPairBuffer& dryPath = dryOversampler.downsampledInterleaved();

    const lanes::Pair wetTarget = lanes::make(wet[0], wet[1]);
    const lanes::Pair outputTarget = lanes::make(outputGain[0], outputGain[1]);
    const lanes::Pair poles = lanes::splat(pole);
    const InterleavedPairBuffer* source = &wetPath;
    double* const wetFrames = wetPath.getPair(0);
    if (mixing)
    {
        const double* const dryFrames = dryPath.getPair(0);
        lanes::Pair wetAmount = state.wetAmount;
        lanes::Pair gain = state.outputGain;
        for (std::uint32_t i = 0; i < frames; ++i)
        {
            wetAmount = wetTarget + poles * (wetAmount - wetTarget);
            gain = outputTarget + poles * (gain - outputTarget);
            const lanes::Pair dry = lanes::load(dryFrames + 2 * i);
            lanes::store(wetFrames + 2 * i, wetAmount * (gain * lanes::load(wetFrames + 2 * i) - dry) + dry);
        }
        state.wetAmount = wetAmount;
        state.outputGain = gain;
    }
    else if (bypassEngine)
    {
        source = &dryPath; // the fully dry output carries no output gain
    }
    else
    {
        lanes::Pair gain = state.outputGain;
        for (std::uint32_t i = 0; i < frames; ++i)
        {
            gain = outputTarget + poles * (gain - outputTarget);
            lanes::store(wetFrames + 2 * i, gain * lanes::load(wetFrames + 2 * i));
        }
        state.outputGain = gain;
    }

    // A path that came back short would leave stale samples: silence the block instead.
    if (!source->deinterleave(mainPair, 2, frames))
    {
        silence(buffer, numOutputs, numSamples);
        return;
    }

    if (midSide)
        decodeMidSide(mainPair[0], mainPair[1], numSamples);

    // No NaN or infinity reaches the host: such a block leaves as silence.
    const bool outputFinite = allWithin(mainPair, 2, numSamples, largestOutput);
    if (!outputFinite)
        silence(buffer, numOutputs, numSamples);
    if (!inputFinite || !outputFinite || !state.isFinite())
        startAgainAfterNonFiniteBlock(*this);

    meterLevel[0].store(static_cast<float>(lanes::lane0(state.meterLevel)));
    meterGain[0].store(static_cast<float>(lanes::lane0(state.meterGain)));
    meterLevel[1].store(static_cast<float>(lanes::lane1(state.meterLevel)));
    meterGain[1].store(static_cast<float>(lanes::lane1(state.meterGain)));
    publishLevels(mainPair, midSide, numSamples);
}
