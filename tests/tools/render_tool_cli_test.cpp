// The tools' command-line habits: help, the version, named mistakes, suggestions and hints, one
// spelling of switches, --option=value beside --option value, warnings for settings that change
// nothing, progress into a pipe, units in the listing, pictures kept out of the tree.

#include "tests/tools/render_tool_fixture.h"

#include <csignal>
#include <map>

namespace
{
// The name is the one the tool puts before its own error messages, which the unknown-option test
// compares.
struct Tool
{
    const char* name;
    const char* path;
};
// The order matters: the unknown-option test picks the first three by index, so with-xvfb has to
// stay last.
const Tool tools[] = {
    {"dralvenor-render", DRALVENOR_RENDER_TOOL},
    {"dralvenor-demo", DRALVENOR_DEMO_TOOL},
    {"dralvenor-snapshot", DRALVENOR_SNAPSHOT_TOOL},
    {"with-xvfb", DRALVENOR_WITH_XVFB},
};
} // namespace

// The tool suites read a death by signal as a failure, not as the exit status 0 JUCE reports for it.
TEST(ToolCommandLines, ACrashReadsAsAFailure)
{
    // The shell kills itself ($$ is its own process id). The expected code follows the shells'
    // convention of 128 plus the signal number, 139 where SIGSEGV is 11.
    EXPECT_EQ(runCommand({"/bin/sh", "-c", "kill -SEGV $$"}).exitCode, 128 + SIGSEGV);
    // An ordinary exit status has to come through unchanged beside the signal case.
    EXPECT_EQ(runCommand({"/bin/sh", "-c", "exit 3"}).exitCode, 3);
}

TEST(ToolCommandLines, HelpExitsZeroAndAnUnknownOptionIsNamed)
{
    for (const auto& tool : tools)
    {
        const auto help = runCommand({tool.path, "--help"});
        EXPECT_EQ(help.exitCode, 0) << tool.name << ": " << help.output;
        EXPECT_TRUE(help.output.contains("usage:")) << tool.name << ": " << help.output;
    }
    // with-xvfb runs whatever follows, so its options end at the command.
    for (const auto& tool : {tools[0], tools[1], tools[2]})
    {
        // Exit code 2 marks a command line that cannot be read, as opposed to 1 for a readable
        // option whose content is refused. The stray "x" must not draw the complaint away from the
        // option.
        const auto wrong = runCommand({tool.path, "--frobnicate", "x"});
        EXPECT_EQ(wrong.exitCode, 2) << tool.name << ": " << wrong.output;
        EXPECT_TRUE(wrong.output.contains(juce::String(tool.name) + ": unknown option '--frobnicate'"))
            << tool.name << ": " << wrong.output;
    }
}

