// Paths that a block leaves out while their results go unread (the dry path while fully wet, the
// main path while fully dry, the detector path while the engine does not run or reads neither a
// side-chain nor the undelayed main input) come back as if they had run all along; and the block
// smoothers settle on their targets, so that the fully-wet shortcut comes back after Wet is
// automated to 100 %.

#include "processor_test_access.h"
#include "shell_test_support.h"

#include <string>
#include <vector>

namespace
{
struct Change
{
    int atSample; // applied before the first block that starts at or after it
    const char* identifier;
    float value;
};

struct Schedule
{
    const char* name;
    std::vector<Change> changes;    // in time order
    bool leavesOutDry = false;      // whether some blocks are fully wet
    bool leavesOutDetector = false; // whether some blocks read neither side-chain nor undelayed main
    bool leavesOutMain = false;     // whether some blocks are fully dry
};

void setParameter(DralvenorAudioProcessor& processor, const std::string& identifier, float value)
{
    auto* target = processor.parameterTree().getParameter(identifier);
    ASSERT_NE(target, nullptr) << identifier;
    target->setValueNotifyingHost(target->convertTo0to1(value));
}

// Blocks of these sizes put the switches at changing positions within the filters' own blocks.
const std::vector<int> kBlockSizes{256, 173, 61, 512, 32, 300};

struct Rendered
{
    Stereo output;
    int blocksWithoutMain = 0;
    int blocksWithoutDry = 0;
    int blocksWithoutDetector = 0;
};

// Drives one processor through the schedule: the -6 dB curve compressing, the side-chain bus on
// and fed a louder pair, both precisions' common double entry.
Rendered render(DralvenorAudioProcessor& processor, bool leaveOut, int order, bool linearPhase,
                const Schedule& schedule, int total)
{
    ProcessorTestAccess::leaveOutUnusedPaths(processor, leaveOut);
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference(1) = juce::AudioChannelSet::stereo();
    EXPECT_TRUE(processor.setBusesLayout(layout));
    const float positions[] = {-50.67f, -39.33f, -28.0f, -16.67f};
    for (int knot = 4; knot <= 7; ++knot)
    {
        const std::string suffix = "_k" + std::to_string(knot) + "_ch0";
        setParameter(processor, "X" + suffix, positions[knot - 4]);
        setParameter(processor, "Y" + suffix, positions[knot - 4] - 6.0f);
    }
    setParameter(processor, "Linear-Phase-Oversampling", linearPhase ? 1.0f : 0.0f);
    setParameter(processor, "Oversampling", static_cast<float>(order));
    size_t next = 0;
    for (; next < schedule.changes.size() && schedule.changes[next].atSample <= 0; ++next)
        setParameter(processor, schedule.changes[next].identifier, schedule.changes[next].value);
    processor.setRateAndBufferSizeDetails(48000.0, 512);
    processor.prepareToPlay(48000.0, 512);

    const Stereo input = testTones(total, 0.5);
    const Stereo sideChain = testTones(total + 777, 0.9);
    Rendered rendered{input, 0, 0, 0};
    juce::MidiBuffer midi;
    size_t sizeIndex = 0;
    for (int start = 0; start < total;)
    {
        for (; next < schedule.changes.size() && schedule.changes[next].atSample <= start; ++next)
            setParameter(processor, schedule.changes[next].identifier, schedule.changes[next].value);
        const int length = std::min(kBlockSizes[sizeIndex++ % kBlockSizes.size()], total - start);
        juce::AudioBuffer<double> block(4, length);
        for (int i = 0; i < length; ++i)
        {
            const auto t = static_cast<size_t>(start + i);
            block.setSample(0, i, input.left[t]);
            block.setSample(1, i, input.right[t]);
            block.setSample(2, i, sideChain.left[t + 777]);
            block.setSample(3, i, sideChain.right[t + 777]);
        }
        processor.processBlock(block, midi);
        rendered.blocksWithoutMain += ProcessorTestAccess::ranMainPath(processor) ? 0 : 1;
        rendered.blocksWithoutDry += ProcessorTestAccess::ranDryPath(processor) ? 0 : 1;
        rendered.blocksWithoutDetector += ProcessorTestAccess::ranDetectorPath(processor) ? 0 : 1;
        for (int i = 0; i < length; ++i)
        {
            rendered.output.left[static_cast<size_t>(start + i)] = block.getSample(0, i);
            rendered.output.right[static_cast<size_t>(start + i)] = block.getSample(1, i);
        }
        start += length;
    }
    return rendered;
}

class UnusedPathsTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};

// Each path is left out for a short while (its recent input is all it ever had, or nearly) and for
// long stretches (far beyond what the priming replays), and comes back through each of its switches.
const std::vector<Schedule> kSwitchSchedules{
    {"Wet leaves 100 % and the side-chain switches",
     {{0, "Smoothing-Time", 0.0f},
      {0, "Wet_ch0", 100.0f},
      {0, "SideChain", 0.0f},
      {700, "Wet_ch0", 60.0f},
      {2000, "SideChain", 1.0f},
      {3100, "Wet_ch0", 100.0f},
      {9000, "SideChain", 0.0f},
      {24000, "Wet_ch0", 30.0f},
      {29000, "SideChain", 1.0f},
      {33000, "Wet_ch0", 100.0f},
      {36000, "Wet_ch0", 99.0f}},
     true,
     true,
     false},
    {"Wet leaves 0 %",
     {{0, "Smoothing-Time", 0.0f},
      {0, "Wet_ch0", 0.0f},
      {0, "SideChain", 1.0f},
      {600, "Wet_ch0", 50.0f},
      {1500, "Wet_ch0", 0.0f},
      {2000, "Wet_ch0", 50.0f},
      {2400, "SideChain", 0.0f},
      {2500, "Wet_ch0", 0.0f},
      {12000, "Wet_ch0", 100.0f},
      {13000, "Wet_ch0", 0.0f},
      {30000, "Wet_ch0", 20.0f}},
     true,
     true,
     true},
    {"Wet glides away from 100 % and back",
     {{0, "Smoothing-Time", 5.0f},
      {0, "Wet_ch0", 100.0f},
      {0, "SideChain", 1.0f},
      {9000, "Wet_ch0", 70.0f},
      {12000, "Wet_ch0", 100.0f},
      {30000, "Wet_ch0", 50.0f}},
     true,
     false,
     false},
    {"feedback switches with a look-ahead",
     {{0, "Smoothing-Time", 0.0f},
      {0, "Look-Ahead", 2.0f},
      {0, "Feedback-Amount_ch0", 40.0f},
      {0, "Wet_ch0", 80.0f},
      {1000, "Feedback-Amount_ch0", 0.0f},
      {2000, "Feedback-Amount_ch0", 40.0f},
      {20000, "Feedback-Amount_ch0", 0.0f}},
     false,
     true,
     false},
};
} // namespace

