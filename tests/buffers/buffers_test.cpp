/*
 * Checks two sample containers through their public calls: one gives each channel its own aligned
 * array, the other packs channels two by two into interleaved frames. Each test builds its own
 * buffer, resizes it or copies signals through it, then reads the samples back through raw
 * pointers, so no state passes between tests and they can run in any order. Pointers are fetched
 * again after a resize, because growth may move the storage.
 */
#include "buffers/ChannelBuffer.h"
#include "buffers/InterleavedPairBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace
{
// A null pointer converts to 0 on the usual platforms and passes too, so this alone does not show
// that memory was allocated.
bool isAligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 64 == 0; }
} // namespace

TEST(ChannelBuffer, GrowthKeepsSamplesAndZeroFillsTheNewOnes)
{
    ChannelBuffer buffer(2, 4);
    // Channel 0 gets 1, 2, 3, 4 and channel 1 gets 11, 12, 13, 14, so swapped channels or shifted
    // samples show up after the growth.
    for (std::uint32_t c = 0; c < 2; ++c)
        std::iota(buffer.getChannel(c), buffer.getChannel(c) + 4, 1.0 + 10.0 * c);

    buffer.setNumSamples(1000);
    EXPECT_EQ(buffer.getNumSamples(), 1000u);
    EXPECT_GE(buffer.getCapacity(), 1000u);
    for (std::uint32_t c = 0; c < 2; ++c)
    {
        EXPECT_TRUE(isAligned(buffer.getChannel(c)));
        // The pointer table has to follow the storage: an entry left from before the growth would
        // still name the old block.
        EXPECT_EQ(buffer.getChannels()[c], buffer.getChannel(c));
        for (std::uint32_t n = 0; n < 4; ++n)
            EXPECT_EQ(buffer.getChannel(c)[n], 1.0 + n + 10.0 * c);
        for (std::uint32_t n = 4; n < 1000; ++n)
            ASSERT_EQ(buffer.getChannel(c)[n], 0.0);
    }
}

TEST(ChannelBuffer, ShorteningKeepsCapacityAndRegrowingZeroesStaleSamples)
{
    ChannelBuffer buffer(1, 8);
    buffer.fill(3.0);
    // Kept only to compare addresses after the regrowth; an equal address means the block was
    // reused.
    const double* storage = buffer.getChannel(0);
    buffer.setNumSamples(2);
    buffer.reserve(4); // never shrinks
    EXPECT_EQ(buffer.getCapacity(), 8u);
    // Samples 0 and 1 outlive the shortening. Samples 2 to 7 were 3.0 before it, so growing must
    // clear them even though no new memory is taken.
    buffer.setNumSamples(8);
    EXPECT_EQ(buffer.getChannel(0), storage) << "growth within capacity must not reallocate";
    EXPECT_EQ(buffer.getChannel(0)[1], 3.0);
    EXPECT_EQ(buffer.getChannel(0)[2], 0.0);
    EXPECT_EQ(buffer.getChannel(0)[7], 0.0);
}

TEST(ChannelBuffer, NewChannelsTakeCapacityAndLengthAndAreZero)
{
    ChannelBuffer buffer(1, 16);
    // Capacity becomes 64 while the length stays 16, which lets the checks tell one from the other
    // in the added channels.
    buffer.reserve(64);
    buffer.fill(1.0);
    buffer.setNumChannels(3);
    ASSERT_EQ(buffer.getNumChannels(), 3u);
    EXPECT_EQ(buffer.getNumSamples(), 16u);
    for (std::uint32_t c = 1; c < 3; ++c)
    {
        ASSERT_NE(buffer.getChannels()[c], nullptr);
        EXPECT_TRUE(isAligned(buffer.getChannel(c)));
        // Reads beyond the 16 samples in use, up to the reserved 64. That is valid only because a
        // new channel gets the full capacity, and the spare part must be zero as well.
        for (std::uint32_t n = 0; n < 64; ++n)
            ASSERT_EQ(buffer.getChannel(c)[n], 0.0);
    }
    EXPECT_EQ(buffer.getChannel(0)[15], 1.0);

    buffer.setNumChannels(1);
    EXPECT_EQ(buffer.getNumChannels(), 1u);
    EXPECT_EQ(buffer.getChannel(0)[0], 1.0);
}

TEST(ChannelBuffer, EmptyChannelsHaveNullPointers)
{
    // Even without samples the pointer table has one entry per channel, so it can be indexed
    // before anything is allocated.
    ChannelBuffer buffer(2, 0);
    EXPECT_EQ(buffer.getChannels()[0], nullptr);
    EXPECT_EQ(buffer.getChannels()[1], nullptr);
    buffer.setNumSamples(3);
    EXPECT_NE(buffer.getChannels()[1], nullptr);
}

TEST(InterleavedPairBuffer, DefaultIsStereoWith256Frames)
{
    InterleavedPairBuffer buffer;
    EXPECT_EQ(buffer.getNumChannels(), 2u);
    EXPECT_EQ(buffer.getNumPairs(), 1u);
    EXPECT_EQ(buffer.getCapacity(), 256u);
    EXPECT_EQ(buffer.getNumFrames(), 256u);
    EXPECT_TRUE(isAligned(buffer.getPair(0)));
}

