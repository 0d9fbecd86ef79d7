// The built bundle under a hostile host, through JUCE's VST3 hosting: four sample rates, blocks of
// 1 to 4096 samples that change from block to block and outgrow the prepared size, every
// oversampling order in both phase modes switched from the message thread while the audio thread
// runs, random automation of up to 10 parameters over their whole ranges every 32 samples (the
// oversampling pair among them, so the audio thread switches orders too), the side-chain bus on and
// off, float and double. Every output sample must be finite, normal (or zero) and within the bound
// that the curve's gain ceiling and the gains allow; the audio thread allocates nothing once
// prepared (the blocks stay within the prepared size, as VST3 requires; blocks that outgrow it are
// tested in process); the reported latency must be the documented figure and the delay of a click
// in linear phase.
//
// The random streams are seeded (DRALVENOR_STRESS_SEED overrides the seed); the moments at which
// the message thread switches the oversampling follow the audio thread's progress.

#include "tests/support/allocation_counter.h"
#include "tests/support/documented_latency.h"
#include "tests/support/output_findings.h"
#include "tests/hosting/hosting_fixture.h"
#include "tests/support/message_loop.h"
#include "tests/support/output_bound.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using output_bound::kHighestOrder;
constexpr int kLargestBlock = 4096;
constexpr double kInputPeak = 0.5; // every input sample, main and side-chain, lies within +-0.5

std::uint32_t baseSeed()
{
    if (const char* text = std::getenv("DRALVENOR_STRESS_SEED"))
        return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
    return 20261221u;
}

// With the curve automated its gain may reach the ceiling; untouched (every knot on the identity
// line with tangent 1) it is 0 dB. The input gain and the output gain may reach their limits either way.
double outputBound(bool automateCurve)
{
    const double curveGainDb = automateCurve ? output_bound::kCurveGainCeilingDb : 0.0;
    return output_bound::outputBound(kInputPeak, 2.0 * output_bound::kGainLimitDb + curveGainDb,
                                     output_bound::largestPathGain());
}

struct StressCase
{
    double sampleRate;
    bool doublePrecision;
    bool sideChainBus;
    bool automateCurve;
    int preparedBlock;
};

std::string describe(const StressCase& c)
{
    return std::to_string(static_cast<int>(c.sampleRate)) + " Hz, " + (c.doublePrecision ? "double" : "float")
           + (c.sideChainBus ? ", side-chain bus" : ", no side-chain bus")
           + (c.automateCurve ? ", curve automated" : "") + ", prepared for " + std::to_string(c.preparedBlock);
}

bool isKnotParameter(const juce::String& id) { return id.contains("_k"); }

// The host's parameters that the audio thread's automation may touch, each over its whole range
// (the wrapper's own bypass is left out).
std::vector<juce::AudioProcessorParameter*> automatableParameters(juce::AudioPluginInstance& plugin, bool automateCurve)
{
    std::vector<juce::AudioProcessorParameter*> result;
    for (auto* parameter : plugin.getParameters())
    {
        const juce::String id = parameter->getName(1024);
        if (id == "Bypass" || (!automateCurve && isKnotParameter(id)))
            continue;
        result.push_back(parameter);
    }
    return result;
}

juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& plugin, const char* id)
{
    auto* parameter = hosting::findParameter(plugin, id);
    EXPECT_NE(parameter, nullptr) << id;
    return parameter;
}

// Block sizes: runs of fixed sizes across the whole range, then sizes drawn at random per block.
// A VST3 host never exceeds the largest block it announced (JUCE's plug-in wrapper copies each
// block into storage of that size), so the sizes stop at the prepared size; blocks that outgrow
// the prepared size reach the processor only in process.
std::vector<int> blockSchedule(std::mt19937& random, int preparedBlock)
{
    std::vector<int> sizes;
    for (int size : {64, 1, 7, 32, 100, 256, 1000, kLargestBlock, 64, preparedBlock})
        for (int repeat = 0; repeat < (size < 32 ? 40 : 4); ++repeat)
            sizes.push_back(std::clamp(size, 1, preparedBlock));
    std::uniform_int_distribution<int> anySize(1, preparedBlock);
    std::uniform_int_distribution<int> smallSize(1, 64);
    for (int i = 0; i < 120; ++i)
        sizes.push_back(i % 3 == 0 ? anySize(random) : smallSize(random));
    return sizes;
}

