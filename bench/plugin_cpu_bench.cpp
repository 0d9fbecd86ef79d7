// CPU cost of the whole plug-in beside its peers: the built VST3 bundle and Debian's LV2 compressors,
// each loaded through JUCE's hosting of its format as a DAW loads it, on the demo loop (30 s, 48 kHz
// stereo). Every candidate gets the same curve and times (threshold -20 dB, ratio 4, a knee 6 dB
// wide, attack 5 ms, release 100 ms, the channels' levels linked), and each row shows what the
// candidate did to the demo beside what it cost, so that the comparison can be judged. All rows run
// in one process, taking turns over each repetition, so that a load change on a shared machine hits
// them alike; a ratio is the median of the per-repetition ratios. Beside the demo's reduction, each
// row shows what the candidate makes of a sine in steps of level (threshold, ratio, knee, attack and
// release as measured), so that a setting a candidate reads otherwise shows.
//
// Usage: plugin_cpu_bench [--repetitions N] [--pin CORE]

#include "tools/demo/DemoSignal.h"
#include "tools/hosting/NoDisplay.h"
#include "tools/hosting/OfflineRenderer.h"
#include "tools/hosting/ParameterText.h"
#include "tools/hosting/PluginLoading.h"
#include "tools/render/CurveOptions.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double demoSeconds = 30.0;
constexpr int largeBlock = 1024, referenceBlock = 256, smallBlock = 32;

constexpr double thresholdDb = -20.0, ratio = 4.0, kneeDb = 6.0;
constexpr const char* attackMs = "5";
constexpr const char* releaseMs = "100";
// The RMS rows' averaging time; LSP's "Sidechain reactivity" is the same figure.
constexpr const char* rmsWindowMs = "10";

using Settings = std::vector<hosting::ParameterAssignment>;

enum class Detection
{
    Peak,
    Rms,
    Feedback,
    SideChain,
};

const char* nameOf(Detection detection)
{
    switch (detection)
    {
    case Detection::Peak: return "peak";
    case Detection::Rms: return "RMS";
    case Detection::Feedback: return "feedback";
    default: return "side-chain";
    }
}

// JUCE's LV2 hosting names a peer's parameters by their ports' names; the port symbols (from the
// peers' TTL, `lv2info URI`) are given beside them. LSP and Calf take levels as linear gains: 0.1 is
// -20 dB. LSP's knee is the gain at which it starts below the threshold (0.708: 3 dB either side),
// Calf's the factor its whole width spans (2: 6 dB), Zam's its width in dB.
Settings lspDetection(Detection detection)
{
    return {{"Sidechain mode", detection == Detection::Rms ? "RMS" : "Peak"}, // scm
            {"Sidechain reactivity", rmsWindowMs},                            // scr
            {"Sidechain source", "Middle"}};                                  // scs: the channels averaged
}

Settings lspDynamicProcessor(Detection detection)
{
    Settings settings{{"Point enable 0", "1"},              // pe0
                      {"Threshold 0", "0.1"},               // tl0
                      {"Gain 0", "0.1"},                    // gl0: the threshold lies on the unity line
                      {"Knee 0", "0.708"},                  // kn0
                      {"Low-level ratio", "1"},             // llr
                      {"High-level ratio", "4"},            // hlr
                      {"Attack time default", attackMs},    // atd
                      {"Release time default", releaseMs}}; // rtd
    const Settings detector = lspDetection(detection);
    settings.insert(settings.end(), detector.begin(), detector.end());
    return settings;
}

Settings lspCompressor(Detection detection)
{
    Settings settings{{"Compression mode", "Down"}, // cm
                      {"Attack threshold", "0.1"},  // al
                      {"Attack time", attackMs},    // at
                      {"Release time", releaseMs},  // rt
                      {"Ratio", "4"},               // cr
                      {"Knee", "0.708"},            // kn
                      {"Makeup gain", "1"}};        // mk
    const Settings detector = lspDetection(detection);
    settings.insert(settings.end(), detector.begin(), detector.end());
    return settings;
}

