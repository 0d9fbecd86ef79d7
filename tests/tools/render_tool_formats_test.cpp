// dralvenor-render with the LV2 bundle beside the VST3 bundle: the same options give the same
// render and the same saved state, with or without a render; switch words, choice texts, a state
// loaded and the curve options included.

#include "tests/tools/render_tool_fixture.h"

#include <cmath>

namespace
{
// The name appears in failure messages and starts the names of the files each format writes, so
// two entries with the same name would overwrite each other's results.
struct Format
{
    const char* name;
    const char* bundle;
};
// The order matters: the first entry's render and listing become the reference that the later
// entry is compared with, so a mismatch is reported under LV2.
const Format formats[] = {{"VST3", DRALVENOR_TEST_BUNDLE}, {"LV2", DRALVENOR_TEST_LV2_BUNDLE}};

class RenderToolFormats : public RenderTool
{
protected:
    void SetUp() override
    {
        RenderTool::SetUp();
        // JUCE's LV2 hosting looks in ~/.lv2 first: an empty home, so no installed copy stands in.
        home = folder.getChildFile("home");
        ASSERT_TRUE(home.createDirectory());
        // Loud and quiet bursts, the channels apart, so that curve, link and mid-side settings show.
        juce::AudioBuffer<float> bursts(2, 48000);
        // Each stretch of 9600 frames lasts 0.2 s at 48 kHz, so the 48000 frames hold five: loud,
        // quiet, loud, quiet, loud. Frame 9600 gives 9600 / 9600 = 1, which is odd, and so the
        // level 0.02.
        for (int i = 0; i < bursts.getNumSamples(); ++i)
        {
            const float level = (i / 9600) % 2 == 0 ? 0.5f : 0.02f;
            const double phase = 2.0 * juce::MathConstants<double>::pi * 220.0 * i / 48000.0;
            bursts.setSample(0, i, level * (float) std::sin(phase));
            bursts.setSample(1, i, 0.7f * level * (float) std::sin(phase + 1.0));
        }
        writeSignal(input, bursts, 48000.0);
    }

    // Going through env changes HOME for the child process alone, and the test's own environment
    // stays as it was.
    ToolRun runWith(const Format& format, const juce::StringArray& arguments) const
    {
        juce::StringArray command{"env", "HOME=" + home.getFullPathName(), DRALVENOR_RENDER_TOOL, "--plugin",
                                  format.bundle};
        command.addArray(arguments);
        return runCommand(command);
    }

    juce::File home;
};

struct Case
{
    const char* name;
    juce::StringArray options; // PRESET stands for a state saved through VST3
    juce::StringArray listed;  // lines the states hold, read back through VST3
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the case in its messages,
// where it would otherwise print the raw bytes of the struct.
void PrintTo(const Case& options, std::ostream* out) { *out << options.name; }

class RenderToolFormatCases : public RenderToolFormats, public ::testing::WithParamInterface<Case>
{
};

// The listed lines check the conversion as well as the storage. The knee -20:4:6 puts its upper
// knot half the knee width above the threshold, -20 + 6 / 2 = -17, and a second curve for the
// right channel unlinks the knots. In the last case 2x comes from the loaded state, while Mid-Side
// and enabled_k2 are overridden after it.
const Case cases[] = {
    {"numbers",
     {"--set", "Input-Gain_ch0=-6", "--set", "Release_ch0=50"},
     {"Input-Gain_ch0 = -6.00", "Release_ch0 = 50.00"}},
    {"switch words and choice texts",
     {"--set", "Oversampling=4x", "--set", "Linear-Phase-Oversampling=On", "--set", "Mid-Side=true", "--set",
      "High-Pass-Order=12db/oct"},
     {"Linear-Phase-Oversampling = 1", "Oversampling = 4x", "Mid-Side = On", "High-Pass-Order = 12db/Oct"}},
    {"classic knee", {"--knee", "-20:4:6", "--set", "Attack_ch0=3"}, {"X_k2_ch0 = -17.00", "Attack_ch0 = 3.00"}},
    {"knots per channel",
     {"--curve", "-40:-40,-10:-22:0.4", "--curve-right", "-30:-30,-6:-14"},
     {"linked_k2 = 0", "X_k2_ch1 = -6.00", "Tangent_k2_ch0 = 0.40"}},
    {"a state, then settings",
     {"--state", "PRESET", "--set", "Mid-Side=Off", "--set", "enabled_k2=off"},
     {"Oversampling = 2x", "Mid-Side = Off", "enabled_k2 = 0", "enabled_k1 = 1"}},
};
} // namespace

INSTANTIATE_TEST_SUITE_P(Options, RenderToolFormatCases, ::testing::ValuesIn(cases));

TEST_P(RenderToolFormatCases, TheLv2BundleRendersAndSavesAsTheVst3BundleDoes)
{
    const auto preset = folder.getChildFile("preset.state");
    const auto saved = run({"--set", "Mid-Side=On", "--set", "Oversampling=2x", "--knee", "-30:3:6", "--save-state",
                            preset.getFullPathName()});
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    // A copy, because the parameter is const and the path that replaces PRESET is known only once
    // the fixture has made its folder.
    auto options = GetParam().options;
    options.set(options.indexOf("PRESET"), preset.getFullPathName());

    juce::AudioBuffer<float> firstRender;
    juce::String firstListing;
    for (const auto& format : formats)
    {
        const auto rendered = folder.getChildFile(juce::String(format.name) + ".wav");
        const auto stateWithRender = folder.getChildFile(juce::String(format.name) + "-render.state");
        const auto stateAlone = folder.getChildFile(juce::String(format.name) + "-alone.state");
        // The options are run twice, with audio files and without, since processing audio must
        // leave no trace in the saved state.
        auto withRender = options;
        withRender.addArray(
            {"--save-state", stateWithRender.getFullPathName(), input.getFullPathName(), rendered.getFullPathName()});
        auto alone = options;
        alone.addArray({"--save-state", stateAlone.getFullPathName()});
        for (const auto& arguments : {withRender, alone})
        {
            const auto result = runWith(format, arguments);
            ASSERT_EQ(result.exitCode, 0) << format.name << ": " << result.output;
        }

        double sampleRate = 0.0;
        const auto signal = readSignal(rendered, sampleRate);
        ASSERT_EQ(signal.getNumSamples(), 48000) << format.name;
        // The first format fills the reference and is then compared with itself; the next one must
        // match it sample for sample, with no tolerance.
        if (firstRender.getNumSamples() == 0)
            firstRender = signal;
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < signal.getNumSamples(); ++i)
                ASSERT_EQ(signal.getSample(channel, i), firstRender.getSample(channel, i))
                    << format.name << ": channel " << channel << ", frame " << i;

        for (const auto& state : {stateWithRender, stateAlone})
        {
            // Each saved state goes back through the same reader, whichever format wrote it, so
            // any difference between the listings comes from the states.
            const auto listing = run({"--state", state.getFullPathName(), "--list-parameters"});
            ASSERT_EQ(listing.exitCode, 0) << format.name << ": " << listing.output;
            if (firstListing.isEmpty())
                firstListing = listing.output;
            EXPECT_EQ(listing.output, firstListing) << format.name << ": " << state.getFileName();
            // The newline in front and the space behind pin the match to a whole name and value:
            // "Oversampling = 4x" cannot be found inside a "Linear-Phase-Oversampling" line. The
            // newline added to the listing lets its first line match too.
            for (const auto& line : GetParam().listed)
                EXPECT_TRUE(("\n" + listing.output).contains("\n" + line + " ")) << format.name << ": " << line;
        }
    }
}
