#include "sampwise/fir/HalfbandKernel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <mutex>
#include <stdexcept>

namespace sampwise::fir
{
namespace
{
// Modified Bessel function of the first kind, order 0, from its power series (converges for the
// arguments a Kaiser window needs, up to about 40).
double besselI0(double x) noexcept
{
    const double quarterSquare = 0.25 * x * x;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 500 && term > 1e-20 * sum; ++k)
    {
        term *= quarterSquare / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
    }
    return sum;
}

double kaiserBeta(double attenuationDb) noexcept
{
    if (attenuationDb > 50.0)
        return 0.1102 * (attenuationDb - 8.7);
    if (attenuationDb >= 21.0)
        return 0.5842 * std::pow(attenuationDb - 21.0, 0.4) + 0.07886 * (attenuationDb - 21.0);
    return 0.0;
}

HalfbandKernel windowedHalfband(std::uint32_t halfLength, double beta)
{
    // Taps at offsets n = +-(2i + 1) of the ideal quarter-rate low-pass sin(pi n / 2) / (pi n),
    // under a Kaiser window that would reach its end at +-2K, one step beyond the outermost taps.
    HalfbandKernel kernel;
    kernel.sideTaps.resize(halfLength);
    const double span = 2.0 * halfLength;
    const double windowNorm = besselI0(beta);
    double sum = 0.0;
    for (std::uint32_t i = 0; i < halfLength; ++i)
    {
        const double n = 2.0 * i + 1.0;
        const double ideal = ((i % 2 == 0) ? 1.0 : -1.0) / (std::numbers::pi * n);
        const double r = n / span;
        const double window = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / windowNorm;
        kernel.sideTaps[i] = ideal * window;
        sum += kernel.sideTaps[i];
    }
    // 1/2 + 2 * sum = 1 at DC.
    for (double& tap : kernel.sideTaps)
        tap *= 0.25 / sum;
    return kernel;
}
// Peak stop-band magnitude in dB below unity, sampled `pointsPerLobe` times per side lobe (the
// lobes of a length-N filter are about 2/N wide).
double stopbandAttenuationDb(const HalfbandKernel& kernel, double passbandEdge, double pointsPerLobe) noexcept
{
    const double stopEdge = 0.5 - passbandEdge;
    const double step = 2.0 / (pointsPerLobe * kernel.tapCount());
    const auto points = static_cast<std::uint32_t>(std::ceil((0.5 - stopEdge) / step));
    double peak = 0.0;
    for (std::uint32_t p = 0; p <= points; ++p)
    {
        const double f = std::min(0.5, stopEdge + p * step);
        // cos((2i + 1) w) by the Chebyshev recurrence: two operations per tap instead of a cosine.
        const double w = 2.0 * std::numbers::pi * f;
        const double twoCos2w = 2.0 * std::cos(2.0 * w);
        double previous = std::cos(w); // cos(-w)
        double currentCos = previous;  // cos(w)
        double sum = 0.0;
        for (double tap : kernel.sideTaps)
        {
            sum += tap * currentCos;
            const double next = twoCos2w * currentCos - previous;
            previous = currentCos;
            currentCos = next;
        }
        peak = std::max(peak, std::abs(0.5 + 2.0 * sum));
    }
    return peak > 0.0 ? -20.0 * std::log10(peak) : 400.0;
}

// The attenuation a design is accepted on: the stop band sampled finely.
double measureStopbandAttenuationDb(const HalfbandKernel& kernel, double passbandEdge) noexcept
{
    return stopbandAttenuationDb(kernel, passbandEdge, 32.0);
}

struct Candidate
{
    double beta = 0.0;
    double attenuationDb = 0.0;
};

// The window parameter that gives a length the deepest stop band. A larger beta lowers the far side
// lobes but widens the transition, so the attenuation rises and then falls with beta: a golden-
// section search finds the top.
Candidate bestBetaFor(std::uint32_t halfLength, double passbandEdge, double nominalBeta)
{
    constexpr double pointsPerLobe = 8.0;
    const auto attenuationAt = [&](double beta) {
        return stopbandAttenuationDb(windowedHalfband(halfLength, beta), passbandEdge, pointsPerLobe);
    };
    const double golden = 0.5 * (std::sqrt(5.0) - 1.0);
    double low = 0.5 * nominalBeta;
    double high = 1.6 * nominalBeta;
    double left = high - golden * (high - low);
    double right = low + golden * (high - low);
    double atLeft = attenuationAt(left);
    double atRight = attenuationAt(right);
    for (int iteration = 0; iteration < 16; ++iteration)
    {
        if (atLeft >= atRight)
        {
            high = right;
            right = left;
            atRight = atLeft;
            left = high - golden * (high - low);
            atLeft = attenuationAt(left);
        }
        else
        {
            low = left;
            left = right;
            atLeft = atRight;
            right = low + golden * (high - low);
            atRight = attenuationAt(right);
        }
    }
    return atLeft >= atRight ? Candidate{left, atLeft} : Candidate{right, atRight};
}

// Half the weights that interpolate the midpoint of 2K equally spaced samples by a polynomial: the
// half-band with 2K zeros at half the rate and the flattest possible pass band.
HalfbandKernel maximallyFlatHalfband(std::uint32_t halfLength)
{
    HalfbandKernel kernel;
    kernel.sideTaps.resize(halfLength);
    // Nodes at +-(2i + 1) / 2 around the midpoint 0.
    const auto node = [](std::int64_t j) { return static_cast<double>(2 * j + 1) / 2.0; };
    const auto k = static_cast<std::int64_t>(halfLength);
    for (std::int64_t i = 0; i < k; ++i)
    {
        double weight = 1.0;
        for (std::int64_t j = -k; j < k; ++j)
            if (j != i)
                weight *= (0.0 - node(j)) / (node(i) - node(j));
        kernel.sideTaps[static_cast<std::size_t>(i)] = 0.5 * weight;
    }
    return kernel;
}

HalfbandKernel searchKaiserHalfband(double passbandEdge, double attenuationDb)
{
    // The search samples the stop band coarsely, so it aims a little deeper than asked; the result
    // is then checked on the fine grid and lengthened if it falls short.
    const double searchTarget = attenuationDb + 0.5;
    const double nominalBeta = kaiserBeta(attenuationDb);
    const double transitionWidth = 0.5 - 2.0 * passbandEdge;
    const double estimatedTaps = (attenuationDb - 7.95) / (2.285 * 2.0 * std::numbers::pi * transitionWidth) + 1.0;
    const auto estimate = static_cast<std::uint32_t>(std::max(1.0, std::ceil((estimatedTaps + 1.0) / 4.0)));

    // Bracket the shortest passing length between a failing `low` and a passing `high`, then bisect.
    std::uint32_t low = std::max(1u, estimate / 2);
    std::uint32_t high = estimate;
    Candidate atHigh = bestBetaFor(high, passbandEdge, nominalBeta);
    while (atHigh.attenuationDb < searchTarget)
    {
        low = high;
        high += std::max(1u, high / 4);
        atHigh = bestBetaFor(high, passbandEdge, nominalBeta);
    }
    while (high - low > 1)
    {
        const std::uint32_t middle = low + (high - low) / 2;
        const Candidate atMiddle = bestBetaFor(middle, passbandEdge, nominalBeta);
        if (atMiddle.attenuationDb >= searchTarget)
        {
            high = middle;
            atHigh = atMiddle;
        }
        else
            low = middle;
    }
    for (std::uint32_t halfLength = high;; ++halfLength)
    {
        const double beta = halfLength == high ? atHigh.beta : bestBetaFor(halfLength, passbandEdge, nominalBeta).beta;
        HalfbandKernel kernel = windowedHalfband(halfLength, beta);
        if (measureStopbandAttenuationDb(kernel, passbandEdge) >= attenuationDb)
            return kernel;
    }
}
} // namespace

