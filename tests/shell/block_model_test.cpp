// The processor against an independent scalar model of its block procedure (block_model.h), over
// seeded random settings of every parameter, changed between blocks and once recalled from a saved
// preset, on a music-like signal in blocks of changing size: for every detector variant at 1x and
// at every minimum-phase order. The two agree up to rounding, far below what any wrong setting,
// wrong rate or wrong path gives.

#include "tests/shell/block_model.h"
#include "tests/shell/processor_test_access.h"
#include "tests/shell/shell_test_support.h"

#include <map>
#include <numbers>
#include <random>
#include <stdexcept>
#include <sstream>

namespace
{
using block_model::BlockModel;
using block_model::Detector;
using block_model::Linkable;
using block_model::Settings;

constexpr double kSampleRate = 48000.0;
constexpr int kPreparedBlockSize = 512;
constexpr int kBlocks = 80;
constexpr int kPresetRecallBlock = kBlocks / 2;
// Block sizes drawn at random: single samples, sizes around the prepared one, and one beyond it.
constexpr std::array kBlockSizes{1, 17, 64, 128, 200, 256, 256, 511, 512, 600};
// Both sides compute the same double arithmetic; what differs is the rounding of exponentials and
// logarithms (vectorised in the engine) and of a few regrouped products, some 1e-15 of full scale
// even after feedback. A wrong setting, rate or path gives 1e-5 of full scale and more.
constexpr double kTolerance = 1.0e-9;
// The random curves keep every gain far below any ceiling the engine puts on what a curve may ask
// for, so that the model needs none.
constexpr double kLargestModelGainDb = 60.0;

enum class Scenario
{
    FeedForward, // side-chain bus off; the "SideChain" switch sometimes on, which stops the engine
    SideChain,   // side-chain bus on, the switch mostly on
    Feedback     // side-chain bus off, feedback amounts mostly above 0
};

struct Case
{
    Scenario scenario;
    int order;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    const char* names[] = {"FeedForward", "SideChain", "Feedback"};
    return std::string(names[static_cast<int>(info.param.scenario)]) + "_" + std::to_string(1 << info.param.order)
           + "x";
}

// Calls visit(identifier, field) for every parameter the model reads, the oversampling excepted.
template <typename Visit>
void forEachParameter(Settings& s, Visit&& visit)
{
    const auto group = [&](const std::string& base, Linkable& value) {
        visit(base + "_is_linked", value.linked);
        visit(base + "_ch0", value.channel[0]);
        visit(base + "_ch1", value.channel[1]);
    };
    visit("Mid-Side", s.midSide);
    visit("Smoothing-Time", s.smoothingTimeMs);
    visit("SideChain", s.sideChain);
    group("Input-Gain", s.inputGainDb);
    group("Output-Gain", s.outputGainDb);
    group("Wet", s.wetPercent);
    group("Feedback-Amount", s.feedbackPercent);
    group("Attack", s.attackMs);
    group("Release", s.releaseMs);
    group("Attack-Delay", s.attackDelayPercent);
    group("Release-Delay", s.releaseDelayPercent);
    group("RMS-Time", s.rmsTimeMs);
    visit("Stereo-Link", s.stereoLinkPercent);
    group("High-Pass-Cutoff", s.highPassCutoffHz);
    visit("High-Pass-Order", s.highPassOrder);
    for (size_t k = 0; k < s.knots.size(); ++k)
    {
        const std::string suffix = "_k" + std::to_string(k + 1);
        visit("enabled" + suffix, s.knots[k].enabled);
        visit("linked" + suffix, s.knots[k].linked);
        for (size_t c = 0; c < 2; ++c)
        {
            const std::string channelSuffix = suffix + "_ch" + std::to_string(c);
            KnotPoint& point = s.knots[k].channel[c];
            visit("X" + channelSuffix, point.x);
            visit("Y" + channelSuffix, point.y);
            visit("Tangent" + channelSuffix, point.tangent);
            visit("Smoothness" + channelSuffix, point.smoothness);
        }
    }
}

juce::RangedAudioParameter& parameterOf(DralvenorAudioProcessor& processor, const std::string& identifier)
{
    auto* parameter = processor.parameterTree().getParameter(identifier);
    if (parameter == nullptr)
        throw std::invalid_argument("no parameter " + identifier);
    return *parameter;
}

// The value a parameter holds, in its own units, as the processing reads it.
double heldValue(juce::RangedAudioParameter& parameter)
{
    if (auto* floating = dynamic_cast<juce::AudioParameterFloat*>(&parameter))
        return floating->get();
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&parameter))
        return choice->getIndex();
    if (auto* boolean = dynamic_cast<juce::AudioParameterBool*>(&parameter))
        return boolean->get() ? 1.0 : 0.0;
    throw std::invalid_argument("unexpected parameter kind");
}

