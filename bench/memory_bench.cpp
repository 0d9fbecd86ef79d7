// memory_bench: resident memory per plug-in instance. Hosts N instances of the built VST3 bundle
// in this process through JUCE's VST3 hosting, as a DAW holds the tracks of a mix: each is set to
// the chosen oversampling, prepared and run for a stretch of audio. The figure a user feels is
// what every instance after the first adds: (RSS(N) - RSS(1)) / (N - 1), where RSS(1) already
// holds the loaded module and the host's own start-up.

#include "tools/demo/DemoSignal.h"
#include "tools/hosting/ParameterText.h"
#include "tools/hosting/PluginLoading.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace
{
const char* const usageText = R"(usage: memory_bench [options]

Hosts N instances of the plug-in, each set to the chosen oversampling, prepared and run for the
given stretch of audio, and prints the resident memory each instance after the first adds.

  --plugin PATH     VST3 bundle to load (default: the bundle of this build)
  --instances N     number of instances, at least 2 (default 10)
  --order ORDER     1x, 2x, 4x, 8x, 16x or 32x (default 1x)
  --linear          linear-phase oversampling (default: minimum phase)
  --rate HZ         sample rate (default 48000)
  --block N         block size (default 512)
  --seconds S       audio each instance processes (default 1)
)";

struct Options
{
    juce::File plugin{DRALVENOR_BENCH_BUNDLE};
    int instances = 10;
    juce::String order = "1x";
    bool linearPhase = false;
    double sampleRate = 48000.0;
    int blockSize = 512;
    double seconds = 1.0;
};

// Returns false on a malformed command line.
bool parseArguments(int argc, char* argv[], Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument(argv[i]);
        const bool hasValue = i + 1 < argc;
        if (argument == "--linear")
            options.linearPhase = true;
        else if (argument == "--plugin" && hasValue)
            options.plugin = juce::File::getCurrentWorkingDirectory().getChildFile(argv[++i]);
        else if (argument == "--instances" && hasValue)
            options.instances = juce::String(argv[++i]).getIntValue();
        else if (argument == "--order" && hasValue)
            options.order = argv[++i];
        else if (argument == "--rate" && hasValue)
            options.sampleRate = juce::String(argv[++i]).getDoubleValue();
        else if (argument == "--block" && hasValue)
            options.blockSize = juce::String(argv[++i]).getIntValue();
        else if (argument == "--seconds" && hasValue)
            options.seconds = juce::String(argv[++i]).getDoubleValue();
        else
            return false;
    }
    return options.instances >= 2 && options.sampleRate >= 8000.0 && options.blockSize >= 1 && options.seconds > 0.0
           && options.seconds <= 60.0;
}

// VmRSS from /proc/self/status, in bytes.
double residentBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return 1024.0 * std::stod(line.substr(6));
    return 0.0;
}

constexpr double mebibyte = 1024.0 * 1024.0;

class InstanceRack
{
public:
    explicit InstanceRack(const Options& optionsToUse)
        : options(optionsToUse), signal(makeDemoSignal(options.sampleRate, options.seconds))
    {
    }

    // Loads, configures, prepares and runs one more instance; returns an error, or an empty string.
    juce::String addInstance()
    {
        juce::String error;
        auto plugin = hosting::loadBundle(options.plugin, options.sampleRate, options.blockSize, error);
        if (plugin == nullptr)
            return error;
        for (const hosting::ParameterAssignment& setting :
             {hosting::ParameterAssignment{"Oversampling", options.order},
              hosting::ParameterAssignment{"Linear-Phase-Oversampling", options.linearPhase ? "1" : "0"}})
            if (const auto failure = hosting::setParameterFromText(*plugin, setting); failure.isNotEmpty())
                return failure;
        // The host hears of the new latency through its message loop.
        hosting::settle(*plugin);
        plugin->setBusesLayout(hosting::stereoLayout(false));
        plugin->setProcessingPrecision(juce::AudioProcessor::singlePrecision);
        plugin->prepareToPlay(options.sampleRate, options.blockSize);

        juce::AudioBuffer<float> block(2, options.blockSize);
        juce::MidiBuffer midi;
        for (int start = 0; start < signal.getNumSamples(); start += options.blockSize)
        {
            const int length = std::min(options.blockSize, signal.getNumSamples() - start);
            block.setSize(2, length, false, false, true);
            for (int channel = 0; channel < 2; ++channel)
                block.copyFrom(channel, 0, signal, channel, start, length);
            plugin->processBlock(block, midi);
        }
        latency = plugin->getLatencySamples();
        instances.push_back(std::move(plugin));
        return {};
    }

    int lastLatency() const noexcept { return latency; }

private:
    const Options& options;
    juce::AudioBuffer<float> signal;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    int latency = 0;
};

int run(const Options& options)
{
    InstanceRack rack(options);
    if (const auto error = rack.addInstance(); error.isNotEmpty())
    {
        std::cerr << "memory_bench: " << error << '\n';
        return 1;
    }
    const double first = residentBytes();
    for (int i = 1; i < options.instances; ++i)
        if (const auto error = rack.addInstance(); error.isNotEmpty())
        {
            std::cerr << "memory_bench: " << error << '\n';
            return 1;
        }
    const double all = residentBytes();

    std::printf("%d instances at %s, %s phase, %g Hz, blocks of %d, %g s of audio each (latency %d)\n",
                options.instances, options.order.toRawUTF8(), options.linearPhase ? "linear" : "minimum",
                options.sampleRate, options.blockSize, options.seconds, rack.lastLatency());
    std::printf("resident with 1 instance: %.2f MiB\n", first / mebibyte);
    std::printf("resident with %d instances: %.2f MiB\n", options.instances, all / mebibyte);
    std::printf("per extra instance: %.3f MiB\n", (all - first) / (options.instances - 1) / mebibyte);
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    Options options;
    if (!parseArguments(argc, argv, options))
    {
        std::cerr << usageText;
        return 2;
    }
    // JUCE's message manager on this thread, the host's message thread.
    juce::ScopedJuceInitialiser_GUI juce;
    return run(options);
}
