// The presets in presets/ do what their names say on real recordings (the test material, made by
// tests/material/make_material.sh), rendered through the built bundle by the render tool; and the
// figures docs/guide.md gives for them are the figures measured here. Every figure is computed
// from the audio in this file (25 ms windows, peaks, a high-pass of its own), not read from the
// tool's report.

#include "tests/tools/render_tool_fixture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <string_view>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int windowLength = 1200; // 25 ms
constexpr double pi = juce::MathConstants<double>::pi;

juce::File preset(const juce::String& name) { return juce::File(DRALVENOR_PRESETS_DIR).getChildFile(name + ".state"); }

juce::File material(const juce::String& name) { return juce::File(DRALVENOR_MATERIAL_DIR).getChildFile(name); }

double decibels(double power) { return 10.0 * std::log10(std::max(power, 1e-30)); }

double median(std::vector<double> values)
{
    EXPECT_FALSE(values.empty());
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double mean(const std::vector<double>& values)
{
    EXPECT_FALSE(values.empty());
    return values.empty() ? 0.0 : std::accumulate(values.begin(), values.end(), 0.0) / (double) values.size();
}

// Mean power per channel in each 25 ms window.
std::vector<double> windowPowers(const juce::AudioBuffer<float>& signal)
{
    std::vector<double> powers((size_t) (signal.getNumSamples() / windowLength));
    for (size_t w = 0; w < powers.size(); ++w)
    {
        double sum = 0.0;
        for (int channel = 0; channel < signal.getNumChannels(); ++channel)
            for (int i = 0; i < windowLength; ++i)
            {
                const double x = signal.getSample(channel, (int) w * windowLength + i);
                sum += x * x;
            }
        powers[w] = sum / (windowLength * signal.getNumChannels());
    }
    return powers;
}

double crestFactorDb(const juce::AudioBuffer<float>& signal)
{
    double peak = 0.0, sum = 0.0;
    for (int channel = 0; channel < signal.getNumChannels(); ++channel)
        for (int i = 0; i < signal.getNumSamples(); ++i)
        {
            const double x = signal.getSample(channel, i);
            peak = std::max(peak, std::abs(x));
            sum += x * x;
        }
    return decibels(peak * peak / (sum / (signal.getNumChannels() * signal.getNumSamples())));
}

double peakDb(const juce::AudioBuffer<float>& signal)
{
    return 20.0 * std::log10(signal.getMagnitude(0, signal.getNumSamples()));
}

std::vector<double> channelOf(const juce::AudioBuffer<float>& signal, int channel)
{
    return std::vector<double>(signal.getReadPointer(channel), signal.getReadPointer(channel) + signal.getNumSamples());
}

// `filtered` through a fourth-order Butterworth high- or low-pass (two biquads of the usual bilinear
// design).
std::vector<double> butterworth(std::vector<double> filtered, double hertz, bool highPass)
{
    for (const double q : {0.5411961001461971, 1.3065629648763766})
    {
        const double omega = 2.0 * pi * hertz / sampleRate, alpha = std::sin(omega) / (2.0 * q);
        const double c = std::cos(omega), a0 = 1.0 + alpha;
        const double b0 = (highPass ? 1.0 + c : 1.0 - c) / 2.0 / a0, b1 = (highPass ? -2.0 : 2.0) * b0, b2 = b0;
        const double a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (auto& sample : filtered)
        {
            const double y = b0 * sample + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1, x1 = sample, y2 = y1, y1 = y;
            sample = y;
        }
    }
    return filtered;
}

// The share of each window's power above 5 kHz.
std::vector<double> highBandShares(const juce::AudioBuffer<float>& signal)
{
    const auto high = butterworth(channelOf(signal, 0), 5000.0, true);
    std::vector<double> shares((size_t) (signal.getNumSamples() / windowLength));
    for (size_t w = 0; w < shares.size(); ++w)
    {
        double all = 0.0, above = 0.0;
        for (int i = 0; i < windowLength; ++i)
        {
            const size_t n = w * windowLength + (size_t) i;
            all += std::pow((double) signal.getSample(0, (int) n), 2.0);
            above += high[n] * high[n];
        }
        shares[w] = all > 0.0 ? above / all : 0.0;
    }
    return shares;
}

// A render: the input, the output and the side-chain key, with each window's reduction in dB
// (positive: the output is quieter).
struct Render
{
    juce::AudioBuffer<float> in, out, key;
    std::vector<double> inPower, keyPower, reduction;

    double inputDb(size_t w) const { return decibels(inPower[w]); }

    // The reductions of the windows `chosen` picks.
    std::vector<double> reductions(const std::function<bool(size_t)>& chosen) const
    {
        std::vector<double> picked;
        for (size_t w = 0; w < reduction.size(); ++w)
            if (chosen(w))
                picked.push_back(reduction[w]);
        return picked;
    }

    // Windows above -60 dBFS.
    std::vector<double> active() const
    {
        return reductions([this](size_t w) { return inputDb(w) > -60.0; });
    }

    // The loud moments: windows within 6 dB of the loudest.
    std::vector<double> loud() const
    {
        const double loudest = decibels(*std::max_element(inPower.begin(), inPower.end()));
        return reductions([&](size_t w) { return inputDb(w) >= loudest - 6.0; });
    }

    // Windows in which the key (a voice) speaks: within 30 dB of its loudest.
    std::vector<bool> speaking() const
    {
        const double loudest = decibels(*std::max_element(keyPower.begin(), keyPower.end()));
        std::vector<bool> speaks(keyPower.size());
        for (size_t w = 0; w < keyPower.size(); ++w)
            speaks[w] = decibels(keyPower[w]) > loudest - 30.0;
        return speaks;
    }
};

using Figure = std::function<double(const Render&)>;

double largest(const std::vector<double>& values)
{
    EXPECT_FALSE(values.empty());
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

// The figures a check can take, each in dB.
namespace figures
{
const Figure loudMedian = [](const Render& r) { return median(r.loud()); };
const Figure largestReduction = [](const Render& r) { return largest(r.active()); };
const Figure activeMedian = [](const Render& r) { return median(r.active()); };
const Figure outputPeak = [](const Render& r) { return peakDb(r.out); };
const Figure peakChange = [](const Render& r) { return peakDb(r.out) - peakDb(r.in); };
const Figure crestChange = [](const Render& r) { return crestFactorDb(r.out) - crestFactorDb(r.in); };
const Figure crestFall = [](const Render& r) { return -crestChange(r); };

const Figure duckWhileSpeaking = [](const Render& r) {
    const auto speaks = r.speaking();
    return median(r.reductions([&](size_t w) { return speaks[w]; }));
};
const Figure deepestDuck = [](const Render& r) {
    const auto speaks = r.speaking();
    return largest(r.reductions([&](size_t w) { return speaks[w]; }));
};
// The largest gain change from 0.5 to 1 s after the voice stops (followed by at least 1 s of
// silence), over every such pause.
const Figure afterSpeaking = [](const Render& r) {
    const auto speaks = r.speaking();
    std::vector<double> after;
    for (size_t w = 0; w + 41 <= speaks.size(); ++w)
        if (speaks[w]
            && std::find(speaks.begin() + (long) w + 1, speaks.begin() + (long) w + 41, true)
                   == speaks.begin() + (long) w + 41)
            for (size_t later = w + 21; later <= w + 40; ++later)
                after.push_back(std::abs(r.reduction[later]));
    EXPECT_EQ(after.size(), 40u) << "two pauses after speech";
    return largest(after);
};

// Sibilant windows (over half their power above 5 kHz) against voiced ones (under 5 %), both
// within 30 dB of the loudest window: the difference of their mean reductions.
const Figure sibilantsOverVoiced = [](const Render& r) {
    const auto shares = highBandShares(r.in);
    const double loudest = decibels(*std::max_element(r.inPower.begin(), r.inPower.end()));
    const auto heard = [&](size_t w) { return r.inputDb(w) > loudest - 30.0; };
    const auto sibilant = r.reductions([&](size_t w) { return heard(w) && shares[w] > 0.5; });
    const auto voiced = r.reductions([&](size_t w) { return heard(w) && shares[w] < 0.05; });
    EXPECT_GE(sibilant.size(), 10u);
    EXPECT_GE(voiced.size(), 50u);
    return mean(sibilant) - mean(voiced);
};

// Decays between -55 and -45 dBFS, and everything above -30 dBFS.
const Figure quietMedian = [](const Render& r) {
    return median(r.reductions([&](size_t w) { return r.inputDb(w) > -55.0 && r.inputDb(w) < -45.0; }));
};
const Figure loudLargestChange = [](const Render& r) {
    std::vector<double> changes;
    for (const double reduction : r.reductions([&](size_t w) { return r.inputDb(w) > -30.0; }))
        changes.push_back(std::abs(reduction));
    return largest(changes);
};
} // namespace figures

class Presets : public RenderTool
{
protected:
    // Empty when the material is there; else why not.
    static juce::String missingMaterial()
    {
        const auto packages = material("missing-packages");
        if (packages.existsAsFile())
            return "no test material: the Debian packages " + packages.loadFileAsString().trim()
                   + " are missing (bash scripts/test.sh installs them)";
        return material("vocal-key.wav").existsAsFile() ? juce::String()
                                                        : "no test material in " DRALVENOR_MATERIAL_DIR
                                                          ": CTest's material test makes it";
    }

    // Renders `source` with the render tool's `options` (and `key` into the side-chain when given).
    // The tool warns of nothing, except of samples beyond full scale where `beyondFullScale` says so.
    Render render(juce::StringArray options, const juce::File& source, const juce::File& key = {},
                  bool beyondFullScale = false)
    {
        if (key != juce::File())
            options.addArray({"--sidechain", key.getFullPathName()});
        options.addArray({source.getFullPathName(), output.getFullPathName()});
        const auto result = run(options);
        const auto what = options.joinIntoString(" ");
        EXPECT_EQ(result.exitCode, 0) << what << ": " << result.output;
        EXPECT_EQ(result.output.contains("beyond full scale"), beyondFullScale) << what << ": " << result.output;
        EXPECT_EQ(result.output.contains("warning"), beyondFullScale) << what << ": " << result.output;

        Render r;
        double rate = 0.0;
        r.in = readSignal(source, rate);
        r.out = readSignal(output, rate);
        EXPECT_EQ(r.out.getNumSamples(), r.in.getNumSamples()) << what;
        if (key != juce::File())
            r.key = readSignal(key, rate);
        r.inPower = windowPowers(r.in);
        r.keyPower = windowPowers(r.key);
        const auto outPower = windowPowers(r.out);
        for (size_t w = 0; w < r.inPower.size() && w < outPower.size(); ++w)
            r.reduction.push_back(decibels(r.inPower[w]) - decibels(outPower[w]));
        return r;
    }

    // A material file through a preset, with `settings` after it.
    Render renderPreset(const juce::String& name, const juce::String& source, const juce::String& key,
                        const juce::StringArray& settings)
    {
        juce::StringArray options{"--state", preset(name).getFullPathName()};
        for (const auto& setting : settings)
            options.addArray({"--set", setting});
        return render(options, material(source), key.isEmpty() ? juce::File() : material(key));
    }

    static juce::String guide() { return juce::File(DRALVENOR_DOCS_DIR).getChildFile("guide.md").loadFileAsString(); }
};

// `text` with each "%" replaced by the next figure to one decimal and each "#" by the next as a whole
// number, with the guide's minus sign and never "-0".
juce::String stated(const char* text, std::initializer_list<double> values)
{
    juce::String result;
    auto value = values.begin();
    for (const auto character : juce::String::fromUTF8(text))
    {
        if ((character == '%' || character == '#') && value != values.end())
        {
            const double scale = character == '%' ? 10.0 : 1.0;
            const auto number = juce::String(std::round(*value++ * scale) / scale + 0.0, character == '%' ? 1 : 0);
            result << number.replace("-", juce::String::fromUTF8("−"));
        }
        else
            result << juce::String::charToString(character);
    }
    return result;
}

struct Check
{
    const char* preset;
    const char* source;
    const char* key;
    juce::StringArray settings;
    const char* figureName;
    Figure figure;
    double lowest, highest; // what the name promises
    const char* guideText;  // how docs/guide.md states the figure ("%" is the figure, one decimal)
};
} // namespace

TEST_F(Presets, EachDoesWhatItsNameSaysOnRealRecordingsAndTheGuideStatesTheFigure)
{
    const auto missing = missingMaterial();
    if (missing.isNotEmpty())
        GTEST_SKIP() << missing;
    using namespace figures;
    const Check checks[] = {
        {"bus-gentle",
         "drum-bus.wav",
         "",
         {},
         "loud moments, median reduction",
         loudMedian,
         2.0,
         6.0,
         "| `bus-gentle` | drum bus peaking at −3 dBFS | loud moments (median) | % dB |"},
        {"bus-gentle",
         "drum-bus.wav",
         "",
         {},
         "largest reduction",
         largestReduction,
         2.0,
         6.0,
         "| `bus-gentle` | drum bus peaking at −3 dBFS | largest reduction | % dB |"},
        {"bus-gentle",
         "drum-bus-quiet.wav",
         "",
         {},
         "largest reduction, quiet bus",
         largestReduction,
         0.0,
         0.5,
         "| `bus-gentle` | the same bus at −30 dBFS | largest reduction | % dB |"},
        {"catch-peaks",
         "drum-bus-full.wav",
         "",
         {},
         "output sample peak",
         outputPeak,
         -12.0,
         -5.0,
         "| `catch-peaks` | drum bus peaking at 0 dBFS | output sample peak | % dBFS |"},
        {"catch-peaks",
         "drum-bus-full.wav",
         "",
         {},
         "active windows, median reduction",
         activeMedian,
         0.0,
         3.0,
         "| `catch-peaks` | drum bus peaking at 0 dBFS | windows above −60 dBFS (median) | % dB |"},
        {"classic-4to1",
         "drum-bus.wav",
         "",
         {},
         "loud moments, median reduction",
         loudMedian,
         4.0,
         8.0,
         "| `classic-4to1` | drum bus peaking at −3 dBFS | loud moments (median) | % dB |"},
        {"classic-4to1",
         "drum-bus-quiet.wav",
         "",
         {},
         "largest reduction, quiet bus",
         largestReduction,
         0.0,
         0.5,
         "| `classic-4to1` | the same bus at −30 dBFS | largest reduction | % dB |"},
        {"parallel-heavy",
         "drum-bus.wav",
         "",
         {"Wet_ch0=100", "Output-Gain_ch0=0"},
         "wet path, loud moments",
         loudMedian,
         8.0,
         30.0,
         "| `parallel-heavy` | wet path alone, before make-up | loud moments (median) | % dB |"},
        {"parallel-heavy",
         "drum-bus.wav",
         "",
         {"Wet_ch0=100", "Output-Gain_ch0=0"},
         "wet path, peak change",
         peakChange,
         -30.0,
         -3.0,
         "| `parallel-heavy` | wet path alone, before make-up | sample peak change | % dB |"},
        {"parallel-heavy",
         "drum-bus.wav",
         "",
         {"Wet_ch0=100", "Output-Gain_ch0=0"},
         "wet path, crest factor change",
         crestChange,
         -30.0,
         -6.0,
         "| `parallel-heavy` | wet path alone, before make-up | crest factor change | % dB |"},
        {"parallel-heavy",
         "drum-bus.wav",
         "",
         {"Wet_ch0=100", "Output-Gain_ch0=0"},
         "wet path, crest factor fall",
         crestFall,
         6.0,
         30.0,
         "(its crest factor, sample\npeak against RMS over the whole bus, falls by % dB)"},
        {"parallel-heavy",
         "drum-bus.wav",
         "",
         {},
         "mixed, peak change",
         peakChange,
         -1.0,
         1.0,
         "| `parallel-heavy` | mixed at `Wet_ch0=30` | sample peak change | % dB |"},
        {"parallel-heavy",
         "drum-bus.wav",
         "",
         {},
         "mixed, crest factor change",
         crestChange,
         -3.0,
         3.0,
         "| `parallel-heavy` | mixed at `Wet_ch0=30` | crest factor change | % dB |"},
        {"de-ess-sidechain",
         "vocal.wav",
         "vocal-key.wav",
         {},
         "sibilant over voiced",
         sibilantsOverVoiced,
         4.0,
         12.0,
         "| `de-ess-sidechain` | vocal, key `sinc 5k` | sibilant windows over voiced ones | % dB |"},
        {"duck-sidechain",
         "music.wav",
         "voice.wav",
         {},
         "while the voice speaks",
         duckWhileSpeaking,
         4.0,
         10.0,
         "| `duck-sidechain` | music under a voice | while the voice speaks (median) | % dB |"},
        {"duck-sidechain",
         "music.wav",
         "voice.wav",
         {},
         "deepest",
         deepestDuck,
         4.0,
         10.0,
         "| `duck-sidechain` | music under a voice | deepest | % dB |"},
        {"duck-sidechain",
         "music.wav",
         "voice.wav",
         {},
         "0.5 to 1 s after the voice",
         afterSpeaking,
         0.0,
         1.0,
         "| `duck-sidechain` | music under a voice | 0.5 to 1 s after the voice, largest change | % dB |"},
        {"expand-below-40",
         "drum-bus.wav",
         "",
         {},
         "decays at -55..-45 dBFS",
         quietMedian,
         5.0,
         40.0,
         "| `expand-below-40` | drum bus peaking at −3 dBFS | decays at −55..−45 dBFS (median) | % dB |"},
        {"expand-below-40",
         "drum-bus.wav",
         "",
         {},
         "above -30 dBFS",
         loudLargestChange,
         0.0,
         0.5,
         "| `expand-below-40` | drum bus peaking at −3 dBFS | windows above −30 dBFS, largest change | % dB |"},
    };
    const auto text = guide();
    for (const auto& check : checks)
    {
        const auto rendered = renderPreset(check.preset, check.source, check.key, check.settings);
        const double figure = check.figure(rendered);
        const auto where =
            juce::String(check.preset) + ", " + check.figureName + ": " + juce::String(figure, 2) + " dB";
        EXPECT_GE(figure, check.lowest) << where;
        EXPECT_LE(figure, check.highest) << where;
        const auto sentence = stated(check.guideText, {figure});
        EXPECT_TRUE(text.contains(sentence)) << where << "; docs/guide.md should say:\n" << sentence;
    }
}

TEST_F(Presets, EveryPresetIsCheckedAndLoadsAsTheSameState)
{
    const juce::StringArray checked{"bus-gentle",       "catch-peaks",    "classic-4to1",   "parallel-heavy",
                                    "de-ess-sidechain", "duck-sidechain", "expand-below-40"};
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
        const auto result = run({"--state", preset(name).getFullPathName(), "--save-state", resaved.getFullPathName()});
        ASSERT_EQ(result.exitCode, 0) << name << ": " << result.output;
        juce::MemoryBlock original, again;
        ASSERT_TRUE(preset(name).loadFileAsData(original));
        ASSERT_TRUE(resaved.loadFileAsData(again));
        EXPECT_TRUE(original == again) << name;
    }
}

