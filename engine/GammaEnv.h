#pragma once

#include "engine/Decibels.h"
#include "lanes/InlineLinkage.h"
#include "lanes/TwoLane.h"
#include "lanes/VectorMath.h"

// The "gamma" envelope follower: the detector signal of each channel through two sections of
// one-pole cascades, giving a smooth S-shaped rise whose onset a delay fraction can hold back. The
// first section smooths both directions; the second lets rises through at once and smooths falls.

// The coefficients of one section: four chains of four one-pole stages, plus one extra one-pole.
struct GammaSection
{
    double chain[4] = {};
    double extra = 0.0;
};

// Designs a section for a frequency w (radians per sample) and a delay fraction b (0..0.25).
// Every coefficient lies in 0 (w = 0) .. 2 sqrt 2 - 2 (the pole frequency clamped at pi).
GammaSection designGammaSection(double frequency, double delay) noexcept;

// One follower for both channels (lane c is channel c). Section stage s[k][j], k the position
// along chain j, is stored at index 4k + j.
struct GammaEnv
{
    lanes::Pair firstStages[16];
    lanes::Pair firstCoefficients[4];
    lanes::Pair secondCoefficients[4];
    lanes::Pair secondStages[16];
    lanes::Pair firstExtra;
    lanes::Pair firstExtraCoefficient;
    lanes::Pair secondExtraCoefficient;
    lanes::Pair secondExtra;
    lanes::Pair output;         // o, linear, in detector units
    lanes::Pair rmsCoefficient; // alpha; 0 means peak detection
    lanes::Pair meanSquare;
};

// Sets every stage, both extra values, the output and the mean square of both lanes to value.
void resetGammaEnv(GammaEnv& envelope, double value) noexcept;

// What the follower derives from alpha, which changes only between blocks.
struct GammaEnvMode
{
    lanes::Pair isPower;    // all-ones where alpha != 0
    lanes::Pair toDecibels; // 10 / ln 10 for power, 20 / ln 10 for amplitude
};

LANES_INLINE_BEGIN
inline GammaEnvMode gammaEnvMode(const GammaEnv& envelope) noexcept
{
    const lanes::Pair isPower = lanes::notEqual(envelope.rmsCoefficient, lanes::splat(0.0));
    return {isPower,
            lanes::select(isPower, lanes::splat(decibels::kPowerFromLog), lanes::splat(decibels::kAmplitudeFromLog))};
}

// One row of a section: stage k of the four chains, one pair per chain, as the two-lane vectors
// hold it. The four-lane form (two chains per vector, engine/DetectorFrontAvx2.cpp) offers the same
// operations and applies them to every element alike, so both compute the same bits.
struct PairRow
{
    lanes::Pair chain[4];

    static PairRow load(const lanes::Pair* row) noexcept { return {{row[0], row[1], row[2], row[3]}}; }
    void store(lanes::Pair* row) const noexcept
    {
        for (int j = 0; j < 4; ++j)
            row[j] = chain[j];
    }
    static PairRow splat(lanes::Pair value) noexcept { return {{value, value, value, value}}; }
    // The inputs of the first row: u, the extra pole and the last row's chains 1 and 0.
    static PairRow firstInputs(lanes::Pair u, lanes::Pair extra, const PairRow& last) noexcept
    {
        return {{u, extra, last.chain[1], last.chain[0]}};
    }
    lanes::Pair get(int j) const noexcept { return chain[j]; }
    // held where rising is set, else stage (held is zero where rising is clear).
    static PairRow hold(const PairRow& held, const PairRow& rising, const PairRow& stage) noexcept
    {
        PairRow r;
        for (int j = 0; j < 4; ++j)
            r.chain[j] = lanes::bitOr(held.chain[j], lanes::bitAndNot(rising.chain[j], stage.chain[j]));
        return r;
    }
    friend PairRow operator+(const PairRow& a, const PairRow& b) noexcept
    {
        return apply(a, b, [](lanes::Pair x, lanes::Pair y) { return x + y; });
    }
    friend PairRow operator-(const PairRow& a, const PairRow& b) noexcept
    {
        return apply(a, b, [](lanes::Pair x, lanes::Pair y) { return x - y; });
    }
    friend PairRow operator*(const PairRow& a, const PairRow& b) noexcept
    {
        return apply(a, b, [](lanes::Pair x, lanes::Pair y) { return x * y; });
    }

private:
    template <class Op>
    static PairRow apply(const PairRow& a, const PairRow& b, Op op) noexcept
    {
        PairRow r;
        for (int j = 0; j < 4; ++j)
            r.chain[j] = op(a.chain[j], b.chain[j]);
        return r;
    }
};

