/*
 * Builds the loop by adding synthesised notes into one stereo buffer on a grid of sixteenth notes.
 * makeDemoSignal walks the grid, asks the pattern tables which voices start on each step, and
 * scales the finished mix to a fixed peak. The voices only ever add, so notes overlap freely and
 * their own levels matter just in relation to each other. Snare and hats draw from one noise
 * generator with a fixed seed, so the order in which voices are called is part of the result.
 */
#include "tools/demo/DemoSignal.h"

#include <array>
#include <cmath>
#include <random>

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double beatsPerMinute = 120.0;
constexpr int stepsPerBar = 16;

// One bar of sixteenth notes per voice.
constexpr std::array<bool, stepsPerBar> kickSteps{1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::array<bool, stepsPerBar> snareSteps{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1};
// Bass notes in Hz per eighth note over a two-bar phrase (A, A, C, A, F, F, G, E ...); 0 rests.
constexpr std::array<double, 16> bassNotes{55.0,  55.0,  0.0, 65.41, 55.0, 0.0,  49.0, 55.0,
                                           43.65, 43.65, 0.0, 43.65, 49.0, 49.0, 0.0,  41.2};

// Holds a reference to the caller's buffer, which must outlive it and be cleared before the first
// note.
struct Voices
{
    juce::AudioBuffer<float>& out;
    double sampleRate;
    std::minstd_rand noise{20261221};

    double white() { return std::uniform_real_distribution<double>(-1.0, 1.0)(noise); }

    // A note that runs past the end is cut off here, so the voices need no length checks of their
    // own. The comparison also makes the narrowing to int harmless.
    void add(int channel, juce::int64 frame, double value)
    {
        if (frame < out.getNumSamples())
            out.addSample(channel, (int) frame, (float) value);
    }

    void kick(juce::int64 start)
    {
        double phase = 0.0;
        const auto length = (juce::int64)(0.45 * sampleRate);
        for (juce::int64 i = 0; i < length; ++i)
        {
            const double t = (double) i / sampleRate;
            // The pitch drops from 140 Hz towards 45 Hz and is near 80 Hz after 30 ms. The phase
            // is summed sample by sample because a sine of frequency times time would jump ahead
            // as the frequency changes.
            phase += twoPi * (45.0 + 95.0 * std::exp(-t / 0.03)) / sampleRate;
            const double click = std::exp(-t / 0.002) * 0.4;
            const double value = 0.9 * std::exp(-t / 0.16) * std::sin(phase) + click * std::sin(twoPi * 1800.0 * t);
            add(0, start + i, value);
            add(1, start + i, value);
        }
    }

    void snare(juce::int64 start)
    {
        const auto length = (juce::int64)(0.25 * sampleRate);
        double previous = 0.0;
        for (juce::int64 i = 0; i < length; ++i)
        {
            const double t = (double) i / sampleRate;
            const double sample = white();
            // Subtracting 0.6 of the previous sample gives a gain of 0.4 at the lowest frequencies
            // and 1.6 at the highest.
            const double bright = sample - 0.6 * previous; // tilts the noise towards the top
            previous = sample;
            const double body = std::exp(-t / 0.05) * std::sin(twoPi * 185.0 * t);
            const double rattle = std::exp(-t / 0.07) * bright;
            add(0, start + i, 0.45 * body + 0.38 * rattle);
            add(1, start + i, 0.45 * body + 0.32 * rattle);
        }
    }

    void hat(juce::int64 start, bool open, double pan)
    {
        const auto length = (juce::int64)((open ? 0.18 : 0.05) * sampleRate);
        // First difference of white noise (mostly above a few kHz), softened above about 9 kHz
        // so the hats do not pile their energy up at the top of the band.
        const double softening = 1.0 - std::exp(-twoPi * 9000.0 / sampleRate);
        double previous = 0.0;
        double hiss = 0.0;
        for (juce::int64 i = 0; i < length; ++i)
        {
            const double t = (double) i / sampleRate;
            const double sample = white();
            // A one-pole low-pass on the first difference, sample - previous. At 48 kHz it moves
            // about 0.69 of the way to its target per sample.
            hiss += softening * (sample - previous - hiss);
            previous = sample;
            const double value = 0.2 * std::exp(-t / (open ? 0.06 : 0.012)) * hiss;
            // A pan of -0.5 gives gains of 1.5 left and 0.5 right, and 0 leaves both at one.
            add(0, start + i, value * (1.0 - pan));
            add(1, start + i, value * (1.0 + pan));
        }
    }

    void bass(juce::int64 start, juce::int64 length, double frequency)
    {
        double phase = 0.0;
        double lowPassed = 0.0;
        for (juce::int64 i = 0; i < length; ++i)
        {
            const double t = (double) i / sampleRate;
            phase += frequency / sampleRate;
            // Keeps the phase from 0 up to 1, so that the saw stays between -1 and 1.
            phase -= std::floor(phase);
            const double saw = 2.0 * phase - 1.0;
            // The filter opens at each note and closes, the usual plucked synth bass.
            const double cutoff = 180.0 + 1400.0 * std::exp(-t / 0.08);
            // Worked out again for each sample because the cutoff slides from 1580 Hz down towards
            // 180 Hz.
            const double coefficient = 1.0 - std::exp(-twoPi * cutoff / sampleRate);
            lowPassed += coefficient * (saw - lowPassed);
            // Fades the last 10 ms, as the 3 ms rise below does for the start, so that a note cut
            // in mid-cycle does not click.
            const double release = std::min(1.0, (double) (length - i) / (0.01 * sampleRate));
            const double value = 0.32 * lowPassed * std::min(1.0, t / 0.003) * release;
            add(0, start + i, value);
            add(1, start + i, value);
        }
    }
};
} // namespace