TEST(InterleavedPairBuffer, InterleavesChannelPairsIntoLanes)
{
    const std::vector<double> c0{1, 2, 3}, c1{4, 5, 6}, c2{7, 8, 9}, c3{10, 11, 12};
    const double* source[] = {c0.data(), c1.data(), c2.data(), c3.data()};
    InterleavedPairBuffer buffer(4, 3);
    ASSERT_TRUE(buffer.interleave(source, 4, 3));
    // Pair 1 holds channels 2 and 3. Three frames of two lanes make 6 values, and frame 0 comes
    // first as 7, 10.
    const std::vector<double> pair1(buffer.getPair(1), buffer.getPair(1) + 6);
    EXPECT_EQ(pair1, (std::vector<double>{7, 10, 8, 11, 9, 12}));

    // Three of the four held channels are asked for, so the second pair gives up its first lane
    // only.
    std::vector<double> out0(3), out1(3), out2(3);
    double* destination[] = {out0.data(), out1.data(), out2.data()};
    ASSERT_TRUE(buffer.deinterleave(destination, 3, 3));
    EXPECT_EQ(out0, c0);
    EXPECT_EQ(out1, c1);
    EXPECT_EQ(out2, c2);
}

// The copies run two frames at a time: every length, odd or even, and every channel count must
// land each sample in its lane, frame for frame, and come back unchanged.
TEST(InterleavedPairBuffer, EveryLengthAndChannelCountRoundTripsLaneByLane)
{
    for (std::uint32_t channels = 1; channels <= 5; ++channels)
        for (std::uint32_t frames = 0; frames <= 37; ++frames)
        {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << frames << " frames");
            std::vector<std::vector<double>> signal(channels, std::vector<double>(frames));
            std::vector<const double*> source;
            for (std::uint32_t c = 0; c < channels; ++c)
            {
                // Channel 3, frame 7 becomes 3007.5. With fewer than 1000 frames no two samples
                // are equal, so a misplaced one cannot pass.
                for (std::uint32_t n = 0; n < frames; ++n)
                    signal[c][n] = 1000.0 * c + n + 0.5;
                source.push_back(signal[c].data());
            }
            InterleavedPairBuffer buffer(channels, frames);
            ASSERT_TRUE(buffer.interleave(source.data(), channels, frames));
            // Channel 3, frame 5 is found in pair 1 at index 2 * 5 + 1 = 11.
            for (std::uint32_t c = 0; c < channels; ++c)
                for (std::uint32_t n = 0; n < frames; ++n)
                    ASSERT_EQ(buffer.getPair(c / 2)[2 * n + c % 2], signal[c][n]) << "channel " << c << ", frame " << n;

            // One extra sample per channel holds -1.0, a value the signal never takes, to catch a
            // write past the end.
            std::vector<std::vector<double>> back(channels, std::vector<double>(frames + 1, -1.0));
            std::vector<double*> destination;
            for (auto& channel : back)
                destination.push_back(channel.data());
            ASSERT_TRUE(buffer.deinterleave(destination.data(), channels, frames));
            for (std::uint32_t c = 0; c < channels; ++c)
            {
                EXPECT_TRUE(std::equal(signal[c].begin(), signal[c].end(), back[c].begin())) << "channel " << c;
                EXPECT_EQ(back[c][frames], -1.0) << "nothing written past the frames, channel " << c;
            }
        }
}

TEST(InterleavedPairBuffer, OddChannelCountKeepsTheSpareLaneZero)
{
    InterleavedPairBuffer buffer(3, 4);
    buffer.fill(9.0);
    const std::vector<double> channel(4, 1.0);
    const double* source[] = {channel.data(), channel.data(), channel.data()};
    ASSERT_TRUE(buffer.interleave(source, 3, 4));
    for (std::uint32_t n = 0; n < 4; ++n)
    {
        EXPECT_EQ(buffer.getPair(1)[2 * n], 1.0);
        EXPECT_EQ(buffer.getPair(1)[2 * n + 1], 0.0);
    }
}

TEST(InterleavedPairBuffer, RefusesWhatItDoesNotHold)
{
    InterleavedPairBuffer buffer(2, 4);
    // Eight samples are more than any call below asks for, so even a wrongly accepted copy stays
    // inside the vectors.
    std::vector<double> a(8, 5.0), b(8, 5.0), c(8, 5.0);
    double* destination[] = {a.data(), b.data(), c.data()};
    EXPECT_FALSE(buffer.deinterleave(destination, 3, 4)) << "more channels than held";
    EXPECT_FALSE(buffer.deinterleave(destination, 2, 5)) << "more frames than held";
    EXPECT_EQ(a[0], 5.0) << "a refused call copies nothing";

    const double* source[] = {a.data(), b.data(), c.data()};
    // Unlike the refused deinterleave, a false result here does not mean nothing changed: the
    // channels that have a pair are already copied.
    EXPECT_FALSE(buffer.interleave(source, 3, 4)) << "the third channel finds no pair";
    EXPECT_EQ(buffer.getPair(0)[0], 5.0) << "what fits is still copied";
}

TEST(InterleavedPairBuffer, FrameGrowthKeepsDataAndZeroFills)
{
    InterleavedPairBuffer buffer(2, 2);
    buffer.fill(2.0);
    buffer.setNumFrames(300);
    EXPECT_GE(buffer.getCapacity(), 300u);
    EXPECT_EQ(buffer.getPair(0)[3], 2.0);
    // 300 frames of two lanes are 600 values; the first 4 are the two old frames.
    for (std::uint32_t i = 4; i < 600; ++i)
        ASSERT_EQ(buffer.getPair(0)[i], 0.0);

    buffer.setNumChannels(4);
    EXPECT_EQ(buffer.getNumFrames(), 300u);
    EXPECT_GE(buffer.getCapacity(), 300u);
    EXPECT_EQ(buffer.getPair(0)[3], 0.0) << "changing the channel count re-creates the pairs";
}
