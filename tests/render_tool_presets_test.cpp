// The presets in presets/ load through --state and do what their names say, rendered through the
// built bundle: each case is a tone at a level and the gain change it must show.

#include "render_tool_fixture.h"

#include <cmath>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int frames = 96000;

juce::AudioBuffer<float> tone(double frequency, double peakDb, int length = frames)
{
    juce::AudioBuffer<float> signal(2, length);
    const double amplitude = std::pow(10.0, peakDb / 20.0);
    for (int i = 0; i < length; ++i)
        for (int channel = 0; channel < 2; ++channel)
            signal.setSample(channel, i,
                             (float) (amplitude * std::sin(2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate)));
    return signal;
}

// Output against input over [start, start + 0.2 s), in dB: negative is reduction.
double gainDb(const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int start)
{
    const int length = (int) (0.2 * sampleRate);
    return 20.0 * std::log10(out.getRMSLevel(0, start, length) / in.getRMSLevel(0, start, length));
}

juce::File preset(const char* name)
{
    return juce::File(DRALVENOR_PRESETS_DIR).getChildFile(juce::String(name) + ".state");
}

class Presets : public RenderTool
{
protected:
    // Renders `signal` through the preset (and `key` into the side-chain when given).
    juce::AudioBuffer<float> render(const char* name, const juce::AudioBuffer<float>& signal,
                                    const juce::AudioBuffer<float>* key = nullptr)
    {
        writeSignal(input, signal, sampleRate);
        juce::StringArray arguments{"--state", preset(name).getFullPathName()};
        if (key != nullptr)
        {
            const auto keyFile = folder.getChildFile("key.wav");
            writeSignal(keyFile, *key, sampleRate);
            arguments.addArray({"--sidechain", keyFile.getFullPathName()});
        }
        arguments.addArray({input.getFullPathName(), output.getFullPathName()});
        const auto result = run(arguments);
        EXPECT_EQ(result.exitCode, 0) << name << ": " << result.output;
        EXPECT_FALSE(result.output.contains("warning")) << name << ": " << result.output;
        double rate = 0.0;
        return readSignal(output, rate);
    }
};
} // namespace

TEST_F(Presets, EachDoesWhatItsNameSays)
{
    struct Case
    {
        const char* preset;
        const char* what;
        double frequency, levelDb;
        double lowestGainDb, highestGainDb; // measured over the last 0.2 s
    };
    // The detector follows |x| through a smoothing section, so a steady sine is detected at its
    // mean rectified level, 20 log10(2 / pi) = -3.92 dB under its peak.
    // classic-4to1, peak -6 dB: detected at -9.92 dB, out -20 + 10.08 / 4 = -17.48 dB: 7.56 dB off.
    // expand-below-40, peak -50 dB: detected at -53.92 dB, out -40 - 2 * 13.92 = -67.84: 13.92 dB off.
    const Case cases[] = {
        {"bus-gentle", "loud passages lose a few dB", 1000.0, -3.0, -6.0, -2.0},
        {"bus-gentle", "quiet passages stay within 0.5 dB", 1000.0, -30.0, -0.5, 0.5},
        {"classic-4to1", "4:1 above -20 dB", 1000.0, -6.0, -8.06, -7.06},
        {"classic-4to1", "unity well below the threshold", 1000.0, -30.0, -0.5, 0.5},
        {"parallel-heavy", "loud passages reduced, never beyond the dry half", 1000.0, -6.0, -6.03, -3.0},
        {"parallel-heavy", "quiet passages untouched", 1000.0, -40.0, -0.5, 0.5},
        {"de-ess-high-pass", "a bright tone is pushed down", 6000.0, -10.0, -40.0, -6.0},
        {"de-ess-high-pass", "the low end at the same level is not", 50.0, -10.0, -1.0, 0.5},
        {"expand-below-40", "two dB out for each dB under -40 dB", 1000.0, -50.0, -14.42, -13.42},
        {"expand-below-40", "unity above -40 dB", 1000.0, -20.0, -0.5, 0.5},
        {"duck-sidechain", "no side-chain signal, no ducking", 440.0, -12.0, -0.5, 0.5},
    };
    for (const auto& check : cases)
    {
        const auto signal = tone(check.frequency, check.levelDb);
        const auto rendered = render(check.preset, signal);
        ASSERT_EQ(rendered.getNumSamples(), frames) << check.preset;
        const double gain = gainDb(signal, rendered, frames - (int) (0.2 * sampleRate));
        EXPECT_GE(gain, check.lowestGainDb) << check.preset << ": " << check.what;
        EXPECT_LE(gain, check.highestGainDb) << check.preset << ": " << check.what;
    }
}

TEST_F(Presets, DuckingFollowsTheSideChainAndRecoversAfterIt)
{
    const auto music = tone(440.0, -12.0);
    const auto key = tone(1000.0, -6.0, frames / 2); // speech for the first second, then silence
    const auto rendered = render("duck-sidechain", music, &key);
    ASSERT_EQ(rendered.getNumSamples(), frames);
    EXPECT_LT(gainDb(music, rendered, 24000), -10.0) << "ducked while the key plays";
    EXPECT_NEAR(gainDb(music, rendered, frames - 9600), 0.0, 0.5) << "back to unity after the release";
}

TEST_F(Presets, EveryPresetIsCheckedAndLoadsAsTheSameState)
{
    const juce::StringArray checked{"bus-gentle",     "classic-4to1",    "parallel-heavy",
                                    "de-ess-high-pass", "expand-below-40", "duck-sidechain"};
    juce::StringArray shipped;
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File(DRALVENOR_PRESETS_DIR), false, "*.state"))
        shipped.add(entry.getFile().getFileNameWithoutExtension());
    shipped.sort(false);
    auto expected = checked;
    expected.sort(false);
    EXPECT_EQ(shipped, expected) << "a preset without a check, or a check without its preset";

    for (const auto& name : checked)
    {
        // Loaded and saved again, a preset is the same state: nothing in it is lost or refused.
        const auto resaved = folder.getChildFile(name + ".state");
        const auto result = run({"--state", preset(name.toRawUTF8()).getFullPathName(), "--save-state", resaved.getFullPathName()});
        ASSERT_EQ(result.exitCode, 0) << name << ": " << result.output;
        juce::MemoryBlock original, again;
        ASSERT_TRUE(preset(name.toRawUTF8()).loadFileAsData(original));
        ASSERT_TRUE(resaved.loadFileAsData(again));
        EXPECT_TRUE(original == again) << name;
    }
}