namespace
{
// Writes a stereo signal that holds each level (dBFS: constant, or the peak of a sine of `sineHertz`
// when given) for its time.
juce::File levels(const juce::File& file, std::initializer_list<std::pair<double, double>> levelsAndSeconds,
                  double sineHertz = 0.0)
{
    int total = 0;
    for (const auto& [level, seconds] : levelsAndSeconds)
        total += (int) std::lround(seconds * sampleRate);
    juce::AudioBuffer<float> signal(2, total);
    int position = 0;
    for (const auto& [level, seconds] : levelsAndSeconds)
        for (int i = 0; i < (int) std::lround(seconds * sampleRate); ++i, ++position)
        {
            const double amplitude = std::pow(10.0, level / 20.0);
            const double value =
                sineHertz > 0.0 ? amplitude * std::sin(2.0 * pi * sineHertz * position / sampleRate) : amplitude;
            for (int channel = 0; channel < 2; ++channel)
                signal.setSample(channel, position, (float) value);
        }
    EXPECT_TRUE(hosting::writeWavFile(file, signal, sampleRate, 32).isEmpty());
    return file;
}

// Each sample's gain in dB, on a constant-level input.
double gainDb(const Render& r, int sample)
{
    return 20.0 * std::log10(r.out.getSample(0, sample) / r.in.getSample(0, sample));
}

// The power of `signal`'s first channel at `hertz` over samples [from, from + length), which should
// hold whole cycles of it.
double powerAt(const juce::AudioBuffer<float>& signal, double hertz, int from, int length)
{
    double cosine = 0.0, sine = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double x = signal.getSample(0, from + i), phase = 2.0 * pi * hertz * i / sampleRate;
        cosine += x * std::cos(phase);
        sine += x * std::sin(phase);
    }
    return cosine * cosine + sine * sine;
}
} // namespace

