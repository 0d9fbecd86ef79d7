// The chunked linear-phase up- and down-samplers: the round trip as the oversampling facade drives it, chunked feeding, the pending carry-over, zero padding, output
// sizing, the latency probe, zero channels, and no allocation while processing.
#include "sampwise/fir/UpDownSamplers.h"
#include "tests/support/allocation_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <numbers>
#include <random>
#include <vector>

using sampwise::fir::DownSampler;
using sampwise::fir::HalfbandCascadeResampler;
using sampwise::fir::TDownSampler;
using sampwise::fir::TUpSampler;
using sampwise::fir::UpSampler;

namespace
{
constexpr double kTransitionPercent = 4.0;
const std::vector<std::uint32_t> kFactors{2, 4, 8, 16, 32};

// One up-sampler and one down-sampler of the same factor, driven block by block the way the
// oversampling facade drives them: the down-sampler gets whatever the up-sampler produced and must
// return exactly as many base-rate samples as went in.
struct RoundTrip
{
    RoundTrip(std::uint32_t channels, std::uint32_t factor, std::uint32_t maxBlock)
        : up(channels, kTransitionPercent, 1024, factor), down(channels, kTransitionPercent, 1024, factor),
          output(channels, maxBlock)
    {
        up.prepareForBlocks(maxBlock);
        down.prepareForBlocks(up.getMaxOutputSamples(), maxBlock);
    }

    // Sends every channel's signal through in blocks cycling through `blockSizes`.
    std::vector<std::vector<double>> run(const std::vector<std::vector<double>>& input,
                                         const std::vector<std::uint32_t>& blockSizes)
    {
        std::vector<std::vector<double>> result(input.size());
        std::vector<const double*> channels(input.size());
        for (std::size_t offset = 0, block = 0; offset < input[0].size(); ++block)
        {
            const auto n = static_cast<std::uint32_t>(
                std::min<std::size_t>(blockSizes[block % blockSizes.size()], input[0].size() - offset));
            for (std::size_t c = 0; c < input.size(); ++c)
                channels[c] = input[c].data() + offset;
            up.process(channels.data(), n);
            down.process(up.output(), output, n);
            for (std::size_t c = 0; c < input.size(); ++c)
                result[c].insert(result[c].end(), output.getChannel(static_cast<std::uint32_t>(c)),
                                 output.getChannel(static_cast<std::uint32_t>(c)) + n);
            offset += n;
        }
        return result;
    }

    TUpSampler<double> up;
    TDownSampler<double> down;
    ChannelBuffer output;
};

// The round trip's delay as the oversampling facade measures it: a constant 1.0 sent through in
// blocks, the index of the first output sample that is not zero.
std::size_t firstNonZeroOfStep(std::uint32_t factor, std::uint32_t block)
{
    RoundTrip trip(1, factor, block);
    const std::vector<std::vector<double>> ones{std::vector<double>(8000, 1.0)};
    const auto out = trip.run(ones, {block});
    const auto found = std::find_if(out[0].begin(), out[0].end(), [](double x) { return x != 0.0; });
    return static_cast<std::size_t>(found - out[0].begin());
}

std::vector<double> sine(std::size_t length, double frequency, double phase, double amplitude = 0.5)
{
    std::vector<double> x(length);
    for (std::size_t n = 0; n < length; ++n)
        x[n] = amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(n) + phase);
    return x;
}

// Amplitude of the component at `frequency` (cycles per sample) over x[from ... to), by least squares.
double amplitudeAt(const std::vector<double>& x, double frequency, std::size_t from, std::size_t to)
{
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (std::size_t n = from; n < to; ++n)
    {
        const double s = std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(n));
        const double c = std::cos(2.0 * std::numbers::pi * frequency * static_cast<double>(n));
        ss += s * s, sc += s * c, cc += c * c, xs += x[n] * s, xc += x[n] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    return std::hypot(a, b);
}
} // namespace

