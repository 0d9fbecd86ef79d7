// dralvenor-render run as a user runs it: real WAV files in, a WAV file out, clear refusals.

#include "tests/tools/render_tool_fixture.h"

#include "tools/hosting/PluginState.h"

#include <cmath>

namespace
{
// With the two knots above switched off, the curve runs from -40 dB in, -40 dB out, to -20 dB in,
// -30 dB out, and goes on at a slope of 1. Anything louder than -20 dB therefore loses 10 dB, so
// -6.02 dB comes out at -16.02 dB, whatever its exact level.
const juce::StringArray tenDecibelStep{"--set", "enabled_k6=0",    "--set", "enabled_k7=0", "--set", "X_k4_ch0=-40",
                                       "--set", "Y_k4_ch0=-40",    "--set", "X_k5_ch0=-20", "--set", "Y_k5_ch0=-30",
                                       "--set", "Tangent_k5_ch0=1"};
} // namespace

TEST_F(RenderTool, RendersAFileThroughTheBundleAndReportsTheGainReduction)
{
    // A steady -6 dBFS input against a curve that takes exactly 10 dB off above -20 dB.
    auto arguments = tenDecibelStep;
    // 48000 frames make 144 blocks of 333 and leave 48 for the last one, so a tool that dropped or
    // padded the remainder would fail the length check below.
    arguments.addArray({"--block", "333", input.getFullPathName(), output.getFullPathName()}); // a short last block
    const auto result = run(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(result.output.contains("Latency     0 samples")) << result.output;
    EXPECT_TRUE(result.output.contains("Input       peak -6.02 dBFS, RMS -6.02 dBFS")) << result.output;
    EXPECT_TRUE(result.output.contains("Output      peak -6.02 dBFS")) << result.output; // the attack's first samples
    EXPECT_TRUE(result.output.contains("Largest gain reduction 10.00 dB")) << result.output;
    EXPECT_TRUE(result.output.contains("Output written to " + output.getFullPathName())) << result.output;

    double sampleRate = 0.0;
    const auto rendered = readSignal(output, sampleRate);
    EXPECT_EQ(sampleRate, 48000.0);
    ASSERT_EQ(rendered.getNumChannels(), 2);
    ASSERT_EQ(rendered.getNumSamples(), 48000);
    // Ten decibels down is a factor of 0.316, so the input's 0.5 should settle at about 0.158.
    const double expected = 0.5 * std::pow(10.0, -10.0 / 20.0);
    // The check starts half a second in, when the attack is over and the gain is steady, and
    // samples about 25 frames of each channel.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 24000; i < 48000; i += 997)
            EXPECT_NEAR(rendered.getSample(channel, i), expected, 1e-4) << "channel " << channel << ", frame " << i;
    // Only the input and the finished output may remain, so a temporary file left by the render
    // fails here.
    EXPECT_EQ(filesInFolder(), juce::StringArray({"in.wav", "out.wav"}));
}

TEST_F(RenderTool, SideChainFileDrivesTheCompressionUntilItEnds)
{
    // A quiet sine keyed by a loud side-chain that lasts half the input: 10 dB off while the
    // side-chain plays, nothing once it has ended (the file is padded with silence).
    constexpr int frames = 96000;
    // The sine peaks at 0.001, or -60 dBFS, far below the -40 dB knot, so it would not be
    // compressed by its own level. A reduction can only come from the key, whose 0.25 is about -12
    // dBFS and lies above the -20 dB knot.
    juce::AudioBuffer<float> quiet(2, frames);
    for (int i = 0; i < frames; ++i)
        for (int channel = 0; channel < 2; ++channel)
            quiet.setSample(channel, i,
                            0.001f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * i / 48000.0));
    const auto quietInput = folder.getChildFile("quiet.wav");
    const auto key = folder.getChildFile("key.wav");
    writeSignal(quietInput, quiet, 48000.0);
    writeSignal(key, constantSignal(frames / 2, 0.25f), 48000.0);

    auto arguments = tenDecibelStep;
    // The short release lets the gain recover well within the quarter of the file that is left
    // unchecked after the key ends.
    arguments.addArray({"--set", "SideChain=On", "--set", "Release_ch0=20", "--sidechain", key.getFullPathName(),
                        quietInput.getFullPathName(), output.getFullPathName()});
    const auto result = run(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(result.output.contains("padded with silence to the input's length")) << result.output;

    double sampleRate = 0.0;
    const auto rendered = readSignal(output, sampleRate);
    ASSERT_EQ(rendered.getNumSamples(), frames);
    // The input is scaled by 0.316 while the key plays, so the expected value follows the sine
    // frame by frame instead of being a constant.
    const double keyed = std::pow(10.0, -10.0 / 20.0);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < frames; i += 101)
        {
            // The key ends at frame 48000. The first 24000 frames are left out for the attack and
            // the 24000 after the key for the release, half a second each, so that only settled
            // gain is compared.
            if (i > 24000 && i < 48000)
            {
                EXPECT_NEAR(rendered.getSample(channel, i), keyed * quiet.getSample(channel, i), 1e-7) << i;
            }
            // By now the key has been silent for half a second and the gain must be back at one,
            // which gives the quiet sine unchanged.
            if (i > 72000)
            {
                EXPECT_NEAR(rendered.getSample(channel, i), quiet.getSample(channel, i), 1e-7) << i;
            }
        }
}