// A gain that follows a low drum's waveform within each cycle distorts it. A steady 55 Hz sine (a
// kick's fundamental) peaking at -6 dBFS lies 10 dB into catch-peaks' flat line, where the gain is
// the inverse of the detector's level and so shows every ripple of it: the harmonics it gains (2nd to
// 10th, over one second of whole cycles after the envelope has settled) stay under 1 %, -40 dB. The
// shortest times, which would catch the peaks with less look-ahead, are far over it.
TEST_F(Presets, CatchPeaksLeavesALowSineClean)
{
    constexpr double hertz = 55.0;
    const auto sine = levels(folder.getChildFile("low-sine.wav"), {{-6.0, 2.0}}, hertz);
    const auto distortion = [&](const juce::StringArray& settings) {
        juce::StringArray options{"--state", preset("catch-peaks").getFullPathName()};
        for (const auto& setting : settings)
            options.addArray({"--set", setting});
        const auto rendered = render(options, sine);
        const int from = 24000, length = 48000; // 55 cycles, well before the end, where the detector hears silence
        const double fundamental = powerAt(rendered.out, hertz, from, length);
        EXPECT_GT(decibels(powerAt(rendered.in, hertz, from, length) / fundamental), 6.0) << "the sine is reduced";
        double harmonics = 0.0;
        for (int harmonic = 2; harmonic <= 10; ++harmonic)
            harmonics += powerAt(rendered.out, harmonic * hertz, from, length);
        return decibels(harmonics / fundamental);
    };
    const double asSaved = distortion({}), shortest = distortion({"Attack_ch0=0.05", "Release_ch0=1"});
    EXPECT_LE(asSaved, -40.0);
    EXPECT_GT(shortest, -40.0);
    const auto text = guide();
    const auto row =
        stated("| `catch-peaks` | a 55 Hz sine peaking at −6 dBFS | harmonics added (2nd to 10th) | % dB |", {asSaved});
    EXPECT_TRUE(text.contains(row)) << "docs/guide.md should say:\n" << row;
    const auto sentence = stated("Attack 0.05 ms and Release 1 ms add them at % dB", {shortest});
    EXPECT_TRUE(text.contains(sentence)) << "docs/guide.md should say:\n" << sentence;
}

