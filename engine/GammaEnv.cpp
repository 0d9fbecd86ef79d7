/*
 * Turns frequencies, delay fractions and times into the one-pole coefficients that the per-sample
 * code in the header runs on. setInputs stores one channel's changed settings, then updateChannel
 * designs two sections and writes them into that channel's lane. Each design fits five
 * pole-frequency ratios from the delay alone, then combines them with the frequency. Resetting
 * writes states but no coefficients, so it is independent of the design.
 */
#include "engine/GammaEnv.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
constexpr double kPi = 3.141592653589793;

// A one-pole coefficient whose pole frequency is w / ratio, clamped at pi.
double onePoleCoefficient(double frequency, double ratio) noexcept
{
    // Beyond pi the cosine turns back, so without the clamp a higher frequency would give a
    // smaller coefficient.
    const double phi = std::min(frequency / ratio, kPi);
    // The pole k - sqrt(k * k - 1) puts the half-power point at phi. For phi = pi, k is 3 and the
    // coefficient 1 - (3 - sqrt 8), about 0.828; for phi = 0 it is 0.
    const double k = 2.0 - std::cos(phi);
    return 1.0 - (k - std::sqrt(k * k - 1.0));
}

// Ratio of the fourth chain's pole frequency to w, from curve fits over the delay range.
double lastChainRatio(double b) noexcept
{
    if (b <= 0.074)
    {
        const double theta = 90.2666 * b;
        const double cosTheta = std::cos(theta);
        return 0.0092077 * cosTheta + 0.44548 - 3.18551 * b - 0.132021 * std::cos(377.561 * b * b)
               - theta * b * b * cosTheta;
    }
    if (b <= 0.139)
        return 0.00356226 * std::cos(879.555 * b * b) + 3.07059 * b + 0.00814353;
    if (b <= 0.18)
        return (824.473 * b * b * b - 11.8404) * b * b + 0.70159;
    // The division by b * b cannot meet a zero delay, which the first branch takes.
    return (84.0061 * b * b - 10.8637) * b + 1.86814 - 0.0122863 / (b * b);
}
} // namespace

GammaSection designGammaSection(double w, double b) noexcept
{
    // The fits build on each other, so the order is fixed: r3 from b, r0 from r3, r1 from both, r2
    // from all three.
    const double r3 = lastChainRatio(b);
    const double r0 = (0.024808 * std::exp(7.29048 * r3) - 5.4571 * r3) * r3
                      + (((78.0614 - 213.13 * b) * b + 12.2872 * r3 - 9.82962) * b + 0.901351);
    const double f = std::exp(1.31354 * r3 + 0.181498 * b);
    const double r1 = ((2.75054 * b - 1.0) * r0 - 0.611813 * r3 * f) * r3 + 0.821369 * f - 0.845698;
    const double r2 = ((1.94324 - 1.95438 * b) * r0 + 1.20652 * r3) * b + ((1.17208 - 0.579576 * r0) * r3 + 0.860352)
                      - 1.08482 * r0 - 2.1467 * r1;
    // With the constant ratio the extra pole reaches the clamp at pi once w exceeds about 0.0037.
    const double re = b >= 0.075
                          ? 0.00118
                          : 3.5805e-10 * std::exp(27.0504 * r0) + 0.485294 * std::log(r3) + (2.68318 - 2.0872 * b) * r0
                                - 0.851199 - 1.24658 * r3 - 0.885938 * std::log(r0);

    GammaSection section;
    const double ratios[4] = {r0, r1, r2, r3};
    for (int j = 0; j < 4; ++j)
        section.chain[j] = onePoleCoefficient(w, ratios[j]);
    section.extra = onePoleCoefficient(w, re);
    return section;
}

void resetGammaEnv(GammaEnv& env, double value) noexcept
{
    // Equal values everywhere are a rest point: a section then outputs v + v + v - v - v = v, so a
    // steady detector signal of that value causes no transient.
    const lanes::Pair v = lanes::splat(value);
    std::fill(std::begin(env.firstStages), std::end(env.firstStages), v);
    std::fill(std::begin(env.secondStages), std::end(env.secondStages), v);
    env.firstExtra = v;
    env.secondExtra = v;
    env.output = v;
    env.meanSquare = v;
}

void GammaEnvSettings::updateChannel(GammaEnv& env, int channel) const noexcept
{
    // The first section always gets the lower frequency (the longer time), each with its own delay.
    const bool releaseIsFaster = releaseFrequency > attackFrequency;
    // Equal frequencies count as release not faster, so the release delay then shapes the first
    // section.
    const GammaSection a = releaseIsFaster ? designGammaSection(attackFrequency, attackDelay)
                                           : designGammaSection(releaseFrequency, releaseDelay);
    const GammaSection b = releaseIsFaster ? designGammaSection(releaseFrequency, releaseDelay)
                                           : designGammaSection(attackFrequency, attackDelay);
    for (int j = 0; j < 4; ++j)
    {
        env.firstCoefficients[j] = lanes::withLane(env.firstCoefficients[j], channel, a.chain[j]);
        env.secondCoefficients[j] = lanes::withLane(env.secondCoefficients[j], channel, b.chain[j]);
    }
    env.firstExtraCoefficient = lanes::withLane(env.firstExtraCoefficient, channel, a.extra);
    env.secondExtraCoefficient = lanes::withLane(env.secondExtraCoefficient, channel, b.extra);
}

bool GammaEnvSettings::setInputs(GammaEnv& envelope, int channel, const GammaEnvSettings& inputs) noexcept
{
    const bool changed = inputs.attackFrequency != attackFrequency || inputs.releaseFrequency != releaseFrequency
                         || inputs.attackDelay != attackDelay || inputs.releaseDelay != releaseDelay;
    if (!changed)
        return false;
    *this = inputs;
    // Must follow the assignment, because updateChannel designs from the stored members.
    updateChannel(envelope, channel);
    return true;
}

double rmsCoefficient(double timeMs, double oversampledRate) noexcept
{
    // Written as a negation so that NaN also gives 0, as negative times do.
    if (!(timeMs > 0.0))
        return 0.0;
    // For example, 10 ms at a rate of 48000 gives 1 - exp(-0.01309), about 0.0130.
    return 1.0 - std::exp(-frequencyFromTime(timeMs, oversampledRate));
}