void setParameter(juce::RangedAudioParameter& parameter, float value)
{
    parameter.setValueNotifyingHost(parameter.convertTo0to1(value));
}

// Sets every parameter as a host would and returns what the parameters then hold (snapped to
// their steps, in single precision): the settings the model must be given.
Settings applySettings(DralvenorAudioProcessor& processor, Settings wanted)
{
    forEachParameter(wanted, [&](const std::string& identifier, auto& value) {
        auto& parameter = parameterOf(processor, identifier);
        setParameter(parameter, static_cast<float>(value));
        const double held = heldValue(parameter);
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, bool>)
            value = held != 0.0;
        else
            value = held;
    });
    return wanted;
}

void useMinimumPhaseOrder(DralvenorAudioProcessor& processor, int order)
{
    setParameter(parameterOf(processor, "Linear-Phase-Oversampling"), 0.0f);
    setParameter(parameterOf(processor, "Oversampling"), static_cast<float>(order));
}

// Seeded random settings within the parameters' ranges, kept where the curve stays sensible:
// knots on the compressing side of the identity with slopes 0 .. 1.2, gains within +-18 dB.
class RandomSettings
{
public:
    RandomSettings(std::uint64_t seed, Scenario kind) : random(seed), scenario(kind) {}

    Settings draw()
    {
        Settings s;
        for (const auto& field : fields)
            field(*this, s);
        return s;
    }

    // An event between blocks: each field drawn anew with probability 0.3.
    Settings change(Settings s)
    {
        for (const auto& field : fields)
            if (chance(0.3))
                field(*this, s);
        return s;
    }

    bool chance(double probability) { return std::bernoulli_distribution(probability)(random); }
    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); }
    double logUniform(double low, double high) { return std::exp(uniform(std::log(low), std::log(high))); }
    int blockSize() { return kBlockSizes[std::uniform_int_distribution<size_t>(0, kBlockSizes.size() - 1)(random)]; }

private:
    using Field = void (*)(RandomSettings&, Settings&);

    Linkable linkable(double (*drawOne)(RandomSettings&))
    {
        const bool linked = chance(0.5);
        return {linked, {drawOne(*this), drawOne(*this)}};
    }

    std::mt19937_64 random;
    Scenario scenario;

    static const std::vector<Field> fields;
};