// Zam's stereo detection (stereodet) stays at its default.
Settings zamCompressor(Detection)
{
    return {{"Threshold", "-20"},   // thr
            {"Ratio", "4"},         // rat
            {"Knee", "6"},          // kn
            {"Attack", attackMs},   // att
            {"Release", releaseMs}, // rel
            {"Makeup", "0"},        // mak
            {"Slew", "1"},          // slew
            {"Sidechain", "0"}};    // sidechain: off, the main input
}

Settings calfCompressor(Detection)
{
    return {{"Threshold", "0.1"},       // threshold
            {"Ratio", "4"},             // ratio
            {"Knee", "2"},              // knee
            {"Attack", attackMs},       // attack
            {"Release", releaseMs},     // release
            {"Makeup Gain", "1"},       // makeup
            {"Detection", "Peak"},      // detection
            {"Stereo Link", "Average"}, // stereo_link
            {"Mix", "1"}};              // mix
}

struct Peer
{
    const char* name;
    const char* uri;
    const char* package;
    std::function<Settings(Detection)> settings;
};

const Peer lspDynamicProcessorPeer{"LSP Dynamic Processor Stereo",
                                   "http://lsp-plug.in/plugins/lv2/dyna_processor_stereo", "lsp-plugins-lv2",
                                   lspDynamicProcessor};
const Peer peers[] = {
    lspDynamicProcessorPeer,
    {"LSP Compressor Stereo", "http://lsp-plug.in/plugins/lv2/compressor_stereo", "lsp-plugins-lv2", lspCompressor},
    {"ZamCompX2", "urn:zamaudio:ZamCompX2", "zam-plugins", zamCompressor},
    {"Calf Compressor", "http://calf.sourceforge.net/plugins/Compressor", "calf-plugins", calfCompressor},
};

// The plug-in: the classic curve as the render tool's --knee draws it, the same times, levels fully
// linked, and the detection of the row.
struct Order
{
    const char* text;
    bool linearPhase;
};

