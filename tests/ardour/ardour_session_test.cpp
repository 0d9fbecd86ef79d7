// The built plug-in in a real DAW: a headless Ardour 7 session records a two-second input, inserts the
// plug-in on the take with a compressing curve, exports the master bus, and the export must match what
// dralvenor-render makes of the same input with the same settings, block size and precision.

#include "tests/support/documented_latency.h"
#include "tests/hosting/hosting_fixture.h"
#include "tools/hosting/PluginState.h"
#include "tools/hosting/WavFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int inputFrames = 96000;
// The Dummy backend's period; the render tool runs with the same block size.
constexpr int blockSize = 512;
// tests/ardour/float-wav.preset: 32-bit float WAV at the session rate, no dither or normalising.
constexpr const char* exportPresetId = "73826b24-e708-46bb-9f68-d916432be272";

struct ArdourCase
{
    const char* name;
    const char* pluginType; // as Ardour names it: "VST3" or "LV2"
    const char* bundle;     // empty while the build tree has no such bundle
    const char* oversampling;
    const char* linearPhase;
    // What the plug-in reports with these settings; the session exports once Ardour compensates it.
    int latency;
    // Linear-phase oversampling filters in blocks of its own: its rounding depends on where the input
    // starts against them. Ardour feeds the plug-in the take `latency` samples ahead, the render tool
    // from the first sample, so values far below the signal (under 1e-9 here) differ in their last
    // bits: shifting the render tool's own input by 1 or 100 samples changes them by up to 4e-16.
    float allowedDifference;
};

void PrintTo(const ArdourCase& c, std::ostream* out) { *out << c.name; }

// A compressing curve: 1:1 up to -40 dB, then 10 dB under the identity from -20 dB on, so the loud
// bursts of the input are held down and the quiet ones pass.
juce::StringArray settingsOf(const ArdourCase& c)
{
    return {"enabled_k6=0",
            "enabled_k7=0",
            "enabled_k4=1",
            "enabled_k5=1",
            "X_k4_ch0=-40",
            "Y_k4_ch0=-40",
            "Tangent_k4_ch0=1",
            "X_k5_ch0=-20",
            "Y_k5_ch0=-30",
            "Tangent_k5_ch0=1",
            juce::String("Oversampling=") + c.oversampling,
            juce::String("Linear-Phase-Oversampling=") + c.linearPhase};
}

// Loud and quiet bursts of two sines, different per channel, after a quarter second of silence:
// - longer than the largest latency here (570 samples at 4x linear phase): Ardour compensates a
//   latency by playing the take that far ahead, so at the export's start the plug-in never sees the
//   take's first `latency` samples (starting with sound, the first 100 samples of the export at 4x
//   differ by up to 1.5e-3);
// - longer than a gain ramp that reaches the recording in some runs: with 50 ms of silence, one run
//   in six recorded the first 160 samples of sound up to 2.7e-5 low.
constexpr int leadingSilence = 12000;
juce::AudioBuffer<float> burstSignal()
{
    juce::AudioBuffer<float> signal(2, inputFrames);
    for (int i = 0; i < inputFrames; ++i)
    {
        const double amplitude = i < leadingSilence ? 0.0 : ((i - leadingSilence) / 6000) % 2 == 0 ? 0.8 : 0.05;
        const double phase = 2.0 * juce::MathConstants<double>::pi * i / sampleRate;
        signal.setSample(0, i, (float) (amplitude * std::sin(220.0 * phase)));
        signal.setSample(1, i, (float) (amplitude * std::sin(330.0 * phase)));
    }
    return signal;
}