juce::AudioBuffer<float> makeDemoSignal(double sampleRate, double seconds)
{
    juce::AudioBuffer<float> signal(2, (int) std::lround(sampleRate * seconds));
    signal.clear();
    Voices voices{signal, sampleRate};

    const double stepSeconds = 60.0 / beatsPerMinute / 4.0;
    // Rounded up so that a part of a step still gets its notes: 0.3 s is 2.4 steps, so three are
    // played and the last is cut short.
    const int steps = (int) std::ceil(seconds / stepSeconds);
    for (int step = 0; step < steps; ++step)
    {
        // Taken from the step number instead of summing rounded steps, so errors cannot build up:
        // at 44.1 kHz a step is 5512.5 frames, and step 2 still starts at exactly 11025.
        const auto start = (juce::int64) std::lround(step * stepSeconds * sampleRate);
        const int inBar = step % stepsPerBar;
        if (kickSteps[(size_t) inBar])
            voices.kick(start);
        if (snareSteps[(size_t) inBar])
            voices.snare(start);
        // Hats fall on every eighth and alternate left and right; the last one in the bar is open.
        if (inBar % 2 == 0)
            voices.hat(start, inBar == 14, (inBar / 2) % 2 == 0 ? -0.5 : 0.5);
        if (step % 2 == 0)
        {
            const double note = bassNotes[(size_t) ((step / 2) % (int) bassNotes.size())];
            // A note lasts 0.225 s and the next eighth comes after 0.25 s, so bass notes never
            // overlap.
            if (note > 0.0)
                voices.bass(start, (juce::int64)(1.8 * stepSeconds * sampleRate), note);
        }
    }

    // Peak at -1 dBFS, so the level is the same whatever the mix sums to.
    const float peak = signal.getMagnitude(0, signal.getNumSamples());
    // An empty or silent buffer has no peak to divide by and is returned as it is.
    if (peak > 0.0f)
        signal.applyGain(std::pow(10.0f, -1.0f / 20.0f) / peak);
    return signal;
}