HalfbandKernel designHalfbandKernel(double passbandEdge, double attenuationDb)
{
    if (!(passbandEdge > 0.0 && passbandEdge < 0.25) || !(attenuationDb > 0.0 && attenuationDb < 300.0))
        throw std::invalid_argument("half-band design needs 0 < pass-band edge < 1/4 and a finite attenuation");

    // Every channel and every order of every oversampler asks for the same few designs, and the
    // search costs milliseconds each: designs are kept for the life of the process.
    struct Entry
    {
        double passbandEdge;
        double attenuationDb;
        HalfbandKernel kernel;
    };
    static std::mutex cacheLock;
    static std::vector<Entry> cache;
    {
        const std::lock_guard<std::mutex> lock(cacheLock);
        for (const Entry& entry : cache)
            if (entry.passbandEdge == passbandEdge && entry.attenuationDb == attenuationDb)
                return entry.kernel;
    }
    HalfbandKernel kernel = searchKaiserHalfband(passbandEdge, attenuationDb);
    // A maximally flat design is shorter only for narrow stop bands; beyond a few dozen taps its
    // weights lose accuracy in double precision.
    const std::uint32_t flatLimit = std::min(kernel.halfLength(), 24u);
    for (std::uint32_t halfLength = 1; halfLength < flatLimit; ++halfLength)
    {
        HalfbandKernel flat = maximallyFlatHalfband(halfLength);
        if (measureStopbandAttenuationDb(flat, passbandEdge) >= attenuationDb)
        {
            kernel = std::move(flat);
            break;
        }
    }
    const std::lock_guard<std::mutex> lock(cacheLock);
    cache.push_back({passbandEdge, attenuationDb, kernel});
    return kernel;
}
} // namespace sampwise::fir
