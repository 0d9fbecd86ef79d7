/*
 * Checks the gamma envelope follower bottom up: the design and step response of one section, the
 * assignment of attack and release to the two sections, then the level in decibels that comes out
 * of the whole follower. Frequencies come from times in milliseconds at 48 kHz, pass through the
 * settings into one lane of the shared state, and each update call then moves that state on by one
 * sample. The helpers feed the same value to both lanes and read back lane 0. Several tests
 * compare doubles exactly, so they depend on both sides doing the same arithmetic in the same
 * order.
 */
#include "engine/GammaEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
// The level reported for silence. It is the floor kTiny in decibels: the noted value corresponds
// to a kTiny of about 1.18e-38, since 20 * log10(1.18e-38) is about -758.6.
const double kAmplitudeSilence = std::log(decibels::kTiny) * 20.0 / std::log(10.0); // -758.5955890732325

// One section on its own, both lanes with the same design, fed from zero state.
struct SingleSection
{
    lanes::Pair stages[16] = {};
    lanes::Pair coefficients[4];
    lanes::Pair extra = lanes::splat(0.0);
    lanes::Pair extraCoefficient;

    SingleSection(double timeMs, double delay)
    {
        const GammaSection design = designGammaSection(frequencyFromTime(timeMs, kRate), delay);
        for (int j = 0; j < 4; ++j)
            coefficients[j] = lanes::splat(design.chain[j]);
        extraCoefficient = lanes::splat(design.extra);
    }

    // Each call advances stages and extra by one sample, so results depend on every earlier call.
    // A test that needs a response from rest must build a new section.
    double step(double input)
    {
        return lanes::lane0(advanceGammaSection(stages, coefficients, extra, extraCoefficient, lanes::splat(input)));
    }
};

// A follower for both channels with the same times in both lanes.
struct Follower
{
    GammaEnv env{};
    GammaEnvSettings settings[2]{};

    Follower(double attackMs, double releaseMs, double attackDelay = 0.0, double releaseDelay = 0.0,
             double rmsTimeMs = 0.0)
    {
        for (int c = 0; c < 2; ++c)
        {
            settings[c].setInputs(
                env, c,
                {frequencyFromTime(attackMs, kRate), frequencyFromTime(releaseMs, kRate), attackDelay, releaseDelay});
            // The RMS coefficient is not part of setInputs and has to be written into its lane
            // separately. The default time of 0 gives coefficient 0, which selects peak mode.
            env.rmsCoefficient = lanes::withLane(env.rmsCoefficient, c, rmsCoefficient(rmsTimeMs, kRate));
        }
    }

    std::vector<double> run(const std::vector<double>& input)
    {
        std::vector<double> levels;
        for (double x : input)
            levels.push_back(lanes::lane0(updateGammaEnv(env, lanes::splat(x))));
        return levels;
    }
};

// Alternates blocks of 3000 samples between full scale and one hundredth of it, 40 dB lower:
// samples 0 to 2999 are loud, 3000 to 5999 quiet. This makes a follower both rise and fall
// repeatedly, and the fixed seed makes each run repeatable.
std::vector<double> noiseBursts(std::size_t length, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> sample(-1.0, 1.0);
    std::vector<double> signal(length);
    for (std::size_t n = 0; n < length; ++n)
        signal[n] = (n / 3000) % 2 == 0 ? sample(random) : 0.01 * sample(random);
    return signal;
}
} // namespace

TEST(GammaSectionDesign, StepResponseReachesItsMarksAtTheGivenSamples)
{
    struct Case
    {
        double delay, mark;
        int sample; // 1-based count of samples until the response first reaches the mark
    };
    // 100 ms is 4800 samples at 48 kHz. The counts are exact, so a change that shifts the response
    // by a single sample fails here. A mark that is not reached within 10000 samples leaves the
    // count at 0 and fails as well.
    const Case cases[] = {{0.0, 0.5, 2410}, {0.0, 0.9, 3868}, {0.25, 0.1, 1985}, {0.25, 0.5, 2972}};
    for (const Case& c : cases)
    {
        SingleSection section(100.0, c.delay);
        int reached = 0;
        for (int n = 1; n <= 10000 && reached == 0; ++n)
            if (section.step(1.0) >= c.mark)
                reached = n;
        EXPECT_EQ(reached, c.sample) << "delay " << c.delay << " mark " << c.mark;
    }
}