// The kicks of the drum bus peaking at 0 dBFS, as catch-peaks turns them down. A gain that moves
// over several milliseconds shapes a kick's level and widens its spectrum by little; one that
// follows its cycles adds harmonics and sidebands far above it, the distortion heard. The gain is
// exact: a steady level rendered with the bus in the side-chain, checked to be the gain the bus
// itself gets. The low drums are the bus through a 150 Hz low-pass; in each 25 ms window where they
// are within 10 dB of their loudest, the energy above 500 Hz (past the band's widening by a
// smooth gain) of the low drums times the gain, less what the low drums have there at that window's
// mean gain, against all of their energy times the gain, is what the gain adds. Its largest stays
// under -40 dB (1 %); the shortest times are far over it.
TEST_F(Presets, CatchPeaksLeavesTheKicksOfTheDrumBusClean)
{
    const auto missing = missingMaterial();
    if (missing.isNotEmpty())
        GTEST_SKIP() << missing;
    const auto bus = material("drum-bus-full.wav");
    double rate = 0.0;
    const auto in = readSignal(bus, rate);
    const int length = in.getNumSamples();
    const auto steady = levels(folder.getChildFile("steady.wav"), {{-20.0, length / sampleRate}});
    const double steadyLevel = std::pow(10.0, -20.0 / 20.0);
    std::vector<std::vector<double>> lows, lowsAbove;
    for (int channel = 0; channel < 2; ++channel)
    {
        lows.push_back(butterworth(channelOf(in, channel), 150.0, false));
        lowsAbove.push_back(butterworth(lows.back(), 500.0, true));
    }
    const auto energy = [](const std::vector<double>& x, size_t from, size_t to) {
        return std::accumulate(x.begin() + (long) from, x.begin() + (long) to, 0.0,
                               [](double sum, double v) { return sum + v * v; });
    };
    std::vector<size_t> kicks;
    {
        std::vector<double> lowPower((size_t) (length / windowLength));
        for (size_t w = 0; w < lowPower.size(); ++w)
            lowPower[w] = energy(lows[0], w * windowLength, (w + 1) * windowLength)
                          + energy(lows[1], w * windowLength, (w + 1) * windowLength);
        const double loudest = *std::max_element(lowPower.begin(), lowPower.end());
        for (size_t w = 0; w < lowPower.size(); ++w)
            if (decibels(lowPower[w]) >= decibels(loudest) - 10.0)
                kicks.push_back(w);
    }
    EXPECT_GE(kicks.size(), 20u) << "the bus's ten kicks and its floor toms";

    const auto distortion = [&](const juce::StringArray& settings) {
        juce::StringArray options{"--state", preset("catch-peaks").getFullPathName()};
        for (const auto& setting : settings)
            options.addArray({"--set", setting});
        const auto direct = render(options, bus);
        options.addArray({"--set", "SideChain=On"});
        const auto keyed = render(options, steady, bus);
        double unexplained = 0.0, worst = -1000.0;
        for (int channel = 0; channel < 2; ++channel)
        {
            std::vector<double> gain((size_t) length), compressed((size_t) length);
            for (int i = 0; i < length; ++i)
            {
                gain[(size_t) i] = keyed.out.getSample(channel, i) / steadyLevel;
                compressed[(size_t) i] = lows[(size_t) channel][(size_t) i] * gain[(size_t) i];
                unexplained = std::max(unexplained, std::abs(direct.out.getSample(channel, i)
                                                             - in.getSample(channel, i) * gain[(size_t) i]));
            }
            const auto compressedAbove = butterworth(compressed, 500.0, true);
            for (const size_t w : kicks)
            {
                const size_t from = w * windowLength, to = from + windowLength;
                const double meanSquareGain = energy(gain, from, to) / windowLength;
                const double added =
                    energy(compressedAbove, from, to) - energy(lowsAbove[(size_t) channel], from, to) * meanSquareGain;
                worst = std::max(worst, decibels(added / energy(compressed, from, to)));
            }
        }
        EXPECT_LT(unexplained, 1e-5) << "the keyed gain is the gain the bus gets";
        return worst;
    };
    const double asSaved = distortion({}), shortest = distortion({"Attack_ch0=0.05", "Release_ch0=1"});
    EXPECT_LE(asSaved, -40.0);
    EXPECT_GT(shortest, -40.0);
    const auto text = guide();
    const auto row = stated(
        "| `catch-peaks` | drum bus peaking at 0 dBFS | added to the kicks above 500 Hz (largest) | % dB |", {asSaved});
    EXPECT_TRUE(text.contains(row)) << "docs/guide.md should say:\n" << row;
    for (const auto& sentence : {stated("the preset adds at most % dB there", {asSaved}),
                                 stated("while with Attack 0.05 ms and Release 1 ms it comes to % dB", {shortest})})
        EXPECT_TRUE(text.contains(sentence)) << "docs/guide.md should say:\n" << sentence;
}

