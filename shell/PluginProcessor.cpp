#include "shell/PluginProcessor.h"

DralvenorAudioProcessor::DralvenorAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)
                               .withInput("Sidechain", juce::AudioChannelSet::stereo(), true)),
      parameters(*this)
{
    for (auto& level : meterLevel)
        level.store(-500.0f);
    for (auto& gain : meterGain)
        gain.store(0.0f);
}

DralvenorAudioProcessor::~DralvenorAudioProcessor() = default;

void DralvenorAudioProcessor::prepareToPlay(double, int) {}
void DralvenorAudioProcessor::releaseResources() {}
void DralvenorAudioProcessor::reset() {}
void DralvenorAudioProcessor::processBlock(juce::AudioBuffer<double>&, juce::MidiBuffer&) {}
void DralvenorAudioProcessor::processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) {}

juce::AudioProcessorEditor* DralvenorAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
}

void DralvenorAudioProcessor::getStateInformation(juce::MemoryBlock&) {}
void DralvenorAudioProcessor::setStateInformation(const void*, int) {}

bool DralvenorAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    if (layouts.outputBuses.isEmpty() || layouts.getMainOutputChannels() != 2)
        return false;
    if (layouts.inputBuses.isEmpty() || layouts.getMainInputChannels() != 2)
        return false;
    if (layouts.inputBuses.size() > 1)
    {
        const int sideChainChannels = layouts.inputBuses[1].size();
        return sideChainChannels == 2 || sideChainChannels == 0;
    }
    return true;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new DralvenorAudioProcessor();
}
