#include "sampwise/Oversampling.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/documented_latency.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using namespace sampwise;
using Signal = std::vector<std::vector<double>>; // one vector per channel

namespace
{
OversamplingSettings settingsFor(std::uint32_t order, bool linearPhase, std::uint32_t blockCapacity = 256)
{
    OversamplingSettings settings;
    settings.activeOrder = order;
    settings.linearPhaseMode = linearPhase;
    settings.blockCapacity = blockCapacity;
    return settings;
}

Signal randomSignal(std::mt19937& rng, std::uint32_t channels, std::uint32_t samples)
{
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    Signal signal(channels, std::vector<double>(samples));
    for (auto& channel : signal)
        for (double& x : channel)
            x = uniform(rng);
    return signal;
}

std::vector<const double*> pointersAt(const Signal& signal, std::size_t offset)
{
    std::vector<const double*> pointers;
    for (const auto& channel : signal)
        pointers.push_back(channel.data() + offset);
    return pointers;
}

double lane(const InterleavedPairBuffer& buffer, std::uint32_t channel, std::uint32_t frame)
{
    return buffer.getPair(channel / 2)[2 * frame + channel % 2];
}

// What one pass of a signal through a facade gave back, block by block, appended per channel.
struct Pass
{
    Signal up;
    Signal down;
    std::vector<std::uint32_t> upCounts;
};

// Sends `input` through up- and down-sampling in blocks of blockSize (the last one may be shorter),
// processing nothing in between, as the plug-in does around its engine.
Pass runThrough(TOversampling<double>& facade, const Signal& input, std::uint32_t blockSize)
{
    const auto channels = static_cast<std::uint32_t>(input.size());
    const auto total = static_cast<std::uint32_t>(input[0].size());
    Pass pass{Signal(channels), Signal(channels), {}};
    for (std::uint32_t offset = 0; offset < total; offset += blockSize)
    {
        const std::uint32_t n = std::min(blockSize, total - offset);
        const std::uint32_t frames = facade.upsampleBlock(pointersAt(input, offset).data(), n);
        pass.upCounts.push_back(frames);
        const InterleavedPairBuffer& up = facade.upsampledInterleaved();
        for (std::uint32_t c = 0; c < channels; ++c)
            for (std::uint32_t f = 0; f < frames; ++f)
                pass.up[c].push_back(lane(up, c, f));
        const std::uint32_t downFrames = facade.downsampleBlock(facade.upsampledInterleaved(), n);
        EXPECT_EQ(downFrames, n);
        const InterleavedPairBuffer& down = facade.downsampledInterleaved();
        for (std::uint32_t c = 0; c < channels; ++c)
            for (std::uint32_t f = 0; f < n; ++f)
                pass.down[c].push_back(lane(down, c, f));
    }
    return pass;
}

void expectSameSignal(const Signal& actual, const Signal& expected, double tolerance)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t c = 0; c < actual.size(); ++c)
    {
        ASSERT_EQ(actual[c].size(), expected[c].size()) << "channel " << c;
        for (std::size_t n = 0; n < actual[c].size(); ++n)
            ASSERT_NEAR(actual[c][n], expected[c][n], tolerance) << "channel " << c << ", sample " << n;
    }
}

// Exact DFT bins of a window that holds a whole number of periods of every component.
class Spectrum
{
public:
    explicit Spectrum(std::size_t windowLength) : length(windowLength), cosines(windowLength), sines(windowLength)
    {
        for (std::size_t k = 0; k < length; ++k)
        {
            const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(length);
            cosines[k] = std::cos(angle);
            sines[k] = std::sin(angle);
        }
    }

    // Peak amplitude of the component with `bin` cycles in the last windowLength samples of x.
    double amplitude(const std::vector<double>& x, std::size_t bin) const
    {
        const double* window = x.data() + x.size() - length;
        double re = 0.0, im = 0.0;
        std::size_t phase = 0;
        for (std::size_t n = 0; n < length; ++n)
        {
            re += window[n] * cosines[phase];
            im -= window[n] * sines[phase];
            phase = (phase + bin) % length;
        }
        return 2.0 * std::hypot(re, im) / static_cast<double>(length);
    }

private:
    std::size_t length;
    std::vector<double> cosines, sines;
};

