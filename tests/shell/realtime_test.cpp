// The audio thread in steady use allocates nothing and takes no lock, also while the host
// automates parameters with the editor open. This executable replaces the global allocation
// functions and interposes the C allocator and pthread's mutex entry points; whatever the watched
// thread does inside a watched stretch is counted, and the first mutexes it locks are recorded.

#include "tests/support/documented_latency.h"
#include "tests/support/message_loop.h"
#include "tests/shell/processor_test_access.h"
#include "tests/shell/shell_test_support.h"

#include "editor/PluginEditor.h"

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <thread>

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" void __libc_free(void*);

namespace
{
// What one thread did inside one watched stretch.
struct Watched
{
    long allocations = 0;
    long locks = 0;
    // The mutexes of the first locks, in the order they were taken.
    std::array<const void*, 8> lockedMutexes{};
};

// Set by the thread being watched, for itself only.
thread_local Watched* watched = nullptr;

void noteAllocation()
{
    if (watched != nullptr)
        ++watched->allocations;
}

void noteLock(const void* mutex)
{
    if (watched == nullptr)
        return;
    if (static_cast<std::size_t>(watched->locks) < watched->lockedMutexes.size())
        watched->lockedMutexes[static_cast<std::size_t>(watched->locks)] = mutex;
    ++watched->locks;
}

template <typename Function>
Function realFunction(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using LockFunction = int (*)(pthread_mutex_t*);
using RwLockFunction = int (*)(pthread_rwlock_t*);

void* allocate(std::size_t size)
{
    noteAllocation();
    if (void* memory = __libc_malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    if (void* memory = __libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
} // namespace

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
    int posix_memalign(void** result, size_t alignment, size_t size)
    {
        noteAllocation();
        *result = __libc_memalign(alignment, size);
        return *result == nullptr ? ENOMEM : 0;
    }
    void free(void* memory) { __libc_free(memory); }

    // Each real entry point is looked up at its first call, which static initialisation makes long
    // before any watched stretch, so the lookup itself is never counted.
    int pthread_mutex_lock(pthread_mutex_t* mutex)
    {
        static const auto real = realFunction<LockFunction>("pthread_mutex_lock");
        noteLock(mutex);
        return real(mutex);
    }
    int pthread_mutex_trylock(pthread_mutex_t* mutex)
    {
        static const auto real = realFunction<LockFunction>("pthread_mutex_trylock");
        noteLock(mutex);
        return real(mutex);
    }
    int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
    {
        static const auto real = realFunction<RwLockFunction>("pthread_rwlock_rdlock");
        noteLock(lock);
        return real(lock);
    }
    int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
    {
        static const auto real = realFunction<RwLockFunction>("pthread_rwlock_wrlock");
        noteLock(lock);
        return real(lock);
    }
}

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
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
template <typename Work>
Watched watch(Work&& work)
{
    Watched record;
    watched = &record;
    work();
    watched = nullptr;
    return record;
}

class RealtimeTest : public ProcessorFixture
{
protected:
    // Blocks of the given size through the double or the single-precision entry, in place.
    void processBlocks(int numBlocks, int blockSize, bool singlePrecision)
    {
        const int channels = processor().getTotalNumInputChannels();
        const Stereo tones = testTones(blockSize * numBlocks, 0.4);
        juce::AudioBuffer<double> block(channels, blockSize);
        juce::AudioBuffer<float> floatBlock(channels, blockSize);
        for (int b = 0; b < numBlocks; ++b)
        {
            const Watched counted = watch([&] {
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const auto index = static_cast<size_t>(b * blockSize + i);
                        const double sample = c % 2 == 0 ? tones.left[index] : tones.right[index];
                        block.setSample(c, i, sample);
                        floatBlock.setSample(c, i, static_cast<float>(sample));
                    }
                if (singlePrecision)
                    processor().processBlock(floatBlock, midi);
                else
                    processor().processBlock(block, midi);
            });
            if (counting)
            {
                counted_.allocations += counted.allocations;
                counted_.locks += counted.locks;
            }
        }
    }

    bool counting = false;
    Watched counted_;
};

TEST_F(RealtimeTest, HooksSeeAllocationsAndLocks)
{
    std::mutex mutex;
    juce::CriticalSection section;
    const Watched counted = watch([&] {
        auto* memory = new std::vector<double>(1000);
        delete memory;
        void* raw = std::malloc(64);
        std::free(raw);
        const std::lock_guard<std::mutex> held(mutex);
        const juce::ScopedLock sectionHeld(section);
    });
    EXPECT_EQ(counted.allocations, 3);
    EXPECT_EQ(counted.locks, 2);
    EXPECT_EQ(counted.lockedMutexes[0], mutex.native_handle());
    EXPECT_EQ(counted.lockedMutexes[1], static_cast<const void*>(&section));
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
        {"feed-forward, mixed, mid/side", 0.0f, 0.0f, 60.0f, 1.0f, false},
        {"feedback, fully wet", 0.0f, 50.0f, 100.0f, 0.0f, false},
        {"side-chain, single precision", 1.0f, 0.0f, 100.0f, 1.0f, true},
    };
    for (const Variant& variant : variants)
        for (bool linearPhase : {false, true})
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
                prepare(48000.0, 256);

                counting = false;
                processBlocks(100, 256, variant.singlePrecision); // warm-up: the resamplers fill up
                counting = true;
                counted_ = {};
                processBlocks(order >= 4 ? 30 : 100, 256, variant.singlePrecision);
                EXPECT_EQ(counted_.allocations, 0);
                EXPECT_EQ(counted_.locks, 0);
            }
}
// With the editor open and showing the level history, every block also writes its frame into the
// history's ring; that takes no allocation and no lock either, and every block's frame arrives.
TEST_F(RealtimeTest, PublishingToAnOpenHistoryViewAllocatesNothingAndTakesNoLock)
{
    for (const bool midSide : {false, true})
    {
        SCOPED_TRACE(midSide ? "mid/side" : "left/right");
        renew();
        useMinusSixCurve();
        set("Mid-Side", midSide ? 1.0f : 0.0f);
        set("Oversampling", 2.0f);
        prepare(48000.0, 256);
        processor().parameterTree().state.setProperty("showHistory", 1, nullptr);
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor().createEditorIfNeeded());
        editor->setVisible(true); // as the host shows it
        LevelHistory& ring = processor().blockLevelHistory();
        ASSERT_TRUE(ring.isListening());

        processBlocks(50, 256, false); // warm-up
        ring.popAll([](const LevelFrame&) {});
        counting = true;
        counted_ = {};
        processBlocks(200, 256, midSide);
        EXPECT_EQ(counted_.allocations, 0);
        EXPECT_EQ(counted_.locks, 0);
        EXPECT_EQ(ring.popAll([](const LevelFrame&) {}), 200u);
        counting = false;
        processor().editorBeingDeleted(editor.get());
    }
}