TEST(ToolCommandLines, RenderToolPrintsTheProjectsVersion)
{
    // VERSION lies beside the docs folder. A file that cannot be read loads as an empty string,
    // which the assertion below catches and reports with the path.
    const auto versionFile = juce::File(DRALVENOR_DOCS_DIR).getSiblingFile("VERSION");
    const auto version = versionFile.loadFileAsString().trim();
    ASSERT_TRUE(version.isNotEmpty()) << versionFile.getFullPathName();
    const auto result = runCommand({DRALVENOR_RENDER_TOOL, "--version"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // Compared as a whole, so the version line must be the only output and end in exactly one
    // newline.
    EXPECT_EQ(result.output, "dralvenor-render " + version + "\n");
}

TEST_F(RenderTool, UnknownIdentifiersGetTheClosestMatchesAHintAndThePointerToTheList)
{
    const juce::String knee = "dralvenor-render --knee THRESHOLD:RATIO:KNEE sets a classic curve";
    // The suggestion and the hint are independent: a case may expect either, both or neither, and
    // an empty field means that the text must be absent, not that it goes unchecked.
    struct Case
    {
        const char* typed;
        const char* closest; // empty: nothing near enough to suggest
        juce::String hint;   // empty: none
    };
    // The expected texts are searched for within the output, so a hint may be just the start of
    // the message, as for "release". "Attack" gets a hint but no suggestion, "Attack-Delay" gets
    // both, and the classic compressor terms lead to --knee.
    const Case cases[] = {
        {"attack_ch0", "closest: Attack_ch0, Attack_ch1", {}},
        {"Input-Gain", "closest: Input-Gain_ch0, Input-Gain_ch1",
         "Input-Gain is set per channel: Input-Gain_ch0 (both channels while Input-Gain_is_linked is On) and "
         "Input-Gain_ch1"},
        {"Mid_Side", "closest: Mid-Side", {}},
        {"OVERSAMPLNG", "closest: Oversampling", {}},
        {"Ratio", "", knee},
        {"Threshold", "", knee},
        {"knee", "", knee},
        {"Threshold_ch1", "", knee},
        {"Attack", "",
         "Attack is set per channel: Attack_ch0 (both channels while Attack_is_linked is On) and Attack_ch1"},
        {"release", "", "Release is set per channel: Release_ch0"},
        {"Attack-Delay", "closest: Attack-Delay_ch0, Attack-Delay_ch1",
         "Attack-Delay is set per channel: Attack-Delay_ch0"},
        {"X_k4", "", "X_k4 is set per channel: X_k4_ch0 (both channels while linked_k4 is On) and X_k4_ch1"},
    };
    for (const auto& typo : cases)
    {
        // --list-parameters lets the tool run without audio files, so the identifier is the one
        // thing wrong with the command.
        const auto result = run({"--set", juce::String(typo.typed) + "=1", "--list-parameters"});
        EXPECT_EQ(result.exitCode, 1) << typo.typed;
        EXPECT_TRUE(result.output.contains("unknown parameter identifier '" + juce::String(typo.typed) + "'"))
            << result.output;
        EXPECT_TRUE(result.output.contains("--list-parameters prints them all")) << result.output;
        // Looks at the first character, so an empty string takes the branch that forbids any
        // suggestion.
        if (*typo.closest != 0)
        {
            EXPECT_TRUE(result.output.contains(typo.closest)) << typo.typed << ": " << result.output;
        }
        else
        {
            EXPECT_FALSE(result.output.contains("closest")) << typo.typed << ": " << result.output;
        }
        if (typo.hint.isNotEmpty())
        {
            EXPECT_TRUE(result.output.contains(typo.hint)) << typo.typed << ": " << result.output;
        }
        else
        {
            // These two phrases cover both kinds of hint in the table, the pointer to --knee and
            // the per-channel explanation.
            EXPECT_FALSE(result.output.contains("--knee") || result.output.contains("per channel"))
                << typo.typed << ": " << result.output;
        }
    }
}

TEST_F(RenderTool, EverySwitchTakesOnOffTrueFalseOneZeroAndNothingElse)
{
    // Switches come as 0/1 parameters (shown 0 and 1) and as bools (shown Off and On).
    struct Case
    {
        const char* assignment;
        const char* listed; // empty: refused
    };
    // The words are accepted in any of the letter cases tried here. The refused values include
    // numbers on both sides of the valid pair and one between them, so 0.5 must not be rounded to
    // a switch position.
    const Case cases[] = {
        {"Linear-Phase-Oversampling=On", "Linear-Phase-Oversampling = 1"},
        {"Linear-Phase-Oversampling=true", "Linear-Phase-Oversampling = 1"},
        {"enabled_k4=off", "enabled_k4 = 0"},
        {"enabled_k1=TRUE", "enabled_k1 = 1"},
        {"enabled_k4=0", "enabled_k4 = 0"},
        {"Mid-Side=1", "Mid-Side = On"},
        {"Mid-Side=True", "Mid-Side = On"},
        {"SideChain=On", "SideChain = On"},
        {"Attack_is_linked=false", "Attack_is_linked = 0"},
        {"enabled_k4=0.5", ""},
        {"enabled_k8=2", ""},
        {"Mid-Side=yes", ""},
        {"Linear-Phase-Oversampling=", ""},
        {"linked_k3=-1", ""},
    };
    for (const auto& setting : cases)
    {
        const auto result = run({"--set", setting.assignment, "--list-parameters"});
        if (*setting.listed != 0)
        {
            EXPECT_EQ(result.exitCode, 0) << setting.assignment << ": " << result.output;
            // The newline before and the space after pin the match to a whole identifier and a
            // whole value: "SideChain = On" cannot match inside a longer name, nor "= 1" the start
            // of "= 10".
            EXPECT_TRUE(result.output.contains(juce::String("\n") + setting.listed + " "))
                << setting.assignment << ": " << result.output;
        }
        else
        {
            EXPECT_EQ(result.exitCode, 1) << setting.assignment << ": " << result.output;
            // Either message will do, because an assignment with nothing after its equals sign may
            // be refused as incomplete rather than as a bad switch value.
            const bool named = result.output.contains("use On, Off, true, false, 1 or 0")
                               || result.output.contains("--set needs ID=VALUE");
            EXPECT_TRUE(named) << setting.assignment << ": " << result.output;
        }
    }
}

TEST_F(RenderTool, NumbersAreReadWholeInEveryOption)
{
    // A number with a trailing character or in hexadecimal is refused with its option named, not
    // read in part ("512abc" as 512) or as another number ("0x10" as 0); an empty value too.
    const auto in = input.getFullPathName();
    const auto out = output.getFullPathName();
    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        const char* message; // with exit code 0: a line of the listing
    };
    // Exit code 2 goes with an option that got no value or no whole number, 1 with a value whose
    // content is refused, such as a curve point that is not x:y. "32.0" is refused although its
    // value is whole. A leading plus and an exponent are valid: "-1.5e1" lists as -15.00. The
    // "+256" case shows only that the option was accepted, since the listing line it looks for is
    // about another setting.
    const Case cases[] = {
        {{"--set", "Input-Gain_ch0=0x10", in, out}, 1, "Input-Gain_ch0: '0x10' is not a number"},
        {{"--set", "Attack_ch0=3ms", in, out}, 1, "Attack_ch0: '3ms' is not a number"},
        {{"--block", "1.5", in, out}, 2, "--block takes a whole number, not '1.5'"},
        {{"--block", "512abc", in, out}, 2, "--block takes a whole number, not '512abc'"},
        {{"--block", "0x200", in, out}, 2, "--block takes a whole number, not '0x200'"},
        {{"--bits", "32.0", in, out}, 2, "--bits takes a whole number, not '32.0'"},
        {{"--bits", "24bit", in, out}, 2, "--bits takes a whole number, not '24bit'"},
        {{"--curve", "", in, out}, 2, "--curve needs a value"},
        {{"--knee", "", in, out}, 2, "--knee needs a value"},
        {{"--curve", "-40:-40", "--curve-right", "", in, out}, 2, "--curve-right needs a value"},
        {{"--curve", "-40:-40-5", in, out}, 1, "--curve '-40:-40-5' is not x:y"},
        {{"--curve", "-40:-40:0x1", in, out}, 1, "--curve '-40:-40:0x1' is not x:y"},
        {{"--knee", "-20:4:6dB", in, out}, 1, "--knee takes THRESHOLD:RATIO:KNEE in dB"},
        {{"--set", "Input-Gain_ch0=+3.5", "--list-parameters"}, 0, "Input-Gain_ch0 = 3.50 "},
        {{"--set", "Input-Gain_ch0=-1.5e1", "--list-parameters"}, 0, "Input-Gain_ch0 = -15.00 "},
        {{"--block", "+256", "--list-parameters"}, 0, "Input-Gain_ch0 = 0.00 "},
    };
    for (const auto& number : cases)
    {
        // Through a shell, since juce::ChildProcess leaves empty arguments out.
        juce::StringArray words{DRALVENOR_RENDER_TOOL, "--plugin", DRALVENOR_TEST_BUNDLE};
        words.addArray(number.arguments);
        // Each word is wrapped in single quotes, so an empty argument reaches the tool as ''. No
        // word may contain a single quote itself, or the quoting would end early.
        const auto result = runCommand({"bash", "-c", "'" + words.joinIntoString("' '") + "'"});
        const auto named = number.arguments.joinIntoString(" ");
        EXPECT_EQ(result.exitCode, number.exitCode) << named << ": " << result.output;
        EXPECT_TRUE(result.output.contains(number.message)) << named << ": " << result.output;
        // A refused command must not leave an output file, and the accepted cases only list
        // parameters.
        EXPECT_FALSE(output.exists()) << named;
    }
}

TEST_F(RenderTool, EveryOptionWithAValueTakesItAfterAnEqualsSign)
{
    // The side-chain case needs a real file to read: 4800 samples at 48 kHz, a tenth of a second.
    const auto key = folder.getChildFile("key.wav");
    writeSignal(key, constantSignal(4800, 0.25f), 48000.0);
    const auto in = input.getFullPathName();
    const auto out = output.getFullPathName();
    const auto state = folder.getChildFile("saved.state").getFullPathName();
    const auto plot = folder.getChildFile("plot.png").getFullPathName();
    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        juce::String message; // what shows the value reached its option
    };
    // Each message can appear only if the value reached its option. "--set=Input-Gain_ch0=-6" must
    // split at the first equals sign only. The knee -20:4:6 puts its first knot half a knee width
    // below the threshold, -20 - 6 / 2 = -23. The second point of --curve-right, -10:-20, gives
    // Y_k2_ch1 = -20. "--bits=7" exits with 1, not 2, because 7 is a whole number but no depth on
    // offer.
    const Case cases[] = {
        {{"--set=Input-Gain_ch0=-6", "--list-parameters"}, 0, "\nInput-Gain_ch0 = -6.00 "},
        {{"--knee=-20:4:6", "--list-parameters"}, 0, "\nX_k1_ch0 = -23.00 "},
        {{"--curve=-40:-40,-20:-26", "--curve-right=-30:-30,-10:-20", "--list-parameters"}, 0, "\nY_k2_ch1 = -20.00 "},
        {{"--block=256", in, out}, 0, "blocks of 256\n"},
        {{"--bits=7", in, out}, 1, "the bit depth must be 16, 24 or 32"},
        {{"--sidechain=" + key.getFullPathName(), in, out}, 0, "Side-chain  " + key.getFullPathName()},
        {{"--plot=" + plot, in, out}, 0, "Plot written to " + plot},
        {{"--save-state=" + state}, 0, "State written to " + state},
        {{"--state=" + folder.getChildFile("none.state").getFullPathName(), "--list-parameters"},
         1,
         "no such state file"},
        {{"--plugin=" + folder.getChildFile("None.vst3").getFullPathName(), "--list-parameters"},
         1,
         "no plug-in bundle at " + folder.getChildFile("None.vst3").getFullPathName()},
        {{"--curve=", in, out}, 2, "--curve needs a value"},
        {{"--quiet=yes", in, out}, 2, "--quiet takes no value"},
        {{"--frobnicate=1", in, out}, 2, "unknown option '--frobnicate=1'"},
        // A value given apart is the option's whole, whatever it reads.
        {{"--set", "--block=3", "--list-parameters"}, 1, "unknown parameter identifier '--block'"},
    };
    for (const auto& option : cases)
    {
        const auto result = run(option.arguments);
        const auto named = option.arguments.joinIntoString(" ");
        EXPECT_EQ(result.exitCode, option.exitCode) << named << ": " << result.output;
        // The listing cases start their text with a newline, so the identifier has to begin a
        // line.
        EXPECT_TRUE(result.output.contains(option.message)) << named << ": " << result.output;
    }
}