TEST_F(RenderTool, MonoInputFeedsBothChannelsAndTheLatencyIsCompensated)
{
    // One click in silence makes any leftover delay visible as a shift away from frame 5000.
    juce::AudioBuffer<float> click(1, 20000);
    click.clear();
    click.setSample(0, 5000, 0.5f);
    const auto monoInput = folder.getChildFile("click.wav");
    writeSignal(monoInput, click, 44100.0);

    // Linear-phase oversampling is switched on for its latency, without which the alignment check
    // would have nothing to compensate. The same run also covers double precision, 24-bit output
    // and a rate of 44.1 kHz.
    const auto result = run({"--set", "Oversampling=4x", "--set", "Linear-Phase-Oversampling=1", "--double", "--bits",
                             "24", monoInput.getFullPathName(), output.getFullPathName()});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Guards the test itself: with no latency reported, a click in the right place would prove
    // nothing about compensation.
    EXPECT_FALSE(result.output.contains("Latency     0 samples")) << result.output;

    double sampleRate = 0.0;
    const auto rendered = readSignal(output, sampleRate);
    EXPECT_EQ(sampleRate, 44100.0);
    ASSERT_EQ(rendered.getNumChannels(), 2);
    // The length stays that of the input, so the frames lost to the latency at the front must be
    // made up at the end.
    ASSERT_EQ(rendered.getNumSamples(), 20000);
    for (int channel = 0; channel < 2; ++channel)
    {
        // The tolerance leaves room for the oversampling filters, which change the height of a
        // single-sample click slightly.
        EXPECT_NEAR(rendered.getSample(channel, 5000), 0.5f, 0.05f) << channel;
        // The range covers frames 0 to 4899. The last 100 frames before the click are left out
        // because linear-phase filters ring ahead of an impulse as well as after it.
        EXPECT_LT(rendered.getMagnitude(channel, 0, 4900), 0.01f) << "nothing ahead of the click, channel " << channel;
    }
}

TEST_F(RenderTool, SavedStateLoadsBackAndOverridesComeAfterIt)
{
    const auto stateFile = folder.getChildFile("preset.state");
    // No audio files are given, so a state can be saved from the settings alone.
    const auto saved =
        run({"--set", "Input-Gain_ch0=-6", "--set", "Mid-Side=On", "--save-state", stateFile.getFullPathName()});
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    ASSERT_TRUE(stateFile.existsAsFile());

    // The two settings test different things: Input-Gain_ch0 is not mentioned again and must come
    // from the state, while Mid-Side was saved as On and must show the later Off.
    const auto listed = run({"--state", stateFile.getFullPathName(), "--set", "Mid-Side=Off", "--list-parameters"});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_TRUE(listed.output.contains("Input-Gain_ch0 = -6.00")) << listed.output;
    EXPECT_TRUE(listed.output.contains("Mid-Side = Off")) << listed.output;
}