// Blocks that vary within the prepared size re-prepare the oversamplers without allocating, which
// matters with hosts that split their blocks at automation points; only a block longer than any
// before grows the buffers, and the hooks see that.
TEST_F(RealtimeTest, OnlyAGrowingBlockAllocates)
{
    for (bool linearPhase : {false, true})
    {
        SCOPED_TRACE(linearPhase ? "linear phase" : "minimum phase");
        renew();
        set("Linear-Phase-Oversampling", linearPhase ? 1.0f : 0.0f);
        set("Oversampling", 2.0f);
        prepare(48000.0, 1024);
        processBlocks(50, 1024, false);
        processBlocks(50, 1024, true);

        counting = true;
        counted_ = {};
        for (int round = 0; round < 20; ++round)
            for (int blockSize : {100, 1024, 1, 777, 1024, 256})
                processBlocks(1, blockSize, round % 2 == 0);
        EXPECT_EQ(counted_.allocations, 0);
        EXPECT_EQ(counted_.locks, 0);

        counted_ = {};
        processBlocks(1, 4096, false);
        EXPECT_GT(counted_.allocations, 0);
        EXPECT_EQ(counted_.locks, 0);
    }
}

// Host automation on the audio thread: every parameter changed in turn, each change followed by a
// block, at every order in both phase modes, with and without the editor open; the move to the
// next order and mode is itself automated. A change may take JUCE's own parameter-listener
// bookkeeping, which no plug-in can avoid, and nothing else: the changed parameter's listener lock
// (juce::AudioProcessorParameter::sendValueChangedMessageToListeners) and the tree's listener lock
// for that parameter (the juce::AudioProcessorValueTreeState adapter calling its listeners). It
// allocates nothing, and neither does the block. The message thread then brings the oversamplers
// and the editor to the automated values.
class AutomationTest : public RealtimeTest
{
protected:
    struct Configuration
    {
        bool linearPhase;
        int order;
    };

    // What the automated changes of one round took on the audio thread.
    struct Figures
    {
        long changes = 0;
        long allocations = 0;
        long parameterListenerLocks = 0;
        long treeListenerLocks = 0;
        long otherLocks = 0;
        // The parameter whose change or block took the first of them.
        std::string firstOtherLock;
    };

    // One change and the block after it.
    struct Step
    {
        int parameterIndex;
        float normalisedValue;
    };