// One entry per setting, each drawing that setting anew.
const std::vector<RandomSettings::Field> RandomSettings::fields{
    [](RandomSettings& r, Settings& s) { s.midSide = r.chance(0.5); },
    [](RandomSettings& r, Settings& s) { s.smoothingTimeMs = r.chance(0.2) ? 0.0 : r.uniform(1.0, 120.0); },
    [](RandomSettings& r, Settings& s) {
        s.sideChain =
            r.scenario == Scenario::SideChain ? r.chance(0.85) : r.scenario == Scenario::FeedForward && r.chance(0.15);
    },
    [](RandomSettings& r, Settings& s) {
        s.inputGainDb = r.linkable([](RandomSettings& q) { return q.uniform(-18.0, 18.0); });
    },
    [](RandomSettings& r, Settings& s) {
        s.outputGainDb = r.linkable([](RandomSettings& q) { return q.uniform(-18.0, 12.0); });
    },
    [](RandomSettings& r, Settings& s) {
        // Mostly strictly between dry and wet; now and then fully wet or fully dry on both channels.
        if (r.chance(0.15))
            s.wetPercent = {true, {r.chance(0.6) ? 100.0 : 0.0, 0.0}};
        else
            s.wetPercent = r.linkable([](RandomSettings& q) { return q.uniform(1.0, 99.0); });
    },
    [](RandomSettings& r, Settings& s) {
        s.feedbackPercent =
            r.scenario == Scenario::Feedback
                ? r.linkable([](RandomSettings& q) { return q.chance(0.15) ? 0.0 : q.uniform(1.0, 100.0); })
                : Linkable{true, {0.0, 0.0}};
    },
    [](RandomSettings& r, Settings& s) {
        s.attackMs = r.linkable([](RandomSettings& q) { return q.logUniform(0.05, 300.0); });
    },
    [](RandomSettings& r, Settings& s) {
        s.releaseMs = r.linkable([](RandomSettings& q) { return q.logUniform(1.0, 1500.0); });
    },
    [](RandomSettings& r, Settings& s) {
        s.attackDelayPercent = r.linkable([](RandomSettings& q) { return q.uniform(0.0, 25.0); });
    },
    [](RandomSettings& r, Settings& s) {
        s.releaseDelayPercent = r.linkable([](RandomSettings& q) { return q.uniform(0.0, 25.0); });
    },
    [](RandomSettings& r, Settings& s) {
        s.rmsTimeMs = r.linkable([](RandomSettings& q) { return q.chance(0.4) ? 0.0 : q.logUniform(0.01, 1000.0); });
    },
    [](RandomSettings& r, Settings& s) { s.stereoLinkPercent = r.uniform(0.0, 100.0); },
    [](RandomSettings& r, Settings& s) {
        s.highPassCutoffHz = r.linkable([](RandomSettings& q) { return q.uniform(10.0, 250.0); });
    },
    // Stepped through its four choices, so that every order runs within one case.
    [](RandomSettings&, Settings& s) { s.highPassOrder = std::fmod(s.highPassOrder + 1.0, 4.0); },
    [](RandomSettings& r, Settings& s) {
        for (block_model::Knot& knot : s.knots)
        {
            knot.enabled = r.chance(0.5);
            knot.linked = r.chance(0.5);
            for (KnotPoint& point : knot.channel)
            {
                point.x = r.uniform(-90.0, 0.0);
                point.y = std::clamp(point.x + r.uniform(-30.0, 6.0), -96.0, 6.0);
                point.tangent = r.uniform(0.0, 1.2);
                point.smoothness = r.uniform(0.0, 1.0);
            }
        }
    },
};

// Settings forced for a few blocks on top of the random ones, so that every case reaches the rules
// that read the smoothers as well as their targets: the wet amount set to fully wet, and later to
// fully dry, while the smoothers glide (still mixing), then with the smoothing time at 0 so that
// they arrive within the block (unmixed at the next block); and the feedback amounts set to 0
// while they glide (the feedback detector runs on).
void gliding(Settings& s) { s.smoothingTimeMs = 30.0; }
void arriving(Settings& s) { s.smoothingTimeMs = 0.0; }
void towardsFullyWet(Settings& s) { s.wetPercent = {true, {100.0, 0.0}}; }
void towardsFullyDry(Settings& s) { s.wetPercent = {true, {0.0, 0.0}}; }
void feedbackGlidingOut(Settings& s)
{
    s.wetPercent = {true, {50.0, 0.0}};
    s.feedbackPercent = {true, {0.0, 0.0}};
    gliding(s);
}

const std::map<int, std::vector<void (*)(Settings&)>> kForcedSettings{
    {8, {towardsFullyWet, gliding}},  {9, {towardsFullyWet, arriving}},  {10, {towardsFullyWet, arriving}},
    {24, {towardsFullyDry, gliding}}, {25, {towardsFullyDry, arriving}}, {26, {towardsFullyDry, arriving}},
    {60, {feedbackGlidingOut}},       {61, {feedbackGlidingOut}},
};

// A few partials per channel under a level that steps between -50 and 0 dBFS with 5 ms ramps,
// with some noise: enough movement to work the envelope, the curve and every smoother.
class MusicLikeSignal
{
public:
    explicit MusicLikeSignal(std::uint64_t seed) : random(seed) { newPhrase(); }