using Guide = Presets;

// The envelope table: how long the gain reduction takes to reach 10, 50 and 90 % of its final value
// after a step of constant level from -40 to -6 dBFS into --knee -20:4:0, and where a sine step ends.
TEST_F(Guide, EnvelopeOnsetsAreTheTablesFigures)
{
    const auto step = levels(folder.getChildFile("step.wav"), {{-40.0, 0.5}, {-6.0, 0.5}});
    const int stepAt = 24000;
    struct Row
    {
        juce::StringArray settings;
        const char* guideRow;
    };
    const Row rows[] = {
        {{"Attack_ch0=0.05", "Release_ch0=100"}, "| 0.05 ms / 100 ms | none | % ms | % ms | % ms |"},
        {{"Attack_ch0=5", "Release_ch0=50"}, "| 5 ms / 50 ms | none | % ms | % ms | % ms |"},
        {{"Attack_ch0=50", "Release_ch0=5"}, "| 50 ms / 5 ms | none | % ms | % ms | % ms |"},
        {{"Attack_ch0=5", "Release_ch0=50", "Attack-Delay_ch0=25"},
         "| 5 ms / 50 ms | `Attack-Delay_ch0=25` | % ms | % ms | % ms |"},
        {{"Attack_ch0=5", "Release_ch0=50", "Release-Delay_ch0=25"},
         "| 5 ms / 50 ms | `Release-Delay_ch0=25` | % ms | % ms | % ms |"},
        {{"Attack_ch0=1", "Release_ch0=30"}, "| 1 ms / 30 ms | none | % ms | % ms | % ms |"},
        {{"Attack_ch0=0.5", "Release_ch0=10"}, "| 0.5 ms / 10 ms | none | % ms | % ms | % ms |"},
        {{"Attack_ch0=0.05", "Release_ch0=1"}, "| 0.05 ms / 1 ms | none | % ms | % ms | % ms |"},
    };
    const auto text = guide();
    for (const auto& row : rows)
    {
        juce::StringArray options{"--knee", "-20:4:0"};
        for (const auto& setting : row.settings)
            options.addArray({"--set", setting});
        const auto rendered = render(options, step);
        const double final = -gainDb(rendered, rendered.out.getNumSamples() - 1);
        EXPECT_NEAR(final, 10.5, 0.05) << "a constant -6 dBFS meets 4:1 above -20 dB at -16.5 dB out";
        double reached[3] = {};
        const double shares[3] = {0.1, 0.5, 0.9};
        for (int share = 0; share < 3; ++share)
        {
            int sample = stepAt;
            while (sample < rendered.out.getNumSamples() - 1 && -gainDb(rendered, sample) < shares[share] * final)
                ++sample;
            reached[share] = 1000.0 * (sample - stepAt) / sampleRate;
        }
        const auto sentence = stated(row.guideRow, {reached[0], reached[1], reached[2]});
        EXPECT_TRUE(text.contains(sentence)) << "docs/guide.md should have the row:\n" << sentence;
        const auto finalSentence = stated("into `--knee -20:4:0`, % dB of final reduction", {final});
        EXPECT_TRUE(text.contains(finalSentence)) << "docs/guide.md should say: " << finalSentence;

        // The rule of thumb: half in after about half the longer time, 90 % after three quarters of it.
        if (std::string_view(row.guideRow).find("| none |") != std::string_view::npos)
        {
            double longer = 0.0;
            for (const auto& setting : row.settings)
                longer = std::max(longer, setting.fromFirstOccurrenceOf("=", false, false).getDoubleValue());
            EXPECT_NEAR(reached[1] / longer, 0.5, 0.1) << row.guideRow;
            EXPECT_NEAR(reached[2] / longer, 0.75, 0.05) << row.guideRow;
        }
    }

    // A sine step to the same peak is detected at its mean rectified level, 3.92 dB lower, or with RMS
    // detection at its RMS, 3.01 dB lower: the level the detector reads, from where the step ends on
    // 4:1 above -20 dB.
    const auto sineStep = levels(folder.getChildFile("sine-step.wav"), {{-40.0, 0.5}, {-6.0, 0.5}}, 1000.0);
    const auto sineUnderPeak = [&](const juce::StringArray& settings) {
        juce::StringArray options{"--knee", "-20:4:0", "--set", "Attack_ch0=5", "--set", "Release_ch0=50"};
        for (const auto& setting : settings)
            options.addArray({"--set", setting});
        const auto rendered = render(options, sineStep);
        const double reduction = rendered.reduction[rendered.reduction.size() - 2];
        return std::pair{reduction, reduction / 0.75 - 14.0};
    };
    const auto [sineFinal, meanRectified] = sineUnderPeak({});
    const double rms = sineUnderPeak({"RMS-Time_ch0=10"}).second;
    EXPECT_NEAR(meanRectified, 20.0 * std::log10(2.0 / pi), 0.05);
    EXPECT_NEAR(rms, 20.0 * std::log10(std::sqrt(0.5)), 0.05);
    for (const auto& sentence :
         {stated("a sine step to the same peak ends at % dB", {sineFinal}),
          stated("detected at its mean rectified level, % dB under its peak", {-meanRectified}),
          stated("so a sine peaking at −6 dBFS meets the curve at % dB", {-6.0 + meanRectified}),
          stated("(a sine at 2/π of its peak, % dB), with RMS detection at its RMS (% dB)", {meanRectified, rms})})
        EXPECT_TRUE(text.contains(sentence)) << "docs/guide.md should say: " << sentence;
}

