// dralvenor-render's curve options: --curve enables exactly the knots given, --knee follows the
// classic threshold, ratio and knee curve (checked by evaluating the knots the plug-in holds with
// the engine's own curve evaluation, and by rendering steady levels), and --plot draws both.

#include "tests/tools/render_tool_fixture.h"

#include "engine/Spline.h"

#include <cmath>
#include <limits>
#include <map>

namespace
{
// The textbook static curve, written out here on its own: unity below the knee, 1/ratio above,
// and the quadratic between threshold - knee/2 and threshold + knee/2.
double classicCurve(double level, double threshold, double ratio, double knee)
{
    // An infinite ratio makes the slope 0, so the limiter case stays flat at the threshold above
    // its knee with no branch of its own.
    const double slope = 1.0 / ratio;
    if (2.0 * (level - threshold) < -knee)
        return level;
    if (2.0 * (level - threshold) > knee)
        return threshold + (level - threshold) * slope;
    // Measured from the lower edge of the knee, so the quadratic starts at 0 there and meets the
    // straight line at the upper edge. For -20:4:6, level -20 gives into = 3 and -20 - 0.75 * 9 /
    // 12 = -20.5625; level -17 gives -19.25 from either branch.
    const double into = level - threshold + knee / 2.0;
    return level + (slope - 1.0) * into * into / (2.0 * knee);
}

// "ID = VALUE   [..]" lines of --list-parameters.
std::map<juce::String, double> listedValues(const juce::String& listing)
{
    std::map<juce::String, double> values;
    // Both marks are required, so headings and messages in the same output are skipped.
    // getDoubleValue reads the leading number and ignores the bracketed text after it.
    for (const auto& line : juce::StringArray::fromLines(listing))
        if (line.contains(" = ") && line.contains("["))
            values[line.upToFirstOccurrenceOf(" = ", false, false)] =
                line.fromFirstOccurrenceOf(" = ", false, false).getDoubleValue();
    return values;
}

// The curve of one channel as the plug-in holds it: the anchor and the enabled knots.
std::vector<KnotPoint> heldKnots(const std::map<juce::String, double>& values, int channel)
{
    // The anchor is not one of the eight listed slots, so it is put in by hand, and the result is
    // never empty even with every slot off.
    std::vector<KnotPoint> knots{kAnchorKnot};
    for (int slot = 1; slot <= 8; ++slot)
    {
        const auto k = juce::String(slot);
        // Switches are listed as numbers, hence the 0.5 split. at() throws on an identifier
        // missing from the listing, so a renamed parameter fails the test instead of reading as 0.
        if (values.at("enabled_k" + k) < 0.5)
            continue;
        // A linked slot takes channel 0's values for both channels: slot 2 on channel 1 reads
        // "_k2_ch0" while linked and "_k2_ch1" once unlinked.
        const auto suffix = "_k" + k + "_ch" + juce::String(values.at("linked_k" + k) >= 0.5 ? 0 : channel);
        knots.push_back({values.at("X" + suffix), values.at("Y" + suffix), values.at("Tangent" + suffix),
                         values.at("Smoothness" + suffix)});
    }
    return knots;
}
} // namespace

TEST_F(RenderTool, KneeFollowsTheClassicCurveAndNeverBoostsBelowTheThreshold)
{
    struct Case
    {
        // The text goes to the tool and the numbers below go to classicCurve, so the two must be
        // changed together.
        const char* knee;
        double threshold, ratio, width;
    };
    const double limiter = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"-20:4:6", -20.0, 4.0, 6.0},   {"-24:2:0", -24.0, 2.0, 0.0},     {"-30:3:12", -30.0, 3.0, 12.0},
        {"-12:10:4", -12.0, 10.0, 4.0}, {"-40:1.5:20", -40.0, 1.5, 20.0}, {"-6:inf:3", -6.0, limiter, 3.0},
        {"-18:7:0", -18.0, 7.0, 0.0},
    };
    for (const auto& knee : cases)
    {
        const auto result = run({"--knee", knee.knee, "--list-parameters"});
        ASSERT_EQ(result.exitCode, 0) << knee.knee << ": " << result.output;
        const auto values = listedValues(result.output);
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto knots = heldKnots(values, channel);
            // The largest deviation is kept and checked after the sweep, which gives one failure
            // per channel rather than one per level.
            double worst = 0.0;
            for (double level = -96.0; level <= 0.0; level += 0.05)
            {
                const double curve = evaluateKnotsLane(knots, level);
                worst = std::max(worst, std::abs(curve - classicCurve(level, knee.threshold, knee.ratio, knee.width)));
                if (level < knee.threshold)
                {
                    // The 1e-9 only absorbs rounding. This is an ASSERT because a curve that
                    // boosts would otherwise fail at hundreds of neighbouring levels.
                    ASSERT_LE(curve, level + 1e-9) << knee.knee << ": a boost at " << level << " dB";
                }
            }
            // The knots approximate the classic curve rather than reproduce it, hence a tolerance
            // of 0.1 dB.
            EXPECT_LE(worst, 0.1) << knee.knee << ", channel " << channel;
        }
    }
}

