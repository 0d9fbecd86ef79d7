// The figures dralvenor-render reports: gain reduction that the plug-in made and nothing else
// (not the group delay of minimum-phase oversampling, not near-silence), its median and the largest
// gain above unity, the output's true peak, and samples beyond full scale, counted in every format.

#include "tests/tools/render_tool_fixture.h"

#include "engine/Spline.h"
#include "tools/demo/DemoSignal.h"
#include "tools/hosting/OfflineRenderer.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

double toDecibels(double amplitude) { return 20.0 * std::log10(amplitude); }

// A figure the tool prints as "<label> <number> dB...", read back as a number.
double reportedDecibels(const juce::String& report, const juce::String& label)
{
    const auto after = report.fromFirstOccurrenceOf(label, false, false).trimStart();
    EXPECT_TRUE(after.isNotEmpty()) << label << " missing from:\n" << report;
    return after.upToFirstOccurrenceOf(" ", false, false).getDoubleValue();
}

// The median reduction and the largest gain above unity as the README defines them, computed here
// from the two files: over the 25 ms windows whose input lies above -60 dBFS, a window's reduction
// is its input energy over its output energy in dB. For renders without oversampling, which need
// no alignment.
struct WindowFigures
{
    double medianReduction, largestGain;
};

WindowFigures windowFigures(const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
                            double sampleRate)
{
    const int window = (int) std::lround(sampleRate * 0.025);
    const auto energy = [window](const juce::AudioBuffer<float>& signal, int start) {
        double sum = 0.0;
        for (int channel = 0; channel < 2; ++channel)
            for (int i = start; i < start + window; ++i)
                sum += (double) signal.getSample(channel, i) * signal.getSample(channel, i);
        return sum;
    };
    std::vector<double> reductions;
    for (int start = 0; start + window <= input.getNumSamples(); start += window)
        if (const double in = energy(input, start); in >= 2.0 * window * std::pow(10.0, -60.0 / 10.0))
            reductions.push_back(10.0 * std::log10(in / energy(output, start)));
    std::sort(reductions.begin(), reductions.end());
    const size_t middle = reductions.size() / 2;
    const double median =
        reductions.size() % 2 == 1 ? reductions[middle] : 0.5 * (reductions[middle - 1] + reductions[middle]);
    return {median, std::max(0.0, -reductions.front())};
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
            sine.setSample(channel, i,
                           (float) (envelope * amplitude * std::sin(2.0 * pi * cyclesPerSample * i + phase)));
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
            EXPECT_LE(toDecibels(meter.peak()), toDecibels(amplitude) + 0.02) << cyclesPerSample << " cycles/sample";
            EXPECT_GE(toDecibels(meter.peak()), toDecibels(lowest) - 0.02) << cyclesPerSample << " cycles/sample";
        }
    }
    // A quarter of the sample rate at 45 degrees: every sample at 0.707 of the peak.
    const auto quarter = fadedSine(4000, 1.0, 0.25, pi / 4.0);
    hosting::TruePeakMeter meter;
    meter.add(quarter, quarter.getNumSamples());
    meter.finish();
    EXPECT_NEAR(quarter.getMagnitude(0, 0, 4000), std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(toDecibels(meter.peak()), 0.0, 0.02) << "an interpolated point falls on the crest";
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
    const auto summary = meter.summary();
    EXPECT_EQ(summary.lagFrames, delay);
    EXPECT_NEAR(summary.largestReductionDb, toDecibels(2.0), 0.01);
}

