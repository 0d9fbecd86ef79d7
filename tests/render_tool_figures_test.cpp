// The figures dralvenor-render reports: gain reduction that the plug-in made and nothing else
// (not the group delay of minimum-phase oversampling, not near-silence), the output's true peak,
// and clipping of an integer output, counted.

#include "render_tool_fixture.h"

#include "tools/demo/DemoSignal.h"
#include "tools/hosting/OfflineRenderer.h"

#include <cmath>
#include <random>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

double decibels(double amplitude)
{
    return 20.0 * std::log10(amplitude);
}

// A figure the tool prints as "<label> <number> dB...", read back as a number.
double reportedDecibels(const juce::String& report, const juce::String& label)
{
    const auto after = report.fromFirstOccurrenceOf(label, false, false).trimStart();
    EXPECT_TRUE(after.isNotEmpty()) << label << " missing from:\n" << report;
    return after.upToFirstOccurrenceOf(" ", false, false).getDoubleValue();
}

// A quiet tone with short loud bursts that start 1 ms before the end of each 25 ms window: the few
// samples by which minimum-phase filtering delays a burst carry much of its energy into the next
// window.
juce::AudioBuffer<float> burstsAtWindowEdges(double sampleRate, int windows)
{
    const int window = (int) std::lround(sampleRate * 0.025);
    juce::AudioBuffer<float> signal(2, window * windows);
    for (int i = 0; i < signal.getNumSamples(); ++i)
    {
        const int intoWindow = i % window;
        const int burstStart = window - (int) std::lround(sampleRate * 0.001);
        double value = 0.003 * std::sin(2.0 * pi * 110.0 * i / sampleRate);
        if ((i / window) % 4 == 1 && intoWindow >= burstStart)
            value += 0.8 * std::sin(2.0 * pi * 3000.0 * (intoWindow - burstStart) / sampleRate);
        for (int channel = 0; channel < 2; ++channel)
            signal.setSample(channel, i, (float) value);
    }
    return signal;
}
// A sine faded in and out over 1000 samples each: an abrupt start or end would ring above the
// amplitude in any band-limited reconstruction.
juce::AudioBuffer<float> fadedSine(int frames, double amplitude, double cyclesPerSample, double phase)
{
    constexpr int fade = 1000;
    juce::AudioBuffer<float> sine(2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const int edge = std::min(i, frames - 1 - i);
        const double envelope = edge >= fade ? 1.0 : 0.5 - 0.5 * std::cos(pi * edge / fade);
        for (int channel = 0; channel < 2; ++channel)
            sine.setSample(channel, i, (float) (envelope * amplitude * std::sin(2.0 * pi * cyclesPerSample * i + phase)));
    }
    return sine;
}
} // namespace

