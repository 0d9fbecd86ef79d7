#pragma once

#include "buffers/ChannelBuffer.h"
#include "buffers/LevelHistory.h"
#include "engine/EngineState.h"
#include "engine/GammaEnv.h"
#include "sampwise/Oversampling.h"
#include "shell/CachedConversion.h"
#include "shell/LookAheadDelay.h"
#include "shell/OversamplingAttachments.h"
#include "shell/ParameterGroups.h"
#include "shell/SplineParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

class DralvenorAudioProcessor : public juce::AudioProcessor
{
public:
    // Every user setting, as views onto the parameter tree that owns the parameter objects.
    struct Parameters
    {
        static constexpr const char* treeType = "DRALVENOR2-PARAMETERS";

        explicit Parameters(DralvenorAudioProcessor& processor);

        juce::AudioParameterBool* midSide = nullptr;
        juce::AudioParameterBool* sideChain = nullptr;
        LinkableParameter<WrappedBoolParameter> inputGain;
        LinkableParameter<WrappedBoolParameter> outputGain;
        LinkableParameter<WrappedBoolParameter> wet;
        LinkableParameter<WrappedBoolParameter> feedbackAmount;
        EnvelopeParameters envelope;
        juce::AudioParameterFloat* stereoLink = nullptr;
        juce::AudioParameterFloat* smoothingTime = nullptr;
        OversamplingParameters oversampling;
        LinkableParameter<WrappedBoolParameter> highPassCutoff;
        juce::AudioParameterChoice* highPassOrder = nullptr;
        std::unique_ptr<SplineParameters> spline;
        juce::AudioParameterFloat* lookAhead = nullptr; // ms
        std::unique_ptr<juce::AudioProcessorValueTreeState> apvts;
    };

    DralvenorAudioProcessor();
    ~DralvenorAudioProcessor() override;

    const juce::String getName() const override { return JucePlugin_Name; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    bool supportsDoublePrecisionProcessing() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // What the editor builds on: the parameter groups, and the tree that owns the parameters and
    // keeps the editor's own settings beside them.
    Parameters& parameterViews() noexcept { return parameters; }
    juce::AudioProcessorValueTreeState& parameterTree() noexcept { return *parameters.apvts; }
    const juce::AudioProcessorValueTreeState& parameterTree() const noexcept { return *parameters.apvts; }
    // In dB, published once per block by the audio thread: the smoothed linked detector level and
    // the smoothed gain of channel 0 or 1.
    const std::atomic<float>& publishedDetectorLevelDb(int channel) const
    {
        return meterLevel.at(static_cast<size_t>(channel));
    }
    const std::atomic<float>& publishedGainDb(int channel) const { return meterGain.at(static_cast<size_t>(channel)); }
    // Every block's peaks and gains, for the editor's history view while it listens.
    LevelHistory& blockLevelHistory() noexcept { return levelHistory; }

private:
    // Reads the state below for the tests (tests/shell/processor_test_access.h).
    friend struct ProcessorTestAccess;

    // Declaration order is construction order; destruction runs in reverse.
    Parameters parameters;
    std::unique_ptr<EngineState> engineState;
    ChannelBuffer dryBuffer;
    // Holds back the main path (after the input gain) and the dry path by the look-ahead, at the
    // host rate, ahead of the oversamplers; the detector hears the main input undelayed.
    LookAheadDelay lookAheadDelay;
    // Used only by the single-precision entry: up to four channels converted to double.
    juce::AudioBuffer<double> conversionBuffer;
    sampwise::OversamplingSettings oversamplingSettings;
    sampwise::TOversampling<double> mainOversampler;
    sampwise::TOversampling<double> dryOversampler;
    sampwise::TOversampling<double> detectorOversampler;
    // Serialises reconfiguration of the three oversamplers (bridge) against their resizing (prepareToPlay).
    std::recursive_mutex oversamplingMutex;
    OversamplingAttachments oversamplingAttachments;
    // Published once per block by the audio thread for the editor: the smoothed linked detector
    // level and the smoothed gain of channels 0 and 1, in dB.
    std::array<std::atomic<float>, 2> meterLevel;
    std::array<std::atomic<float>, 2> meterGain;
    // Every block's input and output peaks (left and right, as the host sends and receives them)
    // and gains, for the editor's history view while it listens. 4096 frames hold over 0.6 s of
    // 32-sample blocks at 192 kHz, far more than arrive between two of the view's reads.
    LevelHistory levelHistory{4096};
    // readEngineSettings' conversions of the parameters, per channel where they have one.
    struct ParameterConversions
    {
        CachedConversion<2> smoothingPole;
        CachedConversion<1> inputGain[2], outputGain[2];
        CachedConversion<2> highPass[2], rms[2];
    } conversions;
    // Whether the blocks leave out the main, dry and detector paths while their results go unread
    // (the tests turn it off for a reference that runs every path), and which the last block ran.
    bool leavesOutUnusedPaths = true;
    struct PathsRun
    {
        bool main = false;
        bool dry = false;
        bool detector = false;
    } pathsLastRun;

    // Processes a block in double precision for a host whose samples hold magnitudes up to
    // largestOutput: a block with any output sample beyond that, or NaN, leaves as silence.
    void processInPlace(juce::AudioBuffer<double>& buffer, double largestOutput);

    // The block layer's steps (shell/ProcessBlock.cpp), in the order processInPlace runs them.
    struct Block;
    struct BlockPaths;
    // Reads the engine's settings from the parameters: all but the detector, which the block's
    // routing decides. Changes nothing but the knot switches' record of the last read and the kept
    // conversions.
    EngineSettings readEngineSettings();
    // Reads the block's channels and the parameters, the engine's settings among them.
    Block readBlock(juce::AudioBuffer<double>& buffer);
    // Decides the mix and the paths the block runs, once, after the engine took its settings.
    BlockPaths choosePaths(const Block& block) const noexcept;
    void copyDry(const Block& block) noexcept;
    void fitOversamplers(const Block& block);
    void upsampleDetector(const Block& block, const BlockPaths& paths);
    void delayMainAndDry(const Block& block) noexcept;
    std::uint32_t upsampleMainAndDry(const Block& block, const BlockPaths& paths);
    void runEngine(const Block& block, const BlockPaths& paths) noexcept;
    InterleavedPairBuffer& downsample(const Block& block, const BlockPaths& paths);
    void publishMeters() noexcept;
    // Clears the look-ahead, restarts the engine and clears the oversamplers' filters.
    void startAgainAfterNonFiniteBlock() noexcept;

    // Hands the block's figures to the level history if the editor listens: the input peaks from
    // the dry copy (decoded when it holds mid and side; held back by the look-ahead, as the
    // output is), the output peaks of the finished block.
    void publishLevels(const double* const* output, bool midSide, int numSamples) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DralvenorAudioProcessor)
};