// One sample of one section with input u; returns the section output. Row is PairRow or its
// four-lane form: the operations per element are the same in both.
template <class Row = PairRow>
[[gnu::always_inline]] inline lanes::Pair advanceGammaSection(lanes::Pair* stages, const lanes::Pair* coefficients,
                                                              lanes::Pair& extra, lanes::Pair extraCoefficient,
                                                              lanes::Pair u) noexcept
{
    // The chains feed each other through their last stages and the extra pole, as of the previous sample.
    const Row c = Row::load(coefficients);
    const Row last = Row::load(stages + 12);
    Row row = Row::load(stages);
    row = row + c * (Row::firstInputs(u, extra, last) - row);
    row.store(stages);
    extra += extraCoefficient * (last.get(0) - extra);
    for (int k = 4; k < 16; k += 4)
    {
        Row next = Row::load(stages + k);
        next = next + c * (row - next);
        next.store(stages + k);
        row = next;
    }
    return row.get(0) + row.get(1) + row.get(2) - row.get(3) - extra;
}

// The signal the sections follow for the detector pair x: the mean square (power detection, which
// advances the mean square by one sample) or the magnitude.
[[gnu::always_inline]] inline lanes::Pair advanceGammaDetector(GammaEnv& env, const GammaEnvMode& mode,
                                                               lanes::Pair x) noexcept
{
    using namespace lanes;
    env.meanSquare += env.rmsCoefficient * (x * x - env.meanSquare);
    return select(mode.isPower, env.meanSquare, abs(x));
}

// One sample of the first section; returns its output m.
template <class Row = PairRow>
[[gnu::always_inline]] inline lanes::Pair advanceFirstGammaSection(GammaEnv& env, lanes::Pair detector) noexcept
{
    return advanceGammaSection<Row>(env.firstStages, env.firstCoefficients, env.firstExtra, env.firstExtraCoefficient,
                                    detector);
}

// The second section's hold where lane `lane` alone rises: that lane of every stage, the extra pole
// and the output take m, the other lane keeps the section's step (y its output).
template <class Row, int lane>
[[gnu::always_inline]] inline void holdRisingLane(GammaEnv& env, lanes::Pair m, lanes::Pair y) noexcept
{
    using namespace lanes;
    const Pair rising = _mm_castsi128_pd(_mm_set_epi64x(lane == 1 ? -1 : 0, lane == 0 ? -1 : 0));
    // (The select with its shared half, rising & m, computed once for all seventeen values.)
    const Pair held = bitAnd(rising, m);
    const Row heldRow = Row::splat(held), risingRow = Row::splat(rising);
    for (int k = 0; k < 16; k += 4)
        Row::hold(heldRow, risingRow, Row::load(env.secondStages + k)).store(env.secondStages + k);
    env.secondExtra = bitOr(held, bitAndNot(rising, env.secondExtra));
    env.output = bitOr(held, bitAndNot(rising, y));
}

// The second section around its step for the first section's output m: a rise passes the section
// at once and is held there. step() advances the section and returns its output; it is left out
// where both lanes rise. Leaves the new output (linear) in env.output and returns which lanes rose
// (bit c for lane c).
template <class Row, class Step>
[[gnu::always_inline]] inline int holdSecondGammaSection(GammaEnv& env, lanes::Pair m, Step&& step) noexcept
{
    using namespace lanes;
    // A rise in both lanes overwrites everything the second section would compute, so it is left
    // out, and a fall in both lanes needs no hold; both branches follow the signal's slow swings and
    // give the same values as the blend of the mixed case.
    const Pair rising = lessEqual(env.output, m);
    const int risingLanes = _mm_movemask_pd(rising);
    if (risingLanes == 3)
    {
        const Row held = Row::splat(m);
        for (int k = 0; k < 16; k += 4)
            held.store(env.secondStages + k);
        env.secondExtra = m;
        env.output = m;
        return risingLanes;
    }
    const Pair y = step();
    if (risingLanes == 0)
    {
        env.output = y;
        return risingLanes;
    }
    // One lane rises. Which one is a branch, so that the hold's mask is a constant: the next frame's
    // steps then wait for this frame's comparison only where the branch is mispredicted.
    if (risingLanes == 1)
        holdRisingLane<Row, 0>(env, m, y);
    else
        holdRisingLane<Row, 1>(env, m, y);
    return risingLanes;
}