TEST(RenderFigures, TruePeakMeterFindsTheSinesAmplitudeBetweenTheSamples)
{
    // A sine's continuous peak is its amplitude, wherever the samples fall.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * pi);
    for (const double cyclesPerSample : {0.01, 0.1, 0.25, 0.3, 0.4, 0.45})
    {
        for (int trial = 0; trial < 4; ++trial)
        {
            const double amplitude = 0.5;
            auto sine = fadedSine(4800, amplitude, cyclesPerSample, phase(random));
            hosting::TruePeakMeter meter;
            for (int position = 0; position < sine.getNumSamples(); position += 480)
            {
                juce::AudioBuffer<float> block(sine.getArrayOfWritePointers(), 2, position, 480);
                meter.add(block, 480);
            }
            meter.finish();
            // Four points per sample miss the crest by at most an eighth of a sample's phase step.
            const double lowest = amplitude * std::cos(pi * cyclesPerSample / 4.0);
            EXPECT_LE(decibels(meter.peak()), decibels(amplitude) + 0.02) << cyclesPerSample << " cycles per sample";
            EXPECT_GE(decibels(meter.peak()), decibels(lowest) - 0.02) << cyclesPerSample << " cycles per sample";
        }
    }
    // A quarter of the sample rate at 45 degrees: every sample at 0.707 of the peak.
    const auto quarter = fadedSine(4000, 1.0, 0.25, pi / 4.0);
    hosting::TruePeakMeter meter;
    meter.add(quarter, quarter.getNumSamples());
    meter.finish();
    EXPECT_NEAR(quarter.getMagnitude(0, 0, 4000), std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(decibels(meter.peak()), 0.0, 0.02) << "an interpolated point falls on the crest";
}

TEST(RenderFigures, GainReductionMeterAlignsTheOutputBeforeComparing)
{
    // The output is the input at half the level, a few samples late, as minimum phase delivers it.
    constexpr int delay = 5, frames = 48000, window = 1200;
    const auto input = burstsAtWindowEdges(48000.0, frames / window);
    juce::AudioBuffer<float> output(2, frames);
    output.clear();
    for (int channel = 0; channel < 2; ++channel)
        output.addFrom(channel, delay, input, channel, 0, frames - delay, 0.5f);
    hosting::GainReductionMeter meter(frames, window, 512);
    for (int position = 0; position < frames; position += 480)
    {
        juce::AudioBuffer<float> in(const_cast<float**>(input.getArrayOfReadPointers()), 2, position, 480);
        juce::AudioBuffer<float> out(output.getArrayOfWritePointers(), 2, position, 480);
        meter.addInput(in, position, 480);
        meter.addOutput(out, position, 480);
    }
    const auto largest = meter.largest();
    EXPECT_EQ(largest.lagFrames, delay);
    EXPECT_NEAR(largest.reductionDb, decibels(2.0), 0.01);
}

TEST_F(RenderTool, FlatCurveReadsNoGainReductionThroughMinimumPhaseOrInNearSilence)
{
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> signal;
        const char* oversampling;
    };
    // Barely audible: -66 dBFS with a -62 dBFS swell, below the -60 dBFS the windows must reach.
    juce::AudioBuffer<float> nearSilence(2, 48000);
    for (int i = 0; i < nearSilence.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            nearSilence.setSample(channel, i, (float) ((0.0005 + 0.0003 * std::sin(2.0 * pi * i / 48000.0))
                                                       * std::sin(2.0 * pi * 5000.0 * i / 48000.0)));
    Case cases[] = {
        {"bursts at window edges, 4x", burstsAtWindowEdges(48000.0, 80), "4x"},
        {"bursts at window edges, 16x", burstsAtWindowEdges(48000.0, 80), "16x"},
        {"demo loop, 4x", makeDemoSignal(48000.0, 4.0), "4x"},
        {"near silence, 16x", std::move(nearSilence), "16x"},
    };
    for (auto& signal : cases)
    {
        writeSignal(input, signal.signal, 48000.0);
        const auto result = run({"--set", juce::String("Oversampling=") + signal.oversampling, input.getFullPathName(),
                                 output.getFullPathName()});
        ASSERT_EQ(result.exitCode, 0) << signal.name << ": " << result.output;
        // The default curve is the unity line: no reduction anywhere.
        EXPECT_LT(reportedDecibels(result.output, "Largest gain reduction"), 0.3) << signal.name << ": " << result.output;
    }
}

TEST_F(RenderTool, IntegerOutputClippingIsCountedAndTheTruePeakReported)
{
    // Normalised to -0.1 dBFS: minimum-phase oversampling moves the peaks of a drum loop above full scale.
    auto demo = makeDemoSignal(48000.0, 4.0);
    demo.applyGain((float) std::pow(10.0, -0.1 / 20.0) / demo.getMagnitude(0, demo.getNumSamples()));
    writeSignal(input, demo, 48000.0);
    const auto floatOutput = folder.getChildFile("float.wav");
    const auto floating = run({"--set", "Oversampling=4x", input.getFullPathName(), floatOutput.getFullPathName()});
    ASSERT_EQ(floating.exitCode, 0) << floating.output;
    EXPECT_FALSE(floating.output.contains("clipped")) << "a float file keeps what lies beyond full scale";

    double sampleRate = 0.0;
    const auto rendered = readSignal(floatOutput, sampleRate);
    int beyond = 0;
    for (int channel = 0; channel < rendered.getNumChannels(); ++channel)
        for (int i = 0; i < rendered.getNumSamples(); ++i)
            beyond += std::abs(rendered.getSample(channel, i)) > 1.0f ? 1 : 0;
    ASSERT_GT(beyond, 0) << "the case needs peaks beyond full scale";
    // The true peak lies at or above the largest sample, and within what 4x interpolation can add.
    const double samplePeak = decibels(rendered.getMagnitude(0, rendered.getNumSamples()));
    const double truePeak = reportedDecibels(floating.output, "true peak");
    EXPECT_GE(truePeak, samplePeak - 0.005) << floating.output;
    EXPECT_LT(truePeak, samplePeak + 1.0) << floating.output;

    for (const char* bits : {"16", "24"})
    {
        const auto integer = run({"--set", "Oversampling=4x", "--bits", bits, input.getFullPathName(), output.getFullPathName()});
        ASSERT_EQ(integer.exitCode, 0) << integer.output;
        EXPECT_TRUE(integer.output.contains("warning: " + juce::String(beyond) + " samples beyond full scale were clipped in the "
                                            + bits + "-bit output"))
            << integer.output;
    }
}
