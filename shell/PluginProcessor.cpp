#include "shell/PluginProcessor.h"

#include "editor/PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <limits>

DralvenorAudioProcessor::DralvenorAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)
                               .withInput("Sidechain", juce::AudioChannelSet::stereo(), true)),
      parameters(*this), engineState(createEngineState()), dryBuffer(2, 256), oversamplingSettings(),
      mainOversampler(oversamplingSettings), dryOversampler(oversamplingSettings),
      detectorOversampler(oversamplingSettings),
      oversamplingAttachments(parameters.oversampling, parameters.lookAhead, *parameters.apvts, this,
                              &oversamplingSettings, &oversamplingMutex,
                              {&mainOversampler, &dryOversampler, &detectorOversampler})
{
    // The paths that blocks may leave out keep their recent input, to come back seamlessly.
    mainOversampler.keepRecentInput(true);
    dryOversampler.keepRecentInput(true);
    detectorOversampler.keepRecentInput(true);
    for (auto& level : meterLevel)
        level.store(-500.0f);
    for (auto& gain : meterGain)
        gain.store(0.0f);
}

DralvenorAudioProcessor::~DralvenorAudioProcessor() = default;

void DralvenorAudioProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const auto capacity = static_cast<std::uint32_t>(std::max(maximumExpectedSamplesPerBlock, 0));
    dryBuffer.setNumSamples(capacity);
    lookAheadDelay.prepare(lookAheadSamples(parameters.lookAhead->getNormalisableRange().end, sampleRate));
    // Sized through setSize: JUCE's constructor books a few bytes less than setSize asks for, so a
    // constructed buffer would reallocate at the first full-size block after a shorter one.
    conversionBuffer = juce::AudioBuffer<double>();
    conversionBuffer.setSize(4, static_cast<int>(capacity));
    {
        const std::lock_guard<std::recursive_mutex> held(oversamplingMutex);
        oversamplingSettings.blockCapacity = capacity;
        for (auto* oversampler : {&mainOversampler, &dryOversampler, &detectorOversampler})
            if (oversampler->getBlockCapacity() != capacity)
                oversampler->prepareForBlocks(capacity);
    }
    // A change that the bridge's own thread has not applied yet is in force from the first block.
    oversamplingAttachments.applyParameters();
    reset();
}

void DralvenorAudioProcessor::releaseResources() { conversionBuffer = juce::AudioBuffer<double>(); }

void DralvenorAudioProcessor::reset()
{
    lookAheadDelay.clear();
    engineState->reset(readEngineSettings());
}

void DralvenorAudioProcessor::publishLevels(const double* const* output, bool midSide, int numSamples) noexcept
{
    if (!levelHistory.isListening())
        return;
    // Written as "larger than" so a NaN never becomes a peak.
    const auto raise = [](float& peak, double sample) {
        if (std::abs(sample) > static_cast<double>(peak))
            peak = static_cast<float>(std::abs(sample));
    };
    LevelFrame frame;
    const double* first = dryBuffer.getChannel(0);
    const double* second = dryBuffer.getChannel(1);
    for (int i = 0; i < numSamples; ++i)
    {
        raise(frame.peakIn[0], midSide ? first[i] + second[i] : first[i]);
        raise(frame.peakIn[1], midSide ? first[i] - second[i] : second[i]);
        raise(frame.peakOut[0], output[0][i]);
        raise(frame.peakOut[1], output[1][i]);
    }
    frame.gainDb = {static_cast<float>(lanes::lane0(engineState->meterGain)),
                    static_cast<float>(lanes::lane1(engineState->meterGain))};
    const double sampleRate = getSampleRate();
    frame.seconds = sampleRate > 0.0 ? static_cast<float>(numSamples / sampleRate) : 0.0f;
    levelHistory.push(frame);
}

void DralvenorAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Also while converting back: a tiny double result must become zero, not a denormal float.
    const juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    const int numChannels = std::min(getTotalNumInputChannels(), buffer.getNumChannels());

    // The last argument keeps the existing memory when it is large enough, so only a block longer
    // than those before it allocates.
    conversionBuffer.setSize(4, numSamples, false, false, true);
    for (int channel = 0; channel < numChannels; ++channel)
        std::copy_n(buffer.getReadPointer(channel), numSamples, conversionBuffer.getWritePointer(channel));
    // setSize does not clear, so unfilled channels would still hold samples of an earlier block.
    for (int channel = numChannels; channel < 4; ++channel)
        conversionBuffer.clear(channel, 0, numSamples);

    // A double result beyond the float range would reach the host as infinity: guarded as such.
    processInPlace(conversionBuffer, std::numeric_limits<float>::max());

    // With a side-chain bus its two channels are copied back too, as the in-place processing left
    // them.
    for (int channel = 0; channel < numChannels; ++channel)
        std::copy_n(conversionBuffer.getReadPointer(channel), numSamples, buffer.getWritePointer(channel));
}

juce::AudioProcessorEditor* DralvenorAudioProcessor::createEditor() { return new DralvenorAudioProcessorEditor(*this); }

// Only channel counts are compared: two in, two out, and a second input bus that is stereo or
// switched off.
bool DralvenorAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    if (layouts.outputBuses.isEmpty() || layouts.getMainOutputChannels() != 2)
        return false;
    if (layouts.inputBuses.isEmpty() || layouts.getMainInputChannels() != 2)
        return false;
    if (layouts.inputBuses.size() > 1)
    {
        // Zero means a disabled bus. Refusing mono keeps the input total at 2 or 4 with up to two
        // input buses, and readSettings takes a total of 4 as the sign of a side chain.
        const int sideChainChannels = layouts.inputBuses[1].size();
        return sideChainChannels == 2 || sideChainChannels == 0;
    }
    return true;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new DralvenorAudioProcessor(); }