TEST(GammaSectionDesign, StepResponseNeitherUndershootsNorOvershootsOverTheDelayRange)
{
    double worstOvershoot = 0.0;
    for (int percent = 0; percent <= 25; ++percent)
    {
        SingleSection section(20.0, percent / 100.0);
        double lowest = 0.0, highest = 0.0;
        // 20 ms is 960 samples, so 8000 samples span more than eight times the section's time and
        // leave room to settle before the final check.
        for (int n = 0; n < 8000; ++n)
        {
            const double y = section.step(1.0);
            lowest = std::min(lowest, y);
            highest = std::max(highest, y);
        }
        EXPECT_GE(lowest, 0.0) << "delay " << percent << " %";
        EXPECT_LT(highest, 1.0002) << "delay " << percent << " %";
        EXPECT_NEAR(section.step(1.0), 1.0, 1e-9) << "settles to the input, delay " << percent << " %";
        worstOvershoot = std::max(worstOvershoot, highest - 1.0);
    }
    EXPECT_GT(worstOvershoot, 0.0); // the mid-range delays do overshoot, just not by much
}

TEST(GammaSectionDesign, CoefficientsSaturateWhenThePoleFrequencyPassesPi)
{
    const double saturated = 2.0 * std::sqrt(2.0) - 2.0;
    // 0.05 ms is only 2.4 samples, fast enough to hit the limit. The other extreme, frequency 0,
    // must give coefficients of exactly 0.
    const GammaSection fast = designGammaSection(frequencyFromTime(0.05, kRate), 0.0);
    for (double c : fast.chain)
        EXPECT_DOUBLE_EQ(c, saturated);
    EXPECT_DOUBLE_EQ(fast.extra, saturated);
    EXPECT_DOUBLE_EQ(saturated, 0.8284271247461903);

    const GammaSection still = designGammaSection(0.0, 0.1);
    for (double c : still.chain)
        EXPECT_EQ(c, 0.0);
    EXPECT_EQ(still.extra, 0.0);
}

TEST(GammaEnvSettingsTest, TheLowerFrequencyAlwaysGoesToTheFirstSectionWithItsOwnDelay)
{
    struct Case
    {
        double attackMs, releaseMs, attackDelay, releaseDelay;
        double firstMs, firstDelay, secondMs, secondDelay;
    };
    // The longer time has the lower frequency. In the first case release (100 ms) is slower than
    // attack (10 ms), so it takes the first section and brings its delay of 0.2 along. With equal
    // times only the delays can show which one went first.
    const Case cases[] = {
        {10.0, 100.0, 0.1, 0.2, 100.0, 0.2, 10.0, 0.1},
        {100.0, 10.0, 0.1, 0.2, 100.0, 0.1, 10.0, 0.2},
        {30.0, 30.0, 0.05, 0.15, 30.0, 0.15, 30.0, 0.05}, // equal: release first
    };
    for (const Case& c : cases)
    {
        GammaEnv env{};
        GammaEnvSettings settings;
        // Channel 1 is set so that lane 0 must keep the zeros it got from the initialisation of
        // env.
        settings.setInputs(env, 1,
                           {frequencyFromTime(c.attackMs, kRate), frequencyFromTime(c.releaseMs, kRate), c.attackDelay,
                            c.releaseDelay});
        const GammaSection first = designGammaSection(frequencyFromTime(c.firstMs, kRate), c.firstDelay);
        const GammaSection second = designGammaSection(frequencyFromTime(c.secondMs, kRate), c.secondDelay);
        for (int j = 0; j < 4; ++j)
        {
            EXPECT_EQ(lanes::lane1(env.firstCoefficients[j]), first.chain[j]);
            EXPECT_EQ(lanes::lane1(env.secondCoefficients[j]), second.chain[j]);
            EXPECT_EQ(lanes::lane0(env.firstCoefficients[j]), 0.0) << "the other lane is not touched";
        }
        EXPECT_EQ(lanes::lane1(env.firstExtraCoefficient), first.extra);
        EXPECT_EQ(lanes::lane1(env.secondExtraCoefficient), second.extra);
    }
}

