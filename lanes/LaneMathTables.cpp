#include "lanes/LaneMath.h"

#include <cmath>
#include <cstring>

// Built from long double (64-bit significand) functions: the low parts then carry ln c and 2^(j / N)
// to well beyond double precision. Compiled without AVX2, so the builders run on any x86-64.
namespace lanes::math
{
namespace
{
double fromBits(std::uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

LogTable buildLogTable()
{
    LogTable table{};
    for (int i = 0; i < kLogTableSize; ++i)
    {
        // The midpoint of the interval's bit patterns, as lanes::math::log finds it.
        const double centre =
            fromBits(kLogTableStartBits + kLogIntervalBits * static_cast<std::uint64_t>(i) + kLogIntervalBits / 2);
        LogRow& row = table.rows[i];
        row.inverse = 1.0 / centre;
        const long double logCentre = std::log(static_cast<long double>(centre));
        row.logHigh = static_cast<double>(logCentre);
        row.logLow = static_cast<double>(logCentre - row.logHigh);
    }
    return table;
}

ExpTable buildExpTable()
{
    ExpTable table{};
    for (int j = 0; j < kExpTableSize; ++j)
    {
        const long double power = std::exp2(static_cast<long double>(j) / kExpTableSize);
        const double rounded = static_cast<double>(power);
        table.rows[j].lowPart = static_cast<double>((power - rounded) / rounded);
        table.rows[j].power = rounded;
    }
    return table;
}
} // namespace

// First among the libraries' static objects, in case one of them is initialised through ln or e^x.
__attribute__((init_priority(101))) const LogTable kLogTable = buildLogTable();
__attribute__((init_priority(101))) const ExpTable kExpTable = buildExpTable();
} // namespace lanes::math
