// The oversampling facade after a long history of order and phase-mode switches at changing block
// sizes: in linear phase every order must still delay a click by exactly the latency it reports,
// with the click's full height (a delay that is off by a fraction of a sample spreads the click
// over two samples).

#include "sampwise/Oversampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
struct ClickResponse
{
    int delay;
    double height;
};

ClickResponse clickThrough(sampwise::TOversampling<double>& paths, std::uint32_t blockSize)
{
    constexpr int clickAt = 30000;
    constexpr int total = 40000;
    std::vector<double> input(total, 0.0), output(total, 0.0);
    input[clickAt] = 0.5;
    std::vector<double> left(blockSize), right(blockSize, 0.0);
    const double* channels[2] = {left.data(), right.data()};
    if (paths.getBlockCapacity() != blockSize)
        paths.prepareForBlocks(blockSize);
    for (std::uint32_t start = 0; start + blockSize <= total; start += blockSize)
    {
        std::copy_n(input.begin() + start, blockSize, left.begin());
        paths.upsampleBlock(channels, blockSize);
        paths.downsampleBlock(paths.upsampledInterleaved(), blockSize);
        const double* frames = paths.downsampledInterleaved().getPair(0);
        for (std::uint32_t i = 0; i < blockSize; ++i)
            output[start + i] = frames[2 * i];
    }
    const auto peak =
        std::max_element(output.begin(), output.end(), [](double a, double b) { return std::abs(a) < std::abs(b); });
    return {static_cast<int>(peak - output.begin()) - clickAt, std::abs(*peak)};
}

TEST(OversamplingSwitching, LinearPhaseDelayStaysTheReportedLatencyAfterAnyHistory)
{
    std::mt19937 random(7);
    std::vector<double> level(4096, 0.1);
    const double* channels[2] = {level.data(), level.data()};
    for (int trial = 0; trial < 6; ++trial)
    {
        SCOPED_TRACE("trial " + std::to_string(trial));
        sampwise::TOversampling<double> paths{sampwise::OversamplingSettings{}};
        // Random orders (0 included) and modes every ten blocks of random length, as a host's
        // automation and a user's clicks produce them.
        for (int block = 0; block < 400; ++block)
        {
            if (block % 10 == 0)
            {
                paths.setLinearPhaseMode(random() % 2 == 1);
                paths.setOrder(random() % 6);
            }
            const std::uint32_t size = std::uniform_int_distribution<std::uint32_t>(1, 300)(random);
            if (paths.getBlockCapacity() != size)
                paths.prepareForBlocks(size);
            paths.upsampleBlock(channels, size);
            paths.downsampleBlock(paths.upsampledInterleaved(), size);
        }
        // The way the plug-in's bridge gets there from a default state: mode first, then the order.
        paths.setLinearPhaseMode(false);
        paths.setOrder(0);
        paths.setLinearPhaseMode(true);
        for (std::uint32_t order = 1; order <= 5; ++order)
        {
            SCOPED_TRACE("order " + std::to_string(order));
            paths.setOrder(order);
            const ClickResponse response = clickThrough(paths, 1024);
            EXPECT_EQ(response.delay, paths.latencySamples());
            EXPECT_NEAR(response.height, 0.5, 0.01);
        }
    }
}
} // namespace