TEST_F(RenderTool, KneeRendersSteadyLevelsToTheClassicCurve)
{
    // Constant signals, whose detector level is their own level once the envelope has settled.
    for (const double levelDb : {-40.0, -23.0, -20.0, -17.0, -6.0})
    {
        // The decibels become an amplitude, -20 dB giving 0.1. The knee spans -23 to -17 dB, so
        // the levels lie below it, on both edges, at its centre and above it, where -6 dB should
        // come out at -20 + 14 / 4 = -16.5 dB.
        writeSignal(input, constantSignal(96000, (float) std::pow(10.0, levelDb / 20.0)), 48000.0);
        const auto result = run({"--knee", "-20:4:6", "--set", "Release_ch0=20", "--set", "Attack_ch0=5",
                                 input.getFullPathName(), output.getFullPathName()});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        double sampleRate = 0.0;
        const auto rendered = readSignal(output, sampleRate);
        // Asserted before the read below, which needs sample 95000 to exist.
        ASSERT_EQ(rendered.getNumSamples(), 96000);
        // One sample is enough for a constant signal. It lies almost two seconds in, long after
        // the envelope's start.
        const double outputDb = 20.0 * std::log10(std::abs(rendered.getSample(0, 95000)));
        EXPECT_NEAR(outputDb, classicCurve(levelDb, -20.0, 4.0, 6.0), 0.1) << levelDb << " dB in";
    }
}

TEST_F(RenderTool, CurveEnablesExactlyTheKnotsGivenAndTheRightChannelUnlinksThem)
{
    // The higher knot is typed first, so the slot numbers expected below also prove the sorting.
    const auto linked = run({"--curve", "-20:-26:0.5:0.3,-40:-40", "--list-parameters"});
    ASSERT_EQ(linked.exitCode, 0) << linked.output;
    auto values = listedValues(linked.output);
    // Slots in order of level, whatever the order typed; omitted tangent and smoothness are 1.
    const std::map<juce::String, double> expected{
        {"enabled_k1", 1.0}, {"enabled_k2", 1.0}, {"linked_k1", 1.0},      {"linked_k2", 1.0},
        {"X_k1_ch0", -40.0}, {"Y_k1_ch0", -40.0}, {"Tangent_k1_ch0", 1.0}, {"Smoothness_k1_ch0", 1.0},
        {"X_k2_ch0", -20.0}, {"Y_k2_ch0", -26.0}, {"Tangent_k2_ch0", 0.5}, {"Smoothness_k2_ch0", 0.3},
    };
    for (const auto& [identifier, value] : expected)
        EXPECT_DOUBLE_EQ(values.at(identifier), value) << identifier;
    for (int slot = 3; slot <= 8; ++slot)
        EXPECT_EQ(values.at("enabled_k" + juce::String(slot)), 0.0) << "the default knots are disabled: " << slot;

    // Right knots pair with left ones by slot, not by level: slot 1 holds -40 on the left and -30
    // on the right.
    const auto unlinked =
        run({"--curve", "-40:-40,-20:-26", "--curve-right", "-30:-30,-10:-20:0.2", "--list-parameters"});
    ASSERT_EQ(unlinked.exitCode, 0) << unlinked.output;
    values = listedValues(unlinked.output);
    EXPECT_EQ(values.at("linked_k1"), 0.0);
    EXPECT_EQ(values.at("linked_k2"), 0.0);
    EXPECT_EQ(values.at("X_k1_ch0"), -40.0);
    EXPECT_EQ(values.at("X_k1_ch1"), -30.0);
    EXPECT_EQ(values.at("Y_k2_ch1"), -20.0);
    EXPECT_EQ(values.at("Tangent_k2_ch1"), 0.2);
    EXPECT_FALSE(unlinked.output.contains("warning")) << unlinked.output;

    // A --set after a curve adjusts it.
    const auto adjusted = run({"--curve", "-40:-40,-20:-26", "--set", "Y_k2_ch0=-30", "--list-parameters"});
    EXPECT_EQ(listedValues(adjusted.output).at("Y_k2_ch0"), -30.0) << adjusted.output;
}

