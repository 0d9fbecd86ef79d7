#pragma once

#include "sampwise/Oversampling.h"
#include "shell/CoalescingWorker.h"
#include "shell/LookAheadDelay.h"
#include "shell/ParameterGroups.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <mutex>
#include <vector>

// Applies "Oversampling" and "Linear-Phase-Oversampling" to the processor's oversamplers and
// "Look-Ahead" to the delay the blocks read, and reports the resulting latency: the look-ahead in
// host-rate samples plus the oversamplers'. The oversamplers hold buffers for their current
// setting only, so a switch allocates: it runs with processing suspended and the mutex held, never
// inside a block. A new look-ahead lands the same way, so it and its latency start together.
// Where it runs decides when it is in force:
// - on the thread that made the change, before the change returns, when that thread may wait and
//   allocate: the thread that built the processor (a host's main thread), one that is restoring a
//   saved state, or any thread while the host renders offline. The next block the host runs has
//   the new setting and the new latency is reported, whether or not any message thread runs;
// - otherwise (automation on a real-time audio thread) on the bridge's own thread, which the
//   change wakes without a lock or an allocation; the switch lands as soon as it has run.
// The latency is never reported from the audio thread: JUCE's VST3 wrapper answers that with a
// message to its message thread, which allocates and locks.
class OversamplingAttachments : private juce::AudioProcessorValueTreeState::Listener, private juce::ValueTree::Listener
{
public:
    // oversamplers: main, dry and detector, in that order; the first decides the reported latency.
    // lookAheadMs: the look-ahead in milliseconds, converted at the processor's sample rate.
    OversamplingAttachments(OversamplingParameters& watched, juce::AudioParameterFloat* lookAheadMs,
                            juce::AudioProcessorValueTreeState& tree, juce::AudioProcessor* owner,
                            sampwise::OversamplingSettings* appliedSettings, std::recursive_mutex* reconfigurationMutex,
                            std::vector<sampwise::TOversampling<double>*> oversamplerList)
        : oversamplers(std::move(oversamplerList)), parameters(watched), lookAhead(*lookAheadMs), apvts(tree),
          processor(*owner), settings(*appliedSettings), mutex(*reconfigurationMutex),
          builder(juce::Thread::getCurrentThreadId())
    {
        apvts.addParameterListener(parameters.order->getParameterID(), this);
        apvts.addParameterListener(parameters.linearPhase.parameter()->getParameterID(), this);
        apvts.addParameterListener(lookAhead.getParameterID(), this);
        apvts.state.addListener(this);
        applyParameters();
    }

    ~OversamplingAttachments() override
    {
        apvts.state.removeListener(this);
        apvts.removeParameterListener(lookAhead.getParameterID(), this);
        apvts.removeParameterListener(parameters.linearPhase.parameter()->getParameterID(), this);
        apvts.removeParameterListener(parameters.order->getParameterID(), this);
    }

    // The listeners and the worker hold this object's address.
    OversamplingAttachments(const OversamplingAttachments&) = delete;
    OversamplingAttachments& operator=(const OversamplingAttachments&) = delete;

    // Brings the oversamplers and the reported latency in line with the parameters as they are
    // now. Any thread that may wait and allocate; never inside a block.
    void applyParameters()
    {
        const std::lock_guard<std::recursive_mutex> held(mutex);
        settings.activeOrder = static_cast<std::uint32_t>(parameters.order->getIndex());
        settings.linearPhaseMode = parameters.linearPhase.isOn();
        const int lookAheadTarget = lookAheadSamples(static_cast<double>(lookAhead.get()), processor.getSampleRate());
        if (!inForce() || lookAheadTarget != lookAheadInForce())
        {
            // Waits for a block in progress; the wrapper then calls no block until processing resumes.
            processor.suspendProcessing(true);
            for (auto* oversampler : oversamplers)
            {
                oversampler->setLinearPhaseMode(settings.linearPhaseMode);
                oversampler->setOrder(settings.activeOrder);
            }
            appliedLookAhead.store(lookAheadTarget, std::memory_order_relaxed);
            processor.suspendProcessing(false);
        }
        const int latency = oversamplers.front()->latencySamples() + lookAheadTarget;
        if (latency != processor.getLatencySamples())
            processor.setLatencySamples(latency);
    }

    // Audio thread, as each block starts. A thread restoring a state is trusted with a switch until
    // then: the restore is over by the time blocks run, and a thread's identifier may be reused
    // by another thread once it ends.
    void onBlockStart() noexcept
    {
        if (restorer.load(std::memory_order_relaxed) != juce::Thread::ThreadID{})
            restorer.store(juce::Thread::ThreadID{}, std::memory_order_relaxed);
    }

    // The look-ahead in host-rate samples as the blocks apply it. Any thread; never locks.
    int lookAheadInForce() const noexcept { return appliedLookAhead.load(std::memory_order_relaxed); }

    std::vector<sampwise::TOversampling<double>*> oversamplers;

private:
    // Any thread: the tree calls it on whichever thread changed the parameter.
    void parameterChanged(const juce::String&, float) override
    {
        if (mayReconfigureHere())
            applyParameters();
        else
            worker.request();
    }

    // On the thread restoring a state, as the tree takes the new state over. The tree's listeners
    // are called in turn, so the parameters may or may not hold the restored values yet: either
    // they do now, or their changes follow on this thread.
    void valueTreeRedirected(juce::ValueTree&) override
    {
        restorer.store(juce::Thread::getCurrentThreadId());
        applyParameters();
    }

    // Compares thread identifiers and reads the host's offline flag: neither locks.
    bool mayReconfigureHere() const noexcept
    {
        const auto current = juce::Thread::getCurrentThreadId();
        return current == builder || current == restorer.load() || processor.isNonRealtime();
    }

    bool inForce() const noexcept
    {
        for (const auto* oversampler : oversamplers)
            if (oversampler->getOrder() != settings.activeOrder
                || oversampler->isLinearPhase() != settings.linearPhaseMode)
                return false;
        return true;
    }

    OversamplingParameters& parameters;
    juce::AudioParameterFloat& lookAhead;
    std::atomic<int> appliedLookAhead{0};
    juce::AudioProcessorValueTreeState& apvts;
    juce::AudioProcessor& processor;
    sampwise::OversamplingSettings& settings;
    std::recursive_mutex& mutex;
    const juce::Thread::ThreadID builder;
    std::atomic<juce::Thread::ThreadID> restorer{};
    // Last: its thread runs applyParameters, which uses everything above.
    CoalescingWorker worker{[this] { applyParameters(); }};
};
