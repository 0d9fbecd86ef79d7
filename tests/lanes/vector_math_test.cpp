#include "buffers/InterleavedPairBuffer.h"
#include "engine/Decibels.h"
#include "lanes/BlockMath.h"
#include "lanes/VectorMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <limits>
#include <random>
#include <vector>

namespace
{
// Distance from the reference in units in the last place of the reference.
double ulpError(double value, double reference)
{
    const double magnitude = std::fabs(reference);
    const double ulp = std::nextafter(magnitude, std::numeric_limits<double>::infinity()) - magnitude;
    return std::fabs(value - reference) / ulp;
}

// Worst error of f over the values, evaluated two at a time with different values in the lanes.
template <typename VectorFunction, typename ScalarFunction>
double worstUlpError(const std::vector<double>& values, VectorFunction vectorFunction, ScalarFunction scalarFunction)
{
    double worst = 0.0;
    for (std::size_t i = 0; i + 1 < values.size(); i += 2)
    {
        const lanes::Pair result = vectorFunction(lanes::make(values[i], values[i + 1]));
        worst = std::max(worst, ulpError(lanes::lane0(result), scalarFunction(values[i])));
        worst = std::max(worst, ulpError(lanes::lane1(result), scalarFunction(values[i + 1])));
    }
    return worst;
}

constexpr double kUlpBound = 2.0;
} // namespace

TEST(VectorLog, StaysWithinAFewUlpFromTheTinyFloorToLargeLevels)
{
    // Envelope outputs from the 2^-126 floor to far above full scale, spread evenly in octaves.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> octave(-126.0, 40.0);
    std::vector<double> values;
    for (int i = 0; i < 400000; ++i)
        values.push_back(std::exp2(octave(random)));
    // Where the mantissa is re-centred and where the result is small.
    for (double x : {decibels::kTiny, 1.0, std::nextafter(1.0, 2.0), std::nextafter(1.0, 0.0), std::sqrt(2.0),
                     std::nextafter(std::sqrt(2.0), 2.0), std::sqrt(0.5), 0.5, 2.0, 1e-3, 0.999, 1.001})
        values.push_back(x);
    if (values.size() % 2 != 0)
        values.push_back(3.0);

    EXPECT_LE(worstUlpError(
                  values, [](lanes::Pair x) { return lanes::log(x); }, [](double x) { return std::log(x); }),
              kUlpBound);
    EXPECT_EQ(lanes::lane0(lanes::log(lanes::splat(1.0))), 0.0);
}

TEST(VectorExp, StaysWithinAFewUlpOverTheGainRange)
{
    // Gains from -1000 dB to +200 dB as exponents, plus the far range down to underflow.
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> gainExponent(-1000.0 * decibels::kToExponent, 200.0 * decibels::kToExponent);
    std::uniform_real_distribution<double> farExponent(-700.0, 700.0);
    std::vector<double> values;
    for (int i = 0; i < 300000; ++i)
    {
        values.push_back(gainExponent(random));
        values.push_back(farExponent(random));
    }
    for (double x : {0.0, -0.0, 1e-300, -1e-18, 0.5 * std::log(2.0), -0.5 * std::log(2.0), 1.0, -1.0})
        values.push_back(x);

    EXPECT_LE(worstUlpError(
                  values, [](lanes::Pair x) { return lanes::exp(x); }, [](double x) { return std::exp(x); }),
              kUlpBound);
    EXPECT_EQ(lanes::lane0(lanes::exp(lanes::splat(0.0))), 1.0);
}

TEST(VectorExp, ClampsHugeArgumentsToFiniteNormalResults)
{
    const lanes::Pair result = lanes::exp(lanes::make(-5000.0, 5000.0));
    EXPECT_GT(lanes::lane0(result), 0.0);
    EXPECT_LT(lanes::lane0(result), 1e-300);
    EXPECT_TRUE(std::isnormal(lanes::lane0(result)));
    EXPECT_TRUE(std::isfinite(lanes::lane1(result)));
    EXPECT_GT(lanes::lane1(result), 1e307);
}