juce::AudioBuffer<float> readWav(const juce::File& file)
{
    juce::String error;
    auto reader = hosting::openWavReader(file, error);
    if (reader == nullptr)
    {
        ADD_FAILURE() << error;
        return {};
    }
    juce::AudioBuffer<float> signal((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read(&signal, 0, signal.getNumSamples(), 0, true, true);
    return signal;
}

struct ProcessRun
{
    bool finished;
    int exitCode;
    juce::String output;
};

// juce::ChildProcess reads a child that a signal ended as exit code 0, so a crash of the session at
// its close would pass: a shell runs the command and exits with the status it saw, 128 + the signal.
ProcessRun runProcess(const juce::StringArray& command, int timeoutMilliseconds = 120000)
{
    juce::StringArray shellCommand{"/bin/sh", "-c", "\"$@\"; exit $?", "sh"};
    shellCommand.addArray(command);
    juce::ChildProcess process;
    if (!process.start(shellCommand))
        return {false, -1, "cannot start " + command[0]};
    const auto output = process.readAllProcessOutput();
    const bool finished = process.waitForProcessToFinish(timeoutMilliseconds);
    if (!finished)
        process.kill();
    return {finished, finished ? (int) process.getExitCode() : -1, output};
}

TEST(ArdourSessionProcess, ACrashIsAFailure)
{
    const auto crashed = runProcess({"/bin/sh", "-c", "kill -SEGV $$"});
    ASSERT_TRUE(crashed.finished);
    EXPECT_EQ(crashed.exitCode, 128 + SIGSEGV) << crashed.output;
    const auto exited = runProcess({"/bin/sh", "-c", "exit 3"});
    EXPECT_EQ(exited.exitCode, 3) << exited.output;
}

// Ardour 7.3's AVX-512 mixing and copying routines walk the two buffers to a common alignment in
// steps of 4 or 8 floats without looking at the count left: with buffers aligned differently they
// write up to 7 floats past the end. Mixing each exported channel into its own 512-float buffer
// does that in about one session in six, and the session then crashes at a later free, or hangs
// in it. ARDOUR_FPU_FLAGS replaces Ardour's CPU detection; on such a CPU the session gets what
// Ardour finds there (flush-to-zero, denormals-are-zero, SSE, SSE2, AVX, FMA) without AVX-512.
void avoidArdourAvx512Routines()
{
#if defined(__x86_64__)
    if (!__builtin_cpu_supports("avx512f"))
        return;
    enum FpuFlag
    {
        flushToZero = 0x1,
        denormalsAreZero = 0x2,
        sse = 0x4,
        sse2 = 0x8,
        avx = 0x10,
        fma = 0x40
    };
    int flags = flushToZero | denormalsAreZero | sse | sse2;
    if (__builtin_cpu_supports("avx"))
        flags |= avx;
    if (__builtin_cpu_supports("fma"))
        flags |= fma;
    setenv("ARDOUR_FPU_FLAGS", juce::String(flags).toRawUTF8(), 1);
#endif
}

class ArdourSession : public ::testing::TestWithParam<ArdourCase>
{
protected:
    void SetUp() override
    {
        if (juce::String(GetParam().bundle).isEmpty())
            GTEST_SKIP() << "no " << GetParam().pluginType << " bundle in this build tree yet";
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("dralvenor-ardour-" + juce::Uuid().toString());
        ASSERT_TRUE(folder.createDirectory());
        usePrivateHome();
        avoidArdourAvx512Routines();
    }

    // A failed run keeps its session, input and both renders for a look.
    void TearDown() override
    {
        if (folder == juce::File())
            return;
        if (HasFailure())
            std::cout << "session and renders kept in " << folder.getFullPathName() << "\n";
        else
            std::filesystem::remove_all(folder.getFullPathName().toStdString());
    }

    // Ardour keeps its configuration, plug-in cache and scripts under HOME and the XDG folders:
    // each run gets its own, with our export preset and the player in them.
    void usePrivateHome()
    {
        const auto home = folder.getChildFile("home");
        const auto config = home.getChildFile(".config");
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
        setenv("XDG_CACHE_HOME", home.getChildFile(".cache").getFullPathName().toRawUTF8(), 1);
        setenv("XDG_DATA_HOME", home.getChildFile(".local/share").getFullPathName().toRawUTF8(), 1);
        const juce::File scripts(DRALVENOR_ARDOUR_SCRIPTS);
        const auto ardourConfig = config.getChildFile("ardour7");
        for (const auto& [from, to] : {std::pair{"float-wav.format", "export"}, std::pair{"float-wav.preset", "export"},
                                       std::pair{"player.lua", "scripts"}})
        {
            const auto target = ardourConfig.getChildFile(to).getChildFile(from);
            ASSERT_TRUE(target.getParentDirectory().createDirectory());
            ASSERT_TRUE(scripts.getChildFile(from).copyFileTo(target)) << from;
        }
    }

    // Ardour sees a VST3 module only once its own scanner has indexed it into the cache.
    void scanBundle(const juce::File& bundle)
    {
        setenv("LD_LIBRARY_PATH", "/usr/lib/ardour7", 1);
        const auto scan = runProcess({"/usr/lib/ardour7/ardour-vst3-scanner", "-f", bundle.getFullPathName()});
        ASSERT_TRUE(scan.finished && scan.exitCode == 0) << scan.output;
        setenv("VST3_PATH", bundle.getParentDirectory().getFullPathName().toRawUTF8(), 1);
    }

    // The plug-in with the settings applied, through JUCE's hosting, which translates their texts.
    std::unique_ptr<juce::AudioPluginInstance> pluginWith(const juce::StringArray& settings)
    {
        auto plugin = hosting_test::loadBuiltPlugin(sampleRate, blockSize);
        if (plugin != nullptr)
            for (const auto& setting : settings)
            {
                const auto assignment = hosting::parseAssignment(setting);
                const auto error = assignment ? hosting::setParameterFromText(*plugin, *assignment) : "bad setting";
                EXPECT_TRUE(error.isEmpty()) << setting << ": " << error;
            }
        return plugin;
    }

    // VST3: the settings as Ardour sets them, normalised, as "index=value;...".
    juce::String normalisedValues(const juce::StringArray& settings)
    {
        auto plugin = pluginWith(settings);
        juce::StringArray values;
        for (const auto& setting : settings)
            if (auto* parameter =
                    plugin ? hosting::findParameter(*plugin, setting.upToFirstOccurrenceOf("=", false, false))
                           : nullptr)
                values.add(juce::String(parameter->getParameterIndex()) + "="
                           + juce::String((double) parameter->getValue(), 9));
        return values.joinIntoString(";");
    }

    // LV2: Ardour's Lua sets control ports only, and JUCE's LV2 wrapper publishes the parameters as
    // patch properties; so the settings go in as a preset holding the plug-in's saved state, under the
    // key JUCE's wrapper reads (the URI, ":StateString", the state in base 64). Returns the preset's label.
    juce::String writeLv2Preset(const juce::StringArray& settings, const juce::File& presetBundle)
    {
        auto plugin = pluginWith(settings);
        if (plugin == nullptr)
            return {};
        juce::MemoryBlock hostState;
        plugin->getStateInformation(hostState);
        const auto state = hosting::componentStateOf(hostState);
        if (!state)
        {
            ADD_FAILURE() << "no component state in the plug-in's saved state";
            return {};
        }
        const juce::String label = "dralvenor-ardour-test";
        const juce::String uri = DRALVENOR_LV2_URI;
        const juce::String prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                      "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                      "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                      "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n";
        EXPECT_TRUE(presetBundle.createDirectory());
        EXPECT_TRUE(presetBundle.getChildFile("manifest.ttl")
                        .replaceWithText(prefixes + "<preset.ttl> a pset:Preset ;\n    lv2:appliesTo <" + uri
                                         + "> ;\n    rdfs:seeAlso <preset.ttl> .\n"));
        EXPECT_TRUE(presetBundle.getChildFile("preset.ttl")
                        .replaceWithText(prefixes + "<> a pset:Preset ;\n    lv2:appliesTo <" + uri
                                         + "> ;\n    rdfs:label \"" + label + "\" ;\n" + "    state:state [\n        <"
                                         + uri + ":StateString> \"" + state->toBase64Encoding() + "\"\n    ] .\n"));
        return label;
    }

    juce::File folder;
};

TEST_P(ArdourSession, ExportMatchesTheRenderTool)
{
    const auto& c = GetParam();
    const auto settings = settingsOf(c);

    const auto input = burstSignal();
    const auto inputWav = folder.getChildFile("in.wav");
    ASSERT_EQ(hosting::writeWavFile(inputWav, input, sampleRate, 32), "");
    // The player reads interleaved floats: the session's processors cannot open a WAV file.
    juce::MemoryBlock raw;
    for (int i = 0; i < inputFrames; ++i)
        for (int channel = 0; channel < 2; ++channel)
        {
            const float sample = input.getSample(channel, i);
            raw.append(&sample, sizeof sample);
        }
    const auto rawInput = folder.getChildFile("in.raw");
    ASSERT_TRUE(rawInput.replaceWithData(raw.getData(), raw.getSize()));

    const auto reference = folder.getChildFile("reference.wav");
    juce::StringArray render{DRALVENOR_RENDER_TOOL, "--plugin", DRALVENOR_TEST_BUNDLE, "--block",
                             juce::String(blockSize)};
    for (const auto& setting : settings)
        render.addArray({"--set", setting});
    render.addArray({inputWav.getFullPathName(), reference.getFullPathName()});
    const auto rendered = runProcess(render);
    ASSERT_TRUE(rendered.finished && rendered.exitCode == 0) << rendered.output;

    const bool isVst3 = juce::String(c.pluginType) == "VST3";
    const juce::File bundle(c.bundle);
    if (isVst3)
    {
        scanBundle(bundle);
        setenv("DRALVENOR_PARAMETERS", normalisedValues(settings).toRawUTF8(), 1);
        unsetenv("DRALVENOR_PRESET");
    }
    else
    {
        // LV2_PATH names folders that hold bundles.
        const auto presets = folder.getChildFile("lv2");
        ASSERT_TRUE(presets.createDirectory());
        setenv("DRALVENOR_PRESET", writeLv2Preset(settings, presets.getChildFile("presets.lv2")).toRawUTF8(), 1);
        const auto path = bundle.getParentDirectory().getFullPathName() + ":" + presets.getFullPathName();
        setenv("LV2_PATH", path.toRawUTF8(), 1);
        unsetenv("DRALVENOR_PARAMETERS");
    }
    ASSERT_FALSE(testing::Test::HasFailure());

    const auto sessionFolder = folder.getChildFile("session");
    setenv("DRALVENOR_SESSION_DIR", sessionFolder.getFullPathName().toRawUTF8(), 1);
    setenv("DRALVENOR_PLUGIN_NAME", isVst3 ? "Dralvenor 2.1" : DRALVENOR_LV2_URI, 1);
    setenv("DRALVENOR_PLUGIN_TYPE", c.pluginType, 1);
    setenv("DRALVENOR_FRAMES", juce::String(inputFrames).toRawUTF8(), 1);
    setenv("DRALVENOR_BLOCK", juce::String(blockSize).toRawUTF8(), 1);
    setenv("DRALVENOR_LATENCY", juce::String(c.latency).toRawUTF8(), 1);
    setenv("DRALVENOR_EXPORT_PRESET", exportPresetId, 1);
    setenv("DRALVENOR_PLAYER_FILE", rawInput.getFullPathName().toRawUTF8(), 1);
    const auto session = runProcess(
        {"ardour7-lua", juce::File(DRALVENOR_ARDOUR_SCRIPTS).getChildFile("render_session.lua").getFullPathName()});
    ASSERT_TRUE(session.finished && session.exitCode == 0) << session.output;

    const auto expected = readWav(reference);
    const auto exported = readWav(sessionFolder.getChildFile("export.wav"));
    ASSERT_EQ(exported.getNumChannels(), 2) << session.output;
    ASSERT_EQ(exported.getNumSamples(), inputFrames);
    ASSERT_EQ(expected.getNumSamples(), inputFrames);

    // The curve must have worked, or a bypass in both would pass: the loud bursts lose close to 10 dB.
    EXPECT_LT(expected.getRMSLevel(0, 0, inputFrames), 0.5f * input.getRMSLevel(0, 0, inputFrames));

    float largestDifference = 0.0f;
    int firstDifferent = -1;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < inputFrames; ++i)
        {
            const float difference = std::abs(exported.getSample(channel, i) - expected.getSample(channel, i));
            if (difference > 0.0f && (firstDifferent < 0 || i < firstDifferent))
                firstDifferent = i;
            largestDifference = std::max(largestDifference, difference);
        }
    RecordProperty("largest_difference", juce::String(largestDifference, 12).toStdString());
    std::cout << c.name << ": largest difference " << largestDifference << ", first at frame " << firstDifferent
              << "\n";
    EXPECT_LE(largestDifference, c.allowedDifference) << "first differing frame " << firstDifferent;
}

const ArdourCase cases[] = {
    {"Vst3At1x", "VST3", DRALVENOR_TEST_BUNDLE, "1x", "0", 0, 0.0f},
    {"Vst3At4xLinearPhase", "VST3", DRALVENOR_TEST_BUNDLE, "4x", "1", documented_latency::samplesFor(2, true), 1e-12f},
    {"Lv2At1x", "LV2", DRALVENOR_LV2_BUNDLE, "1x", "0", 0, 0.0f},
    {"Lv2At4xLinearPhase", "LV2", DRALVENOR_LV2_BUNDLE, "4x", "1", documented_latency::samplesFor(2, true), 1e-12f},
};

INSTANTIATE_TEST_SUITE_P(Formats, ArdourSession, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<ArdourCase>& row) { return std::string(row.param.name); });
} // namespace