TEST(RenderFigures, GainReductionMeterGivesTheMedianAndTheLargestGainOfTheMeasuredWindows)
{
    // Each window a steady level scaled by a gain of its own; windows at -70 dBFS are not measured,
    // however much gain they get.
    struct Window
    {
        double levelDb, gainDb;
    };
    struct Case
    {
        const char* name;
        std::vector<Window> windows;
        double median, largestGain, largestReduction;
    };
    const Case cases[] = {
        {"odd count", {{-6, -4}, {-6, -1}, {-20, 3}, {-6, -9}, {-30, -2}, {-70, 12}}, 2.0, 3.0, 9.0},
        {"even count", {{-6, -4}, {-30, -1}, {-20, 2}, {-6, -9}, {-70, -20}}, 2.5, 2.0, 9.0}, // (1 + 4) / 2
        {"gain only", {{-40, 6}, {-50, 6}, {-45, 1}, {-70, 30}}, -6.0, 6.0, 0.0},
        {"nothing measured", {{-70, -10}, {-80, 10}}, 0.0, 0.0, 0.0},
    };
    constexpr int window = 1200;
    for (const auto& figures : cases)
    {
        const int frames = window * (int) figures.windows.size();
        juce::AudioBuffer<float> input(2, frames), output(2, frames);
        for (int i = 0; i < frames; ++i)
        {
            const auto& [levelDb, gainDb] = figures.windows[(size_t) (i / window)];
            // A tone whose window holds whole cycles, so its energy is exactly that of the level.
            const double amplitude = std::pow(10.0, levelDb / 20.0) * std::sqrt(2.0);
            const double value = amplitude * std::sin(2.0 * pi * 40.0 * i / window);
            for (int channel = 0; channel < 2; ++channel)
            {
                input.setSample(channel, i, (float) value);
                output.setSample(channel, i, (float) (value * std::pow(10.0, gainDb / 20.0)));
            }
        }
        hosting::GainReductionMeter meter(frames, window, window, -60.0, 0);
        meter.addInput(input, 0, frames);
        meter.addOutput(output, 0, frames);
        const auto summary = meter.summary();
        EXPECT_NEAR(summary.medianReductionDb, figures.median, 1e-3) << figures.name;
        EXPECT_NEAR(summary.largestGainDb, figures.largestGain, 1e-3) << figures.name;
        EXPECT_NEAR(summary.largestReductionDb, figures.largestReduction, 1e-3) << figures.name;
    }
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
            nearSilence.setSample(channel, i,
                                  (float) ((0.0005 + 0.0003 * std::sin(2.0 * pi * i / 48000.0))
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
        EXPECT_LT(reportedDecibels(result.output, "Largest gain reduction"), 0.3)
            << signal.name << ": " << result.output;
    }
}

TEST_F(RenderTool, SamplesBeyondFullScaleAreCountedInEveryBitDepthAndTheTruePeakReported)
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
    const double samplePeak = toDecibels(rendered.getMagnitude(0, rendered.getNumSamples()));
    const double truePeak = reportedDecibels(floating.output, "true peak");
    EXPECT_GE(truePeak, samplePeak - 0.005) << floating.output;
    EXPECT_LT(truePeak, samplePeak + 1.0) << floating.output;

    // The float file keeps them, but a conversion or a player clips them as the integer files do.
    EXPECT_TRUE(floating.output.contains("warning: " + juce::String(beyond)
                                         + " samples beyond full scale in the "
                                           "32-bit float output: kept in the file, they clip when it is converted"))
        << floating.output;
    const auto advice = "(peak " + juce::String(samplePeak, 2) + " dBFS); lower Output-Gain_ch0 by "
                        + juce::String(samplePeak + 0.1, 1) + " dB";
    EXPECT_TRUE(floating.output.contains(advice)) << floating.output;
    for (const char* bits : {"16", "24"})
    {
        const auto integer =
            run({"--set", "Oversampling=4x", "--bits", bits, input.getFullPathName(), output.getFullPathName()});
        ASSERT_EQ(integer.exitCode, 0) << integer.output;
        EXPECT_TRUE(integer.output.contains("warning: " + juce::String(beyond)
                                            + " samples beyond full scale were clipped in the " + bits + "-bit output "
                                            + advice + " or write --bits 32"))
            << integer.output;
    }
}

TEST_F(RenderTool, ReportsTheMedianReductionAndTheLargestGainAboveUnityOfTheMeasuredWindows)
{
    // Steady levels one after another, with times short enough that few windows see the envelope move.
    struct Segment
    {
        double seconds, levelDb;
    };
    struct Case
    {
        const char* name;
        std::vector<Segment> segments;
        juce::StringArray settings;
        double median, largestGain; // as the curve gives them at the steady levels
    };
    // The bulge of smooth knots above the unity line, by the engine's own curve evaluation.
    const juce::String bulge = "-20:-20:0.25:0,0:-15:0.25:0";
    const KnotPoint bulgeKnots[] = {kAnchorKnot, {-20, -20, 0.25, 0}, {0, -15, 0.25, 0}};
    const double bulgeGain = evaluateKnotsLane(bulgeKnots, -50.0) + 50.0;
    const Case cases[] = {
        // Hard knee at -20 dB, 4:1: 10.5 dB off at -6 dBFS; 6 dB of output gain; unmeasured at -70 dBFS,
        // where counting its windows would move the median to -6 dB.
        {"loud majority with make-up gain",
         {{0.6, -6.0}, {0.4, -50.0}, {0.3, -70.0}},
         {"--knee", "-20:4:0", "--set", "Output-Gain_ch0=6"},
         4.5,
         6.0},
        {"quiet majority with make-up gain",
         {{0.4, -6.0}, {0.6, -50.0}},
         {"--knee", "-20:4:0", "--set", "Output-Gain_ch0=6"},
         -6.0,
         6.0},
        {"a bulge above unity", {{1.0, -50.0}}, {"--curve", bulge}, -bulgeGain, bulgeGain},
    };
    for (const auto& figures : cases)
    {
        std::vector<float> levels;
        for (const auto& segment : figures.segments)
            levels.insert(levels.end(), (size_t) std::lround(segment.seconds * 48000.0),
                          (float) std::pow(10.0, segment.levelDb / 20.0));
        juce::AudioBuffer<float> signal(2, (int) levels.size());
        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::copy(signal.getWritePointer(channel), levels.data(), (int) levels.size());
        writeSignal(input, signal, 48000.0);

        auto arguments = figures.settings;
        arguments.addArray(
            {"--set", "Attack_ch0=1", "--set", "Release_ch0=5", input.getFullPathName(), output.getFullPathName()});
        const auto result = run(arguments);
        ASSERT_EQ(result.exitCode, 0) << figures.name << ": " << result.output;
        double sampleRate = 0.0;
        const auto measured = windowFigures(signal, readSignal(output, sampleRate), 48000.0);
        const double median = reportedDecibels(result.output, "Median gain reduction");
        const double largestGain = reportedDecibels(result.output, "Largest gain above unity");
        // The report prints two decimals.
        EXPECT_NEAR(median, measured.medianReduction, 0.006) << figures.name << ": " << result.output;
        EXPECT_NEAR(largestGain, measured.largestGain, 0.006) << figures.name << ": " << result.output;
        EXPECT_NEAR(median, figures.median, 0.05) << figures.name;
        EXPECT_NEAR(largestGain, figures.largestGain, 0.05) << figures.name;
    }
    EXPECT_GT(bulgeGain, 1.0) << "the bulge case needs a curve above unity";
}