namespace
{
// Error of the logarithm in the engine's terms: absolute below 1, relative above.
double logErrorScaled(double value, double x)
{
    const long double reference = std::log(static_cast<long double>(x));
    return static_cast<double>(std::fabs(value - reference) / std::max(1.0L, std::fabs(reference)));
}

// Error of the exponential in units in the last place of the exact result.
double expUlpError(double value, double x)
{
    const long double reference = std::exp(static_cast<long double>(x));
    const double rounded = static_cast<double>(reference);
    const double ulp = std::nextafter(rounded, std::numeric_limits<double>::infinity()) - rounded;
    return static_cast<double>(std::fabs(value - reference) / ulp);
}

// Worst error over the values, two at a time (the last one in both lanes if the count is odd).
template <typename PairFunction, typename Error>
double worstError(const std::vector<double>& values, PairFunction function, Error error)
{
    double worst = 0.0;
    for (std::size_t i = 0; i < values.size(); i += 2)
    {
        const double second = values[std::min(i + 1, values.size() - 1)];
        const lanes::Pair result = function(lanes::make(values[i], second));
        worst = std::max({worst, error(lanes::lane0(result), values[i]), error(lanes::lane1(result), second)});
    }
    return worst;
}

// x and its neighbours one ulp up and down.
void pushWithNeighbours(std::vector<double>& values, double x)
{
    values.insert(values.end(),
                  {std::nextafter(x, 0.0), x, std::nextafter(x, std::numeric_limits<double>::infinity())});
}

// Bounds against the long double functions: the logarithm within 0.6 * 2^-52 * max(1, |ln x|), about
// 1.3e-16 (a correctly rounded result may be off by 2^-53 of it), the exponential within 1.5 ulp.
constexpr double kLogScaledBound = 0.6 * 0x1p-52;
constexpr double kExpUlpBound = 1.5;
} // namespace

// Every argument the engine meets: normal levels from the 2^-126 floor to 1e200, plus each
// mantissa on a 2^-12 grid (any table that splits octaves at up to 12 bits changes row there) with
// its neighbours, in octaves from the smallest to the largest.
TEST(VectorLog, StaysWithinTheEngineBoundOnEveryOctaveAndRowBoundary)
{
    std::mt19937_64 random(17);
    std::uniform_real_distribution<double> octave(-126.0, std::log2(1e200));
    std::vector<double> values;
    for (int i = 0; i < 600000; ++i)
        values.push_back(std::exp2(octave(random)));
    for (int exponent : {-126, -60, -2, -1, 0, 1, 2, 100, 664})
        for (int j = 0; j < 4096; ++j)
            pushWithNeighbours(values, std::ldexp(1.0 + j / 4096.0, exponent));
    for (double x : {decibels::kTiny, 1e200, std::sqrt(0.5), std::sqrt(2.0), 1.0 - 1e-12, 1.0 + 1e-12})
        pushWithNeighbours(values, x);

    EXPECT_LE(worstError(
                  values, [](lanes::Pair x) { return lanes::log(x); }, logErrorScaled),
              kLogScaledBound);
    EXPECT_EQ(lanes::lane0(lanes::log(lanes::splat(1.0))), 0.0);
}

// Uniform over the clamped range, and where the nearest multiple n of ln 2 / 128 changes (the row and
// the scale step), around the clamps and near zero.
TEST(VectorExp, StaysWithinTheEngineBoundOverTheClampedRangeAndAtEveryRoundingStep)
{
    std::mt19937_64 random(19);
    std::uniform_real_distribution<double> argument(-708.0, 709.0);
    std::vector<double> values;
    for (int i = 0; i < 600000; ++i)
        values.push_back(argument(random));
    const double step = std::log(2.0) / 128.0;
    for (int n = -130000; n <= 130000; n += 7)
        pushWithNeighbours(values, (n + 0.5) * step);
    for (int n = -300; n <= 300; ++n)
        pushWithNeighbours(values, (n + 0.5) * step);
    for (double x : {0.0, 1e-300, -1e-300, 1e-17, -1e-17, 1.0, -1.0})
        pushWithNeighbours(values, x);
    // The clamps and just inside them (beyond, the result is the clamp's by design).
    values.insert(values.end(), {-708.0, std::nextafter(-708.0, 0.0), 709.0, std::nextafter(709.0, 0.0)});

    EXPECT_LE(worstError(
                  values, [](lanes::Pair x) { return lanes::exp(x); }, expUlpError),
              kExpUlpBound);
}

