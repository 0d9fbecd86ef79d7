#include "shell/MessageThreadRelay.h"

namespace
{
// The message thread as the relays last saw it. JUCE's own test (MessageManager::
// isThisTheMessageThread) takes a mutex, which a post from the audio thread must not; comparing
// thread identifiers takes none. Every relay built on the message thread, and every poll, which
// runs there, records it.
std::atomic<juce::Thread::ThreadID> knownMessageThread{nullptr};

bool onKnownMessageThread() { return juce::Thread::getCurrentThreadId() == knownMessageThread.load(); }
} // namespace

MessageThreadRelay::MessageThreadRelay(std::function<void(float)> applyOnMessageThread)
    : apply(std::move(applyOnMessageThread))
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        knownMessageThread.store(juce::Thread::getCurrentThreadId());
    startTimer(pollIntervalMilliseconds);
}

MessageThreadRelay::~MessageThreadRelay()
{
    stopTimer();
}

void MessageThreadRelay::post(float value)
{
    latestValue.store(value);
    if (onKnownMessageThread())
    {
        // Supersedes whatever another thread left waiting.
        pending.store(false);
        apply(value);
        return;
    }
    // Set after the value, so the message thread that sees the flag also sees this value or a newer one.
    pending.store(true);
}

void MessageThreadRelay::timerCallback()
{
    knownMessageThread.store(juce::Thread::getCurrentThreadId());
    deliverPending();
}

void MessageThreadRelay::deliverPending()
{
    if (pending.exchange(false))
        apply(latestValue.load());
}