double decibels(double ratio) { return 20.0 * std::log10(ratio); }

struct QualityParam
{
    bool linearPhase;
    std::uint32_t order;
};

std::string qualityName(const testing::TestParamInfo<QualityParam>& info)
{
    return std::string(info.param.linearPhase ? "LinearPhase" : "MinimumPhase") + "Order"
           + std::to_string(info.param.order);
}

class OversamplingQuality : public testing::TestWithParam<QualityParam>
{
};
} // namespace

// Sines, a different one in each channel: unit gain after up-sampling and after the round trip,
// flat to within 0.00001 dB (documented for linear phase from 0 to 0.48 of the base rate; minimum
// phase is held to it below 0.4557, where its half-band design's transition begins), and every
// image of the sine (at j * rate +- f) far below it. Windows of 1024 base-rate samples hold whole
// periods of every component, so the DFT bins are exact.
TEST_P(OversamplingQuality, SinesKeepUnitGainAndTheirImagesAreRemoved)
{
    const auto [linearPhase, order] = GetParam();
    constexpr std::uint32_t kWindow = 1024;
    constexpr std::uint32_t kBlock = 256;
    constexpr double kFlatWithinDb = 0.00001;
    const double requiredImageRejection = linearPhase ? 180.0 : 140.0;
    // Cycles per window: 0.0098 ... 0.4551 of the base rate, and in linear phase 0.4795, the edge
    // of its documented pass band.
    std::vector<std::array<std::uint32_t, 2>> frequencyPairs{{10, 466}, {100, 307}, {256, 460}};
    if (linearPhase)
        frequencyPairs.push_back({491, 1});

    TOversampling<double> facade(settingsFor(order, linearPhase, kBlock));
    const std::uint32_t settleSamples = static_cast<std::uint32_t>(facade.latencySamples()) + 8 * kWindow;
    const Spectrum upSpectrum(kWindow << order);
    const Spectrum downSpectrum(kWindow);

    double worstImage = -400.0, worstUpRipple = 0.0, worstRoundTripRipple = 0.0;
    for (const auto& bins : frequencyPairs)
    {
        Signal input(2, std::vector<double>(settleSamples + kWindow));
        for (std::uint32_t c = 0; c < 2; ++c)
            for (std::size_t n = 0; n < input[c].size(); ++n)
                input[c][n] =
                    std::sin(2.0 * std::numbers::pi * static_cast<double>(bins[c] * n % kWindow) / kWindow + 0.3 * c);
        const Pass pass = runThrough(facade, input, kBlock);

        for (std::uint32_t c = 0; c < 2; ++c)
        {
            SCOPED_TRACE("channel " + std::to_string(c) + ", " + std::to_string(bins[c]) + " cycles per window");
            ASSERT_GE(pass.up[c].size(), std::size_t{kWindow} << order);
            const double upGain = upSpectrum.amplitude(pass.up[c], bins[c]);
            const double roundTripGain = downSpectrum.amplitude(pass.down[c], bins[c]);
            EXPECT_LT(std::abs(decibels(upGain)), kFlatWithinDb);
            EXPECT_LT(std::abs(decibels(roundTripGain)), kFlatWithinDb);
            worstUpRipple = std::max(worstUpRipple, std::abs(decibels(upGain)));
            worstRoundTripRipple = std::max(worstRoundTripRipple, std::abs(decibels(roundTripGain)));

            for (std::uint32_t j = 1; j < (1u << order); ++j)
                for (std::uint32_t image : {j * kWindow - bins[c], j * kWindow + bins[c]})
                {
                    const double level = decibels(upSpectrum.amplitude(pass.up[c], image) / upGain);
                    EXPECT_LE(level, -requiredImageRejection) << "image at bin " << image;
                    worstImage = std::max(worstImage, level);
                }
        }
    }
    std::printf("[ figures  ] %s order %u: worst image %.1f dB, ripple up %.2e dB, round trip %.2e dB\n",
                linearPhase ? "linear phase" : "minimum phase", order, worstImage, worstUpRipple, worstRoundTripRipple);
}

