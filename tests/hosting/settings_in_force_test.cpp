// Oversampling settings are in force from the next block the host runs, in both formats, with no
// message loop running in between: a batch host that restores a state and renders at once, and a
// host that automates the order from its audio thread while it renders, get the output of a
// settled switch and are told its latency. Each render is compared with one made after waiting
// for the switch with the message loop running.

#include "tests/support/documented_latency.h"
#include "tests/hosting/hosting_fixture.h"
#include "tests/support/message_loop.h"
#include "tools/hosting/PluginState.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <chrono>
#include <thread>

using namespace hosting_test;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int renderedBlocks = 96; // half a second, well beyond every linear-phase latency
const juce::File lv2Bundle{DRALVENOR_TEST_LV2_BUNDLE};
// Far longer than the plug-in could ever take to apply a switch on a thread of its own.
constexpr std::chrono::milliseconds settlingTime{300};

enum class Format
{
    vst3,
    lv2
};

const char* nameOf(Format format) { return format == Format::vst3 ? "Vst3" : "Lv2"; }

struct Oversampling
{
    int order; // 0 ... 5 for 1x ... 32x
    bool linearPhase;

    juce::String name() const { return juce::String(1 << order) + "x" + (linearPhase ? "Linear" : "Minimum"); }
    int latency() const { return documented_latency::samplesFor(order, linearPhase); }
};

std::unique_ptr<juce::AudioPluginInstance> load(Format format)
{
    if (format == Format::vst3)
        return loadBuiltPlugin(sampleRate, blockSize);
    juce::String error;
    auto plugin = hosting::loadBundle(lv2Bundle, sampleRate, blockSize, error);
    EXPECT_NE(plugin, nullptr) << error;
    return plugin;
}

// The plug-in's saved state with the ten-decibel step curve at `oversampling`, made and settled
// in a VST3 instance; either format loads it.
juce::MemoryBlock stateAt(Oversampling oversampling)
{
    auto maker = loadBuiltPlugin(sampleRate, blockSize);
    setTenDecibelStep(*maker);
    const auto order = juce::String(1 << oversampling.order) + "x";
    EXPECT_EQ(useOversampling(*maker, order.toRawUTF8(), oversampling.linearPhase), oversampling.latency());
    juce::MemoryBlock hostState;
    maker->getStateInformation(hostState);
    return hosting::componentStateOf(hostState).value_or(juce::MemoryBlock());
}

void restore(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& componentState)
{
    const auto hostState = hosting::hostStateFor(plugin, componentState);
    plugin.setStateInformation(hostState.getData(), (int) hostState.getSize());
}

// What the plug-in answers a host that asks for its latency now: the VST3 module through its audio
// processor interface, the LV2 plug-in on the latency port that JUCE's LV2 hosting reads after
// each block.
int reportedLatency(juce::AudioPluginInstance& plugin)
{
    struct AudioProcessorOf : public juce::ExtensionsVisitor
    {
        void visitVST3Client(const VST3Client& client) override
        {
            client.getIComponentPtr()->queryInterface(Steinberg::Vst::IAudioProcessor_iid, (void**) &processor);
        }
        Steinberg::Vst::IAudioProcessor* processor = nullptr;
    } visitor;
    plugin.getExtensions(visitor);
    if (visitor.processor == nullptr)
        return plugin.getLatencySamples();
    const auto latency = (int) visitor.processor->getLatencySamples();
    visitor.processor->release();
    return latency;
}

// Both formats with a silent side-chain bus (an LV2 plug-in's ports are fixed).
void prepare(juce::AudioPluginInstance& plugin, bool offline)
{
    ASSERT_TRUE(plugin.setBusesLayout(hosting::stereoLayout(true)));
    plugin.setNonRealtime(offline);
    plugin.prepareToPlay(sampleRate, blockSize);
}

// Plays `input` through the prepared plug-in on the calling thread, block by block, with no
// message loop; `beforeBlock` runs before each block with its index. The output is uncompensated.
juce::AudioBuffer<float> play(juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                              const std::function<void(int)>& beforeBlock = {})
{
    juce::AudioBuffer<float> output(2, input.getNumSamples());
    juce::AudioBuffer<float> block(4, blockSize);
    juce::MidiBuffer midi;
    for (int index = 0; index * blockSize < input.getNumSamples(); ++index)
    {
        if (beforeBlock)
            beforeBlock(index);
        block.clear();
        for (int channel = 0; channel < 2; ++channel)
            block.copyFrom(channel, 0, input, channel, index * blockSize, blockSize);
        plugin.processBlock(block, midi);
        for (int channel = 0; channel < 2; ++channel)
            output.copyFrom(channel, index * blockSize, block, channel, 0, blockSize);
    }
    return output;
}

juce::AudioBuffer<float> testSignal() { return sine(sampleRate, renderedBlocks * blockSize, 997.0, 0.5f); }

void expectSameSamples(const juce::AudioBuffer<float>& rendered, const juce::AudioBuffer<float>& settled)
{
    int differing = 0;
    int first = -1;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < settled.getNumSamples(); ++i)
            if (rendered.getSample(channel, i) != settled.getSample(channel, i) && differing++ == 0)
                first = i;
    EXPECT_EQ(differing, 0) << "samples unlike the settled render's, the first at frame " << first << " (block "
                            << first / blockSize << ")";
}

// Restores the state of `to` into an instance that was settled at `from`, then renders at once.
struct RestoreCase
{
    Oversampling from;
    Oversampling to;
};

class RestoredState : public ::testing::TestWithParam<std::tuple<Format, RestoreCase>>
{
};