Settings oursSettings(Order order, Detection detection, double curveThresholdDb)
{
    Settings settings{{"Oversampling", order.text},
                      {"Linear-Phase-Oversampling", order.linearPhase ? "On" : "Off"},
                      {"Attack_ch0", attackMs},
                      {"Release_ch0", releaseMs},
                      {"Stereo-Link", "100"}};
    const auto knots = curve_options::kneeKnots({curveThresholdDb, ratio, kneeDb});
    for (const auto& text : curve_options::knotAssignments(knots, nullptr))
        settings.push_back(*hosting::parseAssignment(text));
    if (detection == Detection::Rms)
        settings.push_back({"RMS-Time_ch0", rmsWindowMs});
    if (detection == Detection::Feedback)
        settings.push_back({"Feedback-Amount_ch0", "100"});
    if (detection == Detection::SideChain)
        settings.push_back({"SideChain", "On"});
    return settings;
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1e-9 * (double) now.tv_nsec;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

const juce::AudioBuffer<float>& demo()
{
    static const auto signal = makeDemoSignal(sampleRate, demoSeconds);
    return signal;
}

// What a candidate does to a sine (measureResponse): the threshold and ratio that its reduction at
// two levels above the knee gives, its reduction at the threshold (0.56 dB for the classic 6 dB
// knee), and the times in which its reduction covers 1 - 1/e of a step up from below the knee to
// -2 dB (attack) and falls to 1/e of it after the step back down (release).
struct Response
{
    double threshold = 0.0;
    double ratio = 0.0;
    double atThreshold = 0.0;
    double attackMs = 0.0;
    double releaseMs = 0.0;
};

struct Candidate
{
    juce::String name;
    Detection detection = Detection::Peak;
    int blockSize = referenceBlock;
    bool isOurs = false;
    const Peer* peer = nullptr;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioBuffer<float> block;
    int latency = 0;
    hosting::GainReductionMeter::Summary reduction;
    Response response;
    std::vector<double> cpuSeconds; // per repetition

    // Per second of audio: a run of the demo takes its whole blocks.
    double corePercent() const
    {
        const int frames = demo().getNumSamples() / blockSize * blockSize;
        return 100.0 * median(cpuSeconds) * sampleRate / frames;
    }

    // Runs `frames` frames through the plug-in, whole blocks only: `fill(block, position)` writes
    // the input into the cleared block, `take(block, position)` reads the output. Returns this
    // thread's CPU seconds.
    template <typename Fill, typename Take>
    double run(int frames, Fill&& fill, Take&& take)
    {
        juce::MidiBuffer midi;
        const double start = threadCpuSeconds();
        for (int position = 0; position + blockSize <= frames; position += blockSize)
        {
            block.clear();
            fill(block, position);
            plugin->processBlock(block, midi);
            take(block, position);
        }
        return threadCpuSeconds() - start;
    }

    // The channels the input signal goes to: the side-chain rows hear it on their side-chain too.
    int inputChannels() const { return detection == Detection::SideChain ? 4 : 2; }

    // The demo from `position` on, silence after its end.
    void fillFromDemo(juce::AudioBuffer<float>& into, int position) const
    {
        const auto& signal = demo();
        const int frames = juce::jlimit(0, blockSize, signal.getNumSamples() - position);
        for (int channel = 0; channel < inputChannels() && frames > 0; ++channel)
            into.copyFrom(channel, 0, signal, channel % 2, position, frames);
    }

    double runDemo()
    {
        return run(
            demo().getNumSamples(), [this](auto& into, int position) { fillFromDemo(into, position); },
            [](const auto&, int) {});
    }
};

juce::String applySettings(juce::AudioPluginInstance& plugin, const Settings& settings)
{
    for (const auto& setting : settings)
        if (const auto failure = hosting::setParameterFromText(plugin, setting); failure.isNotEmpty())
            return failure;
    return {};
}

// Each setting reads back as given, after the plug-in has been prepared and has run: the value the
// text stands for, within a step of the parameter's own rounding.
juce::String checkSettings(juce::AudioPluginInstance& plugin, const Settings& settings)
{
    for (const auto& setting : settings)
    {
        const auto& parameter = *hosting::findParameter(plugin, setting.identifier);
        juce::String error;
        const auto wanted = hosting::normalisedValueForText(parameter, setting.valueText, error);
        if (!wanted || std::abs(parameter.getValue() - *wanted) > 1e-4f)
            return setting.identifier + " reads " + hosting::currentText(parameter) + ", not " + setting.valueText;
    }
    return {};
}

std::unique_ptr<juce::AudioPluginInstance> loadPeer(const Peer& peer, int blockSize, juce::String& error)
{
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, peer.uri);
    error = juce::String(peer.uri) + " not found (install " + peer.package + ")";
    if (types.isEmpty())
        return nullptr;
    return format.createInstanceFromDescription(*types[0], sampleRate, blockSize, error);
}

// A candidate's reduction as the render tool measures it: windows of the output against the input,
// the output moved back by the reported latency and then by the lag at which it follows the input
// best. `fill(block, position)` writes `length` frames of input.
template <typename Fill>
hosting::GainReductionMeter meterReduction(Candidate& candidate, int length, int windowFrames, Fill&& fill)
{
    hosting::GainReductionMeter meter(length, windowFrames, candidate.latency + candidate.blockSize);
    candidate.run(
        length + candidate.latency + candidate.blockSize,
        [&](juce::AudioBuffer<float>& into, int position) {
            if (position < length)
                fill(into, position);
            meter.addInput(into, position, juce::jlimit(0, candidate.blockSize, length - position));
        },
        [&](juce::AudioBuffer<float>& output, int position) {
            const int skipped = juce::jlimit(0, candidate.blockSize, candidate.latency - position);
            const int kept = std::min(candidate.blockSize - skipped, length - (position + skipped - candidate.latency));
            if (kept > 0)
            {
                const juce::AudioBuffer<float> frames(output.getArrayOfWritePointers(), 2, skipped, kept);
                meter.addOutput(frames, position + skipped - candidate.latency, kept);
            }
        });
    return meter;
}