TEST_F(RenderTool, SettingsThatChangeNothingAreWarnedAbout)
{
    const auto key = folder.getChildFile("key.wav");
    writeSignal(key, constantSignal(4800, 0.25f), 48000.0);
    const auto in = input.getFullPathName();
    const auto out = output.getFullPathName();
    // An empty warning is a check as well: the word "warning" must not appear anywhere in the
    // output.
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        const char* warning; // empty: no warning at all
    };
    // Warnings depend on the settings as they stand after all options, not on their order:
    // X_k4_ch1 set before linked_k4=0 is as quiet as set after it. Left-channel values draw no
    // warning, since the left channel's values are the ones in use while linked.
    const Case cases[] = {
        {"right knot while linked", {"--set", "X_k4_ch1=-20", in, out}, "X_k4_ch1 is not used while linked_k4 is On"},
        {"right knot once unlinked", {"--set", "linked_k4=Off", "--set", "X_k4_ch1=-20", in, out}, ""},
        {"right knot unlinked after it", {"--set", "X_k4_ch1=-20", "--set", "linked_k4=0", in, out}, ""},
        {"right attack while linked",
         {"--set", "Tangent_k5_ch1=0.5", "--set", "Attack_ch1=3", in, out},
         "Attack_ch1 is not used while Attack_is_linked is On"},
        {"left values", {"--set", "X_k4_ch0=-20", "--set", "Attack_ch0=3", in, out}, ""},
        {"side-chain switched off",
         {"--sidechain", key.getFullPathName(), in, out},
         "--sidechain is not used while SideChain is Off"},
        {"side-chain switched on", {"--sidechain", key.getFullPathName(), "--set", "SideChain=On", in, out}, ""},
    };
    for (const auto& setting : cases)
    {
        const auto result = run(setting.arguments);
        // A warning does not stop the render, so each case still exits with 0.
        EXPECT_EQ(result.exitCode, 0) << setting.name << ": " << result.output;
        if (*setting.warning != 0)
        {
            EXPECT_TRUE(result.output.contains(setting.warning)) << setting.name << ": " << result.output;
        }
        else
        {
            EXPECT_FALSE(result.output.contains("warning")) << setting.name << ": " << result.output;
        }
    }
    // The linked knot's warning is true: the right channel renders with the left channel's knot.
    const auto linked = run({"--set", "X_k4_ch1=-20", "--set", "Y_k4_ch1=-40", in, out});
    // Asserted before reading, because the runs above wrote to the same output path and a failed
    // render could leave their file to be compared instead.
    ASSERT_EQ(linked.exitCode, 0) << linked.output;
    double sampleRate = 0.0;
    const auto rendered = readSignal(output, sampleRate);
    ASSERT_EQ(rendered.getNumChannels(), 2);
    // Equality is exact, as both channels should go through the same curve. The step of 1009
    // spreads the checks over the whole file without one for each sample.
    for (int i = 0; i < rendered.getNumSamples(); i += 1009)
        EXPECT_EQ(rendered.getSample(0, i), rendered.getSample(1, i)) << i;
}

