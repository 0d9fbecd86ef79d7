// The audio thread through the built VST3 module and the built LV2 bundle, as a DAW drives them:
// JUCE's hosting on the host side, JUCE's wrapper and the plug-in on the other. Once warmed up, a
// block allocates nothing on that thread, in steady use and while the host automates parameters
// every block, at 1x and at 4x in linear phase, in float and (VST3) double. The executable replaces
// the allocation functions (tests/support/allocation_counter.cpp) and exports them, so the module's and the
// bundle's calls resolve to them too: whatever the wrapper allocates is counted.

#include "tests/support/allocation_counter.h"
#include "tests/support/documented_latency.h"
#include "tests/hosting/hosting_fixture.h"
#include "tests/hosting/lv2_hosting_support.h"
#include "tests/support/message_loop.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace hosting_test;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
const juce::File lv2Bundle{DRALVENOR_TEST_LV2_BUNDLE};

const auto* const privateHome =
    ::testing::AddGlobalTestEnvironment(new lv2_hosting::PrivateHome(lv2Bundle, juce::File(DRALVENOR_LV2_TEST_HOME)));

struct RealtimeCase
{
    bool lv2;
    int order; // 0 for 1x, 2 for 4x
    bool linearPhase;
    bool doublePrecision;
    bool automated;
};

std::string describe(const RealtimeCase& c)
{
    return std::string(c.lv2 ? "LV2" : "VST3") + ", " + std::to_string(1 << c.order) + "x"
           + (c.linearPhase ? " linear phase" : "") + (c.doublePrecision ? ", double" : ", float")
           + (c.automated ? ", automated every block" : ", steady");
}

void PrintTo(const RealtimeCase& c, std::ostream* os) { *os << describe(c); }

std::unique_ptr<juce::AudioPluginInstance> loadReady(const RealtimeCase& c)
{
    auto plugin = [&] {
        if (!c.lv2)
            return loadBuiltPlugin(sampleRate, blockSize);
        juce::String error;
        auto lv2 = hosting::loadBundle(lv2Bundle, sampleRate, blockSize, error);
        EXPECT_NE(lv2, nullptr) << error;
        return lv2;
    }();
    if (plugin == nullptr)
        return plugin;
    if (c.lv2)
    {
        lv2_hosting::setOrder(*plugin, c.order);
        set(*plugin, "Linear-Phase-Oversampling", c.linearPhase ? "1" : "0");
    }
    else
    {
        const char* const orders[] = {"1x", "2x", "4x"};
        useOversampling(*plugin, orders[c.order], c.linearPhase);
    }

    EXPECT_TRUE(plugin->setBusesLayout(hosting::stereoLayout(true)));
    plugin->setProcessingPrecision(c.doublePrecision ? juce::AudioProcessor::doublePrecision
                                                     : juce::AudioProcessor::singlePrecision);
    plugin->setNonRealtime(false);
    plugin->setRateAndBufferSizeDetails(sampleRate, blockSize);
    hosting::prepareKeepingParameterValues(*plugin, sampleRate, blockSize);
    if (c.lv2)
        lv2_hosting::leadIn(*plugin, documented_latency::samplesFor(c.order, c.linearPhase));
    return plugin;
}

// The host's parameters that its automation moves: every parameter but the oversampling pair, whose
// changes reconfigure the plug-in on its message thread (the stress test switches them under audio).
std::vector<juce::AudioProcessorParameter*> automatedParameters(juce::AudioPluginInstance& plugin)
{
    std::vector<juce::AudioProcessorParameter*> result;
    for (auto* parameter : plugin.getParameters())
        if (!parameter->getName(1024).contains("Oversampling"))
            result.push_back(parameter);
    return result;
}

// The host's audio thread: blocks of a noise input, with (when automated) eight parameter changes
// before each block, as a DAW's automation lane delivers them.
template <typename Sample>
class HostAudioThread
{
public:
    HostAudioThread(juce::AudioPluginInstance& hosted, bool automate)
        : plugin(hosted),
          parameters(automate ? automatedParameters(hosted) : std::vector<juce::AudioProcessorParameter*>{})
    {
        buffer.setSize(4, blockSize);
    }

