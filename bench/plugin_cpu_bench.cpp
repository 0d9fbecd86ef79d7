// CPU cost of the whole plug-in: the built bundle, loaded through JUCE's VST3 hosting as a DAW loads
// it, processing the demo loop in blocks of 256 at 48 kHz with a compressing curve. Reported per
// second of stereo audio ("core_%": percent of one core) and per stereo frame ("ns/frame").

#include "tools/demo/DemoSignal.h"
#include "tools/hosting/ParameterText.h"
#include "tools/hosting/PluginLoading.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

// The main job's curve: levels below -24 dB untouched, bending to 2:1 at 0 dB (12 dB of reduction).
const std::pair<const char*, const char*> compressingCurve[] = {
    {"enabled_k4", "1"},  {"X_k4_ch0", "-24"}, {"Y_k4_ch0", "-24"}, {"Tangent_k4_ch0", "1"},
    {"enabled_k5", "1"},  {"X_k5_ch0", "0"},   {"Y_k5_ch0", "-12"}, {"Tangent_k5_ch0", "0.5"},
    {"enabled_k6", "0"},  {"enabled_k7", "0"}, {"Attack_ch0", "2"}, {"Release_ch0", "120"},
};

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1e-9 * (double) now.tv_nsec;
}

void wholePlugin(benchmark::State& state)
{
    static const auto demo = makeDemoSignal(sampleRate, 8.0);

    juce::String error;
    auto plugin = hosting::loadVst3Bundle(juce::File(DRALVENOR_BENCH_BUNDLE), sampleRate, blockSize, error);
    if (plugin == nullptr)
    {
        state.SkipWithError(error.toRawUTF8());
        return;
    }
    const char* orders[] = {"1x", "2x", "4x", "8x", "16x", "32x"};
    std::vector<hosting::ParameterAssignment> settings{{"Oversampling", orders[state.range(0)]},
                                                       {"Linear-Phase-Oversampling", state.range(1) ? "1" : "0"}};
    for (const auto& [identifier, value] : compressingCurve)
        settings.push_back({identifier, value});
    for (const auto& setting : settings)
        if (const auto failure = hosting::setParameterFromText(*plugin, setting); failure.isNotEmpty())
        {
            state.SkipWithError(failure.toRawUTF8());
            return;
        }

    // The plug-in reconfigures its oversamplers on its own message thread; wait for it.
    hosting::settle(*plugin);
    plugin->setBusesLayout(hosting::stereoLayout(false));
    plugin->setProcessingPrecision(juce::AudioProcessor::singlePrecision);
    plugin->prepareToPlay(sampleRate, blockSize);

    juce::AudioBuffer<float> block(2, blockSize);
    juce::MidiBuffer midi;
    int position = 0;
    const double cpuStart = threadCpuSeconds();
    for (auto _ : state)
    {
        for (int channel = 0; channel < 2; ++channel)
            block.copyFrom(channel, 0, demo, channel, position, blockSize);
        plugin->processBlock(block, midi);
        benchmark::DoNotOptimize(block.getReadPointer(0)[blockSize - 1]);
        position = position + 2 * blockSize <= demo.getNumSamples() ? position + blockSize : 0;
    }
    const double cpuSeconds = threadCpuSeconds() - cpuStart;
    plugin->releaseResources();

    const double frames = (double) state.iterations() * blockSize;
    state.counters["ns/frame"] = cpuSeconds * 1e9 / frames;
    state.counters["core_%"] = 100.0 * cpuSeconds / (frames / sampleRate);
    state.counters["latency"] = plugin->getLatencySamples();
}
} // namespace

BENCHMARK(wholePlugin)
    ->ArgNames({"order", "linear"})
    ->ArgsProduct({{0, 2, 5}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// JUCE's message manager on this thread, the host's message thread, and shut down before the
// program's static objects go.
int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