TEST_F(RenderTool, MalformedCurvesAreRefusedWithTheReason)
{
    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        const char* message;
    };
    // In this table, exit code 1 goes with a curve whose values or knot count are refused, and 2
    // with options that cannot be combined as given. The last knee is refused for its upper edge:
    // -4 + 12 / 2 = 2 dB, above 0.
    const Case cases[] = {
        {{"--curve", "-20"}, 1, "is not x:y[:tangent[:smoothness]]"},
        {{"--curve", "-20:-20:1:1:1"}, 1, "is not x:y[:tangent[:smoothness]]"},
        {{"--curve", "-20:minus"}, 1, "is not x:y[:tangent[:smoothness]]"},
        {{"--curve", "-20:-20,-20:-10"}, 1, "two knots at -20.00 dB"},
        {{"--curve", "-90:-90,-80:-80,-70:-70,-60:-60,-50:-50,-40:-40,-30:-30,-20:-20,-10:-10"},
         1,
         "1 to 8 knots, not 9"},
        {{"--curve", "10:0"}, 1, "within -96..6 dB"},
        {{"--curve", "-20:-20:30"}, 1, "the tangent within -20..20"},
        {{"--curve", "-40:-40,-20:-26", "--curve-right", "-30:-30"},
         1,
         "--curve-right has 1 knots, the left channel 2"},
        {{"--curve-right", "-30:-30"}, 2, "--curve-right needs --curve or --knee"},
        {{"--curve", "-20:-20", "--knee", "-20:4:6"}, 2, "--curve and --knee both set the curve"},
        {{"--knee", "-20:4"}, 1, "--knee takes THRESHOLD:RATIO:KNEE"},
        {{"--knee", "-20:0.5:6"}, 1, "the ratio is 1 to 100 or inf"},
        {{"--knee", "-4:4:12"}, 1, "the knee lies within -95..0 dB"},
    };
    for (const auto& refusal : cases)
    {
        // A copy, as the table is const. Listing the parameters needs no audio files, so a missing
        // input cannot be the reason for the refusal.
        auto arguments = refusal.arguments;
        arguments.add("--list-parameters");
        const auto result = run(arguments);
        EXPECT_EQ(result.exitCode, refusal.exitCode) << arguments.joinIntoString(" ") << ": " << result.output;
        EXPECT_TRUE(result.output.contains(refusal.message)) << arguments.joinIntoString(" ") << ": " << result.output;
    }
}

TEST_F(RenderTool, PlotShowsEachChannelsCurveAndTheGainReductionOverTime)
{
    // A loud half second after a quiet one: reduction only in the second half.
    juce::AudioBuffer<float> signal(2, 48000);
    // The amplitudes are about -54 dB and -6 dB, well to either side of the -20 dB threshold used
    // below.
    for (int i = 0; i < signal.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            signal.setSample(channel, i, (i < 24000 ? 0.002f : 0.5f) * (float) std::sin(0.05 * i));
    writeSignal(input, signal, 48000.0);

    // Pixels are compared for exact equality, so these must be the very colours the tool draws
    // with. Blended edge pixels do not count.
    const juce::Colour left(0xff4fb3ff), right(0xffffa04f);
    struct Counts
    {
        int left = 0, right = 0, reductionBars = 0, reductionBarsFirstHalf = 0;
    };
    const auto countColours = [&](const juce::File& png) {
        // A picture that cannot be loaded has empty bounds: the size check fails and the loops
        // count nothing.
        const auto image = juce::ImageFileFormat::loadFrom(png);
        EXPECT_EQ(image.getBounds(), juce::Rectangle<int>(1100, 520));
        Counts counts;
        // The curve panel is the left square, the reduction panel the rest.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto pixel = image.getPixelAt(x, y);
                if (x < 500)
                {
                    counts.left += pixel == left ? 1 : 0;
                    counts.right += pixel == right ? 1 : 0;
                }
                else if (pixel == left)
                {
                    ++counts.reductionBars;
                    // The time axis is taken as x 560 to 1076, with its middle at 818. Stopping 10
                    // pixels short, at 808, keeps bars at the step itself out of the quiet half.
                    counts.reductionBarsFirstHalf += x < 560 + (1076 - 560) / 2 - 10 ? 1 : 0;
                }
            }
        return counts;
    };

    const auto plot = folder.getChildFile("plot.png");
    // The right channel gets a curve of its own so that its line is not hidden under the left one.
    // Its knot count has to match the left's, so these three depend on how many knots --knee sets.
    const auto compressed = run({"--knee", "-20:4:6", "--curve-right", "-50:-50,-30:-40,6:-30:0.3", "--plot",
                                 plot.getFullPathName(), input.getFullPathName(), output.getFullPathName()});
    ASSERT_EQ(compressed.exitCode, 0) << compressed.output;
    EXPECT_TRUE(compressed.output.contains("Plot written to " + plot.getFullPathName())) << compressed.output;
    const auto shown = countColours(plot);
    EXPECT_GT(shown.left, 300) << "the left curve";
    EXPECT_GT(shown.right, 300) << "the right curve, apart from the left";
    EXPECT_GT(shown.reductionBars, 1000);
    EXPECT_EQ(shown.reductionBarsFirstHalf, 0) << "no reduction drawn for the quiet half";

    // This writes over the first plot. Were the old picture left in place, its bars would fail the
    // check for none.
    const auto flat = run({"--plot", plot.getFullPathName(), input.getFullPathName(), output.getFullPathName()});
    ASSERT_EQ(flat.exitCode, 0) << flat.output;
    EXPECT_EQ(countColours(plot).reductionBars, 0) << "the default curve reduces nothing";
}