    // The allocations made on this thread during each of `counted` blocks after `warmUp` uncounted
    // ones, automation included.
    std::vector<std::size_t> run(int warmUp, int counted)
    {
        std::vector<std::size_t> allocations(static_cast<std::size_t>(counted));
        for (int b = 0; b < warmUp + counted; ++b)
        {
            for (int channel = 0; channel < 4; ++channel)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample(channel, i, static_cast<Sample>(level(random)));
            const std::size_t before = allocation_counter::count();
            {
                const allocation_counter::Scope counting;
                for (int change = 0; change < 8 && !parameters.empty(); ++change)
                    parameters[pick(random) % parameters.size()]->setValue(normalised(random));
                plugin.processBlock(buffer, midi);
            }
            if (b >= warmUp)
                allocations[static_cast<std::size_t>(b - warmUp)] = allocation_counter::count() - before;
        }
        return allocations;
    }

private:
    juce::AudioPluginInstance& plugin;
    const std::vector<juce::AudioProcessorParameter*> parameters;
    juce::AudioBuffer<Sample> buffer;
    juce::MidiBuffer midi;
    std::mt19937 random{7};
    std::uniform_real_distribution<float> level{-0.5f, 0.5f};
    std::uniform_real_distribution<float> normalised{0.0f, 1.0f};
    std::uniform_int_distribution<std::size_t> pick;
};

// Runs the blocks on a thread of their own while this (the message) thread runs the host's
// message loop, as in a DAW.
template <typename Sample>
std::vector<std::size_t> allocationsPerBlock(juce::AudioPluginInstance& plugin, bool automate)
{
    // Two things allocate once, outside the wrappers, and the warm-up takes them: JUCE's VST3 hosting
    // (the host's side) in its first block, and the dynamic loader, for the module's thread-local
    // storage, at the first automated change a thread delivers.
    constexpr int warmUp = 8;
    constexpr int counted = 400; // two seconds of audio
    HostAudioThread<Sample> host(plugin, automate);
    std::vector<std::size_t> allocations;
    std::atomic<bool> finished{false};
    std::thread audio([&] {
        allocations = host.run(warmUp, counted);
        finished = true;
    });
    const bool inTime = message_loop::runUntil([&] { return finished.load(); }, std::chrono::seconds(60));
    audio.join();
    EXPECT_TRUE(inTime) << "the blocks took over a minute";
    return allocations;
}

class WrapperRealtimeTest : public ::testing::TestWithParam<RealtimeCase>
{
};
} // namespace

TEST_P(WrapperRealtimeTest, BlocksAllocateNothingOnTheAudioThread)
{
    const auto c = GetParam();
    SCOPED_TRACE(describe(c));
    auto plugin = loadReady(c);
    ASSERT_NE(plugin, nullptr);
    ASSERT_EQ(plugin->getLatencySamples(), documented_latency::samplesFor(c.order, c.linearPhase));
    const auto allocations = c.doublePrecision ? allocationsPerBlock<double>(*plugin, c.automated)
                                               : allocationsPerBlock<float>(*plugin, c.automated);
    const auto total = std::accumulate(allocations.begin(), allocations.end(), std::size_t{0});
    const auto first = std::find_if(allocations.begin(), allocations.end(), [](std::size_t n) { return n > 0; });
    EXPECT_EQ(total, 0u) << std::count_if(allocations.begin(), allocations.end(), [](std::size_t n) { return n > 0; })
                         << " of " << allocations.size() << " blocks allocated, "
                         << (double) total / (double) allocations.size() << " per block; the first was block "
                         << (first - allocations.begin());
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P(
    BuiltBundles, WrapperRealtimeTest,
    ::testing::Values(RealtimeCase{false, 0, false, false, false}, RealtimeCase{false, 0, false, false, true},
                      RealtimeCase{false, 2, true, false, false}, RealtimeCase{false, 2, true, false, true},
                      RealtimeCase{false, 0, false, true, false}, RealtimeCase{false, 0, false, true, true},
                      RealtimeCase{false, 2, true, true, false}, RealtimeCase{false, 2, true, true, true},
                      RealtimeCase{true, 0, false, false, false}, RealtimeCase{true, 0, false, false, true},
                      RealtimeCase{true, 2, true, false, false}, RealtimeCase{true, 2, true, false, true}),
    [](const auto& testInfo) {
        std::string result;
        for (const char ch : describe(testInfo.param))
            if (std::isalnum(static_cast<unsigned char>(ch)))
                result += ch;
        return result;
    });