    // The mutex that the tree's adapter for each parameter locks to call its listeners: the one
    // that adding a listener for that parameter locks, and nothing else does.
    void findTreeListenerLocks()
    {
        struct Probe : juce::AudioProcessorValueTreeState::Listener
        {
            void parameterChanged(const juce::String&, float) override {}
        } probe;
        treeListenerLocks.clear();
        for (auto* parameter : processor().getParameters())
        {
            const juce::String id = static_cast<juce::RangedAudioParameter*>(parameter)->getParameterID();
            const Watched adding = watch([&] { processor().parameterTree().addParameterListener(id, &probe); });
            const Watched removing = watch([&] { processor().parameterTree().removeParameterListener(id, &probe); });
            ASSERT_EQ(adding.locks, 1) << id;
            ASSERT_EQ(removing.locks, 1) << id;
            ASSERT_EQ(adding.lockedMutexes[0], removing.lockedMutexes[0]) << id;
            treeListenerLocks.push_back(adding.lockedMutexes[0]);
        }
    }

    // Each parameter except the oversampling pair to a new value, seeded, then the pair to `next`.
    std::vector<Step> roundOfChanges(std::mt19937& random, Configuration next)
    {
        std::vector<Step> steps;
        const auto& parameters = processor().getParameters();
        auto* order = processor().parameterViews().oversampling.order;
        auto* linearPhase = processor().parameterViews().oversampling.linearPhase.parameter();
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int i = 0; i < parameters.size(); ++i)
        {
            auto* parameter = static_cast<juce::RangedAudioParameter*>(parameters[i]);
            if (parameter == order || parameter == linearPhase)
                continue;
            const float shown = parameter->convertFrom0to1(parameter->getValue());
            float value = unit(random);
            while (parameter->convertFrom0to1(value) == shown)
                value = unit(random);
            steps.push_back({i, value});
        }
        // Only real changes: an unchanged value reaches no listener.
        if (linearPhase->getValue() != (next.linearPhase ? 1.0f : 0.0f))
            steps.push_back({linearPhase->getParameterIndex(), next.linearPhase ? 1.0f : 0.0f});
        if (order->getIndex() != next.order)
            steps.push_back({order->getParameterIndex(), order->convertTo0to1(static_cast<float>(next.order))});
        return steps;
    }

    // The audio thread: each change as the plug-in wrapper makes it, then a block under the
    // wrapper's callback lock (taken outside the watched stretch), skipped while suspended.
    Figures automate(const std::vector<Step>& steps)
    {
        Figures figures;
        std::thread audio([&] {
            const int channels = processor().getTotalNumInputChannels();
            const Stereo tones = testTones(256, 0.4);
            juce::AudioBuffer<double> block(channels, 256);
            for (const Step& step : steps)
            {
                auto* parameter = processor().getParameters()[step.parameterIndex];
                const Watched change = watch([&] { parameter->setValueNotifyingHost(step.normalisedValue); });
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < 256; ++i)
                        block.setSample(c, i,
                                        c % 2 == 0 ? tones.left[static_cast<size_t>(i)]
                                                   : tones.right[static_cast<size_t>(i)]);
                Watched processing;
                {
                    const juce::ScopedLock callback(processor().getCallbackLock());
                    if (!processor().isSuspended())
                        processing = watch([&] { processor().processBlock(block, midi); });
                }
                classify(change, processing, *parameter, step.parameterIndex, figures);
            }
        });
        audio.join();
        return figures;
    }

    void classify(const Watched& change, const Watched& processing, juce::AudioProcessorParameter& parameter,
                  int parameterIndex, Figures& figures) const
    {
        ++figures.changes;
        figures.allocations += change.allocations + processing.allocations;
        // Locks past the recorded ones cannot be told apart, and the block may take none at all.
        const long recorded = std::min(change.locks, static_cast<long>(change.lockedMutexes.size()));
        long other = processing.locks + change.locks - recorded;
        const auto* listenerBase =
            reinterpret_cast<const char*>(static_cast<const juce::AudioProcessorParameter*>(&parameter));
        for (long i = 0; i < recorded; ++i)
        {
            const auto* mutex = static_cast<const char*>(change.lockedMutexes[static_cast<size_t>(i)]);
            if (mutex >= listenerBase && mutex < listenerBase + sizeof(juce::AudioProcessorParameter))
                ++figures.parameterListenerLocks;
            else if (mutex == treeListenerLocks[static_cast<size_t>(parameterIndex)])
                ++figures.treeListenerLocks;
            else
                ++other;
        }
        if (other > 0 && figures.firstOtherLock.empty())
            figures.firstOtherLock = parameter.getName(64).toStdString();
        figures.otherLocks += other;
    }

    // The oversamplers, the reported latency (with the automated look-ahead's samples) and, with
    // the editor open, its controls show `wanted`.
    bool arrived(Configuration wanted) const
    {
        auto& p = *instance;
        for (auto* oversampler : ProcessorTestAccess::oversamplers(p))
            if (oversampler->getOrder() != static_cast<std::uint32_t>(wanted.order)
                || oversampler->isLinearPhase() != wanted.linearPhase)
                return false;
        const int lookAhead =
            lookAheadSamples(static_cast<double>(p.parameterViews().lookAhead->get()), p.getSampleRate());
        if (p.getLatencySamples() != documented_latency::samplesFor(wanted.order, wanted.linearPhase) + lookAhead)
            return false;
        if (editor == nullptr)
            return true;
        auto& content = editor->getContent();
        return content.oversampling.getControl().getSelectedItemIndex() == wanted.order
               && content.linearPhase.getControl().getToggleState() == wanted.linearPhase;
    }

    // With the editor open, its global controls show what the audio thread left in the parameters.
    void expectEditorShowsTheParameters()
    {
        if (editor == nullptr)
            return;
        auto& content = editor->getContent();
        EXPECT_TRUE(message_loop::runUntil([&] {
            return content.midSide.getControl().getToggleState() == (get("Mid-Side") >= 0.5f)
                   && content.sideChain.getControl().getToggleState() == (get("SideChain") >= 0.5f)
                   && content.stereoLink.getControl().getValue() == get("Stereo-Link")
                   && content.smoothingTime.getControl().getValue() == get("Smoothing-Time")
                   && content.highPassOrder.getControl().getSelectedItemIndex()
                          == static_cast<int>(get("High-Pass-Order"))
                   && content.inputGain.getKnob(0).getControl().getValue() == get("Input-Gain_ch0");
        }));
    }

    std::vector<const void*> treeListenerLocks;
    std::unique_ptr<DralvenorAudioProcessorEditor> editor;
};

