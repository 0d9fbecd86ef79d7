#include "shell/PluginProcessor.h"

#include "shell/ParameterValues.h"

#include <emmintrin.h>

#include <algorithm>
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
} // namespace

// One block: its channels and what the parameters ask of it, read once at its start.
struct DralvenorAudioProcessor::Block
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
    EngineSettings engineSettings;
};

// Which paths a block runs, decided once after the engine took its settings. A path whose result
// the block does not read is left out: the dry path while fully wet, the main path while fully dry,
// the detector path while the engine does not run or reads neither a side-chain nor the undelayed
// main input. At 1x its oversampler only copies; at higher orders it keeps the input it left out
// and primes its filters from it when it is next needed, so that it comes back as if it had run
// all along.
struct DralvenorAudioProcessor::BlockPaths
{
    EngineMix mix = EngineMix::FullyWet;
    bool runsEngine = false;
    bool runsMainPath = false;
    bool runsDryPath = false;
    bool detectsSideChain = false; // the detector path carries the side-chain input, else the main input
    bool runsDetectorPath = false;
    bool downsamplesMain = false; // at 1x the engine's buffer is the wet path itself
};

// A NaN or infinity that reached the engine or the filters would stay in their state and spoil
// every later block: after such a block everything starts again as after a reset, the engine's
// high-pass stages and last output too, and the three oversamplers' filters are cleared, so the
// next finite block comes out finite.
void DralvenorAudioProcessor::startAgainAfterNonFiniteBlock() noexcept
{
    lookAheadDelay.clear();
    engineState->restartAfterNonFiniteBlock(readEngineSettings());
    for (auto* oversampler : {&mainOversampler, &dryOversampler, &detectorOversampler})
        oversampler->clearFilterStates();
}

EngineSettings DralvenorAudioProcessor::readEngineSettings()
{
    EngineSettings settings;
    settings.linkTarget = static_cast<double>(parameters.stereoLink->get()) * 0.01;
    const double oversampledRate = getSampleRate() * static_cast<double>(1u << mainOversampler.getOrder());
    const double millisecond = twoPi * 1000.0 / oversampledRate; // c: 1 ms as radians per oversampled sample
    const double smoothingTime = static_cast<double>(parameters.smoothingTime->get());
    settings.smoothingPole =
        conversions.smoothingPole([](double time, double step) { return time == 0.0 ? 0.0 : std::exp(-step / time); },
                                  smoothingTime, millisecond);

    const auto decibelsToGain = [](double decibels) { return std::exp(decibels * decibels::kToExponent); };
    double inputGain[2], outputGain[2], wet[2], feedback[2], highPass[2], rms[2];
    const EnvelopeParameters& envelope = parameters.envelope;
    for (int c = 0; c < 2; ++c)
    {
        outputGain[c] = conversions.outputGain[c](decibelsToGain, valueOf(parameters.outputGain, c));
        inputGain[c] = conversions.inputGain[c](decibelsToGain, valueOf(parameters.inputGain, c));
        wet[c] = fraction(parameters.wet, c);
        feedback[c] = fraction(parameters.feedbackAmount, c);
        highPass[c] =
            conversions.highPass[c](designHighPassCoefficient, valueOf(parameters.highPassCutoff, c), oversampledRate);
        settings.envelope[c] = {millisecond / valueOf(envelope.attack, c), millisecond / valueOf(envelope.release, c),
                                fraction(envelope.attackDelay, c), fraction(envelope.releaseDelay, c)};
        rms[c] = conversions.rms[c](rmsCoefficient, valueOf(envelope.rmsTime, c), oversampledRate);
    }
    const auto pair = [](const double(&values)[2]) { return lanes::make(values[0], values[1]); };
    settings.inputGain = pair(inputGain);
    settings.outputGain = pair(outputGain);
    settings.wet = pair(wet);
    settings.feedbackTarget = pair(feedback);
    settings.highPassCoefficient = pair(highPass);
    settings.rmsCoefficient = pair(rms);
    settings.numKnots = parameters.spline->updateSpline(settings.knots);
    settings.highPassOrder = juce::roundToInt(parameters.highPassOrder->getIndex());
    return settings;
}

