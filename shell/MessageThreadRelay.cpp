#include "shell/MessageThreadRelay.h"

#include <algorithm>
#include <vector>

namespace
{
// The message thread as the relays last saw it. JUCE's own test (MessageManager::
// isThisTheMessageThread) takes a mutex, which a post from the audio thread must not; comparing
// thread identifiers takes none. Every relay built on the message thread, and every poll, which
// runs there, records it.
std::atomic<juce::Thread::ThreadID> knownMessageThread{nullptr};

bool onKnownMessageThread() { return juce::Thread::getCurrentThreadId() == knownMessageThread.load(); }
} // namespace

// The one timer of all relays: created with the first relay, deleted with the last. A delivery may
// build relays or destroy them (a control that binds itself to another parameter replaces its
// attachment), so a poll in progress sees relays added behind it and skips the ones gone.
class MessageThreadRelay::Poll : private juce::Timer
{
public:
    Poll() { startTimer(pollIntervalMilliseconds); }
    ~Poll() override { stopTimer(); }

    void add(MessageThreadRelay& relay) { relays.push_back(&relay); }

    void remove(MessageThreadRelay& relay)
    {
        const auto found = std::find(relays.begin(), relays.end(), &relay);
        if (found == relays.end())
            return;
        if (polling)
            *found = nullptr;
        else
            relays.erase(found);
    }

private:
    void timerCallback() override
    {
        // Should a delivery destroy the last relay, this poll goes only once it has finished.
        const juce::SharedResourcePointer<Poll> stillPolling;
        knownMessageThread.store(juce::Thread::getCurrentThreadId());
        polling = true;
        // By index: a delivery may append to the list.
        for (size_t i = 0; i < relays.size(); ++i)
            if (auto* relay = relays[i])
                relay->deliverPending();
        polling = false;
        relays.erase(std::remove(relays.begin(), relays.end(), nullptr), relays.end());
    }

    std::vector<MessageThreadRelay*> relays;
    bool polling = false;
};

MessageThreadRelay::MessageThreadRelay(std::function<void(float)> applyOnMessageThread)
    : apply(std::move(applyOnMessageThread))
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        knownMessageThread.store(juce::Thread::getCurrentThreadId());
    poll->add(*this);
}

MessageThreadRelay::~MessageThreadRelay() { poll->remove(*this); }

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

void MessageThreadRelay::deliverPending()
{
    if (pending.exchange(false))
        apply(latestValue.load());
}
