#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace hosting
{
struct RenderSettings
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    bool doublePrecision = false;
    bool withSideChain = false;
};

// Peak and RMS of a stereo signal, over both channels.
class LevelMeter
{
public:
    void add(const juce::AudioBuffer<float>& block, int frames);
    double peak() const { return peakValue; }
    double rms() const;

private:
    double peakValue = 0.0;
    double sumOfSquares = 0.0;
    juce::int64 sampleCount = 0;
};

// The largest drop of the output level below the input level, measured as the ratio of their
// energies over short windows of the latency-compensated signals. Windows where the input is
// quieter than `floorDb` are left out, so silence and fade tails do not count.
class GainReductionMeter
{
public:
    GainReductionMeter(juce::int64 lengthFrames, int windowFrames, double floorDb = -70.0);
    void addInput(const juce::AudioBuffer<float>& block, juce::int64 position, int frames);
    void addOutput(const juce::AudioBuffer<float>& block, juce::int64 position, int frames);

    struct Largest
    {
        double reductionDb = 0.0;
        juce::int64 windowStart = 0;
    };
    Largest largest() const;

private:
    static void accumulate(std::vector<double>& energies, int windowFrames, const juce::AudioBuffer<float>& block,
                           juce::int64 position, int frames);

    int windowFrames;
    double floorEnergyPerSample;
    std::vector<double> inputEnergy;
    std::vector<double> outputEnergy;
};

struct RenderReport
{
    int latencySamples = 0;
    LevelMeter input;
    LevelMeter output;
    GainReductionMeter::Largest largestGainReduction;
};

// Runs a plug-in over a whole signal the way a DAW bounces a track: fixed block size, the main
// pair on channels 0 and 1 and the side-chain on 2 and 3. The reported latency is compensated:
// the first `latency` output frames are dropped and as many frames of silence are fed at the end,
// so the output has the input's length and lines up with it.
class OfflineRenderer
{
public:
    // Long enough that the phase shift of minimum-phase oversampling does not move a transient's
    // energy into the next window, short enough to see a drum hit's reduction.
    static constexpr double gainReductionWindowSeconds = 0.025;

    // Fills `main` and, when rendering with a side-chain, `sideChain` with `frames` frames from
    // `position` on; frames past the end of the signal are zero.
    using Source = std::function<void(juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& sideChain,
                                      juce::int64 position, int frames)>;
    // Takes `frames` output frames; returns false when they cannot be stored.
    using Sink = std::function<bool(const juce::AudioBuffer<float>& output, int frames)>;
    using Progress = std::function<void(double fraction)>;

    OfflineRenderer(juce::AudioPluginInstance& plugin, const RenderSettings& settings);

    // Sets the bus layout and precision and prepares the plug-in; returns the reason when it refuses.
    juce::String prepare();
    // Latency reported by the plug-in after `prepare` and any parameter change.
    int latencySamples() const { return plugin.getLatencySamples(); }

    // Returns false when the sink refused a block.
    bool render(juce::int64 lengthFrames, const Source& source, const Sink& sink, RenderReport& report,
                const Progress& progress = {});

    // Whole signals in memory; `sideChain` may be null when rendering without one.
    juce::AudioBuffer<float> renderBuffer(const juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>* sideChain,
                                          RenderReport& report);

private:
    template <typename Sample>
    void processBlock(juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& sideChain, int frames);

    juce::AudioPluginInstance& plugin;
    RenderSettings settings;
    juce::AudioBuffer<float> floatBlock;
    juce::AudioBuffer<double> doubleBlock;
    juce::MidiBuffer noMidi;
};
} // namespace hosting
