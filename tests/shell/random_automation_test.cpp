// Random automation in process, the way a plug-in validator's random-automation test drives the
// processor: every parameter over its whole range every 32 samples, at 44.1, 48 and 96 kHz, in
// blocks of 64 to 1024 samples, float and double, the side-chain bus on and off. No output sample
// may be NaN, infinite or denormal, and none may exceed the bound that the curve's gain ceiling
// and the gains allow. The settings that first showed the runaway gain are checked on their own.

#include "tests/support/output_bound.h"
#include "tests/support/output_findings.h"
#include "tests/shell/shell_test_support.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double kInputPeak = 1.0; // every input sample, main and side-chain, lies within +-1

template <typename Sample>
void checkOutput(const juce::AudioBuffer<Sample>& buffer, int numSamples, double bound, OutputFindings& findings,
                 const std::string& block)
{
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numSamples; ++i)
            findings.check(buffer.getSample(channel, i), bound, [&] {
                return block + ", channel " + std::to_string(channel) + ", sample " + std::to_string(i);
            });
}

class RandomAutomationTest : public ProcessorFixture
{
protected:
    // Noise on every input channel at a level drawn per block (now and then silence), within the peak.
    template <typename Sample>
    void fillInput(juce::AudioBuffer<Sample>& buffer, int numSamples, std::mt19937& random)
    {
        const bool silent = std::uniform_int_distribution<int>(0, 7)(random) == 0;
        const double level =
            silent ? 0.0 : kInputPeak * std::pow(10.0, std::uniform_real_distribution<double>(-5.0, 0.0)(random));
        std::uniform_real_distribution<double> noise(-level, level);
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample(channel, i, static_cast<Sample>(noise(random)));
    }

    // Up to 10 of the parameters move to values anywhere in their ranges, as the host's automation
    // delivers them at the start of the next block.
    void automate(std::mt19937& random)
    {
        const auto& parameters = processor().getParameters();
        const int count = std::uniform_int_distribution<int>(0, 10)(random);
        for (int i = 0; i < count; ++i)
        {
            auto* target = parameters[std::uniform_int_distribution<int>(0, parameters.size() - 1)(random)];
            target->setValueNotifyingHost(std::uniform_real_distribution<float>(0.0f, 1.0f)(random));
        }
    }

    template <typename Sample>
    OutputFindings runAutomated(double sampleRate, bool sideChainBus, std::uint32_t seed, int totalSamples)
    {
        constexpr int largestBlock = 1024;
        renew();
        enableSideChainBus(sideChainBus);
        prepare(sampleRate, largestBlock);
        const double bound =
            output_bound::outputBound(kInputPeak, 2.0 * output_bound::kGainLimitDb + output_bound::kCurveGainCeilingDb,
                                      output_bound::largestPathGain());

        std::mt19937 random(seed);
        juce::AudioBuffer<Sample> buffer(processor().getTotalNumInputChannels(), largestBlock);
        OutputFindings findings;
        int untilAutomation = 0;
        for (int done = 0, block = 0; done < totalSamples; ++block)
        {
            const int size = std::uniform_int_distribution<int>(64, largestBlock)(random);
            for (untilAutomation -= size; untilAutomation < 0; untilAutomation += 32)
                automate(random);
            buffer.setSize(buffer.getNumChannels(), size, false, false, true);
            fillInput(buffer, size, random);
            processor().processBlock(buffer, midi);
            checkOutput(buffer, size, bound, findings, "block " + std::to_string(block));
            done += size;
        }
        std::printf("%.0f Hz, %s, side-chain bus %s: %ld samples, largest |output| %.3g, bound %.3g\n", sampleRate,
                    sizeof(Sample) == 4 ? "float" : "double", sideChainBus ? "on" : "off", findings.samples,
                    findings.largestOutput, bound);
        return findings;
    }

    template <typename Sample>
    OutputFindings runSettings(const std::vector<std::pair<const char*, float>>& settings, double wetGainDb)
    {
        renew();
        for (const auto& [identifier, value] : settings)
            set(identifier, value);
        prepare();
        // Full-scale tones (peak 0.975), so the level sits above the highest knot.
        const Stereo output = run<Sample>(testTones(48000, 0.75));
        const double bound = output_bound::outputBound(kInputPeak, wetGainDb, output_bound::pathGainBound(0, false));
        OutputFindings findings;
        for (size_t i = 0; i < output.left.size(); ++i)
            for (double value : {output.left[i], output.right[i]})
                findings.check(static_cast<Sample>(value), bound, [i] { return "sample " + std::to_string(i); });
        return findings;
    }
};

// The settings first reported, at the default 1x oversampling: the tangent of the highest default
// knot at its limit alone, with the input gain at its limit, and with full feedback.
TEST_F(RandomAutomationTest, ASteepTangentAboveTheHighestKnotStaysWithinTheCeiling)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
        double inputGainDb;
    };
    const Case cases[] = {
        {"Tangent_k7_ch0=20", {{"Tangent_k7_ch0", 20.0f}}, 0.0},
        {"Tangent_k7_ch0=20, Input-Gain_ch0=48", {{"Tangent_k7_ch0", 20.0f}, {"Input-Gain_ch0", 48.0f}}, 48.0},
        {"Tangent_k7_ch0=20, Feedback-Amount_ch0=100",
         {{"Tangent_k7_ch0", 20.0f}, {"Feedback-Amount_ch0", 100.0f}},
         0.0},
    };
    for (const Case& c : cases)
        for (bool singlePrecision : {true, false})
        {
            SCOPED_TRACE(std::string(c.name) + (singlePrecision ? ", float" : ", double"));
            const double wetGainDb = c.inputGainDb + output_bound::kCurveGainCeilingDb;
            const OutputFindings findings = singlePrecision ? runSettings<float>(c.settings, wetGainDb)
                                                            : runSettings<double>(c.settings, wetGainDb);
            findings.expectClean();
        }
}

TEST_F(RandomAutomationTest, EveryParameterOverItsRangeGivesFiniteOutputWithinTheBound)
{
    std::uint32_t seed = 20260301u;
    for (double sampleRate : {44100.0, 48000.0, 96000.0})
        for (bool singlePrecision : {true, false})
            for (bool sideChainBus : {false, true})
            {
                ++seed;
                SCOPED_TRACE(std::to_string(static_cast<int>(sampleRate)) + " Hz, "
                             + (singlePrecision ? "float" : "double") + (sideChainBus ? ", side-chain bus" : "")
                             + ", seed " + std::to_string(seed));
                const int samples = static_cast<int>(sampleRate); // one second
                const OutputFindings findings = singlePrecision
                                                    ? runAutomated<float>(sampleRate, sideChainBus, seed, samples)
                                                    : runAutomated<double>(sampleRate, sideChainBus, seed, samples);
                findings.expectClean();
            }
}
} // namespace