TEST_F(AutomationTest, ChangesFromTheAudioThreadTakeOnlyJucesListenerLocksAndAllocateNothing)
{
    std::vector<Configuration> configurations;
    for (bool linearPhase : {false, true})
        for (int order = 0; order <= 5; ++order)
            configurations.push_back({linearPhase, order});

    for (bool editorOpen : {false, true})
    {
        SCOPED_TRACE(editorOpen ? "editor open" : "no editor");
        renew();
        prepare(48000.0, 256);
        if (editorOpen)
            editor.reset(static_cast<DralvenorAudioProcessorEditor*>(processor().createEditorIfNeeded()));
        findTreeListenerLocks();
        processBlocks(100, 256, false); // the resamplers fill up
        std::mt19937 random(editorOpen ? 17u : 3u);
        Figures total;
        for (size_t round = 0; round < configurations.size(); ++round)
        {
            const Configuration current = configurations[round];
            const Configuration next = configurations[(round + 1) % configurations.size()];
            SCOPED_TRACE(std::string(current.linearPhase ? "linear" : "minimum") + " phase, order "
                         + std::to_string(current.order));
            ASSERT_TRUE(arrived(current));

            const Figures figures = automate(roundOfChanges(random, next));
            EXPECT_EQ(figures.allocations, 0);
            EXPECT_EQ(figures.otherLocks, 0) << "first at " << figures.firstOtherLock;
            EXPECT_EQ(figures.parameterListenerLocks, figures.changes);
            EXPECT_EQ(figures.treeListenerLocks, figures.changes);
            total.changes += figures.changes;
            total.allocations += figures.allocations;
            total.parameterListenerLocks += figures.parameterListenerLocks;
            total.treeListenerLocks += figures.treeListenerLocks;
            total.otherLocks += figures.otherLocks;

            ASSERT_TRUE(message_loop::runUntil([&] { return arrived(next); })) << "the automated order and mode";
            expectEditorShowsTheParameters();
        }
        std::printf("[ figures  ] %s: %ld automated changes; per change %.2f allocations, %.2f locks beyond "
                    "JUCE's listener bookkeeping (%.2f parameter + %.2f tree listener locks)\n",
                    editorOpen ? "editor open" : "no editor", total.changes,
                    static_cast<double>(total.allocations) / static_cast<double>(total.changes),
                    static_cast<double>(total.otherLocks) / static_cast<double>(total.changes),
                    static_cast<double>(total.parameterListenerLocks) / static_cast<double>(total.changes),
                    static_cast<double>(total.treeListenerLocks) / static_cast<double>(total.changes));
        editor.reset();
    }
}
} // namespace