// The block layer runs the engine with denormals flushed to zero: no intermediate step may fall
// below the normal range where the result itself is still normal, near the lower clamp.
TEST(VectorExp, KeepsItsBoundNearTheLowerClampWithDenormalsFlushed)
{
    std::vector<double> values;
    for (int i = 0; i <= 20000; ++i)
        values.push_back(-708.0 + i * 0.001);
    std::vector<double> results(values.size());
    const unsigned int savedControl = _mm_getcsr();
    _mm_setcsr(savedControl | 0x8040); // flush to zero, denormals are zero
    for (std::size_t i = 0; i < values.size(); ++i)
        results[i] = lanes::lane0(lanes::exp(lanes::splat(values[i])));
    _mm_setcsr(savedControl); // before measuring: an ulp there is itself subnormal
    double worst = 0.0;
    for (std::size_t i = 0; i < values.size(); ++i)
        worst = std::max(worst, expUlpError(results[i], values[i]));
    EXPECT_LE(worst, kExpUlpBound);
}

// The run-wide versions (four lanes where the processor has AVX2) against lanes::log and lanes::exp
// pair by pair, to the bit, over every run length up to 67 and one of 4095 pairs, from odd and even
// starting pairs, on arguments spread over the engine's whole range.
TEST(BlockMath, RunsGiveThePairFunctionsResultsToTheBit)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> exponent(-126.0, 340.0), gain(-760.0, 720.0);
    constexpr std::uint32_t size = 4096;
    static lanes::Pair logArguments[size], expArguments[size];
    for (std::uint32_t i = 0; i < size; ++i)
    {
        logArguments[i] = lanes::make(std::exp2(exponent(random)), std::exp2(exponent(random)));
        expArguments[i] = lanes::make(gain(random) * decibels::kToExponent, gain(random) * decibels::kToExponent);
    }
    const lanes::Pair scale = lanes::make(decibels::kAmplitudeFromLog, decibels::kPowerFromLog);
    std::vector<std::uint32_t> runLengths(68);
    std::iota(runLengths.begin(), runLengths.end(), 0u);
    runLengths.push_back(size - 1);
    for (std::uint32_t start : {0u, 1u})
        for (std::uint32_t count : runLengths)
        {
            static lanes::Pair logs[size], exps[size];
            std::copy(logArguments, logArguments + size, logs);
            std::copy(expArguments, expArguments + size, exps);
            lanes::logInPlace(logs + start, count, scale);
            lanes::expInPlace(exps + start, count);
            for (std::uint32_t i = 0; i < size; ++i)
            {
                const bool inRun = i >= start && i < start + count;
                const lanes::Pair logExpected = inRun ? lanes::log(logArguments[i]) * scale : logArguments[i];
                const lanes::Pair expExpected = inRun ? lanes::exp(expArguments[i]) : expArguments[i];
                for (int lane = 0; lane < 2; ++lane)
                {
                    ASSERT_EQ(lanes::lane(logs[i], lane), lanes::lane(logExpected, lane))
                        << count << " from " << start << " at " << i;
                    ASSERT_EQ(lanes::lane(exps[i], lane), lanes::lane(expExpected, lane))
                        << count << " from " << start << " at " << i;
                }
            }
        }
}

namespace
{
// lanes::math on one lane of plain doubles: the reference both vector widths must reproduce to the
// bit, lane by lane, whatever their neighbours in the vector hold.
struct OneLane
{
    using Real = double;
    using Bits = std::uint64_t;