// A bounded test signal: noise, tones and silence, changing every few thousand samples, so the
// envelope rises, falls and decays towards nothing.
class SignalSource
{
public:
    explicit SignalSource(std::uint32_t seed) : random(seed) {}

    double next()
    {
        if (remaining-- <= 0)
        {
            kind = std::uniform_int_distribution<int>(0, 3)(random);
            amplitude = kInputPeak * std::pow(10.0, std::uniform_real_distribution<double>(-5.0, 0.0)(random));
            frequency = std::uniform_real_distribution<double>(0.0005, 0.45)(random);
            remaining = std::uniform_int_distribution<int>(200, 6000)(random);
        }
        phase += frequency;
        switch (kind)
        {
        case 0: return 0.0;
        case 1: return amplitude * std::sin(2.0 * M_PI * phase);
        case 2: return std::uniform_real_distribution<double>(-amplitude, amplitude)(random);
        default: return phase - std::floor(phase) < 0.5 ? amplitude : -amplitude; // full-scale square
        }
    }

private:
    std::mt19937 random;
    int kind = 0;
    int remaining = 0;
    double amplitude = 0.0;
    double frequency = 0.0;
    double phase = 0.0;
};

struct Findings
{
    OutputFindings output;
    long blocks = 0;
    std::vector<std::string> allocations; // blocks that allocated
};

template <typename Sample>
class AudioThread
{
public:
    AudioThread(juce::AudioPluginInstance& host, const StressCase& c, std::uint32_t seed, std::vector<int> blockSizes)
        : plugin(host), stressCase(c), random(seed), sizes(std::move(blockSizes)), main0(seed + 1), main1(seed + 2),
          side0(seed + 3), side1(seed + 4), automation(automatableParameters(host, c.automateCurve)),
          bound(outputBound(c.automateCurve)), channels(host.getTotalNumInputChannels())
    {
        // The host's buffer holds the largest block, as a DAW's would; only the plug-in sees blocks grow.
        buffer.setSize(std::max(channels, 2), kLargestBlock);
    }

    void run()
    {
        // The first parameter change the thread delivers makes the dynamic loader allocate the
        // module's thread-local storage for that thread, once; the warm-up delivers changes first.
        // From then on no block allocates (JUCE's wrapper is built corrected, see
        // cmake/JuceCorrections.cmake).
        for (int b = 0; b < 16; ++b)
        {
            if (b < 8)
                automate();
            const std::size_t allocated = processCounted(stressCase.preparedBlock);
            if (b >= 8 && allocated > 0)
                findings.allocations.push_back("warm-up block " + std::to_string(b) + ": " + std::to_string(allocated)
                                               + " allocations");
        }

        int untilAutomation = 0;
        for (size_t b = 0; b < sizes.size(); ++b)
        {
            const int size = sizes[b];
            // Every 32 samples of host time, up to 10 random parameters move (the host delivers them
            // at the start of the block that follows).
            for (untilAutomation -= size; untilAutomation < 0; untilAutomation += 32)
                automate();

            const std::size_t allocated = processCounted(size);
            if (allocated > 0 && findings.allocations.size() < 10)
                findings.allocations.push_back("block " + std::to_string(b) + " of " + std::to_string(size)
                                               + " samples: " + std::to_string(allocated) + " allocations");
            check(size, b);
            ++findings.blocks;
            progress.store(static_cast<int>(b + 1));
            // The message thread makes its next switch at this point of the schedule; the audio
            // goes on once the switch is requested, so its reconfiguration meets running audio.
            while (static_cast<int>(b + 1) == nextSwitchAt.load() && switchesRequested.load() < switchesWanted)
                std::this_thread::yield();
        }
        finished.store(true);
    }

    Findings findings;
    std::atomic<int> nextSwitchAt{-1};
    std::atomic<int> switchesRequested{0};
    int switchesWanted = 0;
    std::atomic<int> progress{0};
    std::atomic<bool> finished{false};

private:
    // One block of fresh input; returns the allocations made on this thread while it was processed.
    std::size_t processCounted(int size)
    {
        buffer.setSize(buffer.getNumChannels(), size, true, false, true);
        for (int i = 0; i < size; ++i)
        {
            buffer.setSample(0, i, static_cast<Sample>(main0.next()));
            buffer.setSample(1, i, static_cast<Sample>(main1.next()));
            if (channels == 4)
            {
                buffer.setSample(2, i, static_cast<Sample>(side0.next()));
                buffer.setSample(3, i, static_cast<Sample>(side1.next()));
            }
        }
        const std::size_t before = allocation_counter::count();
        {
            const allocation_counter::Scope counting;
            plugin.processBlock(buffer, midi);
        }
        return allocation_counter::count() - before;
    }

