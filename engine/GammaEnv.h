#pragma once

#include "engine/Decibels.h"
#include "engine/TwoLane.h"
#include "engine/VectorMath.h"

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

inline GammaEnvMode gammaEnvMode(const GammaEnv& envelope) noexcept
{
    const lanes::Pair isPower = lanes::notEqual(envelope.rmsCoefficient, lanes::splat(0.0));
    return {isPower, lanes::select(isPower, lanes::splat(decibels::kPowerFromLog), lanes::splat(decibels::kAmplitudeFromLog))};
}

// One sample of one section with input u; returns the section output.
[[gnu::always_inline]] inline lanes::Pair advanceGammaSection(lanes::Pair* stages, const lanes::Pair* coefficients, lanes::Pair& extra,
                                       lanes::Pair extraCoefficient, lanes::Pair u) noexcept
{
    // The chains feed each other through their last stages and the extra pole, as of the previous sample.
    const lanes::Pair last0 = stages[12];
    const lanes::Pair last1 = stages[13];
    stages[0] += coefficients[0] * (u - stages[0]);
    stages[1] += coefficients[1] * (extra - stages[1]);
    stages[2] += coefficients[2] * (last1 - stages[2]);
    stages[3] += coefficients[3] * (last0 - stages[3]);
    extra += extraCoefficient * (last0 - extra);
    for (int k = 4; k < 16; k += 4)
        for (int j = 0; j < 4; ++j)
            stages[k + j] += coefficients[j] * (stages[k - 4 + j] - stages[k + j]);
    return stages[12] + stages[13] + stages[14] - stages[15] - extra;
}

// One sample of the follower for the detector pair x; leaves the new output (linear) in env.output.
[[gnu::always_inline]] inline void advanceGammaEnv(GammaEnv& env, const GammaEnvMode& mode, lanes::Pair x) noexcept
{
    using namespace lanes;
    env.meanSquare += env.rmsCoefficient * (x * x - env.meanSquare);
    const Pair detector = select(mode.isPower, env.meanSquare, abs(x));

    const Pair m = advanceGammaSection(env.firstStages, env.firstCoefficients, env.firstExtra, env.firstExtraCoefficient, detector);

    // A rise passes the second section at once: hold it at the first section's output. A rise in
    // both lanes overwrites everything the second section would compute, so it is left out, and a
    // fall in both lanes needs no hold; both branches follow the signal's slow swings and give the
    // same values as the blend of the mixed case.
    const Pair rising = lessEqual(env.output, m);
    const int risingLanes = _mm_movemask_pd(rising);
    if (risingLanes == 3)
    {
        for (Pair& stage : env.secondStages)
            stage = m;
        env.secondExtra = m;
        env.output = m;
        return;
    }
    const Pair y = advanceGammaSection(env.secondStages, env.secondCoefficients, env.secondExtra, env.secondExtraCoefficient, m);
    if (risingLanes == 0)
    {
        env.output = y;
        return;
    }
    // (The select with its shared half, rising & m, computed once for all seventeen values.)
    const Pair held = bitAnd(rising, m);
    for (Pair& stage : env.secondStages)
        stage = bitOr(held, bitAndNot(rising, stage));
    env.secondExtra = bitOr(held, bitAndNot(rising, env.secondExtra));
    env.output = bitOr(held, bitAndNot(rising, y));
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
[[gnu::always_inline]] inline lanes::Pair updateGammaEnv(GammaEnv& env, const GammaEnvMode& mode, lanes::Pair x) noexcept
{
    advanceGammaEnv(env, mode, x);
    return gammaEnvLevel(env.output, mode);
}

inline lanes::Pair updateGammaEnv(GammaEnv& env, lanes::Pair x) noexcept { return updateGammaEnv(env, gammaEnvMode(env), x); }

// The user's settings of one channel and the coefficient sets designed from them.
struct GammaEnvSettings
{
    double attackFrequency = 0.0;  // radians per sample
    double releaseFrequency = 0.0; // radians per sample
    double attackDelay = 0.0;      // fraction 0..0.25
    double releaseDelay = 0.0;     // fraction 0..0.25
    double coefficientsA[4] = {};
    double coefficientsB[4] = {};
    double extraCoefficientA = 0.0;
    double extraCoefficientB = 0.0;
    GammaEnv* envelope; // the follower whose lane of this channel these settings feed

    explicit GammaEnvSettings(GammaEnv& target) noexcept : envelope(&target) {}

    // Designs both sets from the four inputs, the lower frequency always to the first section, and
    // copies them into lane `channel` of the follower. States are not touched.
    void updateChannel(int channel) noexcept;

    // Stores the four inputs and redesigns lane `channel` when any of them differs from the stored
    // value; returns whether it redesigned. The block layer calls this every block.
    bool setInputs(int channel, double newAttackFrequency, double newReleaseFrequency, double newAttackDelay,
                   double newReleaseDelay) noexcept;
};

// Angular frequency, in radians per sample at rate sampleRate, of a one-pole with time constant
// timeMs: 2 pi 1000 / (sampleRate timeMs).
inline double frequencyFromTime(double timeMs, double sampleRate) noexcept
{
    return 2.0 * 3.141592653589793 * 1000.0 / (sampleRate * timeMs);
}

// The mean-square smoothing coefficient for "RMS-Time" timeMs at the oversampled rate: 0 (peak
// detection) exactly when timeMs is 0, else 1 - exp(-2 pi 1000 / (rate timeMs)), which is 1 when
// that pole underflows.
double rmsCoefficient(double timeMs, double oversampledRate) noexcept;
