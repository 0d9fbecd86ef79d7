// docs/parameters.md is the parameter table of the built plug-in, as the render tool writes it:
// the test fails when a parameter, range, default or unit changed and the reference was not made again.

#include "tests/tools/render_tool_fixture.h"

#include "tools/hosting/ParameterTable.h"
#include "tools/hosting/ParameterText.h"

TEST(ParameterReference, DocsMatchTheBuiltPluginsParameterTable)
{
    juce::ChildProcess tool;
    ASSERT_TRUE(tool.start(
        juce::StringArray{DRALVENOR_RENDER_TOOL, "--plugin", DRALVENOR_TEST_BUNDLE, "--list-parameters", "--markdown"},
        juce::ChildProcess::wantStdOut));
    const auto generated = tool.readAllProcessOutput();
    ASSERT_TRUE(tool.waitForProcessToFinish(60000));
    ASSERT_EQ(tool.getExitCode(), 0u) << generated;

    const auto reference = juce::File(DRALVENOR_DOCS_DIR).getChildFile("parameters.md");
    EXPECT_EQ(reference.loadFileAsString(), generated)
        << "docs/parameters.md is out of date: build/tools/dralvenor-render --list-parameters --markdown > "
           "docs/parameters.md";

    // Every parameter the plug-in has, each with a range, a default, a unit and a meaning.
    int rows = 0;
    for (const auto& line : juce::StringArray::fromLines(generated))
    {
        if (!line.startsWith("| `"))
            continue;
        ++rows;
        const auto cells = juce::StringArray::fromTokens(line.substring(1), "|", "");
        ASSERT_GE(cells.size(), 5) << line;
        for (int cell = 0; cell < 5; ++cell)
            EXPECT_TRUE(cells[cell].trim().isNotEmpty()) << "column " << cell << " of: " << line;
    }
    EXPECT_EQ(rows, 118); // the first 117 and the look-ahead
    EXPECT_TRUE(generated.contains("All 118 parameters")) << generated;
}

TEST(ParameterReference, MarkdownListsTheDefaultsOnly)
{
    juce::ChildProcess tool;
    ASSERT_TRUE(tool.start(juce::StringArray{DRALVENOR_RENDER_TOOL, "--plugin", DRALVENOR_TEST_BUNDLE,
                                             "--list-parameters", "--markdown", "--set", "Wet_ch0=50"}));
    const auto text = tool.readAllProcessOutput();
    ASSERT_TRUE(tool.waitForProcessToFinish(60000));
    EXPECT_EQ(tool.getExitCode(), 2u) << text;
    EXPECT_TRUE(text.contains("--markdown lists the defaults")) << text;
}

TEST(ParameterTable, SwitchesAndChoicesNameTheStatesTheBuiltPluginShows)
{
    // docs/parameters.md holds the built plug-in's own texts through VST3 (the test above keeps it
    // so). The tools set and show switches and choices by the table in every format, so the table
    // must name the same states, and call a number what the plug-in shows as a range of numbers.
    using Kind = hosting::ParameterFamily::Kind;
    const auto reference = juce::File(DRALVENOR_DOCS_DIR).getChildFile("parameters.md");
    int rows = 0;
    for (const auto& line : juce::StringArray::fromLines(reference.loadFileAsString()))
    {
        if (!line.startsWith("| `"))
            continue;
        ++rows;
        const auto cells = juce::StringArray::fromTokens(line.substring(1), "|", "");
        const auto identifier = cells[0].trim().removeCharacters("`");
        const auto range = cells[1].trim();
        const auto defaultText = cells[2].trim();
        const auto* family = hosting::familyOf(identifier);
        ASSERT_NE(family, nullptr) << identifier;
        if (family->kind == Kind::number)
        {
            const auto ends = juce::StringArray::fromTokens(range, " ", "");
            EXPECT_TRUE(ends.size() == 3 && hosting::parseNumber(ends[0]) && hosting::parseNumber(ends[2])) << line;
            EXPECT_TRUE(hosting::parseNumber(defaultText).has_value()) << line;
            continue;
        }
        EXPECT_EQ(family->kind == Kind::onOff, family->states.size() == 2) << line;
        const bool listed = range == family->states.joinIntoString(", ");
        const bool twoEnds = range == family->states[0] + " .. " + family->states[family->states.size() - 1];
        EXPECT_TRUE(listed || (family->kind == Kind::onOff && twoEnds)) << line;
        EXPECT_TRUE(family->states.contains(defaultText)) << line;
    }
    EXPECT_EQ(rows, 118); // the first 117 and the look-ahead
}