    void fill(double* left, double* right, int numSamples)
    {
        double* channels[] = {left, right};
        for (int i = 0; i < numSamples; ++i)
        {
            if (--untilNextPhrase <= 0)
                newPhrase();
            level = levelTarget + levelPole * (level - levelTarget);
            for (size_t c = 0; c < 2; ++c)
            {
                double sum = 0.2 * std::normal_distribution<double>(0.0, 1.0)(random);
                for (Partial& partial : partials[c])
                {
                    sum += partial.amplitude * std::sin(partial.phase);
                    partial.phase = std::fmod(partial.phase + partial.increment, 2.0 * std::numbers::pi);
                }
                channels[c][i] = level * sum;
            }
        }
    }

private:
    struct Partial
    {
        double increment = 0.0;
        double phase = 0.0;
        double amplitude = 0.0;
    };

    void newPhrase()
    {
        untilNextPhrase = std::uniform_int_distribution<int>(1500, 6000)(random);
        levelTarget = decibelsToGain(std::uniform_real_distribution<double>(-50.0, 0.0)(random));
        for (auto& channel : partials)
            for (Partial& partial : channel)
            {
                partial.increment =
                    2.0 * std::numbers::pi * std::uniform_real_distribution<double>(40.0, 6000.0)(random) / kSampleRate;
                partial.amplitude = std::uniform_real_distribution<double>(0.05, 0.35)(random);
            }
    }

    std::mt19937_64 random;
    std::array<std::array<Partial, 3>, 2> partials{};
    double level = 0.0;
    double levelTarget = 0.0;
    const double levelPole = std::exp(-1.0 / (0.005 * kSampleRate));
    int untilNextPhrase = 0;
};

// The largest difference between processor and model, relative to full scale or to the model's
// value where that is larger, and where it happened.
struct Mismatch
{
    double relative = 0.0;
    int block = -1;
    int sample = -1;
    int channel = -1;

    void update(double processed, double modelled, int b, int i, int c)
    {
        const double difference = std::abs(processed - modelled) / std::max(1.0, std::abs(modelled));
        if (std::isnan(difference) || difference > relative)
            *this = {std::isnan(difference) ? std::numeric_limits<double>::infinity() : difference, b, i, c};
    }

    std::string where() const
    {
        std::ostringstream text;
        text << "block " << block << ", sample " << sample << ", channel " << channel;
        return text.str();
    }
};

class BlockModelTest : public ProcessorFixture, public ::testing::WithParamInterface<Case>
{
protected:
    // A preset saved by another instance with other settings, recalled mid-stream: the model goes
    // on with what that instance held.
    Settings recallPreset(RandomSettings& random, int order)
    {
        DralvenorAudioProcessor source;
        useMinimumPhaseOrder(source, order);
        const Settings saved = applySettings(source, random.draw());
        juce::MemoryBlock blob;
        source.getStateInformation(blob);
        processor().setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
        return saved;
    }
};