DralvenorAudioProcessor::Block DralvenorAudioProcessor::readBlock(juce::AudioBuffer<double>& buffer)
{
    Block block;
    block.numSamples = buffer.getNumSamples();
    block.frames = static_cast<std::uint32_t>(block.numSamples);
    block.main[0] = buffer.getWritePointer(0);
    block.main[1] = buffer.getWritePointer(1);
    if (getTotalNumInputChannels() == 4 && buffer.getNumChannels() >= 4)
    {
        block.sideChain[0] = buffer.getWritePointer(2);
        block.sideChain[1] = buffer.getWritePointer(3);
    }
    block.midSide = parameters.midSide->get();
    block.engineSettings = readEngineSettings();

    const lanes::Pair feedback = block.engineSettings.feedbackTarget, smoothedFeedback = engineState->feedbackAmount;
    const bool feedbackActive = lanes::lane0(feedback) > 0.0 || lanes::lane1(feedback) > 0.0
                                || lanes::lane0(smoothedFeedback) > 0.0 || lanes::lane1(smoothedFeedback) > 0.0;
    // The feedback detector hears the output it made, which carries the delay: it gains no lead.
    block.lookAhead = oversamplingAttachments.lookAheadInForce();
    const bool listensToSideChain = parameters.sideChain->get();
    block.detectsUndelayedMain = !listensToSideChain && !feedbackActive && block.lookAhead > 0;
    block.engineSettings.detector = listensToSideChain || block.detectsUndelayedMain ? EngineDetector::SideChain
                                    : feedbackActive                                 ? EngineDetector::Feedback
                                                                                     : EngineDetector::MainInput;
    return block;
}

DralvenorAudioProcessor::BlockPaths DralvenorAudioProcessor::choosePaths(const Block& block) const noexcept
{
    BlockPaths paths;
    paths.mix = engineState->mix();
    paths.runsEngine = paths.mix != EngineMix::FullyDry;
    paths.runsMainPath = paths.runsEngine || !leavesOutUnusedPaths;
    paths.runsDryPath = paths.mix != EngineMix::FullyWet || (!leavesOutUnusedPaths && dryOversampler.getOrder() != 0);
    paths.detectsSideChain = block.engineSettings.detector == EngineDetector::SideChain && !block.detectsUndelayedMain
                             && block.sideChain[0] != nullptr;
    const bool engineReadsDetectorPath = paths.detectsSideChain || block.detectsUndelayedMain;
    paths.runsDetectorPath = leavesOutUnusedPaths ? engineReadsDetectorPath && paths.runsEngine
                                                  : engineReadsDetectorPath || detectorOversampler.getOrder() != 0;
    paths.downsamplesMain = paths.runsMainPath && mainOversampler.getOrder() != 0;
    return paths;
}

// The dry path is the input after encoding and before the input gain.
void DralvenorAudioProcessor::copyDry(const Block& block) noexcept
{
    dryBuffer.setNumSamples(block.frames);
    for (std::uint32_t c = 0; c < 2; ++c)
        std::copy_n(block.main[c], block.numSamples, dryBuffer.getChannel(c));
}

// Sizes the three oversamplers for the block's length.
void DralvenorAudioProcessor::fitOversamplers(const Block& block)
{
    for (auto* oversampler : {&mainOversampler, &dryOversampler, &detectorOversampler})
        if (oversampler->getBlockCapacity() != block.frames)
            oversampler->prepareForBlocks(block.frames);
}

// Holds back the main and the dry path by the look-ahead (a delay of 0 changes no sample).
void DralvenorAudioProcessor::delayMainAndDry(const Block& block) noexcept
{
    double* const channels[LookAheadDelay::numChannels] = {block.main[0], block.main[1], dryBuffer.getChannel(0),
                                                           dryBuffer.getChannel(1)};
    lookAheadDelay.process(channels, block.numSamples, block.lookAhead);
}

// Up-samples the main and the dry path, each or its record of the input it leaves out; returns
// the oversampled frames. Both take the same blocks in the same order and mode, so they return the
// same counts: the dry path's stands for a main path left out.
std::uint32_t DralvenorAudioProcessor::upsampleMainAndDry(const Block& block, const BlockPaths& paths)
{
    std::uint32_t upsampledFrames = 0;
    if (paths.runsMainPath)
    {
        mainOversampler.resumeIfLeftOut(true);
        upsampledFrames = mainOversampler.upsampleBlock(block.main, block.frames);
    }
    else
    {
        mainOversampler.skipBlock(block.main, block.frames);
    }
    if (paths.runsDryPath)
    {
        dryOversampler.resumeIfLeftOut(true);
        const std::uint32_t dryFrames = dryOversampler.upsampleBlock(dryBuffer.getChannels(), block.frames);
        if (!paths.runsMainPath)
            upsampledFrames = dryFrames;
    }
    else
    {
        dryOversampler.skipBlock(dryBuffer.getChannels(), block.frames);
    }
    return upsampledFrames;
}