// The curve examples: the largest boost each gives a steady level (a staircase of constant levels,
// 1 dB apart, each long enough for the fastest envelope to settle), and the drum bus through the
// first one.
TEST_F(Guide, CurveExamplesBoostWhatTheGuideSays)
{
    const auto missing = missingMaterial();
    if (missing.isNotEmpty())
        GTEST_SKIP() << missing;
    const auto staircase = folder.getChildFile("staircase.wav");
    {
        juce::AudioBuffer<float> signal(2, 91 * 480);
        for (int step = 0; step <= 90; ++step)
            for (int i = 0; i < 480; ++i)
                for (int channel = 0; channel < 2; ++channel)
                    signal.setSample(channel, step * 480 + i, (float) std::pow(10.0, (step - 90) / 20.0));
        writeSignal(staircase, signal, sampleRate);
    }
    struct Example
    {
        const char* curve;
        const char* guideText;
    };
    const Example examples[] = {
        {"-20:-20:0.25,0:-15:0.25", "quiet material is boosted by up to % dB (at # dB)"},
        {"-20:-20:0.25:0,0:-15:0.25:0", "is still boosted by up to % dB (at # dB)"},
        {"-20:-20,0:-15:0.25", "boosts nothing: at most % dB"},
    };
    const auto text = guide();
    for (const auto& example : examples)
    {
        const auto rendered =
            render({"--curve", example.curve, "--set", "Attack_ch0=0.05", "--set", "Release_ch0=1"}, staircase);
        double boost = -1000.0, at = 0.0;
        for (int step = 0; step <= 90; ++step)
        {
            const double gain = gainDb(rendered, step * 480 + 479);
            if (gain > boost)
                boost = gain, at = step - 90;
        }
        const auto sentence = stated(example.guideText, {boost, at});
        EXPECT_TRUE(text.contains(sentence)) << example.curve << ": docs/guide.md should say: " << sentence;
    }

    const auto bulging = render({"--curve", "-20:-20:0.25,0:-15:0.25"}, material("drum-bus.wav"), {}, true);
    const auto sentence = stated("the drum bus peaking at −3 dBFS comes out at % dBFS", {peakDb(bulging.out)});
    EXPECT_TRUE(text.contains(sentence)) << "docs/guide.md should say: " << sentence;
}

