#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// What one processed block did, per channel: the largest input and output sample magnitudes and the
// gain the compressor applied (dB, 0 or below when reducing), with the block's duration.
struct LevelFrame
{
    std::array<float, 2> peakIn{};
    std::array<float, 2> peakOut{};
    std::array<float, 2> gainDb{};
    float seconds = 0.0f;
};

// Carries block frames from the audio thread (the one producer) to the editor (the one consumer)
// without locks or allocation: a fixed ring booked at construction. A full ring refuses the new
// frame and counts it, so the reader never sees a frame torn by a writer lapping it. The producer
// writes only while a reader has said it is listening: with no editor open, pushing costs one load.
class LevelHistory
{
public:
    // Rounded up to a power of two so indices wrap with a mask.
    explicit LevelHistory(std::size_t minimumCapacity)
        : capacity(roundUpToPowerOfTwo(minimumCapacity)), frames(std::make_unique<LevelFrame[]>(capacity))
    {
    }

    std::size_t getCapacity() const noexcept { return capacity; }

    // Consumer: starts or stops the producer's writing. Starting drops whatever is left from
    // before, so a reopened view does not replay stale blocks as if they were new.
    void setListening(bool shouldListen) noexcept
    {
        if (shouldListen)
            readIndex.store(writeIndex.load(std::memory_order_acquire), std::memory_order_release);
        listening.store(shouldListen, std::memory_order_release);
    }
    bool isListening() const noexcept { return listening.load(std::memory_order_acquire); }

    // Producer: false when nobody listens or the ring is full (the frame is then dropped).
    bool push(const LevelFrame& frame) noexcept
    {
        if (!isListening())
            return false;
        const std::uint64_t write = writeIndex.load(std::memory_order_relaxed);
        if (write - readIndex.load(std::memory_order_acquire) >= capacity)
        {
            dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        frames[write & (capacity - 1)] = frame;
        writeIndex.store(write + 1, std::memory_order_release);
        return true;
    }

    // Consumer: hands every waiting frame, oldest first, to `use`; returns how many.
    template <typename Use>
    std::size_t popAll(Use&& use)
    {
        const std::uint64_t write = writeIndex.load(std::memory_order_acquire);
        std::uint64_t read = readIndex.load(std::memory_order_relaxed);
        const std::uint64_t first = read;
        for (; read != write; ++read)
        {
            use(frames[read & (capacity - 1)]);
            // Released one at a time, so the producer can refill a slot as soon as it was read.
            readIndex.store(read + 1, std::memory_order_release);
        }
        return static_cast<std::size_t>(write - first);
    }

    // Frames refused because the ring was full, since construction.
    std::uint64_t getDroppedCount() const noexcept { return dropped.load(std::memory_order_relaxed); }

private:
    static std::size_t roundUpToPowerOfTwo(std::size_t n) noexcept
    {
        std::size_t size = 1;
        while (size < n)
            size <<= 1;
        return size;
    }

    const std::size_t capacity;
    const std::unique_ptr<LevelFrame[]> frames;
    // Monotonic counts of frames written and read; their difference is the fill.
    alignas(64) std::atomic<std::uint64_t> writeIndex{0};
    alignas(64) std::atomic<std::uint64_t> readIndex{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<bool> listening{false};
};
