#include "sampwise/fir/KaiserHalfband.h"

#include <algorithm>
#include <cmath>
#include <numbers>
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
    // under a Kaiser window spanning offsets -(2K - 1) ... 2K - 1.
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
} // namespace

double halfbandResponse(const HalfbandKernel& kernel, double f) noexcept
{
    const double w = 2.0 * std::numbers::pi * f;
    double sum = 0.0;
    for (std::uint32_t i = 0; i < kernel.halfLength(); ++i)
        sum += kernel.sideTaps[i] * std::cos((2.0 * i + 1.0) * w);
    return 0.5 + 2.0 * sum;
}

double measureStopbandAttenuationDb(const HalfbandKernel& kernel, double passbandEdge)
{
    const double stopEdge = 0.5 - passbandEdge;
    // Several points per side lobe: the lobes of a length-N filter are about 1/N wide.
    const double step = 1.0 / (16.0 * kernel.tapCount());
    const auto points = static_cast<std::uint32_t>(std::ceil((0.5 - stopEdge) / step));
    double peak = 0.0;
    for (std::uint32_t p = 0; p <= points; ++p)
    {
        const double f = std::min(0.5, stopEdge + p * step);
        // cos((2i + 1) w) by the Chebyshev recurrence: two multiplies per tap instead of a cosine.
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

HalfbandKernel designKaiserHalfband(double passbandEdge, double attenuationDb)
{
    if (!(passbandEdge > 0.0 && passbandEdge < 0.25) || !(attenuationDb > 0.0 && attenuationDb < 300.0))
        throw std::invalid_argument("half-band design needs 0 < pass-band edge < 1/4 and a finite attenuation");

    // Kaiser's length estimate, then lengthened until the measured stop band holds.
    const double transitionWidth = 0.5 - 2.0 * passbandEdge;
    const double beta = kaiserBeta(attenuationDb);
    const double estimatedTaps = (attenuationDb - 7.95) / (2.285 * 2.0 * std::numbers::pi * transitionWidth) + 1.0;
    auto halfLength = static_cast<std::uint32_t>(std::max(1.0, std::ceil((estimatedTaps + 1.0) / 4.0)));
    for (;;)
    {
        HalfbandKernel kernel = windowedHalfband(halfLength, beta);
        if (measureStopbandAttenuationDb(kernel, passbandEdge) >= attenuationDb)
            return kernel;
        ++halfLength;
    }
}
} // namespace sampwise::fir