TEST(FirRoundTrip, OutputIsTheInputDelayedByTheMeasuredLatencyWithNoInsertedZeros)
{
    const std::vector<std::uint32_t> blockSizes{1, 256, 17, 64, 3, 200, 128, 0, 255, 90};
    for (const std::uint32_t factor : kFactors)
    {
        SCOPED_TRACE(testing::Message() << factor << "x");
        const std::size_t latency = firstNonZeroOfStep(factor, 128);
        RoundTrip trip(2, factor, 256);
        const std::vector<std::vector<double>> input{sine(30000, 0.0123, 0.2), sine(30000, 0.3871, 1.1, 0.7)};
        const auto output = trip.run(input, blockSizes);
        for (std::size_t c = 0; c < 2; ++c)
        {
            ASSERT_EQ(output[c].size(), input[c].size());
            for (std::size_t n = 0; n < latency; ++n)
                ASSERT_EQ(output[c][n], 0.0) << "channel " << c << " at " << n;
            // Past the start (where the sine begins abruptly) the output is the delayed input:
            // a single inserted zero would shift everything after it far beyond this tolerance.
            for (std::size_t n = latency + 1000; n < output[c].size(); ++n)
                ASSERT_NEAR(output[c][n], input[c][n - latency], 1e-8) << "channel " << c << " at " << n;
        }
        EXPECT_EQ(trip.down.getPendingCount(), 0);
    }
}

TEST(FirRoundTrip, LatencyIsStableAndIsTheDelayOfAnImpulse)
{
    for (const std::uint32_t factor : kFactors)
    {
        SCOPED_TRACE(testing::Message() << factor << "x");
        const std::size_t latency = firstNonZeroOfStep(factor, 128);
        // Neither a second run nor another block size moves it.
        EXPECT_EQ(firstNonZeroOfStep(factor, 128), latency);
        EXPECT_EQ(firstNonZeroOfStep(factor, 77), latency);

        // An impulse comes out as a symmetric (linear-phase) response centred exactly `latency` later.
        const std::size_t impulseAt = 1000;
        std::vector<double> x(5000, 0.0);
        x[impulseAt] = 1.0;
        RoundTrip trip(1, factor, 256);
        const auto y = trip.run({x}, {256, 100, 31})[0];
        const std::size_t centre = impulseAt + latency;
        const auto peak =
            std::max_element(y.begin(), y.end(), [](double a, double b) { return std::abs(a) < std::abs(b); });
        EXPECT_EQ(static_cast<std::size_t>(peak - y.begin()), centre);
        double dcGain = 0.0;
        for (double v : y)
            dcGain += v;
        EXPECT_NEAR(dcGain, 1.0, 1e-8);
        for (std::size_t k = 1; k < impulseAt; ++k)
            ASSERT_NEAR(y[centre + k], y[centre - k], 1e-15) << "at offset " << k;

        // The probe counts the same thing each time and leaves the resampler as if just cleared.
        TUpSampler<double> up(2, kTransitionPercent, 1024, factor);
        TDownSampler<double> down(2, kTransitionPercent, 1024, factor);
        const std::uint32_t upProbe = up.measureLatency();
        const std::uint32_t downProbe = down.measureLatency();
        EXPECT_EQ(up.measureLatency(), upProbe);
        EXPECT_EQ(down.measureLatency(), downProbe);
        EXPECT_EQ(TUpSampler<double>(1, kTransitionPercent, 256, factor).measureLatency(), upProbe);
        // Up-sampling swallows upProbe base-rate samples, down-sampling downProbe high-rate ones;
        // together they make up the round trip.
        const double combined = upProbe + static_cast<double>(downProbe) / factor;
        EXPECT_LE(std::abs(combined - static_cast<double>(latency)), 1.0);
        std::printf("[ figures  ] %2ux: round-trip latency %zu base-rate samples (probes: up %u, down %u)\n", factor,
                    latency, upProbe, downProbe);
    }
    EXPECT_LT(firstNonZeroOfStep(2, 128), 700u);
}