    static Real splat(double value) { return value; }
    static Bits splatBits(std::uint64_t value) { return value; }
    static Bits asBits(Real value)
    {
        Bits bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }
    static Real asReal(Bits bits)
    {
        Real value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // As minpd and maxpd: the second operand unless the first is strictly smaller (larger).
    static Real min(Real a, Real b) { return a < b ? a : b; }
    static Real max(Real a, Real b) { return a > b ? a : b; }
    static Bits add(Bits a, Bits b) { return a + b; }
    static Bits sub(Bits a, Bits b) { return a - b; }
    static Bits bitAnd(Bits a, Bits b) { return a & b; }
    static Bits bitOr(Bits a, Bits b) { return a | b; }
    template <int count>
    static Bits shiftRight(Bits value)
    {
        return value >> count;
    }
    template <int count>
    static Bits shiftLeft(Bits value)
    {
        return value << count;
    }
    template <int columns, int stride>
    static void lookUp(const double* table, Bits index, Real (&out)[columns])
    {
        for (int c = 0; c < columns; ++c)
            out[c] = table[stride * index + c];
    }
};

// Arguments over the engine's range plus every row boundary and rounding step, an even count.
std::vector<double> logArguments()
{
    std::mt19937_64 random(23);
    std::uniform_real_distribution<double> octave(-126.0, std::log2(1e200));
    std::vector<double> values;
    for (int i = 0; i < 20000; ++i)
        values.push_back(std::exp2(octave(random)));
    for (int exponent : {-126, -1, 0, 1, 664})
        for (int j = 0; j < 4096; j += 3)
            pushWithNeighbours(values, std::ldexp(1.0 + j / 4096.0, exponent));
    values.resize(values.size() & ~std::size_t{1});
    return values;
}

std::vector<double> expArguments()
{
    std::mt19937_64 random(29);
    std::uniform_real_distribution<double> argument(-720.0, 720.0);
    std::vector<double> values;
    for (int i = 0; i < 20000; ++i)
        values.push_back(argument(random));
    for (int n = -131000; n <= 131000; n += 97)
        pushWithNeighbours(values, (n + 0.5) * std::log(2.0) / 128.0);
    values.resize(values.size() & ~std::size_t{1});
    return values;
}

// The pair function and the run form (four lanes where the processor has AVX2) against OneLane.
template <typename PairFunction, typename RunFunction, typename OneLaneFunction>
void expectEveryWidthMatchesOneLane(const std::vector<double>& values, PairFunction pairFunction,
                                    RunFunction runFunction, OneLaneFunction oneLane)
{
    const std::uint32_t pairs = static_cast<std::uint32_t>(values.size() / 2);
    InterleavedPairBuffer buffer(2, pairs);
    lanes::Pair* run = reinterpret_cast<lanes::Pair*>(buffer.getPair(0));
    for (std::uint32_t i = 0; i < pairs; ++i)
        run[i] = lanes::make(values[2 * i], values[2 * i + 1]);
    runFunction(run, pairs);
    for (std::uint32_t i = 0; i < pairs; ++i)
    {
        const lanes::Pair pair = pairFunction(lanes::make(values[2 * i], values[2 * i + 1]));
        for (int lane = 0; lane < 2; ++lane)
        {
            const double x = values[2 * i + lane], expected = oneLane(x);
            ASSERT_EQ(OneLane::asBits(lanes::lane(pair, lane)), OneLane::asBits(expected)) << "pair, argument " << x;
            ASSERT_EQ(OneLane::asBits(lanes::lane(run[i], lane)), OneLane::asBits(expected)) << "run, argument " << x;
        }
    }
}
} // namespace

TEST(LaneMath, EveryWidthGivesTheOneLaneLogarithmToTheBit)
{
    expectEveryWidthMatchesOneLane(
        logArguments(), [](lanes::Pair x) { return lanes::log(x); },
        [](lanes::Pair* values, std::uint32_t count) { lanes::logInPlace(values, count, lanes::splat(1.0)); },
        [](double x) { return lanes::math::log<OneLane>(x); });
}

TEST(LaneMath, EveryWidthGivesTheOneLaneExponentialToTheBit)
{
    expectEveryWidthMatchesOneLane(
        expArguments(), [](lanes::Pair x) { return lanes::exp(x); }, lanes::expInPlace,
        [](double x) { return lanes::math::exp<OneLane>(x); });
}