// Ardour's own side-chain and its controls for the plug-in's parameters, with the sessions driven by
// scripts of their own (tests/ardour/sidechain_session.lua, controls_session.lua) and a tone generator
// that plays from the transport position (tests/ardour/tone.lua) instead of a recorded take.
namespace
{
class ArdourScripted : public ArdourSession
{
protected:
    void SetUp() override
    {
        ArdourSession::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const auto scripts = folder.getChildFile("home/.config/ardour7/scripts");
        const juce::File sources(DRALVENOR_ARDOUR_SCRIPTS);
        for (const char* script : {"tone.lua", "meter.lua"})
            ASSERT_TRUE(sources.getChildFile(script).copyFileTo(scripts.getChildFile(script)));
    }

    bool isVst3() const { return juce::String(GetParam().pluginType) == "VST3"; }

    // Settings as Ardour's controls take them, "identifier=value;...": VST3 values normalised, LV2
    // values in the parameter's own units (a choice by its index, a switch 0 or 1).
    juce::String controlValues(const juce::StringArray& settings)
    {
        auto plugin = pluginWith(settings);
        juce::StringArray values;
        for (const auto& setting : settings)
        {
            const auto identifier = setting.upToFirstOccurrenceOf("=", false, false);
            const auto* parameter = plugin ? hosting::findParameter(*plugin, identifier) : nullptr;
            if (parameter == nullptr)
                continue;
            const double value = isVst3() ? (double) parameter->getValue()
                                 : parameter->isDiscrete()
                                     ? std::round(parameter->getValue() * (parameter->getNumSteps() - 1))
                                     : parameter->getCurrentValueAsText().getDoubleValue();
            values.add(identifier + "=" + juce::String(value, 9));
        }
        return values.joinIntoString(";");
    }