hosting::GainReductionMeter::Summary measureDemoReduction(Candidate& candidate)
{
    return meterReduction(candidate, demo().getNumSamples(),
                          (int) std::lround(sampleRate * hosting::OfflineRenderer::gainReductionWindowSeconds),
                          [&](auto& into, int position) { candidate.fillFromDemo(into, position); })
        .summary();
}

// The response to a 1 kHz sine in steps of level, in the detector's terms (a sine's RMS level lies
// 3 dB below its peak): from below the knee up to -2 dB and back, then -10 dB and the threshold.
struct SineStep
{
    double levelDb;
    double seconds;
};
constexpr SineStep sineSteps[] = {{-30.0, 0.5}, {-2.0, 1.0}, {-30.0, 1.0}, {-10.0, 1.0}, {thresholdDb, 1.0}};
// Read over windows of a quarter of the sine's period: aligned at the lag, a window's output is its
// input times the gain.
constexpr int responseWindow = 12; // frames

Response measureResponse(Candidate& candidate)
{
    std::vector<int> stepStarts{0};
    for (const auto& step : sineSteps)
        stepStarts.push_back(stepStarts.back() + (int) std::lround(step.seconds * sampleRate));
    const int length = stepStarts.back();
    const double detectorGain = candidate.detection == Detection::Rms ? std::sqrt(2.0) : 1.0;
    auto inputAt = [&](int frame) {
        const auto step = std::upper_bound(stepStarts.begin(), stepStarts.end(), frame) - stepStarts.begin() - 1;
        return detectorGain * std::pow(10.0, sineSteps[step].levelDb / 20.0)
               * std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * frame / sampleRate);
    };
    const std::vector<double> reduction =
        meterReduction(candidate, length, responseWindow, [&](juce::AudioBuffer<float>& into, int position) {
            for (int i = 0; i < candidate.blockSize && position + i < length; ++i)
                for (int channel = 0; channel < candidate.inputChannels(); ++channel)
                    into.setSample(channel, i, (float) inputAt(position + i));
        }).reductionOverTime();
    const auto firstWindow = [&](size_t step) { return (size_t) stepStarts[step] / responseWindow; };
    // The mean reduction over the last quarter of a step.
    const auto settled = [&](size_t step) {
        const size_t end = firstWindow(step + 1), begin = end - (end - firstWindow(step)) / 4;
        double sum = 0.0;
        int count = 0;
        for (size_t q = begin; q < end; ++q)
            if (!std::isnan(reduction[q])) // the last windows, short of the lag's frames
            {
                sum += reduction[q];
                ++count;
            }
        return sum / count;
    };
    // Milliseconds from the start of a step until the reduction first passes `level` upwards or downwards.
    const auto timeToReach = [&](size_t step, double level, bool rising) {
        for (size_t q = firstWindow(step); q < firstWindow(step + 1); ++q)
            if (rising ? reduction[q] >= level : reduction[q] <= level)
                return 1000.0 * (double) ((q + 1 - firstWindow(step)) * responseWindow) / sampleRate;
        return std::numeric_limits<double>::quiet_NaN();
    };

    Response response;
    const double upperLevel = sineSteps[1].levelDb, lowerLevel = sineSteps[3].levelDb;
    const double slope = (settled(1) - settled(3)) / (upperLevel - lowerLevel); // 1 - 1 / ratio
    response.ratio = 1.0 / (1.0 - slope);
    response.threshold = lowerLevel - settled(3) / slope;
    response.atThreshold = settled(4);
    response.attackMs = timeToReach(1, (1.0 - std::exp(-1.0)) * settled(1), true);
    response.releaseMs = timeToReach(2, std::exp(-1.0) * reduction[firstWindow(2) - 1], false);
    return response;
}

