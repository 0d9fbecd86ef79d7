// The block-level ring between the audio thread and the editor: order, wrap-around, what a full
// ring does, the listening switch, and one producer racing one consumer.

#include "buffers/LevelHistory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace
{
// A frame whose every field tells which block it came from.
LevelFrame frameNumbered(std::uint32_t n)
{
    const auto f = static_cast<float>(n);
    return LevelFrame{{f, f + 0.25f}, {f + 0.5f, f + 0.75f}, {-f, -f - 0.5f}, f * 0.001f};
}

bool isFrameNumbered(const LevelFrame& frame, std::uint32_t n)
{
    const LevelFrame expected = frameNumbered(n);
    return frame.peakIn == expected.peakIn && frame.peakOut == expected.peakOut && frame.gainDb == expected.gainDb
           && frame.seconds == expected.seconds;
}

std::vector<LevelFrame> drain(LevelHistory& ring)
{
    std::vector<LevelFrame> frames;
    ring.popAll([&](const LevelFrame& frame) { frames.push_back(frame); });
    return frames;
}
} // namespace

TEST(LevelHistory, CapacityIsRoundedUpToAPowerOfTwo)
{
    struct Case
    {
        std::size_t asked;
        std::size_t booked;
    };
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{3, 4}, Case{1000, 1024}, Case{1024, 1024}, Case{1025, 2048}})
        EXPECT_EQ(LevelHistory(c.asked).getCapacity(), c.booked) << "asked " << c.asked;
}

TEST(LevelHistory, NothingIsWrittenWhileNobodyListens)
{
    LevelHistory ring(8);
    EXPECT_FALSE(ring.push(frameNumbered(1)));
    EXPECT_TRUE(drain(ring).empty());
    EXPECT_EQ(ring.getDroppedCount(), 0u) << "not listening is no overrun";
}

TEST(LevelHistory, FramesComeOutInOrderAcrossManyWrapArounds)
{
    LevelHistory ring(8);
    ring.setListening(true);
    std::uint32_t next = 0;
    std::uint32_t expected = 0;
    // Uneven batches, so the read and write positions wrap at every offset of the ring.
    for (int round = 0; round < 50; ++round)
    {
        const int batch = 1 + round % 8;
        for (int i = 0; i < batch; ++i)
            ASSERT_TRUE(ring.push(frameNumbered(next++)));
        for (const LevelFrame& frame : drain(ring))
            EXPECT_TRUE(isFrameNumbered(frame, expected++));
    }
    EXPECT_EQ(expected, next);
    EXPECT_EQ(ring.getDroppedCount(), 0u);
}

TEST(LevelHistory, AFullRingRefusesTheNewestAndKeepsTheOldest)
{
    LevelHistory ring(4);
    ring.setListening(true);
    for (std::uint32_t n = 0; n < 4; ++n)
        ASSERT_TRUE(ring.push(frameNumbered(n)));
    EXPECT_FALSE(ring.push(frameNumbered(4)));
    EXPECT_FALSE(ring.push(frameNumbered(5)));
    EXPECT_EQ(ring.getDroppedCount(), 2u);

    const std::vector<LevelFrame> frames = drain(ring);
    ASSERT_EQ(frames.size(), 4u);
    for (std::uint32_t n = 0; n < 4; ++n)
        EXPECT_TRUE(isFrameNumbered(frames[n], n));
    // Reading made room again.
    EXPECT_TRUE(ring.push(frameNumbered(6)));
}

TEST(LevelHistory, ListeningAgainForgetsWhatWasLeftUnread)
{
    LevelHistory ring(8);
    ring.setListening(true);
    ring.push(frameNumbered(1));
    ring.push(frameNumbered(2));
    ring.setListening(false);
    EXPECT_FALSE(ring.push(frameNumbered(3)));
    ring.setListening(true);
    ring.push(frameNumbered(4));
    const std::vector<LevelFrame> frames = drain(ring);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(isFrameNumbered(frames[0], 4));
}

// One producer pushing as fast as it can against a consumer reading in bursts: every frame that
// was accepted arrives once, in order, untorn; the refused ones are exactly the dropped count.
TEST(LevelHistory, OneProducerAndOneConsumerAgreeOnEveryFrame)
{
    LevelHistory ring(64);
    ring.setListening(true);
    constexpr std::uint32_t total = 200000;
    std::atomic<bool> producerDone{false};
    std::vector<std::uint32_t> accepted;
    accepted.reserve(total);

    std::thread producer([&] {
        for (std::uint32_t n = 0; n < total; ++n)
            if (ring.push(frameNumbered(n)))
                accepted.push_back(n);
        producerDone.store(true);
    });

    std::vector<LevelFrame> received;
    received.reserve(total);
    const auto take = [&] { ring.popAll([&](const LevelFrame& frame) { received.push_back(frame); }); };
    while (!producerDone.load())
        take();
    producer.join();
    take();

    ASSERT_EQ(received.size(), accepted.size());
    EXPECT_EQ(accepted.size() + ring.getDroppedCount(), total);
    for (std::size_t i = 0; i < received.size(); ++i)
        ASSERT_TRUE(isFrameNumbered(received[i], accepted[i])) << "frame " << i;
}
