#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

// The tally of a plug-in's output samples in tests that drive it hard: how many were not finite,
// denormal (in the host's precision) or beyond a bound, the largest magnitude, and where the first
// fault was.
struct OutputFindings
{
    long samples = 0;
    int notFinite = 0;
    int denormal = 0;
    int outOfBound = 0;
    double largestOutput = 0.0;
    std::string firstFault;

    // where() names the sample's place; it is called only for the first fault, so that the check
    // stays cheap on millions of clean samples.
    template <typename Sample, typename Where>
    void check(Sample sample, double bound, const Where& where)
    {
        const double value = static_cast<double>(sample);
        ++samples;
        const auto fault = [&](int& count, const char* what) {
            ++count;
            if (firstFault.empty())
                firstFault = std::string(what) + " at " + where() + ": " + std::to_string(value);
        };
        if (!std::isfinite(value))
        {
            fault(notFinite, "not finite");
            return;
        }
        if (std::fpclassify(sample) == FP_SUBNORMAL)
            fault(denormal, "denormal");
        if (std::abs(value) > bound)
            fault(outOfBound, "beyond the bound");
        largestOutput = std::max(largestOutput, std::abs(value));
    }

    void expectClean() const
    {
        EXPECT_GT(samples, 0);
        EXPECT_EQ(notFinite, 0) << firstFault;
        EXPECT_EQ(denormal, 0) << firstFault;
        EXPECT_EQ(outOfBound, 0) << firstFault;
    }
};
