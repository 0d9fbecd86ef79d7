// CPU cost of the whole plug-in: the built bundle, loaded through JUCE's VST3 hosting as a DAW loads
// it, processing the demo loop in blocks of 256 at 48 kHz with a compressing curve. Reported per
// second of stereo audio ("core_%": percent of one core) and per stereo frame ("ns/frame").

#include "tools/demo/DemoSignal.h"
#include "tools/hosting/ParameterText.h"
#include "tools/hosting/PluginLoading.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <span>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

// The main job's curve: levels below -24 dB untouched, bending to 2:1 at 0 dB (12 dB of reduction).
const hosting::ParameterAssignment compressingCurve[] = {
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

// The peer: a stereo dynamics processor from Debian's lsp-plugins-lv2, set to threshold -20 dB,
// ratio 4, attack 5 ms and release 100 ms (our plug-in gets the same times on a 4-knot curve).
constexpr const char* peerUri = "http://lsp-plug.in/plugins/lv2/dyna_processor_stereo";
const hosting::ParameterAssignment peerSettings[] = {
    {"Threshold 0", "0.1"}, {"Gain 0", "0.1"}, {"High-level ratio", "4"}, {"Low-level ratio", "1"},
    {"Attack time default", "5"}, {"Release time default", "100"},
};

// The 4-knot curve: the anchor, untouched to -26 dB, a knee around -20 dB, then 4:1.
const hosting::ParameterAssignment peerComparableCurve[] = {
    {"enabled_k4", "1"}, {"X_k4_ch0", "-26"}, {"Y_k4_ch0", "-26"}, {"Tangent_k4_ch0", "1"},
    {"enabled_k5", "1"}, {"X_k5_ch0", "-14"}, {"Y_k5_ch0", "-18.5"}, {"Tangent_k5_ch0", "0.25"},
    {"enabled_k6", "1"}, {"X_k6_ch0", "0"},   {"Y_k6_ch0", "-15"},   {"Tangent_k6_ch0", "0.25"},
    {"enabled_k7", "0"}, {"Attack_ch0", "5"}, {"Release_ch0", "100"},
};

constexpr int repetitions = 7;
constexpr double secondsPerRepetition = 10.0;

bool applySettings(benchmark::State& state, juce::AudioPluginInstance& plugin,
                   std::span<const hosting::ParameterAssignment> settings)
{
    for (const auto& setting : settings)
        if (const auto failure = hosting::setParameterFromText(plugin, setting); failure.isNotEmpty())
        {
            state.SkipWithError(failure.toRawUTF8());
            return false;
        }
    return true;
}

// Our bundle at the order and phase mode of the benchmark's arguments, prepared for the demo loop.
std::unique_ptr<juce::AudioPluginInstance> loadOurs(benchmark::State& state,
                                                    std::span<const hosting::ParameterAssignment> curve)
{
    juce::String error;
    auto plugin = hosting::loadBundle(juce::File(DRALVENOR_BENCH_BUNDLE), sampleRate, blockSize, error);
    if (plugin == nullptr)
    {
        state.SkipWithError(error.toRawUTF8());
        return nullptr;
    }
    const char* orders[] = {"1x", "2x", "4x", "8x", "16x", "32x"};
    std::vector<hosting::ParameterAssignment> settings{{"Oversampling", orders[state.range(0)]},
                                                       {"Linear-Phase-Oversampling", state.range(1) ? "1" : "0"}};
    settings.insert(settings.end(), curve.begin(), curve.end());
    if (!applySettings(state, *plugin, settings))
        return nullptr;
    // The plug-in reconfigures its oversamplers on its own message thread; wait for it.
    hosting::settle(*plugin);
    plugin->setBusesLayout(hosting::stereoLayout(false));
    plugin->setProcessingPrecision(juce::AudioProcessor::singlePrecision);
    plugin->prepareToPlay(sampleRate, blockSize);
    return plugin;
}

// The peer through JUCE's LV2 hosting; its values are set after prepareToPlay, since a non-JUCE
// LV2 plug-in loses values set before.
std::unique_ptr<juce::AudioPluginInstance> loadPeer(benchmark::State& state)
{
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, peerUri);
    juce::String error = "peer " + juce::String(peerUri) + " not found (install lsp-plugins-lv2)";
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    if (!types.isEmpty())
        plugin = format.createInstanceFromDescription(*types[0], sampleRate, blockSize, error);
    if (plugin == nullptr)
    {
        state.SkipWithError(error.toRawUTF8());
        return nullptr;
    }
    plugin->setProcessingPrecision(juce::AudioProcessor::singlePrecision);
    plugin->prepareToPlay(sampleRate, blockSize);
    if (!applySettings(state, *plugin, peerSettings))
        return nullptr;
    return plugin;
}

const juce::AudioBuffer<float>& demoLoop()
{
    static const auto demo = makeDemoSignal(sampleRate, 8.0);
    return demo;
}

// CPU seconds of this thread for `seconds` of the demo loop through the plug-in.
double processDemo(juce::AudioPluginInstance& plugin, double seconds)
{
    const auto& demo = demoLoop();
    juce::AudioBuffer<float> block(std::max(2, plugin.getTotalNumInputChannels()), blockSize);
    juce::MidiBuffer midi;
    const int blocks = (int) (seconds * sampleRate / blockSize);
    int position = 0;
    const double cpuStart = threadCpuSeconds();
    for (int b = 0; b < blocks; ++b)
    {
        block.clear();
        for (int channel = 0; channel < 2; ++channel)
            block.copyFrom(channel, 0, demo, channel, position, blockSize);
        plugin.processBlock(block, midi);
        benchmark::DoNotOptimize(block.getReadPointer(0)[blockSize - 1]);
        position = position + 2 * blockSize <= demo.getNumSamples() ? position + blockSize : 0;
    }
    return threadCpuSeconds() - cpuStart;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void wholePlugin(benchmark::State& state)
{
    auto plugin = loadOurs(state, compressingCurve);
    if (plugin == nullptr)
        return;
    juce::AudioBuffer<float> block(2, blockSize);
    juce::MidiBuffer midi;
    const auto& demo = demoLoop();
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

// Our plug-in and the peer in one process on the same signal, taking turns: each repetition runs
// both over the same stretch of the demo loop, so a load change on a shared machine hits both
// alike. Reported are the medians over the repetitions of each one's percent of one core and of
// the ratio ours / peer (at or below 1: no costlier than the peer).
void versusPeer(benchmark::State& state)
{
    auto ours = loadOurs(state, peerComparableCurve);
    auto peer = ours != nullptr ? loadPeer(state) : nullptr;
    if (peer == nullptr)
        return;
    std::vector<double> oursPercent, peerPercent, ratios;
    for (auto _ : state)
        for (int r = 0; r < repetitions; ++r)
        {
            const double oursSeconds = processDemo(*ours, secondsPerRepetition);
            const double peerSeconds = processDemo(*peer, secondsPerRepetition);
            oursPercent.push_back(100.0 * oursSeconds / secondsPerRepetition);
            peerPercent.push_back(100.0 * peerSeconds / secondsPerRepetition);
            ratios.push_back(oursSeconds / peerSeconds);
        }
    state.counters["core_%"] = median(oursPercent);
    state.counters["peer_core_%"] = median(peerPercent);
    state.counters["ratio"] = median(ratios);
}
} // namespace

BENCHMARK(wholePlugin)
    ->ArgNames({"order", "linear"})
    ->ArgsProduct({{0, 2, 5}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(versusPeer)
    ->ArgNames({"order", "linear"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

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