TEST_F(RenderTool, ProgressIntoAPipeIsALineAtATimeAndQuietSilencesItWithTheSetLines)
{
    // Longer than the five seconds under which no progress is shown.
    const auto longInput = folder.getChildFile("long.wav");
    // 6 * 48000 samples at 48 kHz last six seconds, one more than the limit. A shorter signal
    // would print no progress, and the checks for it below would fail.
    writeSignal(longInput, constantSignal(6 * 48000, 0.25f), 48000.0);
    const juce::StringArray settings{"--knee", "-20:4:6", "--set", "Attack_ch0=5"};
    auto arguments = settings;
    arguments.addArray({longInput.getFullPathName(), output.getFullPathName()});
    const auto shown = run(arguments);
    ASSERT_EQ(shown.exitCode, 0) << shown.output;
    // The percentage is padded to three places, hence the extra spaces before 0 and none before
    // 100.
    EXPECT_TRUE(shown.output.contains("Rendering   0%\n")) << shown.output;
    EXPECT_TRUE(shown.output.contains("Rendering 100%\n")) << shown.output;
    // A carriage return is what redraws a line on a terminal; in a pipe it would run the steps
    // together.
    EXPECT_FALSE(shown.output.contains("\r")) << "no redrawn bar into a pipe";
    EXPECT_TRUE(shown.output.contains("Set Attack_ch0 = 5.00\n")) << shown.output;
    // --knee is reported as the parameters it sets, not as typed: the first knot lies at -20 - 6 /
    // 2 = -23.
    EXPECT_TRUE(shown.output.contains("Set X_k1_ch0 = -23.00\n")) << shown.output;

    // The same command again with only --quiet added, so any difference in the output comes from
    // that switch.
    arguments.insert(0, "--quiet");
    const auto quiet = run(arguments);
    ASSERT_EQ(quiet.exitCode, 0) << quiet.output;
    EXPECT_FALSE(quiet.output.contains("Rendering")) << quiet.output;
    EXPECT_FALSE(quiet.output.contains("Set ")) << quiet.output;
    // Quiet drops the progress and the settings but keeps the line that says where the result
    // went.
    EXPECT_TRUE(quiet.output.contains("Output written to")) << quiet.output;
}

