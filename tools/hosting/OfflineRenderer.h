#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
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

// Peak and RMS of a stereo signal, over both channels, and how many samples lie beyond full scale
// (an integer file clips them).
class LevelMeter
{
public:
    void add(const juce::AudioBuffer<float>& block, int frames);
    double peak() const { return peakValue; }
    double rms() const;
    juce::int64 samplesBeyondFullScale() const { return beyondFullScale; }

private:
    double peakValue = 0.0;
    double sumOfSquares = 0.0;
    juce::int64 sampleCount = 0;
    juce::int64 beyondFullScale = 0;
};

// Estimates the peak of the continuous signal a converter makes of the samples: the largest of the
// samples themselves and of three values interpolated between each pair (4x oversampling), each
// from 32 neighbouring samples through a Hann-windowed sinc. Four points per sample can miss a
// tone's crest: a tone at f of the sample rate reads low by up to 20 log10(1 / cos(pi f / 4)) dB,
// 0.17 dB at 0.25 and 0.55 dB at 0.45.
class TruePeakMeter
{
public:
    TruePeakMeter();
    void add(const juce::AudioBuffer<float>& block, int frames);
    // After the last block: evaluates the intervals up to the signal's end.
    void finish();
    double peak() const { return peakValue; }

    static constexpr int taps = 32; // per interpolated value: 16 samples either side
    static constexpr int phases = 4;

private:
    std::array<std::array<double, taps>, phases - 1> kernels{};
    std::array<std::array<double, taps>, 2> history{}; // the latest samples per channel, oldest first
    double peakValue = 0.0;
};

// The gain the plug-in applied, read from the audio: a window's reduction is the ratio of the input's
// energy to the output's in dB, over 25 ms windows of the latency-compensated signals, after delaying
// the input by the lag (0 to `maxLagFrames`) at which it correlates best with the output. That lag
// takes up the few samples of group delay minimum-phase oversampling adds, which otherwise move a drum
// hit's energy into the next window and read as reduction. Windows where the input is quieter than
// `floorDb` are left out; the others are the measured windows.
class GainReductionMeter
{
public:
    // `historyFrames`: how far the input may run ahead of the output (latency plus a block).
    GainReductionMeter(juce::int64 lengthFrames, int windowFrames, int historyFrames, double floorDb = -60.0,
                       int maxLagFrames = 32);
    void addInput(const juce::AudioBuffer<float>& block, juce::int64 position, int frames);
    void addOutput(const juce::AudioBuffer<float>& block, juce::int64 position, int frames);

    // Over the measured windows. A window louder at the output counts as a negative reduction.
    struct Summary
    {
        int measuredWindows = 0;
        int lagFrames = 0; // the output's delay behind the input that the windows were aligned by
        // The largest reduction (0 when no window is quieter at the output) and the first frame of its window.
        double largestReductionDb = 0.0;
        juce::int64 largestReductionStart = 0;
        // The middle reduction in order, the mean of the two middle ones for an even count; 0 without a window.
        double medianReductionDb = 0.0;
        // The largest gain above unity, the most negative reduction negated (0 when no window is
        // louder at the output), and the first frame of its window: a curve's bulge above unity shows.
        double largestGainDb = 0.0;
        juce::int64 largestGainStart = 0;
    };
    Summary summary() const;
    // The reduction of each window at the best lag, NaN for the windows left out.
    std::vector<double> reductionOverTime() const;
    int windowLength() const { return windowFrames; }

private:
    int bestLag() const;

    int windowFrames;
    int maxLag;
    double floorEnergyPerSample;
    juce::int64 lengthFrames;
    std::vector<double> inputEnergy;
    std::vector<std::vector<double>> outputEnergyAtLag; // [lag][window]: output frame p in window (p - lag) / W
    std::vector<double> correlationAtLag;
    std::vector<std::array<float, 2>> inputHistory; // a ring, indexed by input frame
};

struct RenderReport
{
    int latencySamples = 0;
    LevelMeter input;
    LevelMeter output;
    TruePeakMeter outputTruePeak;
    GainReductionMeter::Summary gainReduction;
    std::vector<double> gainReductionOverTime; // per window of gainReductionWindowSeconds
};

// Runs a plug-in over a whole signal the way a DAW bounces a track: fixed block size, the main
// pair on channels 0 and 1 and the side-chain on 2 and 3. The reported latency is compensated:
// the first `latency` output frames are dropped and as many frames of silence are fed at the end,
// so the output has the input's length and lines up with it.
class OfflineRenderer
{
public:
    // Short enough to see a drum hit's reduction, long enough to hold a bass period.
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
    juce::AudioBuffer<float> renderBuffer(const juce::AudioBuffer<float>& main,
                                          const juce::AudioBuffer<float>* sideChain, RenderReport& report);

private:
    void leadIn();
    template <typename Sample>
    void processBlock(juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& sideChain, int frames);

    juce::AudioPluginInstance& plugin;
    RenderSettings settings;
    juce::AudioBuffer<float> floatBlock;
    juce::AudioBuffer<double> doubleBlock;
    juce::MidiBuffer noMidi;
};
} // namespace hosting