    void automate()
    {
        const int count = std::uniform_int_distribution<int>(0, 10)(random);
        for (int i = 0; i < count; ++i)
        {
            auto* target = automation[std::uniform_int_distribution<size_t>(0, automation.size() - 1)(random)];
            target->setValue(std::uniform_real_distribution<float>(0.0f, 1.0f)(random));
        }
    }

    void check(int size, size_t blockIndex)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < size; ++i)
                findings.output.check(buffer.getSample(channel, i), bound, [&] {
                    return "block " + std::to_string(blockIndex) + " (" + std::to_string(size) + " samples), channel "
                           + std::to_string(channel) + ", sample " + std::to_string(i);
                });
    }

    juce::AudioPluginInstance& plugin;
    StressCase stressCase;
    std::mt19937 random;
    std::vector<int> sizes;
    SignalSource main0, main1, side0, side1;
    std::vector<juce::AudioProcessorParameter*> automation;
    double bound;
    int channels;
    juce::AudioBuffer<Sample> buffer;
    juce::MidiBuffer midi;
};

// Runs blocks on the calling thread until `frames` have passed; returns the output of channel 0.
template <typename Sample>
std::vector<double> renderChannel0(juce::AudioPluginInstance& plugin, const std::vector<double>& input, int blockSize)
{
    const int channels = std::max(plugin.getTotalNumInputChannels(), 2);
    juce::AudioBuffer<Sample> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    std::vector<double> output(input.size(), 0.0);
    for (size_t start = 0; start < input.size(); start += static_cast<size_t>(blockSize))
    {
        const int size = static_cast<int>(std::min(input.size() - start, static_cast<size_t>(blockSize)));
        buffer.setSize(channels, size, false, false, true);
        buffer.clear();
        for (int i = 0; i < size; ++i)
            for (int channel = 0; channel < 2; ++channel)
                buffer.setSample(channel, i, static_cast<Sample>(input[start + static_cast<size_t>(i)]));
        plugin.processBlock(buffer, midi);
        for (int i = 0; i < size; ++i)
            output[start + static_cast<size_t>(i)] = static_cast<double>(buffer.getSample(0, i));
    }
    return output;
}

// Lets the message thread deliver what the plug-in posted (the oversampling bridge's updates).
void runMessageThread(int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds); }

void setNormalised(juce::AudioPluginInstance& plugin, const char* id, float value)
{
    if (auto* parameter = parameterNamed(plugin, id))
        parameter->setValueNotifyingHost(value);
}

// Order k of "Oversampling" (six choices) as a normalised value.
float orderValue(int order) { return static_cast<float>(order) / 5.0f; }

template <typename Sample>
void checkLatencyIsTheClickDelay(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& defaults,
                                 const StressCase& c)
{
    plugin.setStateInformation(defaults.getData(), static_cast<int>(defaults.getSize()));
    const auto reports = [&plugin](int latency) {
        return message_loop::runUntil([&] { return plugin.getLatencySamples() == latency; });
    };
    for (int order = 1; order <= kHighestOrder; ++order)
    {
        SCOPED_TRACE("linear phase, order " + std::to_string(order));
        // The plug-in applies the order on its message thread, and only a linear-phase latency shows
        // from outside; 16x and 32x report the same figure. So each order is reached from minimum
        // phase: the latency leaving 0 for the documented figure shows the new order has arrived.
        setNormalised(plugin, "Linear-Phase-Oversampling", 0.0f);
        ASSERT_TRUE(reports(0)) << "reported " << plugin.getLatencySamples();
        setNormalised(plugin, "Oversampling", orderValue(order));
        setNormalised(plugin, "Linear-Phase-Oversampling", 1.0f);
        ASSERT_TRUE(reports(documented_latency::samplesFor(order, true))) << "reported " << plugin.getLatencySamples();
        const int latency = plugin.getLatencySamples();

        plugin.releaseResources();
        plugin.prepareToPlay(c.sampleRate, c.preparedBlock);
        // Silence first: the filters of every order still hold what the stress left in them.
        constexpr int clickAt = 40000;
        std::vector<double> input(static_cast<size_t>(clickAt + latency + 4000), 0.0);
        input[clickAt] = 0.5;
        const auto output = renderChannel0<Sample>(plugin, input, c.preparedBlock);
        const auto peak = std::max_element(output.begin() + clickAt - 1000, output.end(),
                                           [](double a, double b) { return std::abs(a) < std::abs(b); });
        EXPECT_EQ(static_cast<int>(peak - output.begin()) - clickAt, latency);
        EXPECT_NEAR(std::abs(*peak), 0.5, 0.05) << "the default curve passes the click at its level";
    }
}