// The first example, on the material's mix of music and a voice.
TEST_F(Guide, FirstExampleCompressesTheMix)
{
    const auto missing = missingMaterial();
    if (missing.isNotEmpty())
        GTEST_SKIP() << missing;
    const auto rendered =
        render({"--knee", "-26:4:6", "--set", "Attack_ch0=2", "--set", "Release_ch0=30", "--set", "Stereo-Link=100"},
               material("mix.wav"));
    const double loud = median(rendered.loud()), most = largest(rendered.active());
    EXPECT_GE(loud, 2.0) << "it compresses the loud moments";
    for (const auto& sentence : {stated("takes % dB off its loud moments (median) and % dB at most", {loud, most}),
                                 stated("a voice, peaking at # dBFS", {peakDb(rendered.in)})})
        EXPECT_TRUE(guide().contains(sentence)) << "docs/guide.md should say: " << sentence;
}

// The material as the guide describes it: the drum bus's sample peak and RMS, and its quiet copy.
TEST_F(Guide, TheMaterialIsWhatTheGuideSays)
{
    const auto missing = missingMaterial();
    if (missing.isNotEmpty())
        GTEST_SKIP() << missing;
    double rate = 0.0;
    const auto bus = readSignal(material("drum-bus.wav"), rate);
    const auto quiet = readSignal(material("drum-bus-quiet.wav"), rate);
    const double power = mean(windowPowers(bus));
    const auto sentence = stated("at a sample peak of # dBFS (RMS % dBFS) and the same bus at # dBFS",
                                 {peakDb(bus), decibels(power), peakDb(quiet)});
    EXPECT_TRUE(guide().contains(sentence)) << "docs/guide.md should say: " << sentence;
}

// Catching the peaks of the drum bus peaking at 0 dBFS with a flat line. The detector smooths |x| and
// reads the hits well under their sample peaks, so a line at -6 dB is barely reached even with the
// shortest times; one at -20 dB is, but the envelope comes down after the hit's first peak has played
// unless the look-ahead holds the hit back for as long as the envelope needs.
TEST_F(Guide, LookAheadCatchesThePeaksTheEnvelopeLetsPass)
{
    const auto missing = missingMaterial();
    if (missing.isNotEmpty())
        GTEST_SKIP() << missing;
    struct Row
    {
        const char* knee;
        juce::StringArray settings;
        const char* guideRow;
    };
    const Row rows[] = {
        {"-6:inf:0",
         {"Attack_ch0=0.05", "Release_ch0=1"},
         "| `--knee -6:inf:0` | 0.05 ms / 1 ms | 0 | % dBFS | % dB |"},
        {"-20:inf:0",
         {"Attack_ch0=0.05", "Release_ch0=1"},
         "| `--knee -20:inf:0` | 0.05 ms / 1 ms | 0 | % dBFS | % dB |"},
        {"-20:inf:0", {"Attack_ch0=1", "Release_ch0=30"}, "| `--knee -20:inf:0` | 1 ms / 30 ms | 0 | % dBFS | % dB |"},
        {"-20:inf:0",
         {"Attack_ch0=1", "Release_ch0=30", "Look-Ahead=20"},
         "| `--knee -20:inf:0` | 1 ms / 30 ms | 20 ms | % dBFS | % dB |"},
    };
    const auto text = guide();
    std::vector<double> peaks;
    for (const auto& row : rows)
    {
        juce::StringArray options{"--knee", row.knee, "--set", "Stereo-Link=100"};
        for (const auto& setting : row.settings)
            options.addArray({"--set", setting});
        const auto rendered = render(options, material("drum-bus-full.wav"));
        peaks.push_back(peakDb(rendered.out));
        const auto sentence = stated(row.guideRow, {peaks.back(), largest(rendered.active())});
        EXPECT_TRUE(text.contains(sentence)) << "docs/guide.md should have the row:\n" << sentence;
    }
    EXPECT_GT(peaks[0], -3.0) << "the smoothed detector barely reaches a line at -6 dB";
    EXPECT_GT(peaks[2], -1.0) << "without look-ahead the first peak of each hit plays before the gain is down";
    EXPECT_LE(peaks[3], -5.0) << "with it, the gain is down before the hit plays";
}