TEST_F(RenderTool, ListingGivesEachParametersUnit)
{
    const auto listing = run({"--list-parameters"});
    ASSERT_EQ(listing.exitCode, 0) << listing.output;
    std::map<juce::String, juce::String> listedUnits;
    // A parameter's line reads as the identifier, " = ", its value, a bracketed part and the unit.
    // The key is the text before the first " = " and the unit is what follows the last "]". Lines
    // without "] " are headings or other text and are passed over.
    for (const auto& line : juce::StringArray::fromLines(listing.output))
        if (line.contains("] "))
            listedUnits[line.upToFirstOccurrenceOf(" = ", false, false)] =
                line.fromLastOccurrenceOf("]", false, false).trim();

    // The units a user reads the values in.
    const std::pair<const char*, const char*> units[] = {
        {"Input-Gain_ch0", "dB"},    {"Attack_ch1", "ms"},     {"Wet_ch0", "%"},       {"High-Pass-Cutoff_ch0", "Hz"},
        {"Tangent_k3_ch0", "dB/dB"}, {"Smoothing-Time", "ms"}, {"Mid-Side", "switch"}, {"Oversampling", "factor"},
    };
    // Looking up an identifier that was not listed gives an empty string, so a missing parameter
    // fails here under its own name.
    for (const auto& [identifier, unit] : units)
        EXPECT_EQ(listedUnits[identifier], unit) << identifier;

    // Every parameter of the reference with the unit it gives there ("| `ID` | range | default | unit | meaning |").
    const auto reference = juce::File(DRALVENOR_DOCS_DIR).getChildFile("parameters.md").loadFileAsString();
    int rows = 0;
    for (const auto& row : juce::StringArray::fromLines(reference))
    {
        // Only table rows whose first cell is in backticks describe a parameter; this skips the
        // heading row, the rule below it and the prose.
        if (!row.startsWith("| `"))
            continue;
        // The row starts with a bar, so cells[0] is the empty text before it. That makes cells[1]
        // the identifier, 2 the range, 3 the default and 4 the unit. A column added before the
        // unit would shift these indexes.
        const auto cells = juce::StringArray::fromTokens(row, "|", "");
        const auto identifier = cells[1].trim().removeCharacters("`");
        EXPECT_EQ(listedUnits[identifier], cells[4].trim()) << identifier;
        ++rows;
    }
    // Without this the loop would pass with nothing compared if the file were not found or its
    // table changed form.
    EXPECT_GT(rows, 100) << "the reference lists the plug-in's parameters";
    // count() does not insert, whereas the [] lookups above do. A "Bypass" row in the reference
    // would therefore create the entry and fail this check too.
    EXPECT_EQ(listedUnits.count("Bypass"), 0u) << "the host's own parameter has no unit in the table";
}