TEST_F(UnusedPathsTest, PathsComeBackAsIfTheyHadRunAllAlong)
{
    constexpr int total = 40000;
    for (const bool linearPhase : {false, true})
        for (int order = 0; order <= 5; ++order)
            for (const Schedule& schedule : kSwitchSchedules)
            {
                SCOPED_TRACE(std::string(schedule.name) + ", order " + std::to_string(order)
                             + (linearPhase ? ", linear phase" : ", minimum phase"));
                DralvenorAudioProcessor subject, reference;
                const Rendered left = render(subject, true, order, linearPhase, schedule, total);
                const Rendered ran = render(reference, false, order, linearPhase, schedule, total);
                // Full scale is 1: the error is absolute, from the first sample on.
                EXPECT_LE(largestDifference(left.output.left, ran.output.left), 1.0e-9);
                EXPECT_LE(largestDifference(left.output.right, ran.output.right), 1.0e-9);
                if (order > 0 && schedule.leavesOutDetector)
                {
                    EXPECT_EQ(ran.blocksWithoutDetector, 0);
                    EXPECT_GT(left.blocksWithoutDetector, 0) << "the detector path was never left out";
                }
                if (order > 0 && schedule.leavesOutMain)
                {
                    EXPECT_EQ(ran.blocksWithoutMain, 0);
                    EXPECT_GT(left.blocksWithoutMain, 0) << "the main path was never left out";
                }
                if (order > 0 && schedule.leavesOutDry)
                {
                    EXPECT_EQ(ran.blocksWithoutDry, 0);
                    EXPECT_GT(left.blocksWithoutDry, 0) << "the dry path was never left out";
                }
            }
}

// Where every path runs in every block, leaving out nothing changes nothing.
TEST_F(UnusedPathsTest, PathsInUseRunAsBefore)
{
    const Schedule mixing{"mixing, side-chain", {{0, "Wet_ch0", 50.0f}, {0, "SideChain", 1.0f}}};
    for (const bool linearPhase : {false, true})
        for (const int order : {1, 3, 5})
        {
            SCOPED_TRACE("order " + std::to_string(order) + (linearPhase ? ", linear phase" : ", minimum phase"));
            DralvenorAudioProcessor subject, reference;
            const Rendered left = render(subject, true, order, linearPhase, mixing, 6000);
            const Rendered ran = render(reference, false, order, linearPhase, mixing, 6000);
            EXPECT_EQ(left.blocksWithoutMain + left.blocksWithoutDry + left.blocksWithoutDetector, 0);
            EXPECT_LE(largestDifference(left.output.left, ran.output.left), 1.0e-12);
            EXPECT_LE(largestDifference(left.output.right, ran.output.right), 1.0e-12);
        }
}

// Wet automated to 100 % with a smoothing time: once its smoother has settled, the blocks leave the
// dry path out again and give exactly what a processor that was fully wet all along gives. The
// block smoothers step once per host sample with the pole of the oversampled rate, so at 4x a
// smoother takes four times as long: 20 ms there settles within about 0.5 s, as 50 ms does at 1x.
TEST_F(UnusedPathsTest, FullyWetShortcutReturnsAfterWetIsAutomatedTo100)
{
    struct Case
    {
        int order;
        float smoothingMs;
    };
    constexpr int total = 96000;
    for (const Case c : {Case{0, 50.0f}, Case{2, 20.0f}})
    {
        SCOPED_TRACE("order " + std::to_string(c.order));
        const Schedule automated{
            "automated", {{0, "Smoothing-Time", c.smoothingMs}, {0, "Wet_ch0", 40.0f}, {4800, "Wet_ch0", 100.0f}}};
        const Schedule fullyWet{"fully wet", {{0, "Smoothing-Time", c.smoothingMs}, {0, "Wet_ch0", 100.0f}}};
        DralvenorAudioProcessor subject, reference;
        const Rendered glided = render(subject, true, c.order, false, automated, total);
        const Rendered wet = render(reference, true, c.order, false, fullyWet, total);
        EXPECT_FALSE(ProcessorTestAccess::ranDryPath(subject)) << "still mixing";
        EXPECT_EQ(lanes::lane0(ProcessorTestAccess::engineState(subject).wetAmount), 1.0);
        EXPECT_EQ(lanes::lane1(ProcessorTestAccess::engineState(subject).wetAmount), 1.0);
        const size_t lastSecond = total / 2;
        EXPECT_EQ(largestDifference(glided.output.left, wet.output.left, lastSecond), 0.0);
        EXPECT_EQ(largestDifference(glided.output.right, wet.output.right, lastSecond), 0.0);
    }
}
