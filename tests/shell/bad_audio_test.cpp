// Damaged and extreme audio in process: a NaN or infinite sample must not spoil what follows, at
// any order in either phase mode and in every engine variant; huge and denormal inputs give no
// NaN; blocks longer than prepared (which the processor's own interface allows) are processed, and
// the audio thread allocates only while a block is longer than the one before.

#include "tests/support/allocation_counter.h"
#include "tests/shell/shell_test_support.h"

#include <cmath>
#include <limits>

namespace
{
struct DamagedInput
{
    const char* name;
    double value;
};

const DamagedInput damagedInputs[] = {
    {"NaN", std::numeric_limits<double>::quiet_NaN()},
    {"+infinity", std::numeric_limits<double>::infinity()},
    {"-infinity", -std::numeric_limits<double>::infinity()},
};

enum class Variant
{
    FeedForward,
    Feedback,
    SideChain,
};

const char* nameOf(Variant variant)
{
    switch (variant)
    {
    case Variant::FeedForward: return "feed-forward";
    case Variant::Feedback: return "feedback";
    default: return "side-chain";
    }
}

bool allFinite(const Stereo& signal, size_t from = 0)
{
    for (size_t i = from; i < signal.left.size(); ++i)
        if (!std::isfinite(signal.left[i]) || !std::isfinite(signal.right[i]))
            return false;
    return true;
}

class BadAudioTest : public ProcessorFixture
{
protected:
    // A compressing curve, a detector high-pass and the chosen variant, so that every state the
    // mend must clear is in use.
    void configure(int order, bool linearPhase, Variant variant)
    {
        set("Linear-Phase-Oversampling", linearPhase ? 1.0f : 0.0f);
        set("Oversampling", static_cast<float>(order));
        useMinusSixCurve();
        set("High-Pass-Order", 2.0f);
        set("Feedback-Amount_ch0", variant == Variant::Feedback ? 60.0f : 0.0f);
        set("SideChain", variant == Variant::SideChain ? 1.0f : 0.0f);
        set("Wet_ch0", 70.0f); // the dry path runs too
        set("Mid-Side", 1.0f);
        enableSideChainBus(variant == Variant::SideChain);
        prepare();
    }
};

// After a damaged block the processor carries on exactly as a freshly prepared instance with the
// same settings that is handed the same finite blocks: everything the damage reached was started
// again. One instance takes the three kinds of damage in turn, each followed by finite blocks.
TEST_F(BadAudioTest, ADamagedBlockLeavesNoTraceInTheBlocksAfterIt)
{
    constexpr int block = 256;
    const Stereo before = testTones(20 * block);
    const Stereo after = testTones(40 * block, 0.3);
    const Stereo sideChain = testTones(40 * block, 0.5);
    int cases = 0;
    for (Variant variant : {Variant::FeedForward, Variant::Feedback, Variant::SideChain})
        for (bool linearPhase : {false, true})
            for (int order = 0; order <= 5; ++order)
            {
                const std::string setting = std::string(nameOf(variant)) + ", " + (linearPhase ? "linear" : "minimum")
                                            + " phase, order " + std::to_string(order);
                renew();
                configure(order, linearPhase, variant);
                const Stereo expected = run(after, block, &sideChain);
                const float expectedLevel = processor().publishedDetectorLevelDb(1).load();
                const float expectedGain = processor().publishedGainDb(1).load();
                ASSERT_TRUE(allFinite(expected)) << setting;

                renew();
                configure(order, linearPhase, variant);
                run(before, block, &sideChain);
                for (const auto& damage : damagedInputs)
                {
                    SCOPED_TRACE(setting + ", " + damage.name);
                    Stereo damaged = constant(block, 0.1, -0.1);
                    damaged.left[100] = damage.value;
                    Stereo damagedSide = constant(block, 0.2, 0.2);
                    damagedSide.right[17] = damage.value;
                    const Stereo damagedOutput = run(damaged, block, &damagedSide);
                    const Stereo output = run(after, block, &sideChain);

                    EXPECT_TRUE(allFinite(damagedOutput)) << "the damage does not reach the host";
                    EXPECT_TRUE(allFinite(output));
                    EXPECT_EQ(largestDifference(output.left, expected.left), 0.0);
                    EXPECT_EQ(largestDifference(output.right, expected.right), 0.0);
                    EXPECT_EQ(processor().publishedDetectorLevelDb(1).load(), expectedLevel);
                    EXPECT_EQ(processor().publishedGainDb(1).load(), expectedGain);
                    ++cases;
                }
            }
    std::printf("%d damaged-block cases\n", cases);
}

// A result that is finite in double precision but beyond the largest float would reach a host
// that processes in single precision as infinity: there the block leaves as silence and processing
// starts again, while a host in double precision receives the samples as they are.
TEST_F(BadAudioTest, AResultBeyondTheHostPrecisionLeavesAsSilence)
{
    const double huge = 1e37; // a float, which the +48 dB input gain carries beyond the float range
    const double raised = huge * decibelsToGain(48.0);
    for (bool singlePrecision : {true, false})
    {
        SCOPED_TRACE(singlePrecision ? "single precision" : "double precision");
        renew();
        set("Input-Gain_ch0", 48.0f);
        prepare();
        const Stereo input = constant(4 * 256, huge, -huge);
        const Stereo output = singlePrecision ? run<float>(input) : run<double>(input);
        for (size_t i = 0; i < output.left.size(); ++i)
        {
            ASSERT_NEAR(output.left[i], singlePrecision ? 0.0 : raised, 1e-9 * raised) << i;
            ASSERT_NEAR(output.right[i], singlePrecision ? 0.0 : -raised, 1e-9 * raised) << i;
        }
        // Ordinary audio comes out again at once, raised by the input gain.
        const Stereo tones = testTones(8 * 256);
        const Stereo after = singlePrecision ? run<float>(tones) : run<double>(tones);
        EXPECT_TRUE(allFinite(after));
        EXPECT_NEAR(after.left.back(), tones.left.back() * decibelsToGain(48.0), 1e-3);
    }
}

// The check for damaged input reads every sample of every input channel, the side-chain pair
// included, whatever the block's length and the sample's position: one NaN anywhere starts the
// processing again, which sets the level meter back to -200 dB, while the same block without it
// leaves the meter where the signal put it.
TEST_F(BadAudioTest, ANonFiniteSampleAnywhereInAnyInputChannelStartsAgain)
{
    const Stereo tones = testTones(4 * 256), sideTones = testTones(4 * 256, 0.5);
    for (int length : {1, 2, 3, 64, 255, 256})
        for (int position : {0, length / 2, length - 1})
            for (int channel = -1; channel < 4; ++channel) // -1: no damage
            {
                SCOPED_TRACE("length " + std::to_string(length) + ", position " + std::to_string(position)
                             + ", channel " + std::to_string(channel));
                renew();
                enableSideChainBus(true);
                prepare();
                run(tones, 256, &sideTones);
                Stereo main = constant(length, 0.1, -0.1), side = constant(length, 0.2, 0.2);
                std::vector<double>* damaged[] = {&main.left, &main.right, &side.left, &side.right};
                if (channel >= 0)
                    (*damaged[channel])[static_cast<size_t>(position)] = std::numeric_limits<double>::quiet_NaN();
                run(main, length, &side);
                EXPECT_EQ(processor().publishedDetectorLevelDb(0).load() == -200.0f, channel >= 0);
            }
}

// Extreme but finite inputs: huge values and denormals, at every order in both modes.
TEST_F(BadAudioTest, HugeAndDenormalInputsGiveNoNaN)
{
    struct Case
    {
        const char* name;
        double value;
    };
    const Case cases[] = {
        {"1e30", 1e30},
        {"-1e30", -1e30},
        {"largest float", 3.4e38},
        {"smallest double denormal", 4.9e-324},
        {"double denormal", 1e-310},
        {"float denormal", 1e-40},
    };
    for (bool linearPhase : {false, true})
        for (int order = 0; order <= 5; ++order)
            for (const auto& c : cases)
            {
                SCOPED_TRACE(std::string(linearPhase ? "linear" : "minimum") + " phase, order " + std::to_string(order)
                             + ", " + c.name);
                renew();
                configure(order, linearPhase, Variant::Feedback);
                Stereo input = constant(8 * 256, c.value, -c.value);
                for (size_t i = 0; i < input.left.size(); i += 2)
                    input.left[i] = -input.left[i]; // full-scale square wave at half the sample rate
                const Stereo output = run(input, 256);
                ASSERT_TRUE(allFinite(output));
                for (size_t i = 0; i < output.left.size(); ++i)
                {
                    ASSERT_NE(std::fpclassify(output.left[i]), FP_SUBNORMAL) << i;
                    ASSERT_NE(std::fpclassify(output.right[i]), FP_SUBNORMAL) << i;
                }
                // What follows a huge stretch is ordinary audio again.
                const Stereo tones = testTones(20 * 256);
                EXPECT_TRUE(allFinite(run(tones, 256)));
            }
}

// The processor's own interface allows a block longer than the prepared size (a host may
// announce less than it sends). Such a block is processed in full; memory is allocated only while
// a block is longer than the block before it.
TEST_F(BadAudioTest, BlocksLongerThanPreparedAreProcessedAndAllocateOnlyWhileGrowing)
{
    const std::vector<int> sizes = {256, 300, 300, 1024, 17, 1024, 4096, 1, 4096, 2048, 4096, 64, 64};
    for (bool linearPhase : {false, true})
        for (int order : {0, 2, 5})
        {
            SCOPED_TRACE(std::string(linearPhase ? "linear" : "minimum") + " phase, order " + std::to_string(order));
            renew();
            set("Linear-Phase-Oversampling", linearPhase ? 1.0f : 0.0f);
            set("Oversampling", static_cast<float>(order));
            useMinusSixCurve();
            prepare(48000.0, 256);

            int previous = 256;
            for (size_t b = 0; b < sizes.size(); ++b)
            {
                const int size = sizes[b];
                juce::AudioBuffer<double> buffer(processor().getTotalNumInputChannels(), size);
                for (int i = 0; i < size; ++i)
                    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                        buffer.setSample(channel, i, 0.25 * std::sin(0.05 * (i + 7 * channel)));
                const std::size_t before = allocation_counter::count();
                {
                    const allocation_counter::Scope counting;
                    processor().processBlock(buffer, midi);
                }
                const std::size_t allocated = allocation_counter::count() - before;
                if (size <= previous)
                {
                    EXPECT_EQ(allocated, 0u) << "block " << b << " of " << size << " after " << previous;
                }
                previous = size;
                for (int i = 0; i < size; ++i)
                    ASSERT_TRUE(std::isfinite(buffer.getSample(0, i)) && std::isfinite(buffer.getSample(1, i))) << b;
            }
        }
}
} // namespace