TEST_F(RenderTool, MissingBundleSaysHowToInstallIt)
{
    // Nothing in this test creates that bundle, so the path is certain not to lead to one.
    const auto result = run({"--plugin", folder.getChildFile("None.vst3").getFullPathName(), "--list-parameters"});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_TRUE(result.output.contains("bash scripts/main.sh builds and installs it")) << result.output;
}

TEST(SnapshotToolCommandLine, PicturesGoToTheOutFolderUnlessNamed)
{
    // This test has no fixture, so it makes its own folder and removes it at the end.
    const auto folder = uniqueTemporaryFolder("dralvenor-snapshot-cli-");
    ASSERT_TRUE(folder.createDirectory());
    // Run from inside the folder, as a user runs it from the checkout.
    const auto script = "cd '" + folder.getFullPathName() + "' && '" + DRALVENOR_WITH_XVFB + "' '"
                        + DRALVENOR_SNAPSHOT_TOOL + "' --plugin '" + DRALVENOR_TEST_BUNDLE
                        + "' --width 500 --width 600 --output named.png";
    // The cd makes the relative picture paths land in the temporary folder. --output belongs to
    // the --width before it: 500 has none and goes to out/editor-500.png, while 600 goes to
    // named.png. The with-xvfb wrapper comes first and runs the snapshot tool with the options
    // that follow.
    const auto result = runCommand({"bash", "-c", script});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(folder.getChildFile("out/editor-500.png").existsAsFile()) << result.output;
    EXPECT_TRUE(folder.getChildFile("named.png").existsAsFile()) << result.output;
    EXPECT_FALSE(folder.getChildFile("out/editor-600.png").exists()) << "a named picture goes only where named";

    // Here --output comes before any --width, so there is no picture for it to name. The tool is
    // started without with-xvfb, as the mistake should show from the arguments alone.
    const auto misplaced = runCommand({DRALVENOR_SNAPSHOT_TOOL, "--output", "a.png", "--width", "500"});
    EXPECT_EQ(misplaced.exitCode, 2) << misplaced.output;
    EXPECT_TRUE(misplaced.output.contains("each --output names the picture of the --width before it"))
        << misplaced.output;
    // Removes the folder with everything in it, including the nested out folder.
    std::filesystem::remove_all(folder.getFullPathName().toStdString());
}