INSTANTIATE_TEST_SUITE_P(EveryOrderBothModes, OversamplingQuality,
                         testing::Values(QualityParam{false, 1}, QualityParam{false, 2}, QualityParam{false, 3},
                                         QualityParam{false, 4}, QualityParam{false, 5}, QualityParam{true, 1},
                                         QualityParam{true, 2}, QualityParam{true, 3}, QualityParam{true, 4},
                                         QualityParam{true, 5}),
                         qualityName);

TEST(Oversampling, SettingsDefaultToThePluginsValues)
{
    const OversamplingSettings settings;
    EXPECT_EQ(settings.highestOrder, 5u);
    EXPECT_EQ(settings.downChannelCount, 2u);
    EXPECT_EQ(settings.upChannelCount, 2u);
    EXPECT_EQ(settings.blockCapacity, 128u);
    EXPECT_EQ(settings.upOutputLayout, SampleLayout::Interleaved);
    EXPECT_EQ(settings.upInputLayout, SampleLayout::Separate);
    EXPECT_EQ(settings.downOutputLayout, SampleLayout::Interleaved);
    EXPECT_EQ(settings.downInputLayout, SampleLayout::Interleaved);
    EXPECT_EQ(settings.activeOrder, 1u);
    EXPECT_FALSE(settings.linearPhaseMode);
    EXPECT_EQ(settings.firChunkLength, 1024u);
    EXPECT_EQ(settings.firTransitionPercent, 4.0);

    for (const auto& [highest, active] : {std::pair{0u, 0u}, std::pair{6u, 1u}, std::pair{3u, 4u}})
    {
        OversamplingSettings bad;
        bad.highestOrder = highest;
        bad.activeOrder = active;
        EXPECT_THROW(TOversampling<double>{bad}, std::invalid_argument) << highest << ", " << active;
    }
}

TEST(Oversampling, OrderZeroPassesThroughInEveryModeAndLayout)
{
    std::mt19937 rng(1);
    for (const bool linearPhase : {false, true})
        for (const SampleLayout upLayout : {SampleLayout::Interleaved, SampleLayout::Separate})
        {
            SCOPED_TRACE(std::string(linearPhase ? "linear" : "minimum") + " phase, up layout "
                         + std::to_string(static_cast<int>(upLayout)));
            OversamplingSettings settings = settingsFor(0, linearPhase, 64);
            settings.upOutputLayout = upLayout;
            TOversampling<double> facade(settings);
            EXPECT_EQ(facade.latencySamples(), 0);

            const Signal input = randomSignal(rng, 2, 64);
            ASSERT_EQ(facade.upsampleBlock(pointersAt(input, 0).data(), 64), 64u);
            if (upLayout == SampleLayout::Separate)
            {
                const ChannelBuffer& up = facade.upsampledSeparate();
                ASSERT_EQ(up.getNumSamples(), 64u);
                for (std::uint32_t c = 0; c < 2; ++c)
                    EXPECT_TRUE(std::equal(input[c].begin(), input[c].end(), up.getChannel(c)));
                continue;
            }
            InterleavedPairBuffer& up = facade.upsampledInterleaved();
            ASSERT_EQ(up.getNumFrames(), 64u);
            ASSERT_EQ(facade.downsampleBlock(up, 64), 64u);
            const InterleavedPairBuffer& down = facade.downsampledInterleaved();
            ASSERT_EQ(down.getNumFrames(), 64u);
            for (std::uint32_t c = 0; c < 2; ++c)
                for (std::uint32_t n = 0; n < 64; ++n)
                {
                    EXPECT_EQ(lane(up, c, n), input[c][n]);
                    EXPECT_EQ(lane(down, c, n), input[c][n]);
                }
        }
}