// One sample of the second section for the first section's output m; leaves the new output
// (linear) in env.output.
template <class Row = PairRow>
[[gnu::always_inline]] inline void advanceSecondGammaSection(GammaEnv& env, lanes::Pair m) noexcept
{
    holdSecondGammaSection<Row>(env, m, [&] {
        return advanceGammaSection<Row>(env.secondStages, env.secondCoefficients, env.secondExtra,
                                        env.secondExtraCoefficient, m);
    });
}

// One sample of the follower for the detector pair x; leaves the new output (linear) in env.output.
template <class Row = PairRow>
[[gnu::always_inline]] inline void advanceGammaEnv(GammaEnv& env, const GammaEnvMode& mode, lanes::Pair x) noexcept
{
    advanceSecondGammaSection<Row>(env, advanceFirstGammaSection<Row>(env, advanceGammaDetector(env, mode, x)));
}

// The level in dB of a follower output. The sections may ring slightly below zero after a fall;
// the level treats that as silence and leaves the state alone.
[[gnu::always_inline]] inline lanes::Pair gammaEnvLogArgument(lanes::Pair output) noexcept
{
    return lanes::splat(decibels::kTiny) + lanes::max(output, lanes::splat(0.0));
}

[[gnu::always_inline]] inline lanes::Pair gammaEnvLevel(lanes::Pair output, const GammaEnvMode& mode) noexcept
{
    return lanes::log(gammaEnvLogArgument(output)) * mode.toDecibels;
}

// One sample of the follower for the detector pair x; returns the level in dB.
[[gnu::always_inline]] inline lanes::Pair updateGammaEnv(GammaEnv& env, const GammaEnvMode& mode,
                                                         lanes::Pair x) noexcept
{
    advanceGammaEnv(env, mode, x);
    return gammaEnvLevel(env.output, mode);
}

inline lanes::Pair updateGammaEnv(GammaEnv& env, lanes::Pair x) noexcept
{
    return updateGammaEnv(env, gammaEnvMode(env), x);
}
LANES_INLINE_END

// The user's settings of one channel, from which the follower's coefficient sets are designed.
struct GammaEnvSettings
{
    double attackFrequency = 0.0;  // radians per sample
    double releaseFrequency = 0.0; // radians per sample
    double attackDelay = 0.0;      // fraction 0..0.25
    double releaseDelay = 0.0;     // fraction 0..0.25

    // Designs both sets from the four inputs, the lower frequency always to the first section, and
    // copies them into lane `channel` of envelope. States are not touched.
    void updateChannel(GammaEnv& envelope, int channel) const noexcept;

    // Stores the inputs and redesigns lane `channel` of envelope when any of them differs from the
    // stored value; returns whether it redesigned.
    bool setInputs(GammaEnv& envelope, int channel, const GammaEnvSettings& inputs) noexcept;
};

// Angular frequency, in radians per sample at rate sampleRate, of a one-pole with time constant
// timeMs: 2 pi 1000 / (sampleRate timeMs).
LANES_INLINE_BEGIN
inline double frequencyFromTime(double timeMs, double sampleRate) noexcept
{
    return 2.0 * 3.141592653589793 * 1000.0 / (sampleRate * timeMs);
}
LANES_INLINE_END

// The mean-square smoothing coefficient for "RMS-Time" timeMs at the oversampled rate: 0 (peak
// detection) exactly when timeMs is 0, else 1 - exp(-2 pi 1000 / (rate timeMs)), which is 1 when
// that pole underflows.
double rmsCoefficient(double timeMs, double oversampledRate) noexcept;
