// dralvenor-material: arranges the test material from recordings decoded by make_material.sh: a
// drum bus played from a multi-sampled kit, music (a synthesised bass and piano line over the same
// drums), a spoken voice on a timeline with pauses, and a vocal of words with sibilants. What a
// player would vary (velocities, timing) comes from fixed seeds, so every run writes the same files.
//
//   dralvenor-material midi OUT.mid          the bass and piano line, for the synthesiser
//   dralvenor-material arrange SOURCES OUT   the material, from the decoded files in SOURCES

#include "tools/hosting/OutputFile.h"
#include "tools/hosting/WavFiles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <random>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double secondsPerStep = 0.125; // sixteenth notes at 120 beats per minute
constexpr int stepsPerBar = 16;
constexpr double pi = juce::MathConstants<double>::pi;

// A draw in [low, high) from the generator's raw output: the standard's distributions may differ
// between libraries, the Mersenne Twister's sequence may not.
double draw(std::mt19937& random, double low, double high)
{
    return low + (high - low) * (double) random() / 4294967296.0;
}

[[noreturn]] void fail(const juce::String& reason)
{
    std::cerr << "dralvenor-material: " << reason << "\n";
    std::exit(1);
}

// ---- The bass and piano line as a Standard MIDI File (format 0, 480 ticks per quarter note).

constexpr int ticksPerStep = 120;

struct MidiEvent
{
    int tick;
    std::vector<std::uint8_t> bytes;
};

void appendQuantity(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    std::uint8_t groups[5];
    int count = 0;
    do
    {
        groups[count++] = (std::uint8_t)(value & 0x7f);
        value >>= 7;
    } while (value != 0);
    while (count-- > 0)
        out.push_back((std::uint8_t)(groups[count] | (count > 0 ? 0x80 : 0)));
}

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.push_back((std::uint8_t)(value >> shift));
}

void addNote(std::vector<MidiEvent>& events, int channel, int key, int velocity, int startStep, int steps)
{
    const int gap = 6; // a short gap before the next note, as a player leaves it
    events.push_back(
        {startStep * ticksPerStep, {(std::uint8_t)(0x90 | channel), (std::uint8_t) key, (std::uint8_t) velocity}});
    events.push_back(
        {(startStep + steps) * ticksPerStep - gap, {(std::uint8_t)(0x80 | channel), (std::uint8_t) key, 0}});
}

// Six bars of A minor, F, C and G: the bass in eighths (root, root, octave, root), the piano in
// chords of a quarter note on every beat, accented on the first.
std::vector<std::uint8_t> bassAndPiano()
{
    struct Chord
    {
        int bassRoot;
        std::array<int, 3> piano;
    };
    const Chord progression[] = {{33, {57, 60, 64}}, {29, {57, 60, 65}}, {36, {55, 60, 64}},
                                 {31, {55, 59, 62}}, {33, {57, 60, 64}}, {31, {55, 59, 62}}};
    std::vector<MidiEvent> events;
    events.push_back({0, {0xff, 0x51, 0x03, 0x07, 0xa1, 0x20}}); // 500,000 us per quarter note
    events.push_back({0, {0xc0, 33}});                           // channel 1: fingered electric bass
    events.push_back({0, {0xc1, 0}});                            // channel 2: grand piano
    for (int bar = 0; bar < 6; ++bar)
    {
        const auto& chord = progression[bar];
        for (int eighth = 0; eighth < 8; ++eighth)
        {
            const int key = chord.bassRoot + (eighth % 4 == 2 ? 12 : 0);
            addNote(events, 0, key, eighth % 2 == 0 ? 100 : 80, bar * stepsPerBar + 2 * eighth, 2);
        }
        for (int beat = 0; beat < 4; ++beat)
            for (const int key : chord.piano)
                addNote(events, 1, key, beat == 0 ? 84 : 64, bar * stepsPerBar + 4 * beat, 4);
    }
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });

    std::vector<std::uint8_t> track;
    int previousTick = 0;
    for (const auto& event : events)
    {
        appendQuantity(track, (std::uint32_t)(event.tick - previousTick));
        track.insert(track.end(), event.bytes.begin(), event.bytes.end());
        previousTick = event.tick;
    }
    for (const std::uint8_t byte : {0x00, 0xff, 0x2f, 0x00}) // end of track
        track.push_back(byte);

    std::vector<std::uint8_t> file{'M', 'T', 'h', 'd'};
    appendBigEndian(file, 6, 4);
    appendBigEndian(file, 0, 2); // format 0
    appendBigEndian(file, 1, 2); // one track
    appendBigEndian(file, 4 * ticksPerStep, 2);
    for (const char letter : {'M', 'T', 'r', 'k'})
        file.push_back((std::uint8_t) letter);
    appendBigEndian(file, (std::uint32_t) track.size(), 4);
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