// Linear phase reports the round trip of its order, the documented figure, and that is where an
// impulse comes out; minimum phase reports 0. The table depends on the settings only, not on the run.
TEST(Oversampling, LatencyIsZeroInMinimumPhaseAndTheImpulseDelayInLinearPhase)
{
    constexpr std::uint32_t kBlock = 256;
    constexpr std::uint32_t kImpulseAt = 300;
    TOversampling<double> facade(settingsFor(1, false, kBlock));
    const TOversampling<double> again(settingsFor(3, true, kBlock));
    EXPECT_EQ(facade.getLatencyTable(), again.getLatencyTable());

    for (std::uint32_t order = 1; order <= 5; ++order)
    {
        SCOPED_TRACE("order " + std::to_string(order));
        facade.setLinearPhaseMode(false);
        facade.setOrder(order);
        EXPECT_EQ(facade.latencySamples(), 0);
        facade.setLinearPhaseMode(true);
        const std::int32_t latency = facade.latencySamples();
        EXPECT_EQ(latency, facade.getLatencyTable()[order - 1]);
        EXPECT_EQ(latency, documented_latency::samplesFor(static_cast<int>(order), true));

        // The entry's resamplers hold nothing yet: this order was never run in linear phase.
        Signal impulse(2, std::vector<double>(kImpulseAt + static_cast<std::uint32_t>(latency) + 4 * kBlock));
        impulse[0][kImpulseAt] = 1.0;
        impulse[1][kImpulseAt] = -0.5;
        const Pass pass = runThrough(facade, impulse, kBlock);
        for (std::uint32_t c = 0; c < 2; ++c)
        {
            const auto& out = pass.down[c];
            const auto peak =
                std::max_element(out.begin(), out.end(), [](double a, double b) { return std::abs(a) < std::abs(b); });
            EXPECT_EQ(peak - out.begin(), static_cast<std::ptrdiff_t>(kImpulseAt) + latency) << "channel " << c;
            EXPECT_NEAR(*peak, c == 0 ? 1.0 : -0.5, 0.1);
        }
    }
    facade.setOrder(0);
    EXPECT_EQ(facade.latencySamples(), 0);
    const auto& table = facade.getLatencyTable();
    std::printf("[ figures  ] linear-phase round-trip latency, 2x to 32x: %d %d %d %d %d base-rate samples\n", table[0],
                table[1], table[2], table[3], table[4]);
}

// A facade that only up-samples (or only down-samples) reports its resampler's own probe, the
// down-sampler's converted from high-rate to base-rate samples; one that does neither reports 0.
// Such facades still run blocks in both modes.
TEST(Oversampling, OneWayFacadesReportTheirResamplersLatency)
{
    struct Case
    {
        std::uint32_t up, down;
    };
    std::mt19937 rng(18);
    for (const Case& c : {Case{2, 0}, Case{0, 2}, Case{0, 0}})
    {
        SCOPED_TRACE(std::to_string(c.up) + " up, " + std::to_string(c.down) + " down");
        OversamplingSettings settings = settingsFor(1, true, 256);
        settings.upChannelCount = c.up;
        settings.downChannelCount = c.down;
        TOversampling<double> facade(settings);
        for (std::uint32_t order = 1; order <= 5; ++order)
        {
            std::int32_t expected = 0;
            if (c.up > 0)
                expected =
                    static_cast<std::int32_t>(fir::TUpSampler<double>(c.up, 4.0, 1024, 1u << order).measureLatency());
            else if (c.down > 0)
                expected = static_cast<std::int32_t>(
                    fir::TDownSampler<double>(c.down, 4.0, 1024, 1u << order).measureLatency() >> order);
            EXPECT_EQ(facade.getLatencyTable()[order - 1], expected) << "order " << order;
        }

        const Signal input = randomSignal(rng, std::max(c.up, 1u), 256);
        for (const bool linearPhase : {true, false})
        {
            facade.setLinearPhaseMode(linearPhase);
            facade.upsampleBlock(pointersAt(input, 0).data(), 256);
            // The IIR down cascade refuses a buffer that lacks its channels; the FIR path always
            // delivers the frames asked for.
            const bool inputHasTheDownChannels = c.up >= c.down;
            EXPECT_EQ(facade.downsampleBlock(facade.upsampledInterleaved(), 256),
                      linearPhase || inputHasTheDownChannels ? 256u : 0u);
        }
    }
}