// The detector path, before the look-ahead delay: the side-chain input, encoded and with the
// input gain, when the host sends one and the plug-in listens to it; the main input otherwise.
void DralvenorAudioProcessor::upsampleDetector(const Block& block, const BlockPaths& paths)
{
    if (paths.detectsSideChain)
    {
        if (block.midSide)
            encodeMidSide(block.sideChain[0], block.sideChain[1], block.numSamples);
        engineState->applySideChainInputGain(block.sideChain, block.numSamples);
    }
    double* const* detected = paths.detectsSideChain ? block.sideChain : block.main;
    if (paths.runsDetectorPath)
    {
        detectorOversampler.resumeIfLeftOut(false);
        detectorOversampler.upsampleBlock(detected, block.frames);
    }
    else
    {
        detectorOversampler.skipBlock(detected, block.frames);
    }
}

// Without the host's side-chain bus nothing drives the side-chain detector: no gain change.
void DralvenorAudioProcessor::runEngine(const Block& block, const BlockPaths& paths) noexcept
{
    if (!paths.runsEngine)
        return;
    const bool detectorPathFilled = block.sideChain[0] != nullptr || block.detectsUndelayedMain;
    engineState->process(mainOversampler.upsampledInterleaved(),
                         detectorPathFilled ? &detectorOversampler.upsampledInterleaved() : nullptr);
}

// Down-samples the dry path and returns the wet one: at 1x that is the engine's buffer itself.
InterleavedPairBuffer& DralvenorAudioProcessor::downsample(const Block& block, const BlockPaths& paths)
{
    if (paths.runsDryPath)
        dryOversampler.downsampleBlock(dryOversampler.upsampledInterleaved(), block.frames);
    InterleavedPairBuffer& upsampled = mainOversampler.upsampledInterleaved();
    if (!paths.downsamplesMain)
        return upsampled;
    mainOversampler.downsampleBlock(upsampled, block.frames);
    return mainOversampler.downsampledInterleaved();
}

// The engine's smoothed meters for the editor.
void DralvenorAudioProcessor::publishMeters() noexcept
{
    const EngineState& state = *engineState;
    meterLevel[0].store(static_cast<float>(lanes::lane0(state.meterLevel)));
    meterGain[0].store(static_cast<float>(lanes::lane0(state.meterGain)));
    meterLevel[1].store(static_cast<float>(lanes::lane1(state.meterLevel)));
    meterGain[1].store(static_cast<float>(lanes::lane1(state.meterGain)));
}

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
    const bool inputFinite =
        allWithin(buffer.getArrayOfWritePointers(), std::min(getTotalNumInputChannels(), buffer.getNumChannels()),
                  buffer.getNumSamples(), std::numeric_limits<double>::max());

    const Block block = readBlock(buffer);
    engineState->apply(block.engineSettings);
    const BlockPaths paths = choosePaths(block);
    pathsLastRun = {paths.runsMainPath, paths.runsDryPath, paths.runsDetectorPath};
    if (block.midSide)
        encodeMidSide(block.main[0], block.main[1], block.numSamples);
    copyDry(block);
    engineState->applyInputGain(block.main, block.numSamples);
    fitOversamplers(block);
    upsampleDetector(block, paths);
    delayMainAndDry(block);
    if (upsampleMainAndDry(block, paths) == 0)
    {
        silence(buffer, numOutputs, block.numSamples);
        if (!inputFinite)
            startAgainAfterNonFiniteBlock();
        return;
    }
    runEngine(block, paths);
    InterleavedPairBuffer& wetPath = downsample(block, paths);
    const InterleavedPairBuffer& output =
        engineState->mixAndApplyOutputGain(paths.mix, wetPath, dryOversampler.downsampledInterleaved(), block.frames);
    // A path that came back short would leave stale samples: silence the block instead.
    if (!output.deinterleave(block.main, 2, block.frames))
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
        startAgainAfterNonFiniteBlock();
    publishMeters();
    publishLevels(block.main, block.midSide, block.numSamples);
}
