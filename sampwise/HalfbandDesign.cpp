/*
 * Designs half-band filter stages: from a stop-band attenuation in dB and a transition width it
 * derives an elliptic modulus, then an odd filter order, then one allpass coefficient per pair of
 * remaining orders. computeCoefficientCount and computeCoefficients take the same route to the
 * order, so the count in a stage's spec matches the length of the vector. The transition must lie
 * strictly between 0 and 0.5, since the formulas degenerate at both ends.
 */
#include "sampwise/HalfbandDesign.h"

#include <cmath>
#include <numbers>

namespace sampwise
{
namespace
{
// The elliptic modulus of the design and the nome q derived from it.
struct Modulus
{
    double k;
    double q;
};

Modulus modulusFor(double transition)
{
    const double root = std::tan((1.0 - 2.0 * transition) * std::numbers::pi / 4.0);
    const double k = root * root;
    const double r = std::pow(1.0 - k * k, 0.25);
    const double e = 0.5 * (1.0 - r) / (1.0 + r);
    // The nome comes from a truncated power series in e; a transition of 0.25 gives k = 0.1716 and
    // q = 0.00187.
    const double e4 = e * e * e * e;
    const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));
    return {k, q};
}

std::int32_t filterOrderFor(double attenuation, double q)
{
    const double p = std::pow(10.0, -attenuation / 10.0);
    const double a = p / (1.0 - p);
    // The order is rounded up so the attenuation is met, then made odd: 100 dB with q = 0.00187
    // gives 7.77, so 8, then 9, hence 4 coefficients.
    auto order = static_cast<std::int32_t>(std::ceil(std::log(a * a / 16.0) / std::log(q)));
    if (order % 2 == 0)
        ++order;
    // Order 1 would leave no coefficient at all.
    if (order == 1)
        order = 3;
    return order;
}

// Square-and-multiply, one step per exponent bit; exponent 0 gives 1, which the first numerator
// term relies on.
double integerPower(double base, std::uint64_t exponent)
{
    double result = 1.0;
    while (exponent != 0)
    {
        if ((exponent & 1u) != 0)
            result *= base;
        base *= base;
        exponent >>= 1u;
    }
    return result;
}

// The theta-series sums converge so fast that a term of 1e-100 marks the end of any useful precision.
constexpr double kLastTermMagnitude = 1e-100;

double numeratorSum(double q, double angle)
{
    double sum = 0.0;
    for (std::uint64_t m = 0;; ++m)
    {
        const double sign = (m % 2 == 0) ? 1.0 : -1.0;
        const double term = sign * integerPower(q, m * (m + 1)) * std::sin(static_cast<double>(2 * m + 1) * angle);
        sum += term;
        // Ends only because q is below 1, so its growing powers vanish.
        if (std::abs(term) <= kLastTermMagnitude)
            return sum;
    }
}

double denominatorSum(double q, double angle)
{
    // Half the usual leading 1: the factor 2 common to both series is dropped, as it cancels in
    // their ratio.
    double sum = 0.5;
    for (std::uint64_t m = 1;; ++m)
    {
        const double sign = (m % 2 == 0) ? 1.0 : -1.0;
        const double term = sign * integerPower(q, m * m) * std::cos(static_cast<double>(2 * m) * angle);
        sum += term;
        if (std::abs(term) <= kLastTermMagnitude)
            return sum;
    }
}
} // namespace

std::int32_t computeCoefficientCount(double attenuation, double transition)
{
    return (filterOrderFor(attenuation, modulusFor(transition).q) - 1) / 2;
}

std::vector<double> computeCoefficients(double attenuation, double transition)
{
    const auto [k, q] = modulusFor(transition);
    const std::int32_t order = filterOrderFor(attenuation, q);
    const std::int32_t count = (order - 1) / 2;

    std::vector<double> coefficients(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
    {
        const double angle = static_cast<double>(i + 1) * std::numbers::pi / static_cast<double>(order);
        const double ratio = std::pow(q, 0.25) * numeratorSum(q, angle) / denominatorSum(q, angle);
        const double w = ratio * ratio;
        const double x = std::sqrt((1.0 - w * k) * (1.0 - w / k)) / (1.0 + w);
        coefficients[static_cast<std::size_t>(i)] = (1.0 - x) / (1.0 + x);
    }
    return coefficients;
}

HalfbandStageSpecs designStageSpecs(double attenuation, double transition)
{
    HalfbandStageSpecs specs{};
    for (auto& spec : specs)
    {
        spec = {attenuation, transition, computeCoefficientCount(attenuation, transition)};
        // Halves the distance to 0.5, as 0.1, 0.3, 0.4, so later stages never need more
        // coefficients.
        transition = (transition + 0.5) * 0.5;
    }
    return specs;
}
} // namespace sampwise