// After construction in minimum phase, the linear-phase path of every order starts from silence:
// nothing of the latency measurement comes out.
TEST(Oversampling, FirstSwitchToLinearPhaseStartsFromSilence)
{
    TOversampling<double> facade(settingsFor(1, false, 256));
    const Signal silence(2, std::vector<double>(2048, 0.0));
    for (std::uint32_t order = 1; order <= 5; ++order)
    {
        SCOPED_TRACE("order " + std::to_string(order));
        facade.setLinearPhaseMode(false);
        facade.setOrder(order);
        facade.setLinearPhaseMode(true);
        const Pass pass = runThrough(facade, silence, 256);
        for (std::uint32_t c = 0; c < 2; ++c)
        {
            EXPECT_TRUE(std::all_of(pass.up[c].begin(), pass.up[c].end(), [](double x) { return x == 0.0; }));
            EXPECT_TRUE(std::all_of(pass.down[c].begin(), pass.down[c].end(), [](double x) { return x == 0.0; }));
        }
    }
}

// A switch to linear phase clears the up-sampling side, a switch back the down-sampling side: going
// there and back leaves the path in use as if freshly built.
TEST(Oversampling, SwitchingThePhaseModeThereAndBackClearsThePathInUse)
{
    std::mt19937 rng(4);
    for (const bool linearPhase : {false, true})
        for (const std::uint32_t order : {1u, 2u, 5u})
        {
            SCOPED_TRACE(std::string(linearPhase ? "linear" : "minimum") + " phase, order " + std::to_string(order));
            TOversampling<double> facade(settingsFor(order, linearPhase, 256));
            TOversampling<double> fresh(settingsFor(order, linearPhase, 256));
            runThrough(facade, randomSignal(rng, 2, 1024), 256);
            facade.setLinearPhaseMode(!linearPhase);
            facade.setLinearPhaseMode(linearPhase);

            const Signal input = randomSignal(rng, 2, 4096);
            const Pass switched = runThrough(facade, input, 256);
            const Pass reference = runThrough(fresh, input, 256);
            expectSameSignal(switched.up, reference.up, 0.0);
            expectSameSignal(switched.down, reference.down, 0.0);
        }
}

// In linear phase only the active order has resamplers: an order change builds the new order's pair
// afresh, so coming back to an order starts it from silence, exactly as a facade built there.
TEST(Oversampling, LinearPhaseOrderChangesStartTheNewOrderFromSilence)
{
    std::mt19937 rng(6);
    TOversampling<double> facade(settingsFor(1, true, 256));
    TOversampling<double> fresh(settingsFor(1, true, 256));
    const Signal first = randomSignal(rng, 2, 1024);
    const Signal elsewhere = randomSignal(rng, 2, 1024);
    const Signal after = randomSignal(rng, 2, 2048);

    runThrough(facade, first, 256);
    facade.setOrder(3);
    const Pass atThree = runThrough(facade, elsewhere, 256);
    facade.setOrder(1);
    const Pass resumed = runThrough(facade, after, 256);
    const Pass reference = runThrough(fresh, after, 256);
    expectSameSignal(resumed.up, reference.up, 0.0);
    expectSameSignal(resumed.down, reference.down, 0.0);

    TOversampling<double> freshAtThree(settingsFor(3, true, 256));
    const Pass expectedAtThree = runThrough(freshAtThree, elsewhere, 256);
    expectSameSignal(atThree.down, expectedAtThree.down, 0.0);
}

