// dralvenor-render with a look-ahead, through the VST3 and the LV2 bundle: the printed latency is
// the look-ahead's samples plus the linear-phase latency, and the output is aligned with the input.

#include "tests/tools/render_tool_fixture.h"
#include "tests/support/documented_latency.h"

namespace
{
struct Case
{
    const char* format;
    const char* bundle;
    const char* order;
    int latency; // round(5 ms × 48000 / 1000) = 240, plus the documented linear-phase latency
};

const Case cases[] = {
    {"VST3", DRALVENOR_TEST_BUNDLE, "1x", 240},
    {"VST3", DRALVENOR_TEST_BUNDLE, "4x", 240 + documented_latency::samplesFor(2, true)},
    {"LV2", DRALVENOR_TEST_LV2_BUNDLE, "1x", 240},
    {"LV2", DRALVENOR_TEST_LV2_BUNDLE, "4x", 240 + documented_latency::samplesFor(2, true)},
};
} // namespace

TEST_F(RenderTool, LookAheadIsPrintedInTheLatencyAndCompensatedInEveryFormat)
{
    // JUCE's LV2 hosting looks in ~/.lv2 first: an empty home, so no installed copy stands in.
    const auto home = folder.getChildFile("home");
    ASSERT_TRUE(home.createDirectory());
    constexpr int clickAt = 5000;
    juce::AudioBuffer<float> click(2, 20000);
    click.clear();
    click.setSample(0, clickAt, 0.5f);
    click.setSample(1, clickAt, -0.25f);
    writeSignal(input, click, 48000.0);
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(juce::String(testCase.format) + " at " + testCase.order);
        const auto result =
            runCommand({"env", "HOME=" + home.getFullPathName(), DRALVENOR_RENDER_TOOL, "--plugin", testCase.bundle,
                        "--set", "Look-Ahead=5", "--set", juce::String("Oversampling=") + testCase.order, "--set",
                        "Linear-Phase-Oversampling=1", input.getFullPathName(), output.getFullPathName()});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(result.output.contains("Latency     " + juce::String(testCase.latency) + " samples"))
            << result.output;
        double sampleRate = 0.0;
        const auto rendered = readSignal(output, sampleRate);
        ASSERT_EQ(rendered.getNumSamples(), click.getNumSamples());
        for (int channel = 0; channel < 2; ++channel)
        {
            // The identity curve: the click where it was, alone at 1x, with the filters' ringing at 4x.
            const float tolerance = juce::String(testCase.order) == "1x" ? 1e-6f : 0.05f;
            for (int i = 0; i < click.getNumSamples(); ++i)
                ASSERT_NEAR(rendered.getSample(channel, i), click.getSample(channel, i), tolerance)
                    << "channel " << channel << " at " << i;
        }
    }
}