// Loads and sets up one row, then measures its reduction on the demo and its static curve. Returns
// the reason when the candidate cannot run or a setting did not take.
juce::String prepare(Candidate& candidate, const Settings& settings)
{
    juce::String error;
    auto& plugin = candidate.plugin;
    if (candidate.isOurs)
    {
        plugin = hosting::loadBundle(juce::File(DRALVENOR_BENCH_BUNDLE), sampleRate, candidate.blockSize, error);
        if (plugin == nullptr)
            return error;
        if (error = applySettings(*plugin, settings); error.isNotEmpty())
            return error;
        // The plug-in reconfigures its oversamplers on its own message thread; wait for it.
        hosting::settle(*plugin);
        if (!plugin->setBusesLayout(hosting::stereoLayout(candidate.detection == Detection::SideChain)))
            return "the plug-in refuses the stereo layout";
    }
    else if (plugin = loadPeer(*candidate.peer, candidate.blockSize, error); plugin == nullptr)
        return error;
    // A peer keeps the layout of its ports, left and right first. Zam's side-chain port joins its
    // main input (its ports name no groups) and hears silence.
    if (plugin->getMainBusNumInputChannels() < 2 || plugin->getMainBusNumOutputChannels() != 2)
        return "no stereo main buses";
    plugin->setProcessingPrecision(juce::AudioProcessor::singlePrecision);
    plugin->prepareToPlay(sampleRate, candidate.blockSize);
    // A non-JUCE LV2 plug-in loses values set before prepareToPlay; it takes them with the next block.
    if (!candidate.isOurs)
        if (error = applySettings(*plugin, settings); error.isNotEmpty())
            return error;
    candidate.block.setSize(
        std::max({plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels(), candidate.inputChannels()}),
        candidate.blockSize);
    // A quarter of a second of silence, over which a freshly prepared plug-in settles to its
    // settings, and then the latency it reports from its message thread.
    candidate.run((int) sampleRate / 4, [](auto&, int) {}, [](const auto&, int) {});
    hosting::settle(*plugin);
    if (error = checkSettings(*plugin, settings); error.isNotEmpty())
        return error;

    candidate.latency = plugin->getLatencySamples();
    candidate.reduction = measureDemoReduction(candidate);
    candidate.response = measureResponse(candidate);
    return {};
}

struct Options
{
    int repetitions = 9;
    std::optional<int> pinnedCore;
};

std::optional<Options> parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String argument(argv[i]);
        const std::optional<juce::int64> value = hosting::parseWholeNumber(argv[i + 1]);
        if (!value.has_value() || *value < 0 || *value > 1000)
            return std::nullopt;
        if (argument == "--repetitions" && *value > 0)
            options.repetitions = (int) *value;
        else if (argument == "--pin")
            options.pinnedCore = (int) *value;
        else
            return std::nullopt;
    }
    if (argc % 2 == 0)
        return std::nullopt;
    return options;
}

// The load averages over 1, 5 and 15 minutes.
juce::String loadAverage()
{
    auto fields = juce::StringArray::fromTokens(juce::File("/proc/loadavg").loadFileAsString(), false);
    fields.removeRange(3, fields.size());
    return fields.joinIntoString(" ");
}

juce::String fixed(double value, int decimals) { return juce::String(value, decimals); }

// The median over the repetitions of a row's CPU over another's.
double ratioOf(const Candidate& row, const Candidate& other)
{
    std::vector<double> ratios;
    for (size_t r = 0; r < row.cpuSeconds.size(); ++r)
        ratios.push_back(row.cpuSeconds[r] / other.cpuSeconds[r]);
    return median(ratios);
}

// The same over the cheapest of `others` in each repetition.
double ratioToCheapest(const Candidate& row, const std::vector<const Candidate*>& others)
{
    std::vector<double> ratios;
    for (size_t r = 0; r < row.cpuSeconds.size(); ++r)
    {
        double cheapest = others.front()->cpuSeconds[r];
        for (const auto* other : others)
            cheapest = std::min(cheapest, other->cpuSeconds[r]);
        ratios.push_back(row.cpuSeconds[r] / cheapest);
    }
    return median(ratios);
}
} // namespace