// A block longer than the capacity is refused until prepareForBlocks has made room for it; after
// that it gives the same stream as shorter blocks do.
TEST(Oversampling, LongerBlocksAfterPreparingForThem)
{
    constexpr std::uint32_t kLong = 1000;
    std::mt19937 rng(8);
    for (const bool linearPhase : {false, true})
        for (std::uint32_t order = 1; order <= 5; ++order)
        {
            SCOPED_TRACE(std::string(linearPhase ? "linear" : "minimum") + " phase, order " + std::to_string(order));
            TOversampling<double> facade(settingsFor(order, linearPhase, 128));
            TOversampling<double> shortBlocks(settingsFor(order, linearPhase, 128));
            const Signal input = randomSignal(rng, 2, 4 * kLong);
            EXPECT_EQ(facade.upsampleBlock(pointersAt(input, 0).data(), kLong), 0u);

            facade.prepareForBlocks(kLong);
            EXPECT_EQ(facade.getBlockCapacity(), kLong);
            const Pass longPass = runThrough(facade, input, kLong);
            const Pass shortPass = runThrough(shortBlocks, input, 100);
            if (!linearPhase)
            {
                for (const std::uint32_t count : longPass.upCounts)
                    EXPECT_EQ(count, kLong << order);
            }
            expectSameSignal(longPass.down, shortPass.down, 1e-12);
        }
}

TEST(Oversampling, ThreeChannelsKeepTheFourthLaneZeroInBothModes)
{
    std::mt19937 rng(10);
    for (const bool linearPhase : {false, true})
    {
        OversamplingSettings settings = settingsFor(1, linearPhase, 128);
        settings.upChannelCount = 3;
        settings.downChannelCount = 3;
        TOversampling<double> facade(settings);
        for (std::uint32_t order = 0; order <= 5; ++order)
        {
            SCOPED_TRACE(std::string(linearPhase ? "linear" : "minimum") + " phase, order " + std::to_string(order));
            facade.setOrder(order);
            const Signal input = randomSignal(rng, 3, 128);
            const std::uint32_t frames = facade.upsampleBlock(pointersAt(input, 0).data(), 128);
            InterleavedPairBuffer& up = facade.upsampledInterleaved();
            for (std::uint32_t f = 0; f < frames; ++f)
                ASSERT_EQ(lane(up, 3, f), 0.0);
            ASSERT_EQ(facade.downsampleBlock(up, 128), 128u);
            for (std::uint32_t f = 0; f < 128; ++f)
                ASSERT_EQ(lane(facade.downsampledInterleaved(), 3, f), 0.0);
        }
    }
}

// With separate up-sampled output the same frames are handed over as separate channels.
TEST(Oversampling, SeparateUpOutputHoldsTheSameFrames)
{
    std::mt19937 rng(12);
    for (const bool linearPhase : {false, true})
        for (const std::uint32_t order : {1u, 4u})
        {
            SCOPED_TRACE(std::string(linearPhase ? "linear" : "minimum") + " phase, order " + std::to_string(order));
            OversamplingSettings settings = settingsFor(order, linearPhase, 256);
            TOversampling<double> interleaved(settings);
            settings.upOutputLayout = SampleLayout::Separate;
            TOversampling<double> separate(settings);
            for (int block = 0; block < 8; ++block)
            {
                const Signal input = randomSignal(rng, 2, 256);
                const std::uint32_t frames = interleaved.upsampleBlock(pointersAt(input, 0).data(), 256);
                ASSERT_EQ(separate.upsampleBlock(pointersAt(input, 0).data(), 256), frames);
                const ChannelBuffer& out = separate.upsampledSeparate();
                ASSERT_EQ(out.getNumSamples(), frames);
                for (std::uint32_t c = 0; c < 2; ++c)
                    for (std::uint32_t f = 0; f < frames; ++f)
                        ASSERT_EQ(out.getChannel(c)[f], lane(interleaved.upsampledInterleaved(), c, f));
            }
        }
}