TEST(GammaEnvSettingsTest, RedesignsOnlyWhenAnInputChanges)
{
    GammaEnv env{};
    GammaEnvSettings settings;
    const double attack = frequencyFromTime(5.0, kRate), release = frequencyFromTime(50.0, kRate);
    EXPECT_TRUE(settings.setInputs(env, 0, {attack, release, 0.1, 0.0}));
    EXPECT_FALSE(settings.setInputs(env, 0, {attack, release, 0.1, 0.0}));
    env.firstCoefficients[0] = lanes::splat(-1.0); // a redesign would overwrite this
    EXPECT_FALSE(settings.setInputs(env, 0, {attack, release, 0.1, 0.0}));
    EXPECT_EQ(lanes::lane0(env.firstCoefficients[0]), -1.0);
    // Changing just the release delay is enough to trigger a redesign. Release, at 50 ms against 5
    // ms, sits in the first section, so the -1 planted there must be replaced.
    EXPECT_TRUE(settings.setInputs(env, 0, {attack, release, 0.1, 0.01}));
    EXPECT_EQ(lanes::lane0(env.firstCoefficients[0]), designGammaSection(release, 0.01).chain[0]);
}

TEST(GammaEnvTest, AttackAndReleaseMayComeInEitherOrder)
{
    const std::vector<double> input = noiseBursts(20000, 5);
    Follower fastAttack(10.0, 100.0), fastRelease(100.0, 10.0);
    // Both followers have zero delays, so swapping the times yields the same two sections in the
    // same order and the levels must match bit for bit.
    EXPECT_EQ(fastAttack.run(input), fastRelease.run(input));
}

TEST(GammaEnvTest, StartsFromSilenceAfterReset)
{
    Follower follower(1.0, 10.0);
    follower.run(noiseBursts(500, 2));
    resetGammaEnv(follower.env, 0.0);
    // The noise leaves the state well above zero. One zero sample after the reset must already
    // read as the floor, with no tail from before.
    EXPECT_NEAR(follower.run({0.0}).front(), kAmplitudeSilence, 1e-9);
    EXPECT_NEAR(kAmplitudeSilence, -758.5955890732325, 1e-9);
}

TEST(GammaEnvTest, ConstantInputSettlesToTheSameLevelInPeakAndPowerMode)
{
    const double amplitude = 0.3;
    // About -10.46 dB. Power mode has to agree: the mean square of a constant 0.3 is 0.09, and 10
    // * log10(0.09) is the same figure.
    const double expected = 20.0 * std::log10(amplitude);
    const std::vector<double> input(20000, amplitude);
    Follower peak(2.0, 20.0), power(2.0, 20.0, 0.0, 0.0, 5.0);
    const std::vector<double> peakLevels = peak.run(input), powerLevels = power.run(input);
    EXPECT_NEAR(peakLevels.back(), expected, 1e-9);
    EXPECT_NEAR(powerLevels.back(), expected, 1e-9);
    // Sample 200 is about 4 ms in, while the envelope is still rising and the 5 ms averaging still
    // lags.
    EXPECT_GT(std::fabs(peakLevels[200] - powerLevels[200]), 0.1) << "the two differ while the envelope moves";
}

TEST(GammaEnvTest, LongerRmsTimeSmoothsMore)
{
    // A 100 Hz sine through a fast follower: the level ripples with the mean square's ripple.
    std::vector<double> input(48000);
    for (std::size_t n = 0; n < input.size(); ++n)
        input[n] = std::sin(2.0 * 3.141592653589793 * 100.0 * n / kRate);
    double previousRipple = 1e9;
    for (double rmsMs : {0.5, 5.0, 50.0})
    {
        // Attack and release are kept very short so that the smoothing seen in the level comes
        // mainly from the RMS time.
        Follower follower(0.1, 1.0, 0.0, 0.0, rmsMs);
        const std::vector<double> levels = follower.run(input);
        // The sine has a period of 480 samples, so the last 9600 samples hold 20 whole periods,
        // and the 800 ms before them are left out as settling time.
        const auto [low, high] = std::minmax_element(levels.end() - 9600, levels.end());
        const double ripple = *high - *low;
        EXPECT_LT(ripple, previousRipple) << "RMS time " << rmsMs << " ms";
        previousRipple = ripple;
    }
}