    // Runs one of the session scripts on the row's plug-in in a session of this test's folder, within
    // five minutes. A shell reports how the session ended ("session ended N", 128 + the signal for a
    // crash): JUCE's ChildProcess reads exit code 0 for a process that a signal ended.
    ProcessRun runSessionScript(const char* script)
    {
        const auto& c = GetParam();
        const juce::File bundle(c.bundle);
        if (isVst3())
            scanBundle(bundle);
        else
            setenv("LV2_PATH", bundle.getParentDirectory().getFullPathName().toRawUTF8(), 1);
        setenv("DRALVENOR_SESSION_DIR", folder.getChildFile("session").getFullPathName().toRawUTF8(), 1);
        setenv("DRALVENOR_PLUGIN_NAME", isVst3() ? "Dralvenor 2.1" : DRALVENOR_LV2_URI, 1);
        setenv("DRALVENOR_PLUGIN_TYPE", c.pluginType, 1);
        setenv("DRALVENOR_BLOCK", juce::String(blockSize).toRawUTF8(), 1);
        setenv("DRALVENOR_EXPORT_PRESET", exportPresetId, 1);
        auto run = runProcess({"sh", "-c", "timeout 300 ardour7-lua \"$0\"; echo \"session ended $?\"",
                               juce::File(DRALVENOR_ARDOUR_SCRIPTS).getChildFile(script).getFullPathName()});
        const auto ended = run.output.fromLastOccurrenceOf("session ended ", false, false).trim();
        run.exitCode = ended.containsOnly("0123456789") && ended.isNotEmpty() ? ended.getIntValue() : -1;
        return run;
    }
};

// The side-chain session: a quiet 1 kHz tone into the plug-in, and for the first second of every two a
// loud 3 kHz key into the side-chain input Ardour adds, with the ten-decibel step: while the key sounds
// (-12 dB, above the step's -20 dB) the tone loses exactly 10 dB, while it is silent nothing. A meter
// after the plug-in measures each second's second half, when the envelope has settled and 500 whole
// periods of the tone fit.
class ArdourSideChain : public ArdourScripted
{
};

constexpr float quietToneAmplitude = 0.001f;
constexpr int keyPeriod = 96000;
constexpr int sideChainFrames = 2 * keyPeriod;

TEST_P(ArdourSideChain, ItsOwnSideChainInputKeysTheCompressionWithoutAnyMapping)
{
    auto settings = settingsOf(GetParam());
    settings.add("SideChain=On");
    setenv("DRALVENOR_CONTROLS", controlValues(settings).toRawUTF8(), 1);
    setenv("DRALVENOR_MAIN", (juce::String(quietToneAmplitude, 6) + ",1000").toRawUTF8(), 1);
    setenv("DRALVENOR_KEY", ("0.25,3000," + juce::String(keyPeriod)).toRawUTF8(), 1);
    setenv("DRALVENOR_CONNECT_KEY", "1", 1);
    setenv("DRALVENOR_FRAMES", juce::String(sideChainFrames).toRawUTF8(), 1);
    ASSERT_FALSE(testing::Test::HasFailure());
    const auto session = runSessionScript("sidechain_session.lua");
    ASSERT_TRUE(session.finished && session.exitCode == 0) << session.output;

    // Ardour sized its side-chain input to the plug-in's two side-chain pins and fed them itself.
    EXPECT_TRUE(session.output.contains("side-chain ports 2")) << session.output;
    EXPECT_TRUE(session.output.contains("side-chain pin 2 buffer 2")) << session.output;
    EXPECT_TRUE(session.output.contains("side-chain pin 3 buffer 3")) << session.output;

    const double toneMeanSquare = 0.5 * quietToneAmplitude * quietToneAmplitude;
    int measured = 0;
    for (const auto& line : juce::StringArray::fromLines(session.output))
        if (line.startsWith("level "))
        {
            const auto words = juce::StringArray::fromTokens(line, " ", "");
            const int second = words[1].getIntValue();
            const double gain = 10.0 * std::log10(words[3].getDoubleValue() / toneMeanSquare);
            EXPECT_NEAR(gain, second % 2 == 0 ? -10.0 : 0.0, 0.05) << line;
            ++measured;
        }
    EXPECT_EQ(measured, 2 * sideChainFrames / 48000) << session.output;
}

const ArdourCase sideChainAndControlCases[] = {
    {"Vst3", "VST3", DRALVENOR_TEST_BUNDLE, "1x", "0", 0, 0.0f},
    {"Lv2", "LV2", DRALVENOR_LV2_BUNDLE, "1x", "0", 0, 0.0f},
};

INSTANTIATE_TEST_SUITE_P(Formats, ArdourSideChain, ::testing::ValuesIn(sideChainAndControlCases),
                         [](const ::testing::TestParamInfo<ArdourCase>& row) { return std::string(row.param.name); });

// What controls_session.lua reports of Ardour's controls: per phase, each control's value, and once
// each control's kind.
struct ControlReport
{
    struct Kind
    {
        bool toggled, enumeration, integer;
        double lower, upper, normal;
        bool logarithmic;
        juce::String points;
    };
    std::map<juce::String, Kind> kinds;
    std::map<juce::String, std::map<juce::String, double>> values; // phase -> identifier -> value
    std::map<juce::String, std::map<juce::String, double>> ports;  // phase -> identifier -> value (LV2)
    std::map<juce::String, int> latencies;                         // phase -> samples (LV2)