// The down-sampling layouts only decide which internal buffers get channels. Minimum phase gives the
// same result in all of them; linear phase needs its buffers and gives silence, not a crash, where a
// layout leaves it without them.
TEST(Oversampling, EveryDownSamplingLayoutRunsSafely)
{
    struct Case
    {
        SampleLayout output, input;
        bool linearPhaseProcesses;
    };
    const std::vector<Case> cases{{SampleLayout::Interleaved, SampleLayout::Interleaved, true},
                                  {SampleLayout::Interleaved, SampleLayout::Separate, false},
                                  {SampleLayout::Separate, SampleLayout::Separate, false}};
    std::mt19937 rng(14);
    const Signal input = randomSignal(rng, 2, 4096);
    for (const bool linearPhase : {false, true})
    {
        TOversampling<double> reference(settingsFor(2, linearPhase, 256));
        const Pass expected = runThrough(reference, input, 256);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(linearPhase ? "linear" : "minimum") + " phase, layouts "
                         + std::to_string(static_cast<int>(c.output)) + "/"
                         + std::to_string(static_cast<int>(c.input)));
            OversamplingSettings settings = settingsFor(2, linearPhase, 256);
            settings.downOutputLayout = c.output;
            settings.downInputLayout = c.input;
            TOversampling<double> facade(settings);
            const Pass pass = runThrough(facade, input, 256);
            if (!linearPhase || c.linearPhaseProcesses)
                expectSameSignal(pass.down, expected.down, 0.0);
            else
                expectSameSignal(pass.down, Signal(2, std::vector<double>(4096, 0.0)), 0.0);
        }
    }
}

// After preparation, and after any switch of order or mode (which builds that setting's buffers on
// the message thread), processing allocates nothing, in any order or mode, with blocks of any
// length up to the capacity.
TEST(Oversampling, ProcessingAllocatesNothingAfterPreparationOrASwitch)
{
    struct Configuration
    {
        std::uint32_t channels;
        SampleLayout upOutput;
    };
    std::mt19937 rng(16);
    for (const Configuration& configuration :
         {Configuration{2, SampleLayout::Interleaved}, Configuration{3, SampleLayout::Separate}})
    {
        SCOPED_TRACE(std::to_string(configuration.channels) + " channels");
        OversamplingSettings settings = settingsFor(1, false, 64);
        settings.upChannelCount = configuration.channels;
        settings.downChannelCount = configuration.channels;
        settings.upOutputLayout = configuration.upOutput;
        TOversampling<double> facade(settings);
        facade.prepareForBlocks(256);
        const Signal input = randomSignal(rng, configuration.channels, 256);
        const std::vector<const double*> channels = pointersAt(input, 0);

        std::size_t allocations = 0;
        std::uint32_t processed = 0;
        for (const bool linearPhase : {false, true, false, true})
            for (const std::uint32_t order : {0u, 1u, 2u, 3u, 4u, 5u, 3u, 1u})
            {
                facade.setLinearPhaseMode(linearPhase);
                facade.setOrder(order);
                const allocation_counter::Scope counted;
                const std::size_t before = allocation_counter::count();
                // Shorter blocks set a smaller capacity; the largest one stays prepared.
                for (const std::uint32_t n : {256u, 17u, 1u, 0u, 256u, 256u, 200u, 256u})
                {
                    facade.prepareForBlocks(std::max(n, 1u));
                    facade.upsampleBlock(channels.data(), n);
                    processed += facade.downsampleBlock(facade.upsampledInterleaved(), n);
                }
                allocations += allocation_counter::count() - before;
            }
        EXPECT_EQ(allocations, 0u);
        EXPECT_EQ(processed, 4u * 8u * (4u * 256 + 17 + 1 + 200));
    }
}