TEST(FirRoundTrip, UnityGainUpToTheEdgeOfThePassBand)
{
    for (const std::uint32_t factor : kFactors)
        for (const double frequency : {0.001, 0.1, 0.3, 0.4557, 0.48})
        {
            SCOPED_TRACE(testing::Message() << factor << "x at " << frequency);
            const std::size_t latency = firstNonZeroOfStep(factor, 256);
            RoundTrip trip(1, factor, 256);
            const auto y = trip.run({sine(12000, frequency, 0.4, 1.0)}, {256})[0];
            const double gainDb = 20.0 * std::log10(amplitudeAt(y, frequency, latency + 2000, y.size()));
            // Flat to within 0.00001 dB up to 0.48 of the base rate, as documented.
            EXPECT_LT(std::abs(gainDb), 0.00001);
        }
}

TEST(FirUpSampler, ChunkedFeedingEqualsOneCall)
{
    std::mt19937 random(1);
    std::uniform_real_distribution<double> sample(-1.0, 1.0);
    std::vector<double> x(3000);
    for (double& v : x)
        v = sample(random);
    for (const std::uint32_t factor : {2u, 8u, 32u})
    {
        SCOPED_TRACE(factor);
        TUpSampler<double> whole(1, kTransitionPercent, 3000, factor);
        TUpSampler<double> chunked(1, kTransitionPercent, 37, factor);
        whole.prepareForBlocks(1000);
        chunked.prepareForBlocks(1000);
        for (std::size_t offset = 0; offset < x.size(); offset += 1000)
        {
            const double* block = x.data() + offset;
            const std::uint32_t a = whole.process(&block, 1000);
            const std::uint32_t b = chunked.process(&block, 1000);
            ASSERT_EQ(a, b);
            ASSERT_EQ(whole.output().getNumSamples(), a);
            for (std::uint32_t i = 0; i < a; ++i)
                ASSERT_NEAR(chunked.output().getChannel(0)[i], whole.output().getChannel(0)[i], 1e-14);
        }
    }
}

TEST(FirUpSampler, BlockLongerThanPreparedIsStillProcessedWhole)
{
    std::vector<double> x(3000);
    for (std::size_t n = 0; n < x.size(); ++n)
        x[n] = std::sin(0.01 * static_cast<double>(n) * static_cast<double>(n % 7));
    const double* block = x.data();
    TUpSampler<double> prepared(1, kTransitionPercent, 1024, 4);
    prepared.prepareForBlocks(3000);
    TUpSampler<double> tooSmall(1, kTransitionPercent, 1024, 4);
    tooSmall.prepareForBlocks(256);
    const std::uint32_t expected = prepared.process(&block, 3000);
    ASSERT_EQ(tooSmall.process(&block, 3000), expected);
    for (std::uint32_t i = 0; i < expected; ++i)
        ASSERT_EQ(tooSmall.output().getChannel(0)[i], prepared.output().getChannel(0)[i]);
}

TEST(FirDownSampler, ChunkedFeedingEqualsOneCall)
{
    std::mt19937 random(2);
    std::uniform_real_distribution<double> sample(-1.0, 1.0);
    for (const std::uint32_t factor : {2u, 8u, 32u})
    {
        SCOPED_TRACE(factor);
        const std::uint32_t nIn = 64 * factor;
        TDownSampler<double> whole(2, kTransitionPercent, nIn, factor);
        TDownSampler<double> chunked(2, kTransitionPercent, 29, factor);
        ChannelBuffer in(2, nIn), outWhole(2, 64), outChunked(2, 64);
        whole.prepareForBlocks(nIn, 64);
        chunked.prepareForBlocks(nIn, 64);
        for (int block = 0; block < 40; ++block)
        {
            for (std::uint32_t c = 0; c < 2; ++c)
                for (std::uint32_t i = 0; i < nIn; ++i)
                    in.getChannel(c)[i] = sample(random);
            whole.process(in, outWhole, 64);
            chunked.process(in, outChunked, 64);
            for (std::uint32_t c = 0; c < 2; ++c)
                for (std::uint32_t i = 0; i < 64; ++i)
                    ASSERT_NEAR(outChunked.getChannel(c)[i], outWhole.getChannel(c)[i], 1e-14);
        }
    }
}