TEST(RmsCoefficient, ZeroMeansPeakAndAnUnderflowingPoleMeansOne)
{
    EXPECT_EQ(rmsCoefficient(0.0, kRate), 0.0);
    EXPECT_EQ(rmsCoefficient(1e-6, kRate), 1.0); // exp(-2 pi 1000 / (48000 * 1e-6)) underflows
    // The coefficient is one minus the pole. At 0.01 ms the pole is exp(-13.09), about 2e-6, so
    // the result is just below 1 and the strict comparison with the starting value holds.
    double previous = 1.0;
    for (double timeMs : {0.01, 0.1, 1.0, 10.0, 100.0, 1000.0})
    {
        const double alpha = rmsCoefficient(timeMs, kRate);
        EXPECT_GT(alpha, 0.0);
        EXPECT_LT(alpha, previous) << timeMs << " ms";
        previous = alpha;
    }
    EXPECT_LT(rmsCoefficient(10.0, 8.0 * kRate), rmsCoefficient(10.0, kRate)) << "the same time at a higher rate";
}

TEST(GammaEnvTest, LevelStaysFiniteWhenTheSectionsRingBelowZeroAfterABurst)
{
    struct Case
    {
        double attackMs, releaseMs, delay;
    };
    // A burst of 4800 ones is followed by zeros. With these delays the output swings below zero on
    // the way down, where a plain logarithm would give NaN or minus infinity, so the level must
    // stay at the floor instead.
    for (const Case& c : {Case{5.0, 20.0, 0.12}, Case{5.0, 20.0, 0.15}, Case{1.0, 100.0, 0.18}})
    {
        Follower follower(c.attackMs, c.releaseMs, c.delay, c.delay);
        double lowestOutput = 0.0;
        for (int n = 0; n < 30000; ++n)
        {
            const double level = lanes::lane0(updateGammaEnv(follower.env, lanes::splat(n < 4800 ? 1.0 : 0.0)));
            const double output = lanes::lane0(follower.env.output);
            lowestOutput = std::min(lowestOutput, output);
            ASSERT_TRUE(std::isfinite(level)) << "sample " << n;
            ASSERT_TRUE(std::isfinite(output)) << "sample " << n;
            if (output <= 0.0)
            {
                ASSERT_NEAR(level, kAmplitudeSilence, 1e-9);
            }
        }
        // Also proves that the branch above was entered; without a negative output the floor check
        // could pass unused.
        EXPECT_LT(lowestOutput, 0.0) << "the follower output itself is kept as it rings";
    }
}

TEST(GammaEnvTest, FallsThroughTheSecondSectionFromTheValueHeldAtTheLastRise)
{
    Follower follower(2.0, 30.0);
    const std::vector<double> rise(3000, 0.5);
    follower.run(rise);
    // A copy, so it keeps the state at the end of the rise while the follower and the reference
    // move on separately.
    const GammaEnv held = follower.env;

    // The first section alone, and the second section alone started from the held output.
    GammaEnv reference = held;
    // Every stage and the extra state start at the held output, so the second section begins its
    // fall from that value with no jump.
    for (lanes::Pair& s : reference.secondStages)
        s = held.output;
    reference.secondExtra = held.output;
    for (int n = 0; n < 2000; ++n)
    {
        updateGammaEnv(follower.env, lanes::splat(0.0));
        const lanes::Pair m =
            advanceGammaSection(reference.firstStages, reference.firstCoefficients, reference.firstExtra,
                                reference.firstExtraCoefficient, lanes::splat(0.0));
        const lanes::Pair y = advanceGammaSection(reference.secondStages, reference.secondCoefficients,
                                                  reference.secondExtra, reference.secondExtraCoefficient, m);
        // Exact equality requires the follower to run the first section and feed its result to the
        // second within the same sample, as done here.
        ASSERT_EQ(lanes::lane0(follower.env.output), lanes::lane0(y)) << "sample " << n;
    }
    // Rules out a pass in which both outputs simply stay frozen at the held value.
    EXPECT_LT(lanes::lane0(follower.env.output), 0.5 * lanes::lane0(held.output));
}