TEST_P(BlockModelTest, ProcessorMatchesTheModelThroughRandomSettingChanges)
{
    const Case c = GetParam();
    const auto seed = 0x5eedULL + 16 * static_cast<std::uint64_t>(c.scenario) + static_cast<std::uint64_t>(c.order);
    RandomSettings random(seed, c.scenario);
    const bool sideChainBus = c.scenario == Scenario::SideChain;

    useMinimumPhaseOrder(processor(), c.order);
    ASSERT_EQ(ProcessorTestAccess::mainOversampler(processor()).getOrder(), static_cast<std::uint32_t>(c.order));
    ASSERT_FALSE(ProcessorTestAccess::mainOversampler(processor()).isLinearPhase());
    enableSideChainBus(sideChainBus);
    Settings held = applySettings(processor(), random.draw());
    prepare(kSampleRate, kPreparedBlockSize);
    BlockModel model(kSampleRate, c.order);
    model.prepare(held, kPreparedBlockSize);

    MusicLikeSignal mainSignal(seed * 3 + 1);
    MusicLikeSignal sideChainSignal(seed * 3 + 2);
    Mismatch output;
    Mismatch meterLevels;
    Mismatch meterGains;
    for (int b = 0; b < kBlocks; ++b)
    {
        if (b == kPresetRecallBlock)
            held = recallPreset(random, c.order);
        else if (b > 0 && random.chance(0.5))
            held = applySettings(processor(), random.change(held));
        if (const auto forced = kForcedSettings.find(b); forced != kForcedSettings.end())
        {
            for (const auto force : forced->second)
                force(held);
            held = applySettings(processor(), held);
        }

        // Main pair and side-chain pair; the model processes them in place.
        const int length = random.blockSize();
        std::array<std::vector<double>, 4> modelled;
        for (auto& channel : modelled)
            channel.resize(static_cast<size_t>(length));
        mainSignal.fill(modelled[0].data(), modelled[1].data(), length);
        sideChainSignal.fill(modelled[2].data(), modelled[3].data(), length);

        juce::AudioBuffer<double> block(sideChainBus ? 4 : 2, length);
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            block.copyFrom(channel, 0, modelled[static_cast<size_t>(channel)].data(), length);
        processor().processBlock(block, midi);

        double* mainPair[] = {modelled[0].data(), modelled[1].data()};
        double* sideChainPair[] = {modelled[2].data(), modelled[3].data()};
        model.process(held, mainPair, sideChainBus ? sideChainPair : nullptr, length);

        for (int channel = 0; channel < 2; ++channel)
        {
            for (int i = 0; i < length; ++i)
                output.update(block.getSample(channel, i), mainPair[channel][i], b, i, channel);
            meterLevels.update(processor().publishedDetectorLevelDb(channel).load(),
                               static_cast<float>(model.meterLevel(channel)), b, length - 1, channel);
            meterGains.update(processor().publishedGainDb(channel).load(), static_cast<float>(model.meterGain(channel)),
                              b, length - 1, channel);
        }
    }
    EXPECT_LE(output.relative, kTolerance) << "output, " << output.where();
    // The meters are published in single precision: both sides round the same double to a float.
    EXPECT_LE(meterLevels.relative, 1.0e-6) << "meter level, " << meterLevels.where();
    EXPECT_LE(meterGains.relative, 1.0e-6) << "meter gain, " << meterGains.where();

    // The settings must have worked the branches this case is about.
    const block_model::Coverage& covered = model.coverage();
    const Detector detector = c.scenario == Scenario::SideChain  ? Detector::SideChain
                              : c.scenario == Scenario::Feedback ? Detector::Feedback
                                                                 : Detector::FeedForward;
    EXPECT_GE(covered.detectorBlocks[static_cast<size_t>(detector)], kBlocks / 3);
    EXPECT_GE(covered.outputBlocks[static_cast<size_t>(block_model::Output::Mixed)], kBlocks / 3);
    // The output rules read the wet smoothers as well as the targets: the random changes must reach
    // both unmixed outputs and the blocks that still mix on their way there.
    EXPECT_GE(covered.outputBlocks[static_cast<size_t>(block_model::Output::FullyWet)], 1);
    EXPECT_GE(covered.outputBlocks[static_cast<size_t>(block_model::Output::FullyDry)], 1);
    EXPECT_GE(covered.mixedTowardsUnmixedBlocks, 1);
    // Likewise feedback, which runs on while its amounts glide down to targets of 0.
    if (c.scenario == Scenario::Feedback)
    {
        EXPECT_GE(covered.feedbackGlidingOutBlocks, 1);
    }
    EXPECT_GE(covered.midSideBlocks, kBlocks / 10);
    for (int order = 0; order < 4; ++order)
        EXPECT_GE(covered.highPassBlocks[static_cast<size_t>(order)], 1) << "high-pass order " << order;
    EXPECT_LT(covered.lowestGainDb, -6.0) << "the curve never compressed";
    EXPECT_LT(covered.highestGainDb, kLargestModelGainDb);
}

std::vector<Case> everyScenarioAndOrder()
{
    std::vector<Case> cases;
    for (Scenario scenario : {Scenario::FeedForward, Scenario::SideChain, Scenario::Feedback})
        for (int order = 0; order <= 5; ++order)
            cases.push_back({scenario, order});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryDetectorAtEveryMinimumPhaseOrder, BlockModelTest,
                         ::testing::ValuesIn(everyScenarioAndOrder()), caseName);
} // namespace
