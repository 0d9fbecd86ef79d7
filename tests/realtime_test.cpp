// The audio thread in steady use allocates nothing and takes no lock. This executable replaces
// the global allocation functions and interposes the C allocator and pthread's mutex entry points;
// whatever the watched thread does inside a watched stretch is counted.

#include "shell_test_support.h"

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

// glibc exports its own allocator under these names, so the replacements below can reach it
// without a dlsym lookup. dlsym may itself allocate, which would lead straight back into the
// malloc defined here.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" void __libc_free(void*);

namespace
{
// One flag per thread, so whatever other threads allocate or lock while a stretch runs stays out
// of the count.
thread_local bool watching = false;
// Both counters run for the whole process and are never reset; watch() reports differences between
// two readings.
std::atomic<long> allocations { 0 };
std::atomic<long> locks { 0 };

// Runs inside malloc, so it must not allocate or lock itself. Relaxed order is enough because the
// count publishes no other data.
void noteAllocation()
{
    if (watching)
        allocations.fetch_add(1, std::memory_order_relaxed);
}

void noteLock()
{
    if (watching)
        locks.fetch_add(1, std::memory_order_relaxed);
}

// RTLD_NEXT searches the libraries after this executable and so finds the real function. Calling
// pthread_mutex_lock by name from its replacement would only call the replacement again, without
// end.
template <typename Function>
Function realFunction(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using LockFunction = int (*)(pthread_mutex_t*);
using RwLockFunction = int (*)(pthread_rwlock_t*);
// Looked up before any watched stretch, so the lookup itself is never counted.
const LockFunction realMutexLock = realFunction<LockFunction>("pthread_mutex_lock");
const LockFunction realMutexTryLock = realFunction<LockFunction>("pthread_mutex_trylock");
const RwLockFunction realReadLock = realFunction<RwLockFunction>("pthread_rwlock_rdlock");
const RwLockFunction realWriteLock = realFunction<RwLockFunction>("pthread_rwlock_wrlock");

// Goes to __libc_malloc rather than malloc, so one new counts once and not twice. A size of 0
// becomes 1 because malloc(0) may return null, while operator new must return a valid pointer or
// throw.
void* allocate(std::size_t size)
{
    noteAllocation();
    if (void* memory = __libc_malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

// Memory from __libc_memalign is released with the plain __libc_free, which is why the aligned
// delete operators below need no function of their own.
void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    if (void* memory = __libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
} // namespace

// C linkage gives these definitions the same symbol names as the library's, so calls made by
// linked code bind here as well.
extern "C"
{
void* malloc(size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc(count, size);
}
// Counts once per call, even when the block shrinks or grows in place.
void* realloc(void* memory, size_t size)
{
    noteAllocation();
    return __libc_realloc(memory, size);
}
void* memalign(size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
// Failure is reported through the return value, ENOMEM with a null *result, and not by a null
// return as in the functions above.
int posix_memalign(void** result, size_t alignment, size_t size)
{
    noteAllocation();
    *result = __libc_memalign(alignment, size);
    return *result == nullptr ? ENOMEM : 0;
}
// Releasing memory is not counted: a stretch that only frees still reports 0 allocations.
void free(void* memory) { __libc_free(memory); }

// Noted before the real call, so an uncontended lock counts just like one that has to wait.
int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    noteLock();
    return realMutexLock(mutex);
}
// Counts the attempt, even if the mutex is busy and the call returns without it.
int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
    noteLock();
    return realMutexTryLock(mutex);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
{
    noteLock();
    return realReadLock(lock);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
{
    noteLock();
    return realWriteLock(lock);
}
}

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms cannot share allocate(): its bad_alloc would leave a noexcept function and
// terminate the program. They hand back null instead.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void operator delete(void* memory) noexcept { __libc_free(memory); }
void operator delete[](void* memory) noexcept { __libc_free(memory); }
void operator delete(void* memory, std::size_t) noexcept { __libc_free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { __libc_free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { __libc_free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { __libc_free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { __libc_free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { __libc_free(memory); }

namespace
{
struct Watched
{
    long allocations;
    long locks;
};

// The callable is a template parameter, not a std::function, whose construction might allocate.
// The flag is set only around work(), so the bookkeeping here is not counted.
template <typename Work>
Watched watch(Work&& work)
{
    const long allocationsBefore = allocations.load();
    const long locksBefore = locks.load();
    watching = true;
    work();
    watching = false;
    return { allocations.load() - allocationsBefore, locks.load() - locksBefore };
}

class RealtimeTest : public ProcessorFixture
{
protected:
    // Blocks of the given size through the double or the single-precision entry, in place.
    void processBlocks(int numBlocks, int blockSize, bool singlePrecision)
    {
        const int channels = processor().getTotalNumInputChannels();
        // One signal spans the whole run and, like both buffers, is built before the watched
        // stretch, so the test's own allocations stay out of the count.
        const Stereo tones = testTones(blockSize * numBlocks, 0.4);
        juce::AudioBuffer<double> block(channels, blockSize);
        juce::AudioBuffer<float> floatBlock(channels, blockSize);
        for (int b = 0; b < numBlocks; ++b)
        {
            const Watched counted = watch([&] {
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        // Keeps the tone continuous across blocks: with 256 samples per block,
                        // sample 10 of block 2 reads index 522.
                        const auto index = static_cast<size_t>(b * blockSize + i);
                        // Even channels take the left tone and odd ones the right, so channels 2
                        // and 3, where present, repeat the first pair.
                        const double sample = c % 2 == 0 ? tones.left[index] : tones.right[index];
                        // Both buffers are refilled for each block, since processing in place has
                        // overwritten the previous input.
                        block.setSample(c, i, sample);
                        floatBlock.setSample(c, i, static_cast<float>(sample));
                    }
                if (singlePrecision)
                    processor().processBlock(floatBlock, midi);
                else
                    processor().processBlock(block, midi);
            });
            // Every block is watched, but warm-up results are dropped here.
            if (counting)
            {
                counted_.allocations += counted.allocations;
                counted_.locks += counted.locks;
            }
        }
    }

    bool counting = false;
    Watched counted_ { 0, 0 };
};

// Guards the other tests: hooks that never fired would also report zero.
TEST_F(RealtimeTest, HooksSeeAllocationsAndLocks)
{
    // The three allocations are the vector object, its storage for 1000 doubles and the malloc.
    // The two locks are the std::mutex and the CriticalSection; unlocking is not hooked.
    const Watched counted = watch([] {
        auto* memory = new std::vector<double>(1000);
        delete memory;
        void* raw = std::malloc(64);
        std::free(raw);
        std::mutex mutex;
        const std::lock_guard<std::mutex> held(mutex);
        juce::CriticalSection section;
        const juce::ScopedLock sectionHeld(section);
    });
    EXPECT_EQ(counted.allocations, 3);
    EXPECT_EQ(counted.locks, 2);
}

// Every order in both phase modes, with the engine's three variants, mixing and mid/side on.
TEST_F(RealtimeTest, SteadyProcessingAllocatesNothingAndTakesNoLock)
{
    struct Variant
    {
        const char* name;
        float sideChain;
        float feedback;
        float wet;
        float midSide;
        bool singlePrecision;
    };
    const std::vector<Variant> variants = {
        { "feed-forward, mixed, mid/side", 0.0f, 0.0f, 60.0f, 1.0f, false },
        { "feedback, fully wet", 0.0f, 50.0f, 100.0f, 0.0f, false },
        { "side-chain, single precision", 1.0f, 0.0f, 100.0f, 1.0f, true },
    };
    for (const Variant& variant : variants)
        for (bool linearPhase : { false, true })
            for (int order = 0; order <= 5; ++order)
            {
                SCOPED_TRACE(std::string(variant.name) + ", order " + std::to_string(order)
                             + (linearPhase ? ", linear phase" : ", minimum phase"));
                renew();
                useMinusSixCurve();
                set("SideChain", variant.sideChain);
                set("Feedback-Amount_ch0", variant.feedback);
                set("Wet_ch0", variant.wet);
                set("Mid-Side", variant.midSide);
                set("High-Pass-Order", 2.0f);
                set("RMS-Time_ch0", 5.0f);
                set("Linear-Phase-Oversampling", linearPhase ? 1.0f : 0.0f);
                set("Oversampling", static_cast<float>(order));
                // Comes after the settings and before counting starts, so memory obtained while
                // preparing is not held against the steady state.
                prepare(48000.0, 256);

                counting = false;
                processBlocks(100, 256, variant.singlePrecision); // warm-up: the resamplers fill up
                counting = true;
                counted_ = { 0, 0 };
                // Orders 4 and 5 count 30 blocks, or 7680 samples; the lower orders count 100, or
                // 25600.
                processBlocks(order >= 4 ? 30 : 100, 256, variant.singlePrecision);
                EXPECT_EQ(counted_.allocations, 0);
                EXPECT_EQ(counted_.locks, 0);
            }
}
// Blocks that vary within the prepared size re-prepare the oversamplers without allocating, which
// matters with hosts that split their blocks at automation points; only a block longer than any
// before grows the buffers, and the hooks see that.
TEST_F(RealtimeTest, OnlyAGrowingBlockAllocates)
{
    for (bool linearPhase : { false, true })
    {
        SCOPED_TRACE(linearPhase ? "linear phase" : "minimum phase");
        renew();
        set("Linear-Phase-Oversampling", linearPhase ? 1.0f : 0.0f);
        set("Oversampling", 2.0f);
        prepare(48000.0, 1024);
        // Both precisions are warmed up at full size because the counted rounds alternate between
        // them.
        processBlocks(50, 1024, false);
        processBlocks(50, 1024, true);

        counting = true;
        counted_ = { 0, 0 };
        // 20 rounds of six sizes make 120 blocks, single precision in even rounds and double in
        // odd ones. The sizes rise and fall between 1 and 1024, never above the prepared size.
        for (int round = 0; round < 20; ++round)
            for (int blockSize : { 100, 1024, 1, 777, 1024, 256 })
                processBlocks(1, blockSize, round % 2 == 0);
        EXPECT_EQ(counted_.allocations, 0);
        EXPECT_EQ(counted_.locks, 0);

        counted_ = { 0, 0 };
        // Four times the prepared size. The test's own larger buffers are created outside the
        // watched stretch, so the growth counted comes from processing; its exact amount is left
        // open, but it must still take no lock.
        processBlocks(1, 4096, false);
        EXPECT_GT(counted_.allocations, 0);
        EXPECT_EQ(counted_.locks, 0);
    }
}
} // namespace