TEST(FirDownSampler, PendingSamplesAreDeliveredOnceAndInOrder)
{
    const std::uint32_t factor = 4;
    std::mt19937 random(9);
    std::uniform_real_distribution<double> sample(-1.0, 1.0);
    std::vector<double> x(1024 + 5 * 4096);
    for (double& v : x)
        v = sample(random);
    // The streams the resampler itself makes of the first block and of all the input.
    const auto streamOf = [&](std::size_t length) {
        HalfbandCascadeResampler reference(1.0, 1.0 / factor, static_cast<std::uint32_t>(length), kTransitionPercent);
        const auto produced = reference.process(x.data(), static_cast<std::uint32_t>(length));
        return std::vector<double>(produced.begin(), produced.end());
    };
    const std::size_t firstBlockYield = streamOf(1024).size();
    const std::vector<double> stream = streamOf(x.size());

    TDownSampler<double> down(1, kTransitionPercent, 1024, factor);
    down.prepareForBlocks(4096, 300);
    std::vector<double> delivered;
    std::vector<double> out(300);
    double* outputs[] = {out.data()};
    std::size_t offset = 0;
    const auto call = [&](std::uint32_t nIn, std::uint32_t nOut) {
        const double* inputs[] = {x.data() + offset};
        down.process(inputs, nIn, outputs, nOut);
        offset += nIn;
        delivered.insert(delivered.end(), out.begin(), out.begin() + nOut);
    };
    // Start-up: the shortfall is padded in front.
    call(1024, 300);
    ASSERT_LT(firstBlockYield, 300u);
    const std::size_t padding = 300 - firstBlockYield;
    EXPECT_EQ(down.getPendingCount(), 0);
    // Then far more input than output per call: the surplus waits in the pending store (which has
    // to grow beyond what it was prepared for)...
    for (int i = 0; i < 5; ++i)
        call(4096, 300);
    EXPECT_EQ(down.getPendingCount(), static_cast<std::int32_t>(stream.size() - (delivered.size() - padding)));
    // ...and comes out, without new input, in calls smaller and larger than what is held.
    for (const std::uint32_t nOut : {7u, 1u, 300u})
        call(0, nOut);
    while (down.getPendingCount() > 0)
        call(0, 299);
    const std::size_t beforeEmptyCall = delivered.size();
    // Once the store is empty a call without input is all padding.
    call(0, 123);

    for (std::size_t i = 0; i < padding; ++i)
        ASSERT_EQ(delivered[i], 0.0) << "at " << i;
    // The last draining call padded its front with as many zeros as it lacked.
    const std::size_t lastDrainStart = beforeEmptyCall - 299;
    const std::size_t streamBeforeLastDrain = lastDrainStart - padding;
    ASSERT_LT(streamBeforeLastDrain, stream.size());
    for (std::size_t i = 0; i < streamBeforeLastDrain; ++i)
        ASSERT_EQ(delivered[padding + i], stream[i]) << "stream sample " << i;
    const std::size_t tail = stream.size() - streamBeforeLastDrain;
    ASSERT_LE(tail, 299u);
    for (std::size_t i = 0; i < 299 - tail; ++i)
        ASSERT_EQ(delivered[lastDrainStart + i], 0.0);
    for (std::size_t i = 0; i < tail; ++i)
        ASSERT_EQ(delivered[lastDrainStart + 299 - tail + i], stream[streamBeforeLastDrain + i]);
    for (std::size_t i = beforeEmptyCall; i < delivered.size(); ++i)
        ASSERT_EQ(delivered[i], 0.0);
}

TEST(FirDownSampler, ResetStartsAgainWithZerosAndAnEmptyStore)
{
    TDownSampler<double> down(2, kTransitionPercent, 1024, 2);
    down.prepareForBlocks(512, 128);
    ChannelBuffer in(2, 512), out(2, 128);
    in.fill(1.0);
    for (int i = 0; i < 6; ++i)
        down.process(in, out, 128);
    ASSERT_GT(down.getPendingCount(), 0);
    down.reset();
    EXPECT_EQ(down.getPendingCount(), 0);
    down.process(in, out, 128);
    // 512 high-rate samples give at most 256 - (start-up) base-rate ones; the start is zero again.
    TDownSampler<double> fresh(2, kTransitionPercent, 1024, 2);
    fresh.prepareForBlocks(512, 128);
    ChannelBuffer freshOut(2, 128);
    fresh.process(in, freshOut, 128);
    for (std::uint32_t c = 0; c < 2; ++c)
        for (std::uint32_t i = 0; i < 128; ++i)
            ASSERT_EQ(out.getChannel(c)[i], freshOut.getChannel(c)[i]);
    EXPECT_EQ(out.getChannel(0)[0], 0.0);
}