template <typename Sample>
void runStressCase(const StressCase& c, std::uint32_t seed)
{
    auto plugin = hosting_test::loadBuiltPlugin(c.sampleRate, c.preparedBlock);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->setBusesLayout(hosting::stereoLayout(c.sideChainBus)));
    plugin->setProcessingPrecision(c.doublePrecision ? juce::AudioProcessor::doublePrecision
                                                     : juce::AudioProcessor::singlePrecision);
    juce::MemoryBlock defaults;
    plugin->getStateInformation(defaults);
    plugin->prepareToPlay(c.sampleRate, c.preparedBlock);

    std::mt19937 scheduleRandom(seed);
    const std::vector<int> sizes = blockSchedule(scheduleRandom, c.preparedBlock);
    const int totalBlocks = static_cast<int>(sizes.size());
    AudioThread<Sample> audio(*plugin, c, seed + 10, sizes);

    // The message thread walks through every order in both modes while audio runs, as a user would
    // in the editor, a step each time the audio thread is another fourteenth of the way through.
    constexpr int steps = 2 * (kHighestOrder + 1);
    const auto switchPoint = [totalBlocks](int step) { return (step + 1) * totalBlocks / (steps + 2); };
    audio.switchesWanted = steps;
    audio.nextSwitchAt.store(switchPoint(0));
    std::thread audioThread([&audio] { audio.run(); });
    int step = 0;
    while (!audio.finished.load())
    {
        if (step < steps && audio.progress.load() >= switchPoint(step))
        {
            setNormalised(*plugin, "Linear-Phase-Oversampling", step < kHighestOrder + 1 ? 0.0f : 1.0f);
            setNormalised(*plugin, "Oversampling", orderValue(step % (kHighestOrder + 1)));
            ++step;
            audio.nextSwitchAt.store(switchPoint(step));
            audio.switchesRequested.store(step);
        }
        runMessageThread(1);
    }
    audioThread.join();
    runMessageThread(10);

    const Findings& f = audio.findings;
    std::printf("%s: %ld blocks, %ld samples, largest |output| %.3g, bound %.3g, %d order/mode steps\n",
                describe(c).c_str(), f.blocks, f.output.samples, f.output.largestOutput, outputBound(c.automateCurve),
                step);
    EXPECT_EQ(step, steps) << "every order in both modes was switched while audio ran";
    f.output.expectClean();
    EXPECT_TRUE(f.allocations.empty()) << f.allocations.front();

    checkLatencyIsTheClickDelay<Sample>(*plugin, defaults, c);
}

class StressThroughTheBundle : public ::testing::TestWithParam<double>
{
};

TEST_P(StressThroughTheBundle, SurvivesHostileBlocksAutomationAndOversamplingSwitches)
{
    const double sampleRate = GetParam();
    int index = 0;
    for (bool doublePrecision : {false, true})
        for (bool sideChainBus : {false, true})
        {
            const StressCase c{sampleRate, doublePrecision, sideChainBus, index % 2 == 1,
                               index < 2 ? kLargestBlock : 1024};
            const std::uint32_t seed =
                baseSeed() + static_cast<std::uint32_t>(sampleRate) + static_cast<std::uint32_t>(index) * 1000u;
            SCOPED_TRACE(describe(c) + ", seed " + std::to_string(seed));
            if (doublePrecision)
                runStressCase<double>(c, seed);
            else
                runStressCase<float>(c, seed);
            ++index;
        }
}

std::string rateName(const ::testing::TestParamInfo<double>& rate)
{
    return std::to_string(static_cast<int>(rate.param)) + "Hz";
}

INSTANTIATE_TEST_SUITE_P(SampleRates, StressThroughTheBundle, ::testing::Values(44100.0, 48000.0, 96000.0, 192000.0),
                         rateName);
} // namespace