int main(int argc, char** argv)
{
    hosting::keepOffAnyDisplay();
    const auto options = parseOptions(argc, argv);
    if (!options)
    {
        std::cerr << "usage: plugin_cpu_bench [--repetitions N] [--pin CORE]\n";
        return 2;
    }
    if (options->pinnedCore)
    {
        // Before any thread starts, so that every thread of the process stays on that core.
        cpu_set_t cores;
        CPU_ZERO(&cores);
        CPU_SET(*options->pinnedCore, &cores);
        if (sched_setaffinity(0, sizeof(cores), &cores) != 0)
        {
            std::cerr << "plugin_cpu_bench: cannot pin to core " << *options->pinnedCore << "\n";
            return 2;
        }
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::String loadBefore = loadAverage();

    std::vector<Candidate> candidates;
    auto addOurs = [&](Order order, Detection detection, int blockSize, double curveThresholdDb = thresholdDb) {
        Candidate candidate;
        candidate.name = juce::String("Dralvenor ") + order.text
                         + (juce::String(order.text) == "1x" ? ""
                            : order.linearPhase              ? " linear"
                                                             : " minimum phase")
                         + (curveThresholdDb == thresholdDb ? "" : ", threshold " + fixed(curveThresholdDb, 1) + " dB");
        candidate.detection = detection;
        candidate.blockSize = blockSize;
        candidate.isOurs = true;
        candidates.push_back(std::move(candidate));
        return oursSettings(order, detection, curveThresholdDb);
    };
    auto addPeer = [&](const Peer& peer, Detection detection, int blockSize) {
        Candidate candidate;
        candidate.name = peer.name;
        candidate.detection = detection;
        candidate.blockSize = blockSize;
        candidate.peer = &peer;
        candidates.push_back(std::move(candidate));
        return peer.settings(detection);
    };
    std::vector<Settings> settings;
    for (const int blockSize : {smallBlock, referenceBlock, largeBlock})
    {
        settings.push_back(addOurs({"1x", false}, Detection::Peak, blockSize));
        for (const auto& peer : peers)
            settings.push_back(addPeer(peer, Detection::Peak, blockSize));
    }
    // The plug-in's peak follower reads a steady sine at its rectified mean, 2/pi of its peak: with
    // the curve that much lower, it reduces a sine as the peers do.
    settings.push_back(addOurs({"1x", false}, Detection::Peak, referenceBlock,
                               thresholdDb + 20.0 * std::log10(2.0 / juce::MathConstants<double>::pi)));
    settings.push_back(addOurs({"1x", false}, Detection::Rms, referenceBlock));
    settings.push_back(addPeer(lspDynamicProcessorPeer, Detection::Rms, referenceBlock));
    settings.push_back(addOurs({"1x", false}, Detection::Feedback, referenceBlock));
    settings.push_back(addOurs({"1x", false}, Detection::SideChain, referenceBlock));
    for (const bool linearPhase : {false, true})
        for (const char* order : {"2x", "4x", "8x", "16x", "32x"})
            settings.push_back(addOurs({order, linearPhase}, Detection::Peak, referenceBlock));

    for (size_t i = 0; i < candidates.size(); ++i)
    {
        auto& candidate = candidates[i];
        if (const auto failure = prepare(candidate, settings[i]); failure.isNotEmpty())
        {
            std::cerr << "plugin_cpu_bench: " << candidate.name << " (" << nameOf(candidate.detection) << ", block "
                      << candidate.blockSize << "): " << failure << "\n";
            return 1;
        }
    }

    // Round robin: each repetition runs every row once over the whole demo, starting one row later.
    for (int r = 0; r < options->repetitions; ++r)
        for (size_t i = 0; i < candidates.size(); ++i)
        {
            auto& candidate = candidates[(i + (size_t) r) % candidates.size()];
            candidate.cpuSeconds.push_back(candidate.runDemo());
        }

    auto find = [&](const juce::String& name, Detection detection, int blockSize) -> const Candidate& {
        for (const auto& candidate : candidates)
            if (candidate.name == name && candidate.detection == detection && candidate.blockSize == blockSize)
                return candidate;
        jassertfalse;
        return candidates.front();
    };
    auto ours = [&](Detection detection, int blockSize) -> const Candidate& {
        return find("Dralvenor 1x", detection, blockSize);
    };
    const auto& lspReference = find(lspDynamicProcessorPeer.name, Detection::Peak, referenceBlock);

    std::cout << "plugin_cpu_bench: " << juce::SystemStats::getCpuModel() << ", " << juce::SystemStats::getNumCpus()
              << " logical cores"
              << (options->pinnedCore ? ", pinned to core " + juce::String(*options->pinnedCore) : juce::String())
              << "; " << options->repetitions << " repetitions of the " << demoSeconds << " s demo; load average "
              << loadBefore << " before, " << loadAverage() << " after\n\n";
    std::cout << "| candidate | detection | block | % of a core | Dralvenor 1x / it | it / LSP DP | "
                 "reduction largest / median dB | sine: threshold dB, ratio, at -20 dB | attack / release ms | "
                 "latency |\n"
              << "|---|---|---|---|---|---|---|---|---|---|\n";
    for (const auto& candidate : candidates)
    {
        const auto& response = candidate.response;
        const juce::String versusOurs =
            candidate.isOurs ? "" : fixed(ratioOf(ours(candidate.detection, candidate.blockSize), candidate), 2);
        const juce::String versusLsp =
            candidate.isOurs
                ? fixed(ratioOf(candidate, find(lspDynamicProcessorPeer.name, Detection::Peak, candidate.blockSize)), 2)
                : "";
        std::cout << "| " << candidate.name << " | " << nameOf(candidate.detection) << " | " << candidate.blockSize
                  << " | " << fixed(candidate.corePercent(), 3) << " | " << versusOurs << " | " << versusLsp << " | "
                  << fixed(candidate.reduction.largestReductionDb, 2) << " / "
                  << fixed(candidate.reduction.medianReductionDb, 2) << " | " << fixed(response.threshold, 1) << ", "
                  << fixed(response.ratio, 2) << ", " << fixed(response.atThreshold, 2) << " | "
                  << fixed(response.attackMs, 2) << " / " << fixed(response.releaseMs, 1) << " | " << candidate.latency
                  << " |\n";
    }

    std::cout << "\nMedians of per-repetition ratios:\n";
    for (const int blockSize : {smallBlock, referenceBlock, largeBlock})
    {
        std::vector<const Candidate*> peerRows;
        for (const auto& peer : peers)
            peerRows.push_back(&find(peer.name, Detection::Peak, blockSize));
        std::cout << "- Dralvenor 1x / the cheapest peer (peak), block " << blockSize << ": "
                  << fixed(ratioToCheapest(ours(Detection::Peak, blockSize), peerRows), 2) << "\n";
    }
    std::cout << "- Dralvenor 1x at block 32 / LSP Dynamic Processor at block 32: "
              << fixed(ratioOf(ours(Detection::Peak, smallBlock),
                               find(lspDynamicProcessorPeer.name, Detection::Peak, smallBlock)),
                       2)
              << "\n- Dralvenor 32x minimum phase / LSP Dynamic Processor (block 256): "
              << fixed(ratioOf(find("Dralvenor 32x minimum phase", Detection::Peak, referenceBlock), lspReference), 1)
              << "\n- Dralvenor 1x RMS / LSP Dynamic Processor RMS (block 256): "
              << fixed(ratioOf(ours(Detection::Rms, referenceBlock),
                               find(lspDynamicProcessorPeer.name, Detection::Rms, referenceBlock)),
                       2)
              << "\n- Dralvenor 1x feedback / feed-forward (block 256): "
              << fixed(ratioOf(ours(Detection::Feedback, referenceBlock), ours(Detection::Peak, referenceBlock)), 2)
              << "\n- Dralvenor 1x side-chain / feed-forward (block 256): "
              << fixed(ratioOf(ours(Detection::SideChain, referenceBlock), ours(Detection::Peak, referenceBlock)), 2)
              << "\n- block 32 / block 256, same candidate: Dralvenor 1x "
              << fixed(ratioOf(ours(Detection::Peak, smallBlock), ours(Detection::Peak, referenceBlock)), 2);
    for (const auto& peer : peers)
        std::cout << ", " << peer.name << " "
                  << fixed(ratioOf(find(peer.name, Detection::Peak, smallBlock),
                                   find(peer.name, Detection::Peak, referenceBlock)),
                           2);
    std::cout << "\n";
    return 0;
}