TEST(FirReSamplers, OutputSizingFollowsTheChunksOfTheLargestBlock)
{
    TUpSampler<double> up(2, kTransitionPercent, 1024, 8);
    EXPECT_EQ(up.getMaxOutputSamples(), 1024u * 8);
    up.prepareForBlocks(3000); // three chunks of at most 1024
    EXPECT_EQ(up.getMaxInputSamples(), 3000u);
    EXPECT_EQ(up.getMaxOutputSamples(), 3u * 1024 * 8);
    // Room for it is reserved; the first block puts it to use.
    EXPECT_EQ(up.output().getCapacity(), 3u * 1024 * 8);
    EXPECT_EQ(up.output().getNumSamples(), 0u);

    TDownSampler<double> down(2, kTransitionPercent, 1024, 8);
    EXPECT_EQ(down.getMaxOutputSamples(), 1024u / 8);
    EXPECT_GE(down.getPendingStore().getNumSamples(), 2u * 128);
    down.prepareForBlocks(5000, 700); // five chunks
    EXPECT_EQ(down.getMaxOutputSamples(), 5u * 128);
    EXPECT_EQ(down.getOutputSamplesPerCall(), 700u);
    EXPECT_GE(down.getPendingStore().getNumSamples(), 640u + 700u);
    // It never shrinks.
    down.prepareForBlocks(100, 10);
    EXPECT_GE(down.getPendingStore().getNumSamples(), 640u + 700u);

    // Changing the chunk length rebuilds and re-sizes.
    up.setBlockLimits(256, 64);
    EXPECT_EQ(up.getChunkLength(), 64u);
    EXPECT_EQ(up.getMaxOutputSamples(), 4u * 64 * 8);
    EXPECT_EQ(up.getResampler(0).getMaxInputLength(), 64u);
}

TEST(FirReSamplers, ZeroChannels)
{
    TUpSampler<double> up(0, kTransitionPercent, 1024, 4);
    TDownSampler<double> down(0, kTransitionPercent, 1024, 4);
    EXPECT_EQ(up.measureLatency(), 0u);
    EXPECT_EQ(down.measureLatency(), 0u);
    EXPECT_EQ(up.getMaxOutputSamples(), 4096u);
    EXPECT_EQ(down.getMaxOutputSamples(), 256u);
    EXPECT_EQ(up.process(nullptr, 256), 0u);
    ChannelBuffer in(0, 1024), out(0, 0);
    down.process(in, out, 256);
    EXPECT_EQ(out.getNumSamples(), 256u);
    EXPECT_EQ(down.getPendingCount(), 0);

    EXPECT_EQ(TUpSampler<double>(0, kTransitionPercent, 1024, 32).measureLatency(), 0u);
    // Channels added later get resamplers of their own.
    up.setChannelCount(2);
    EXPECT_GT(up.measureLatency(), 0u);
    EXPECT_EQ(up.output().getNumChannels(), 2u);
}

TEST(FirReSamplers, ProcessingAllocatesNothingOncePrepared)
{
    for (const std::uint32_t factor : kFactors)
    {
        SCOPED_TRACE(factor);
        RoundTrip trip(2, factor, 256);
        const std::vector<std::vector<double>> input{sine(4000, 0.01, 0.0), sine(4000, 0.2, 0.0)};
        std::vector<const double*> channels{input[0].data(), input[1].data()};
        const allocation_counter::Scope counted;
        const std::size_t before = allocation_counter::count();
        for (const std::uint32_t n : {256u, 1u, 100u, 0u, 255u, 256u, 256u, 256u, 256u, 256u, 256u})
        {
            trip.up.process(channels.data(), n);
            trip.down.process(trip.up.output(), trip.output, n);
        }
        EXPECT_EQ(allocation_counter::count(), before);
    }
}