namespace
{
// One facade left out in stretches of blocks against one that ran every block, on the same input.
void expectResumesAsIfEveryBlockHadRun(const Signal& input, bool linearPhase, std::uint32_t order, bool roundTrip)
{
    const std::vector<std::uint32_t> blockSizes{256, 173, 61, 512, 32, 300, 1};
    // Stretches of blocks run (positive) and left out (negative), repeated.
    const std::vector<int> stretches{3, -1, 2, -2, 5, -40, 4, -7, 1, -90};
    TOversampling<double> subject(settingsFor(order, linearPhase, 512));
    TOversampling<double> reference(settingsFor(order, linearPhase, 512));
    subject.keepRecentInput(true);
    const double tolerance = linearPhase ? 0.0 : 1.0e-15;
    const std::size_t total = input[0].size();
    std::size_t offset = 0, sizeIndex = 0, stretchIndex = 0, allocations = 0;
    int stretchLeft = stretches[0];
    int resumedBlocks = 0;
    while (offset < total)
    {
        const auto n = static_cast<std::uint32_t>(
            std::min<std::size_t>(blockSizes[sizeIndex++ % blockSizes.size()], total - offset));
        const std::vector<const double*> channels = pointersAt(input, offset);
        offset += n;
        const bool runs = stretchLeft > 0;
        stretchLeft += runs ? -1 : 1;
        if (stretchLeft == 0)
            stretchLeft = stretches[++stretchIndex % stretches.size()];

        const std::uint32_t frames = reference.upsampleBlock(channels.data(), n);
        reference.downsampleBlock(reference.upsampledInterleaved(), n);
        const allocation_counter::Scope counted;
        const std::size_t before = allocation_counter::count();
        if (!runs)
        {
            subject.skipBlock(channels.data(), n);
            allocations += allocation_counter::count() - before;
            continue;
        }
        subject.resumeIfLeftOut(roundTrip);
        ASSERT_EQ(subject.upsampleBlock(channels.data(), n), frames);
        subject.downsampleBlock(subject.upsampledInterleaved(), n);
        allocations += allocation_counter::count() - before;
        for (std::uint32_t c = 0; c < 2; ++c)
        {
            for (std::uint32_t f = 0; f < frames; ++f)
                ASSERT_NEAR(lane(subject.upsampledInterleaved(), c, f), lane(reference.upsampledInterleaved(), c, f),
                            tolerance)
                    << "up, sample " << offset - n << " + " << f;
            for (std::uint32_t f = 0; roundTrip && f < n; ++f)
                ASSERT_NEAR(lane(subject.downsampledInterleaved(), c, f),
                            lane(reference.downsampledInterleaved(), c, f), tolerance)
                    << "down, sample " << offset - n + f;
        }
        ++resumedBlocks;
    }
    EXPECT_GT(resumedBlocks, 20);
    EXPECT_EQ(allocations, 0u);
}
} // namespace

// A facade that leaves blocks out (skipBlock) and resumes (resumeIfLeftOut) gives, from the first
// block it runs again, what a facade that ran every block gives: to the bit on the linear-phase
// path, within 1e-15 on the minimum-phase one; the down-sampler too when primed for the round trip.
// Left out for one or two blocks and for stretches far beyond what the priming replays, with block
// lengths that move the resumes across the filters' own blocks; nothing allocates.
TEST(Oversampling, LeftOutBlocksResumeAsIfEveryBlockHadRun)
{
    std::mt19937 rng(24);
    const Signal input = randomSignal(rng, 2, 60000);
    for (const bool linearPhase : {false, true})
        for (std::uint32_t order = 1; order <= 5; ++order)
            for (const bool roundTrip : {true, false})
            {
                SCOPED_TRACE(std::string(linearPhase ? "linear" : "minimum") + " phase, order " + std::to_string(order)
                             + (roundTrip ? ", round trip" : ", up only"));
                expectResumesAsIfEveryBlockHadRun(input, linearPhase, order, roundTrip);
            }
}