    static ControlReport read(const juce::File& file)
    {
        ControlReport report;
        juce::String phase;
        for (const auto& line : juce::StringArray::fromLines(file.loadFileAsString()))
        {
            const auto words = juce::StringArray::fromTokens(line, " ", "");
            if (words[0] == "phase")
                phase = words[1];
            else if (words[0] == "current")
                report.values[phase][words[1]] = words[2].getDoubleValue();
            else if (words[0] == "port")
                report.ports[phase][words[1]] = words[2].getDoubleValue();
            else if (words[0] == "latency")
                report.latencies[phase] = words[1].getIntValue();
            else if (words[0] == "control" && words.size() >= 18)
                report.kinds[words[1]] = {words[3] == "1",
                                          words[5] == "1",
                                          words[7] == "1",
                                          words[9].getDoubleValue(),
                                          words[11].getDoubleValue(),
                                          words[13].getDoubleValue(),
                                          words[15] == "1",
                                          words[17]};
        }
        return report;
    }
};

// How Ardour shows a parameter of the LV2 plug-in (its own units; a choice as a menu of its labels;
// a number skewed towards a start above 0 on a logarithmic scale) and, where JUCE's VST3 wrapper
// declares the same (a bool as a switch), of the VST3 plug-in (normalised). Ardour 7.3 makes no
// menu of a VST3 list: its VST3 host gives a parameter no scale points, and a descriptor without
// them loses its enumeration.
struct ExpectedControl
{
    const char* identifier;
    bool toggled, integer, enumeration;
    double lower, upper, normal;
    bool logarithmic, vst3Toggled;
};

const ExpectedControl expectedControls[] = {
    {"Mid-Side", true, false, false, 0, 1, 0, false, true},
    {"SideChain", true, false, false, 0, 1, 0, false, true},
    {"Linear-Phase-Oversampling", true, false, false, 0, 1, 0, false, false},
    {"Input-Gain_is_linked", true, false, false, 0, 1, 1, false, false},
    {"linked_k1", true, false, false, 0, 1, 1, false, false},
    {"Oversampling", false, true, true, 0, 5, 0, false, false},
    {"High-Pass-Order", false, true, true, 0, 3, 0, false, false},
    {"Attack_ch0", false, false, false, 0.05, 2000, 20, true, false},
    {"Release_ch1", false, false, false, 1, 2000, 200, true, false},
    {"Smoothing-Time", false, false, false, 0, 500, 50, false, false},
    {"Input-Gain_ch0", false, false, false, -48, 48, 0, false, false},
};

// A choice's labels in index order as the plug-in gives them ("1x|2x|..."), empty for anything else.
juce::String choiceLabels(juce::AudioProcessorParameter& parameter, bool isChoice)
{
    juce::StringArray labels;
    const int count = parameter.getNumSteps();
    for (int index = 0; isChoice && index < count; ++index)
        labels.add(parameter.getText((float) index / (float) (count - 1), 1024));
    return labels.joinIntoString("|");
}

class ArdourControls : public ArdourScripted
{
protected:
    // Look-Ahead, which hosts may not automate, goes through its LV2 port (VST3: no control at all).
    juce::StringArray controlSettings()
    {
        juce::StringArray settings{"Attack_ch0=3",
                                   "Mid-Side=On",
                                   "Oversampling=4x",
                                   "High-Pass-Order=12db/Oct",
                                   "Input-Gain_is_linked=Off",
                                   "Y_k3_ch1=-20",
                                   "Release_ch1=35.5"};
        if (!isVst3())
            settings.add("Look-Ahead=5");
        return settings;
    }