TEST_P(RestoredState, IsInForceFromTheFirstBlockWithNoMessageLoopInBetween)
{
    // Named copies, not structured bindings, which Clang 14's lambdas cannot capture.
    const Format format = std::get<0>(GetParam());
    const RestoreCase transition = std::get<1>(GetParam());
    const auto fromState = stateAt(transition.from);
    const auto toState = stateAt(transition.to);
    const auto input = testSignal();

    // The settled switch: the message loop runs between the restore and the render.
    auto settled = load(format);
    ASSERT_NE(settled, nullptr);
    restore(*settled, toState);
    message_loop::runFor(settlingTime);
    prepare(*settled, false);
    message_loop::runFor(settlingTime);
    const auto settledOutput = play(*settled, input);
    EXPECT_EQ(settled->getLatencySamples(), transition.to.latency()) << "the settled render";

    auto immediate = load(format);
    ASSERT_NE(immediate, nullptr);
    restore(*immediate, fromState);
    message_loop::runFor(settlingTime);
    restore(*immediate, toState);
    // JUCE's LV2 hosting learns the latency from the first block; a VST3 host asks at once.
    if (format == Format::vst3)
    {
        EXPECT_EQ(reportedLatency(*immediate), transition.to.latency()) << "right after the restore";
    }
    prepare(*immediate, false);
    if (format == Format::vst3)
    {
        EXPECT_EQ(immediate->getLatencySamples(), transition.to.latency()) << "as the host prepares";
    }
    const auto immediateOutput = play(*immediate, input, [&](int index) {
        if (index == 1)
        {
            EXPECT_EQ(reportedLatency(*immediate), transition.to.latency()) << "after the first block";
        }
    });
    expectSameSamples(immediateOutput, settledOutput);
}

const RestoreCase restoreCases[] = {
    {{0, false}, {2, true}},  {{0, false}, {1, true}}, {{0, false}, {5, true}},
    {{0, false}, {3, false}}, {{4, true}, {0, false}}, {{2, false}, {2, true}},
};

std::string restoreCaseName(const ::testing::TestParamInfo<RestoredState::ParamType>& info)
{
    const auto& [format, transition] = info.param;
    return std::string(nameOf(format)) + "From" + transition.from.name().toStdString() + "To"
           + transition.to.name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(BothFormats, RestoredState,
                         ::testing::Combine(::testing::Values(Format::vst3, Format::lv2),
                                            ::testing::ValuesIn(restoreCases)),
                         restoreCaseName);

// Host automation of one oversampling parameter from the audio thread in the middle of an offline
// render, as a bounce runs it.
struct AutomationCase
{
    Oversampling from;
    const char* identifier;
    float normalisedValue;
    Oversampling to;
};

class AutomatedOversampling : public ::testing::TestWithParam<std::tuple<Format, AutomationCase>>
{
};

TEST_P(AutomatedOversampling, IsInForceFromTheBlockItCameWithOnTheAudioThread)
{
    constexpr int automatedBlock = 20;
    const Format format = std::get<0>(GetParam());
    const AutomationCase automation = std::get<1>(GetParam());
    const auto state = stateAt(automation.from);
    const auto input = testSignal();
    const auto startAt = [&](juce::AudioPluginInstance& plugin) {
        restore(plugin, state);
        prepare(plugin, true);
        message_loop::runFor(settlingTime);
    };

    // The settled switch: the change goes to the plug-in with a block of no samples, as hosts
    // send parameter changes between blocks, and the message loop runs before the next block.
    auto settled = load(format);
    ASSERT_NE(settled, nullptr);
    startAt(*settled);
    auto* settledParameter = hosting::findParameter(*settled, automation.identifier);
    ASSERT_NE(settledParameter, nullptr);
    const auto settledOutput = play(*settled, input, [&](int index) {
        if (index != automatedBlock)
            return;
        settledParameter->setValue(automation.normalisedValue);
        juce::AudioBuffer<float> noSamples(4, 0);
        juce::MidiBuffer midi;
        settled->processBlock(noSamples, midi);
        message_loop::runFor(settlingTime);
    });
    EXPECT_EQ(waitForLatency(*settled, [&](int latency) { return latency == automation.to.latency(); }),
              automation.to.latency())
        << "the settled render";

    auto automated = load(format);
    ASSERT_NE(automated, nullptr);
    startAt(*automated);
    auto* parameter = hosting::findParameter(*automated, automation.identifier);
    ASSERT_NE(parameter, nullptr);
    int latencyAfterTheBlock = -1;
    juce::AudioBuffer<float> automatedOutput;
    std::thread audio([&] {
        automatedOutput = play(*automated, input, [&](int index) {
            if (index == automatedBlock)
                parameter->setValue(automation.normalisedValue);
            else if (index == automatedBlock + 1)
                latencyAfterTheBlock = reportedLatency(*automated);
        });
    });
    audio.join();
    EXPECT_EQ(latencyAfterTheBlock, automation.to.latency());
    expectSameSamples(automatedOutput, settledOutput);
}

const AutomationCase automationCases[] = {
    {{0, true}, "Oversampling", 2.0f / 5.0f, {2, true}},
    {{1, false}, "Oversampling", 1.0f, {5, false}},
    {{3, true}, "Linear-Phase-Oversampling", 0.0f, {3, false}},
};

std::string automationCaseName(const ::testing::TestParamInfo<AutomatedOversampling::ParamType>& info)
{
    const auto& [format, automation] = info.param;
    return std::string(nameOf(format)) + "From" + automation.from.name().toStdString() + "To"
           + automation.to.name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(BothFormats, AutomatedOversampling,
                         ::testing::Combine(::testing::Values(Format::vst3, Format::lv2),
                                            ::testing::ValuesIn(automationCases)),
                         automationCaseName);
} // namespace