// The guide's picture of the gain against a kick: docs/pictures/make_kick_gain.sh renders a steady
// level with one kick of the material in the side-chain (the gain is then the output over the steady
// level) at each setting, and draws them. The suite runs that script, measures the guide's figures
// on its renders, and requires the committed picture to be the one it draws.
TEST_F(Guide, ThePictureOfTheGainAgainstAKickIsTheOneTheScriptDraws)
{
    const auto missing = missingMaterial();
    if (missing.isNotEmpty())
        GTEST_SKIP() << missing;
    const auto docs = juce::File(DRALVENOR_DOCS_DIR);
    const auto script = docs.getChildFile("pictures/make_kick_gain.sh");
    const auto made = runCommand({"env", "DRALVENOR_BUNDLE=" DRALVENOR_TEST_BUNDLE, "bash", script.getFullPathName(),
                                  DRALVENOR_BUILD_DIR, folder.getFullPathName()});
    ASSERT_EQ(made.exitCode, 0) << made.output;

    double rate = 0.0;
    const auto steady = readSignal(material("steady.wav"), rate);
    const auto kick = readSignal(material("kick.wav"), rate);
    int onset = 0, peak = 0;
    while (onset < kick.getNumSamples() - 1 && std::abs(kick.getSample(0, onset)) < 1e-4f)
        ++onset;
    for (int i = 0; i < kick.getNumSamples(); ++i)
        if (std::abs(kick.getSample(0, i)) > std::abs(kick.getSample(0, peak)))
            peak = i;
    const auto msAfterOnset = [&](int sample) { return 1000.0 * (sample - onset) / sampleRate; };

    // Per trace (in the script's order): the gain at the kick's highest peak, the deepest gain and when.
    struct Trace
    {
        double atPeak, deepest, deepestMs;
        int returnsToUnity; // within the first 100 ms after the kick starts
    };
    std::vector<Trace> traces;
    for (int t = 1; t <= 4; ++t)
    {
        const auto out = readSignal(folder.getChildFile("trace-" + juce::String(t) + ".wav"), rate);
        ASSERT_EQ(out.getNumSamples(), steady.getNumSamples());
        const auto gain = [&](int i) { return 20.0 * std::log10(out.getSample(0, i) / steady.getSample(0, i)); };
        Trace trace{gain(peak), 0.0, 0.0, 0};
        bool reduced = false;
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            EXPECT_NEAR(out.getSample(1, i), out.getSample(0, i), 1e-6f) << "both channels have the same gain";
            if (gain(i) < trace.deepest)
                trace.deepest = gain(i), trace.deepestMs = msAfterOnset(i);
            if (msAfterOnset(i) <= 100.0)
            {
                if (reduced && gain(i) > -0.1)
                    ++trace.returnsToUnity;
                reduced = gain(i) <= -0.1;
            }
        }
        traces.push_back(trace);
    }
    const auto& slow = traces[0];
    const auto& preset = traces[1];
    const auto& fast = traces[2];
    const auto& ahead = traces[3];
    EXPECT_GT(slow.atPeak, -1.0) << "the slow onset comes after the kick's peak";
    EXPECT_GT(preset.atPeak, -3.0) << "1 ms / 30 ms without look-ahead comes mostly after it";
    EXPECT_LT(fast.atPeak, -6.0) << "the shortest times catch the peak";
    EXPECT_GE(fast.returnsToUnity, 5) << "and follow the waveform";
    EXPECT_LT(ahead.atPeak, -6.0) << "look-ahead catches it with the slower envelope";
    EXPECT_EQ(ahead.returnsToUnity, 0) << "whose gain is smooth";
    const juce::String sentences[] = {
        stated("The kick's highest peak comes % ms after it starts.", {msAfterOnset(peak)}),
        stated("With Attack 5 / Release 50 ms the gain is % dB at that peak and deepest (% dB) % ms after the kick "
               "starts;",
               {slow.atPeak, slow.deepest, slow.deepestMs}),
        stated("with 1 ms / 30 ms it is % dB at the peak and deepest (% dB) at % ms.",
               {preset.atPeak, preset.deepest, preset.deepestMs}),
        stated("Attack 0.05 / Release 1 ms is % dB at the peak and % dB at its deepest, but it follows the waveform: "
               "within the first 100 ms it comes back to unity # times.",
               {fast.atPeak, fast.deepest, (double) fast.returnsToUnity}),
        stated("With 20 ms of look-ahead the 1 ms / 30 ms envelope is % dB at the peak and deepest (% dB) at % ms,",
               {ahead.atPeak, ahead.deepest, ahead.deepestMs}),
    };
    const auto text = guide();
    for (const auto& sentence : sentences)
        EXPECT_TRUE(text.contains(sentence)) << "docs/guide.md should say:\n" << sentence;

    // The committed picture is the one drawn here, but for a few pixels (a tree built with another
    // compiler may round a gain across a pixel's edge).
    const auto drawn = juce::ImageFileFormat::loadFrom(folder.getChildFile("kick-gain.png"));
    const auto committed = juce::ImageFileFormat::loadFrom(docs.getChildFile("pictures/kick-gain.png"));
    ASSERT_TRUE(drawn.isValid());
    ASSERT_TRUE(committed.isValid()) << "docs/pictures/kick-gain.png";
    ASSERT_EQ(drawn.getBounds(), committed.getBounds());
    int differing = 0;
    for (int y = 0; y < drawn.getHeight(); ++y)
        for (int x = 0; x < drawn.getWidth(); ++x)
            differing += drawn.getPixelAt(x, y) != committed.getPixelAt(x, y) ? 1 : 0;
    EXPECT_LE(differing, drawn.getWidth() * drawn.getHeight() / 1000)
        << "docs/pictures/kick-gain.png is not what bash docs/pictures/make_kick_gain.sh draws";
}