    // A parameter's value in its own units: a choice's index, a number as the plug-in prints it.
    static double plainValue(juce::AudioProcessorParameter& parameter)
    {
        return parameter.isDiscrete() ? std::round(parameter.getValue() * (parameter.getNumSteps() - 1))
                                      : parameter.getCurrentValueAsText().getDoubleValue();
    }
};

TEST_P(ArdourControls, ShowSwitchesAndChoicesAsSuchAndTheValuesSurviveASessionLoad)
{
    const auto settings = controlSettings();
    setenv("DRALVENOR_CONTROLS", controlValues(settings).toRawUTF8(), 1);
    const auto reportFile = folder.getChildFile("controls.txt");
    setenv("DRALVENOR_REPORT", reportFile.getFullPathName().toRawUTF8(), 1);
    ASSERT_FALSE(testing::Test::HasFailure());
    const auto session = runSessionScript("controls_session.lua");
    ASSERT_TRUE(session.finished && session.exitCode == 0) << session.output;
    auto report = ControlReport::read(reportFile); // phases missing from it read as empty

    // Every parameter has a control, the VST3 wrapper's own Bypass besides, but for Look-Ahead:
    // Ardour lists no automation control for a parameter that hosts may not automate.
    auto fresh = pluginWith({});
    ASSERT_NE(fresh, nullptr);
    const int controlled = 117;
    EXPECT_EQ(report.kinds.size(), (std::size_t)(isVst3() ? controlled + 1 : controlled));
    for (int i = 0; i < controlled; ++i)
        EXPECT_EQ(report.kinds.count(fresh->getParameters()[i]->getName(1024)), 1u) << i;

    for (const auto& expected : expectedControls)
    {
        SCOPED_TRACE(expected.identifier);
        const auto found = report.kinds.find(expected.identifier);
        ASSERT_NE(found, report.kinds.end());
        const auto& kind = found->second;
        if (isVst3())
        {
            EXPECT_TRUE(kind.toggled || !expected.vst3Toggled);
            continue;
        }
        EXPECT_EQ(kind.toggled, expected.toggled);
        EXPECT_EQ(kind.integer, expected.integer);
        EXPECT_EQ(kind.enumeration, expected.enumeration);
        EXPECT_EQ(kind.logarithmic, expected.logarithmic);
        auto* parameter = hosting::findParameter(*fresh, expected.identifier);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(kind.points, choiceLabels(*parameter, expected.enumeration));
        EXPECT_NEAR(kind.lower, expected.lower, 1e-6);
        EXPECT_NEAR(kind.upper, expected.upper, 1e-6);
        EXPECT_NEAR(kind.normal, expected.normal, 1e-6);
    }

    // The values: a VST3 host reads each from the plug-in, so Ardour's controls show the defaults,
    // then the settings, and the settings again once the session is loaded.
    auto changed = pluginWith(settings);
    ASSERT_NE(changed, nullptr);
    if (isVst3())
    {
        for (int i = 0; i < 117; ++i)
        {
            const auto identifier = fresh->getParameters()[i]->getName(1024);
            SCOPED_TRACE(identifier.toStdString());
            const auto value = [&](const char* phase) {
                const auto& values = report.values.at(phase);
                const auto it = values.find(identifier);
                return it != values.end() ? it->second : -1.0;
            };
            EXPECT_NEAR(value("added"), fresh->getParameters()[i]->getValue(), 1e-5);
            EXPECT_NEAR(value("changed"), changed->getParameters()[i]->getValue(), 1e-5);
            EXPECT_NEAR(value("reloaded"), changed->getParameters()[i]->getValue(), 1e-5);
        }
        return;
    }
    // Every parameter is a port, whose value Ardour holds: the default once the plug-in is added,
    // then the setting, and the setting again once the session is loaded, in the parameter's own
    // units (a choice's index; a number as the plug-in prints it, to its two decimals). The port
    // controls and the automation controls read the same.
    for (int i = 0; i < 118; ++i)
    {
        const auto identifier = fresh->getParameters()[i]->getName(1024);
        SCOPED_TRACE(identifier.toStdString());
        for (const auto& [phase, plugin] : {std::pair{"added", fresh.get()}, std::pair{"changed", changed.get()},
                                            std::pair{"reloaded", changed.get()}})
        {
            const auto expected = plainValue(*plugin->getParameters()[i]);
            const auto& ports = report.ports[phase];
            const auto port = ports.find(identifier);
            ASSERT_NE(port, ports.end()) << phase;
            EXPECT_NEAR(port->second, expected, 0.005) << phase;
            const auto& values = report.values[phase];
            if (const auto control = values.find(identifier); control != values.end())
                EXPECT_EQ(control->second, port->second) << phase;
            else
                EXPECT_EQ(identifier, "Look-Ahead") << phase << ": no automation control";
        }
    }
    // Look-Ahead set on its port changes the latency Ardour compensates (5 ms at 48 kHz; the
    // minimum-phase oversampling adds none), and the loaded session has it too.
    EXPECT_EQ(report.latencies["added"], 0);
    EXPECT_EQ(report.latencies["changed"], 240);
    EXPECT_EQ(report.latencies["reloaded"], 240);
    // The ports show what Ardour holds: the plug-in's own state, as Ardour saved it once more after
    // loading the session, shows that the plug-in holds the same.
    juce::Array<juce::File> states;
    folder.getChildFile("session/plugins").findChildFiles(states, juce::File::findFiles, true, "state.ttl");
    ASSERT_FALSE(states.isEmpty());
    std::sort(states.begin(), states.end(), [](const juce::File& a, const juce::File& b) {
        return a.getLastModificationTime() < b.getLastModificationTime();
    });
    juce::MemoryBlock saved;
    ASSERT_TRUE(states.getLast().loadFileAsData(saved));
    const auto component = hosting::componentStateOf(saved);
    ASSERT_TRUE(component.has_value()) << states.getLast().getFullPathName();
    auto restored = pluginWith({});
    const auto hostState = hosting::hostStateFor(*restored, *component);
    restored->setStateInformation(hostState.getData(), (int) hostState.getSize());
    for (int i = 0; i < 118; ++i)
        EXPECT_NEAR(restored->getParameters()[i]->getValue(), changed->getParameters()[i]->getValue(), 1e-5)
            << changed->getParameters()[i]->getName(1024);
}

INSTANTIATE_TEST_SUITE_P(Formats, ArdourControls, ::testing::ValuesIn(sideChainAndControlCases),
                         [](const ::testing::TestParamInfo<ArdourCase>& row) { return std::string(row.param.name); });

// A session the LV2 bundle before this one saved (earlier-lv2-session: the test above with that
// bundle, the settings made and the session loaded and saved once more). That bundle had ports for
// the choices only and took the rest as properties: Ardour holds no port values for the rest, which
// start at their defaults as it loads the session, and the plug-in's state records the choices'
// port values only. The plug-in runs with every value its state holds: the ports at their
// defaults do not override it. Ardour's controls show the choices' values, and the defaults for the
// rest (an LV2 plug-in cannot set its input ports) until they are changed.
class ArdourEarlierSession : public ArdourControls
{
};

TEST_P(ArdourEarlierSession, LoadsWithTheValuesOfThePlugInsStateOnEveryPort)
{
    const auto saved = juce::File(DRALVENOR_ARDOUR_SCRIPTS).getChildFile("earlier-lv2-session");
    ASSERT_TRUE(saved.copyDirectoryTo(folder.getChildFile("session")));
    const auto reportFile = folder.getChildFile("controls.txt");
    setenv("DRALVENOR_REPORT", reportFile.getFullPathName().toRawUTF8(), 1);
    setenv("DRALVENOR_LOAD_ONLY", "1", 1);
    const auto session = runSessionScript("controls_session.lua");
    unsetenv("DRALVENOR_LOAD_ONLY");
    ASSERT_TRUE(session.finished && session.exitCode == 0) << session.output;
    auto report = ControlReport::read(reportFile);

    auto changed = pluginWith(controlSettings());
    auto fresh = pluginWith({});
    ASSERT_TRUE(changed != nullptr && fresh != nullptr);
    for (int i = 0; i < 118; ++i)
    {
        const auto identifier = changed->getParameters()[i]->getName(1024);
        SCOPED_TRACE(identifier.toStdString());
        const auto port = report.ports["reloaded"].find(identifier);
        ASSERT_NE(port, report.ports["reloaded"].end());
        const bool isChoice = identifier == "Oversampling" || identifier == "High-Pass-Order";
        EXPECT_NEAR(port->second, plainValue(*(isChoice ? changed : fresh)->getParameters()[i]), 0.005);
    }
    EXPECT_EQ(report.latencies["reloaded"], 240) << "Look-Ahead's 5 ms at 48 kHz";

    // What the plug-in holds, in its own state as Ardour saved it after the load.
    juce::Array<juce::File> states;
    folder.getChildFile("session/plugins").findChildFiles(states, juce::File::findFiles, true, "state.ttl");
    std::sort(states.begin(), states.end(), [](const juce::File& a, const juce::File& b) {
        return a.getLastModificationTime() < b.getLastModificationTime();
    });
    ASSERT_FALSE(states.isEmpty());
    juce::MemoryBlock state;
    ASSERT_TRUE(states.getLast().loadFileAsData(state));
    const auto component = hosting::componentStateOf(state);
    ASSERT_TRUE(component.has_value());
    auto restored = pluginWith({});
    const auto hostState = hosting::hostStateFor(*restored, *component);
    restored->setStateInformation(hostState.getData(), (int) hostState.getSize());
    for (int i = 0; i < 118; ++i)
        EXPECT_NEAR(restored->getParameters()[i]->getValue(), changed->getParameters()[i]->getValue(), 1e-5)
            << changed->getParameters()[i]->getName(1024);
}

const ArdourCase lv2Case[] = {{"Lv2", "LV2", DRALVENOR_LV2_BUNDLE, "1x", "0", 0, 0.0f}};

INSTANTIATE_TEST_SUITE_P(Lv2, ArdourEarlierSession, ::testing::ValuesIn(lv2Case),
                         [](const ::testing::TestParamInfo<ArdourCase>& row) { return std::string(row.param.name); });
} // namespace