// ---- Audio.

using Signal = juce::AudioBuffer<float>;

Signal readSignal(const juce::File& file)
{
    juce::String error;
    const auto reader = hosting::openWavReader(file, error);
    if (reader == nullptr)
        fail(error);
    if (reader->sampleRate != sampleRate)
        fail(file.getFullPathName() + " is not at 48000 Hz");
    Signal signal((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read(&signal, 0, signal.getNumSamples(), 0, true, true);
    return signal;
}

Signal readMono(const juce::File& file)
{
    Signal signal = readSignal(file);
    if (signal.getNumChannels() > 1)
    {
        signal.addFrom(0, 0, signal, 1, 0, signal.getNumSamples());
        signal.applyGain(0, 0, signal.getNumSamples(), 0.5f);
    }
    signal.setSize(1, signal.getNumSamples(), true);
    return signal;
}

Signal silence(double seconds)
{
    Signal signal(2, (int) std::lround(seconds * sampleRate));
    signal.clear();
    return signal;
}

// Adds a mono sound at `seconds` with a gain, panned (-1 left .. 1 right) at constant power.
void place(Signal& mix, const Signal& sound, double seconds, double gain, double pan)
{
    const int start = (int) std::lround(seconds * sampleRate);
    const int length = std::min(sound.getNumSamples(), mix.getNumSamples() - start);
    const double angle = (pan + 1.0) * pi / 4.0;
    mix.addFrom(0, start, sound, 0, 0, length, (float) (gain * std::cos(angle)));
    mix.addFrom(1, start, sound, 0, 0, length, (float) (gain * std::sin(angle)));
}

void normalise(Signal& signal, double peakDb)
{
    const float peak = signal.getMagnitude(0, signal.getNumSamples());
    signal.applyGain((float) (std::pow(10.0, peakDb / 20.0) / peak));
}

Signal sum(const Signal& a, const Signal& b)
{
    Signal result(a);
    for (int channel = 0; channel < 2; ++channel)
        result.addFrom(channel, 0, b, channel, 0, std::min(a.getNumSamples(), b.getNumSamples()));
    return result;
}

void write(const juce::File& folder, const char* name, const Signal& signal)
{
    const auto error = hosting::writeWavFile(folder.getChildFile(name), signal, sampleRate, 32);
    if (error.isNotEmpty())
        fail(error);
}

// ---- The drum bus.

// One drum of the kit: its samples from the softest to the hardest stroke, and its place in the image.
struct Drum
{
    std::array<Signal, 5> layers;
    double pan;

    Drum(const juce::File& sources, const juce::String& name, double panning) : pan(panning)
    {
        const char* const strengths[] = {"Softest", "Soft", "Med", "Hard", "Hardest"};
        for (int layer = 0; layer < 5; ++layer)
            layers[(size_t) layer] = readMono(sources.getChildFile(name + "-" + strengths[layer] + ".wav"));
    }

    // A stroke at velocity 0..1 plays the layer recorded at that strength, at that gain.
    void play(Signal& mix, double seconds, double velocity) const
    {
        const int layer = std::min(4, (int) (velocity * 5.0));
        place(mix, layers[(size_t) layer], seconds, velocity, pan);
    }
};

struct Kit
{
    Drum kick, snare, closedHat, openHat, highTom, midTom, floorTom, crash;

    explicit Kit(const juce::File& sources)
        : kick(sources, "Kick", 0.0), snare(sources, "Snare", -0.1), closedHat(sources, "HatClosed", 0.4),
          openHat(sources, "HatOpen", 0.4), highTom(sources, "Tom1", 0.3), midTom(sources, "Tom2", -0.05),
          floorTom(sources, "TomFloor", -0.35), crash(sources, "Crash", -0.45)
    {
    }
};

// A rock beat over `bars` bars of 2 s: kick on one and three (and a push before three in every
// other bar), snare on two and four, eighth-note hats accented on the beat, a crash on the first
// bar of each four, an open hat closing every second bar and a tom fill ending every fourth. Each
// stroke's velocity varies by up to 8 % and its time by up to 3 ms.
Signal drumBus(const Kit& kit, int bars, std::uint32_t seed)
{
    std::mt19937 random(seed);
    Signal mix = silence(bars * stepsPerBar * secondsPerStep + 2.0);
    const auto stroke = [&](const Drum& drum, int bar, int step, double velocity) {
        const double seconds = (bar * stepsPerBar + step) * secondsPerStep + draw(random, 0.0, 0.003);
        drum.play(mix, seconds, std::min(1.0, velocity * draw(random, 0.92, 1.08)));
    };
    for (int bar = 0; bar < bars; ++bar)
    {
        const bool fill = bar % 4 == 3;
        stroke(kit.kick, bar, 0, 0.95);
        stroke(kit.kick, bar, 8, 0.9);
        if (bar % 2 == 1)
            stroke(kit.kick, bar, 6, 0.7);
        stroke(kit.snare, bar, 4, 0.9);
        if (!fill)
            stroke(kit.snare, bar, 12, 0.92);
        if (bar % 4 == 0)
            stroke(kit.crash, bar, 0, 0.85);
        for (int step = 0; step < stepsPerBar; step += 2)
        {
            const bool openHat = bar % 2 == 1 && step == 14;
            if (fill && step >= 12)
                continue;
            stroke(openHat ? kit.openHat : kit.closedHat, bar, step, step % 4 == 0 ? 0.75 : 0.55);
        }
        if (fill)
        {
            stroke(kit.highTom, bar, 12, 0.85);
            stroke(kit.midTom, bar, 13, 0.8);
            stroke(kit.floorTom, bar, 14, 0.9);
            stroke(kit.floorTom, bar, 15, 0.95);
        }
    }
    return mix;
}

// ---- Voices.

struct Word
{
    const char* file;
    double seconds; // where it starts; < 0: straight after the previous word
};

Signal speak(const juce::File& sources, double length, std::initializer_list<Word> words)
{
    Signal voice = silence(length);
    double end = 0.0;
    for (const auto& word : words)
    {
        const auto sound = readMono(sources.getChildFile(word.file));
        const double start = word.seconds < 0.0 ? end : word.seconds;
        place(voice, sound, start, std::sqrt(2.0), 0.0); // centred at the recording's level
        end = start + sound.getNumSamples() / sampleRate;
    }
    return voice;
}

void arrange(const juce::File& sources, const juce::File& out)
{
    const Kit kit(sources);

    // The drum bus: four bars, at three sample peaks.
    auto drums = drumBus(kit, 4, 20240601);
    drums.setSize(2, (int) (8.5 * sampleRate), true);
    const double fullScale = 1.0 / drums.getMagnitude(0, drums.getNumSamples());
    for (const auto& [name, peakDb] :
         {std::pair{"drum-bus.wav", -3.0}, {"drum-bus-quiet.wav", -30.0}, {"drum-bus-full.wav", 0.0}})
    {
        normalise(drums, peakDb);
        write(out, name, drums);
    }

    // One kick of that bus as loud as in the bus peaking at 0 dBFS, 100 ms into half a second, and a
    // steady level of that length: with the kick in the side-chain the gain is the output over it.
    Signal kick = silence(0.5);
    kit.kick.play(kick, 0.1, 0.95);
    kick.applyGain((float) fullScale);
    write(out, "kick.wav", kick);
    Signal steady = silence(0.5);
    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::fill(steady.getWritePointer(channel), 0.1f, steady.getNumSamples());
    write(out, "steady.wav", steady);

    // Music: the synthesised line over six bars of the drums, 6 dB under them at their peaks.
    auto line = readMono(sources.getChildFile("bass-piano.wav"));
    Signal music = silence(12.0);
    place(music, line, 0.0, 1.0, 0.0);
    normalise(music, -6.0);
    auto backing = drumBus(kit, 6, 20240602);
    backing.setSize(2, music.getNumSamples(), true);
    normalise(backing, -6.0);
    music = sum(music, backing);
    normalise(music, -6.0);
    write(out, "music.wav", music);

    // A voice over the music: two phrases with 2.5 s between them, silent over the last 3 s.
    auto voice = speak(sources, 12.0, {{"side-left.wav", 2.0}, {"front-center.wav", -1.0}, {"side-right.wav", 7.5}});
    normalise(voice, -3.0);
    write(out, "voice.wav", voice);
    auto mix = sum(music, voice);
    normalise(mix, -1.0);
    write(out, "mix.wav", mix);

    // A vocal for de-essing: four words, three with an /s/, with pauses between them.
    auto vocal =
        speak(sources, 7.0,
              {{"side-left.wav", 0.25}, {"front-center.wav", 1.9}, {"side-right.wav", 3.6}, {"rear-center.wav", 5.2}});
    normalise(vocal, -6.0);
    write(out, "vocal.wav", vocal);
}

// ---- The guide's picture of the gain against a kick.

namespace picture
{
constexpr int width = 900, height = 500;
constexpr float left = 70.0f, right = 880.0f, kickTop = 50.0f, kickBottom = 150.0f, gainTop = 190.0f,
                gainBottom = 450.0f;
constexpr double fromMs = -30.0, toMs = 150.0;
const juce::Colour background{0xff16181c}, grid{0xff30343a}, label{0xffb8bec6}, kickColour{0xff8a9099};
const juce::Colour traceColours[] = {juce::Colour(0xff4fb3ff), juce::Colour(0xffffa04f), juce::Colour(0xff7fd67f),
                                     juce::Colour(0xffe66f9a)};

// DejaVu Sans by name, so the picture does not change with the fonts a machine has installed.
juce::Font font(float size) { return juce::Font("DejaVu Sans", size, juce::Font::plain); }

// A render of the steady level with the kick in the side-chain, and what the legend calls it.
struct Trace
{
    juce::String name;
    Signal output;
};

// The kick's waveform above; below, each trace's gain in dB (its output over the steady level),
// both against the time from the kick's first sample above -80 dBFS.
juce::Image draw(const Signal& steady, const Signal& kick, const std::vector<Trace>& traces)
{
    int onset = 0;
    while (onset < kick.getNumSamples() - 1 && std::abs(kick.getSample(0, onset)) < 1e-4f)
        ++onset;
    const auto toX = [&](double ms) { return left + (float) ((ms - fromMs) / (toMs - fromMs)) * (right - left); };
    const auto msAt = [&](int sample) { return 1000.0 * (sample - onset) / sampleRate; };
    const auto gainDb = [&](const Signal& output, int sample) {
        return 20.0 * std::log10(std::max(1e-9, (double) output.getSample(0, sample) / steady.getSample(0, sample)));
    };
    const int first = std::max(0, onset + (int) (fromMs * sampleRate / 1000.0));
    const int last = std::min(kick.getNumSamples(), onset + (int) (toMs * sampleRate / 1000.0));
    double deepest = 0.0;
    for (const auto& trace : traces)
        for (int i = first; i < last && i < trace.output.getNumSamples(); ++i)
            deepest = std::min(deepest, gainDb(trace.output, i));
    const double scaleDb = std::max(6.0, std::ceil(-deepest / 3.0) * 3.0);
    const auto toY = [&](double db) {
        return gainTop + (float) (std::clamp(-db, 0.0, scaleDb) / scaleDb) * (gainBottom - gainTop);
    };

    juce::Image image(juce::Image::RGB, width, height, true);
    juce::Graphics g(image);
    g.fillAll(background);
    g.setFont(font(11.0f));
    for (double ms = -20.0; ms <= toMs; ms += 20.0)
    {
        g.setColour(grid);
        g.drawVerticalLine(juce::roundToInt(toX(ms)), kickTop, kickBottom);
        g.drawVerticalLine(juce::roundToInt(toX(ms)), gainTop, gainBottom);
        g.setColour(label);
        g.drawText(juce::String((int) ms), juce::Rectangle<float>(toX(ms) - 20.0f, gainBottom + 4.0f, 40.0f, 14.0f),
                   juce::Justification::centred);
    }
    for (double db = 0.0; db <= scaleDb + 1e-9; db += 3.0)
    {
        g.setColour(grid);
        g.drawHorizontalLine(juce::roundToInt(toY(-db)), left, right);
        g.setColour(label);
        g.drawText(juce::String(-(int) db), juce::Rectangle<float>(left - 40.0f, toY(-db) - 7.0f, 34.0f, 14.0f),
                   juce::Justification::centredRight);
    }
    g.setColour(grid);
    g.drawRect(juce::Rectangle<float>::leftTopRightBottom(left, kickTop, right, kickBottom), 1.0f);
    g.drawRect(juce::Rectangle<float>::leftTopRightBottom(left, gainTop, right, gainBottom), 1.0f);
    g.setColour(label);
    g.setFont(font(14.0f));
    g.drawText("The kick (side-chain)", juce::Rectangle<float>(left, kickTop - 28.0f, 400.0f, 20.0f),
               juce::Justification::centredLeft);
    g.drawText("Gain (dB)", juce::Rectangle<float>(left, gainTop - 26.0f, 400.0f, 20.0f),
               juce::Justification::centredLeft);
    g.setFont(font(12.0f));
    g.drawText("time after the kick starts (ms)", juce::Rectangle<float>(left, gainBottom + 22.0f, right - left, 16.0f),
               juce::Justification::centred);

    // The waveform as one vertical stroke per pixel, from the lowest to the highest sample under it.
    const float middle = (kickTop + kickBottom) / 2.0f, halfHeight = (kickBottom - kickTop) / 2.0f - 2.0f;
    g.setColour(kickColour);
    for (int x = (int) left + 1; x < (int) right; ++x)
    {
        const double fromPixel = fromMs + (x - left) / (right - left) * (toMs - fromMs);
        const double toPixel = fromMs + (x + 1 - left) / (right - left) * (toMs - fromMs);
        float lowest = 0.0f, highest = 0.0f;
        for (int i = std::max(0, onset + (int) std::floor(fromPixel * sampleRate / 1000.0));
             i < std::min(kick.getNumSamples(), onset + (int) std::ceil(toPixel * sampleRate / 1000.0)); ++i)
            lowest = std::min(lowest, kick.getSample(0, i)), highest = std::max(highest, kick.getSample(0, i));
        g.drawVerticalLine(x, middle - highest * halfHeight, middle - lowest * halfHeight + 1.0f);
    }

    // Each trace as whole pixels, two wide, spanning in each column the gains of its samples and the
    // last one before: crisp lines, which keep the file small.
    for (size_t t = 0; t < traces.size(); ++t)
    {
        g.setColour(traceColours[t % std::size(traceColours)]);
        const auto& output = traces[t].output;
        const int end = std::min(last, output.getNumSamples());
        int column = (int) toX(msAt(first)), before = juce::roundToInt(toY(gainDb(output, first)));
        int top = before, bottom = before;
        for (int i = first; i < end; ++i)
        {
            const int x = (int) toX(msAt(i)), y = juce::roundToInt(toY(gainDb(output, i)));
            if (x != column)
            {
                g.fillRect(column, top - 1, 2, bottom - top + 2);
                column = x, top = bottom = before;
            }
            top = std::min(top, y), bottom = std::max(bottom, y), before = y;
        }
        g.fillRect(column, top - 1, 2, bottom - top + 2);
        g.setFont(font(12.0f));
        g.drawText(traces[t].name,
                   juce::Rectangle<float>(right - 330.0f, gainBottom - 22.0f - 17.0f * (float) (traces.size() - 1 - t),
                                          320.0f, 15.0f),
                   juce::Justification::centredRight);
    }
    return image;
}
} // namespace picture

const char* const usageText =
    "usage: dralvenor-material midi OUT.mid\n"
    "       dralvenor-material arrange SOURCES OUT\n"
    "       dralvenor-material gain-picture OUT.png STEADY.wav KICK.wav NAME RENDER.wav [NAME RENDER.wav]...\n"
    "Writes the test material (tests/material/make_material.sh runs the first two), or the picture of\n"
    "the gain of renders of STEADY.wav with KICK.wav in the side-chain (docs/pictures/make_kick_gain.sh).\n";
} // namespace

// A file named on the command line, relative to the working folder or absolute.
juce::File named(const char* path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path));
}

int main(int argc, char* argv[])
{
    const juce::String command(argc > 1 ? argv[1] : "");
    if (command == "midi" && argc == 3)
    {
        const auto bytes = bassAndPiano();
        if (!juce::File(argv[2]).replaceWithData(bytes.data(), bytes.size()))
            fail("cannot write " + juce::String(argv[2]));
        return 0;
    }
    if (command == "arrange" && argc == 4)
    {
        arrange(juce::File(argv[2]), juce::File(argv[3]));
        return 0;
    }
    if (command == "gain-picture" && argc >= 7 && argc % 2 == 1)
    {
        std::vector<picture::Trace> traces;
        for (int i = 5; i + 1 < argc; i += 2)
            traces.push_back({juce::String::fromUTF8(argv[i]), readSignal(named(argv[i + 1]))});
        const auto image = picture::draw(readSignal(named(argv[3])), readSignal(named(argv[4])), traces);
        const auto error = hosting::writePngFile(image, named(argv[2]));
        if (error.isNotEmpty())
            fail(error);
        return 0;
    }
    std::cerr << usageText;
    return 2;
}