TEST_F(RenderTool, RefusesBadInputWithAClearMessageAndLeavesTheOutputAlone)
{
    // An earlier render sits in the output's place; no refusal may touch it.
    const juce::String earlier = "an earlier render";
    // Plain text serves as the earlier render, so that even a partly written WAV header would show
    // up in the comparison after each refusal.
    ASSERT_TRUE(output.replaceWithText(earlier));

    const auto notWav = folder.getChildFile("notes.wav");
    ASSERT_TRUE(notWav.replaceWithText("this is text, not audio\n"));
    const auto otherRate = folder.getChildFile("side-44k.wav");
    writeSignal(otherRate, constantSignal(1000, 0.1f), 44100.0);
    const auto garbageState = folder.getChildFile("garbage.state");
    ASSERT_TRUE(garbageState.replaceWithText("not a state"));
    // This state is well formed and wrapped the way the tool expects, and only its root tag is
    // foreign. It therefore gets past the check that stops garbage.state and reaches the one that
    // names the other plug-in.
    const auto foreignState = folder.getChildFile("foreign.state");
    {
        juce::XmlElement foreign("OTHERPLUGIN-PARAMETERS");
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary(foreign, blob);
        const auto state = hosting::hostStateFromComponentState(blob);
        ASSERT_TRUE(foreignState.replaceWithData(state.getData(), state.getSize()));
    }
    const auto in = input.getFullPathName();
    const auto out = output.getFullPathName();

    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        // A part of the expected message, so the wording around it may change without breaking the
        // test.
        const char* message;
    };
    // The messages tell the refusals apart, since they share one exit code. "Input-Gain" is
    // unknown because the identifier lacks its channel suffix, and 60 is a proper number but lies
    // beyond the limit of 48.
    const Case cases[] = {
        {"missing input", {folder.getChildFile("missing.wav").getFullPathName(), out}, "no such file"},
        {"unreadable WAV", {notWav.getFullPathName(), out}, "not a readable WAV file"},
        {"unknown parameter", {"--set", "Input-Gain=3", in, out}, "unknown parameter identifier 'Input-Gain'"},
        {"malformed setting", {"--set", "Wet_ch0", in, out}, "--set needs ID=VALUE"},
        {"value outside the range", {"--set", "Input-Gain_ch0=60", in, out}, "outside the range -48.00 to 48.00"},
        {"value that is no number", {"--set", "Attack_ch0=fast", in, out}, "is not a number"},
        {"unknown choice", {"--set", "Oversampling=3x", in, out}, "is not one of 1x, 2x, 4x, 8x, 16x, 32x"},
        {"missing side-chain",
         {"--sidechain", folder.getChildFile("nope.wav").getFullPathName(), in, out},
         "no such file"},
        {"side-chain at another rate",
         {"--sidechain", otherRate.getFullPathName(), in, out},
         "side-chain runs at 44100"},
        {"missing state",
         {"--state", folder.getChildFile("nope.state").getFullPathName(), in, out},
         "no such state file"},
        {"not a state", {"--state", garbageState.getFullPathName(), in, out}, "is not a saved plug-in state"},
        {"another plug-in's state",
         {"--state", foreignState.getFullPathName(), in, out},
         "holds the state of another plug-in (OTHERPLUGIN-PARAMETERS)"},
        {"missing bundle",
         {"--plugin", folder.getChildFile("None.vst3").getFullPathName(), in, out},
         "no plug-in bundle at"},
        {"bad block size", {"--block", "0", in, out}, "block size"},
        {"output over the input", {in, in}, "must not replace an input file"},
        {"output folder missing", {in, folder.getChildFile("none/out.wav").getFullPathName()}, "no such folder"},
    };
    // The cases run one after another in the same folder, so the file list checked after the loop
    // covers them all.
    for (const auto& refusal : cases)
    {
        const auto result = run(refusal.arguments);
        EXPECT_EQ(result.exitCode, 1) << refusal.name << ": " << result.output;
        EXPECT_TRUE(result.output.contains(refusal.message)) << refusal.name << ": " << result.output;
        EXPECT_EQ(output.loadFileAsString(), earlier) << refusal.name;
    }
    EXPECT_EQ(filesInFolder(),
              juce::StringArray({"foreign.state", "garbage.state", "in.wav", "notes.wav", "out.wav", "side-44k.wav"}))
        << "no temporary file is left behind";

    // An unknown option is a mistake in the command line itself and ends with exit code 2 and the
    // usage text, where the refusals above end with 1.
    const auto usage = run({"--no-such-option", in, out});
    EXPECT_EQ(usage.exitCode, 2) << usage.output;
    EXPECT_TRUE(usage.output.contains("usage: dralvenor-render")) << usage.output;
}

TEST(DemoTool, WritesTheStereoDemoLoop)
{
    // This test has no fixture, so it makes its own folder and removes it at the end.
    const auto folder = uniqueTemporaryFolder("dralvenor-demo-test-");
    ASSERT_TRUE(folder.createDirectory());
    const auto demo = folder.getChildFile("demo.wav");
    juce::ChildProcess process;
    ASSERT_TRUE(process.start(juce::StringArray{DRALVENOR_DEMO_TOOL, demo.getFullPathName(), "--seconds", "4"}));
    // The output is read to its end before waiting for the exit, because a child that fills the
    // pipe while nobody reads would block and never finish.
    const auto text = process.readAllProcessOutput();
    process.waitForProcessToFinish(60000);
    ASSERT_EQ(process.getExitCode(), 0u) << text;

    juce::String error;
    auto reader = hosting::openWavReader(demo, error);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_EQ(reader->sampleRate, 48000.0);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->lengthInSamples, 4 * 48000);
    juce::AudioBuffer<float> signal(2, (int) reader->lengthInSamples);
    reader->read(&signal, 0, signal.getNumSamples(), 0, true, true);
    // Peak at -1 dBFS, and a drum loop's crest: loud hits over a much quieter body.
    EXPECT_NEAR(signal.getMagnitude(0, signal.getNumSamples()), std::pow(10.0f, -1.0f / 20.0f), 1e-3f);
    // Against a peak of 0.891 these limits allow a crest factor of roughly 7 to 25 dB. Only the
    // left channel is measured, while the peak was taken over both.
    const float rms = signal.getRMSLevel(0, 0, signal.getNumSamples());
    EXPECT_GT(rms, 0.05f);
    EXPECT_LT(rms, 0.4f);
    // Stereo: the hats are panned, so the channels differ.
    juce::AudioBuffer<float> difference(1, signal.getNumSamples());
    // Left minus right: two identical channels would cancel to exact silence, so any level that is
    // left comes from the stereo image.
    difference.copyFrom(0, 0, signal, 0, 0, signal.getNumSamples());
    difference.addFrom(0, 0, signal, 1, 0, signal.getNumSamples(), -1.0f);
    EXPECT_GT(difference.getRMSLevel(0, 0, signal.getNumSamples()), 0.001f);
    folder.deleteRecursively();
}
