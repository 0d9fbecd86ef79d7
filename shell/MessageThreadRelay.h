#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

// Carries a value from any thread to a callback on the message thread. A value posted on the
// message thread is applied at once. One posted on any other thread (host automation on the audio
// thread) is only stored with a pending flag: a comparison of thread identifiers and two atomic
// writes, which neither lock nor allocate. One timer shared by every relay alive (an editor holds
// over a hundred) picks it up on the message thread, so changes that come faster than the timer
// collapse into one delivery of the latest value. The timer runs from the first relay's
// construction to the last one's destruction; a post never starts or stops it: juce::Timer takes
// JUCE's timer lock to do that. Build and destroy relays on the message thread.
class MessageThreadRelay
{
public:
    // How often the message thread looks for a value posted from elsewhere.
    static constexpr int pollIntervalMilliseconds = 15;

    explicit MessageThreadRelay(std::function<void(float)> applyOnMessageThread);
    ~MessageThreadRelay();

    // Any thread.
    void post(float value);
    // The value posted last, from any thread.
    float latest() const noexcept { return latestValue.load(); }
    // Message thread: applies a value posted from another thread now, if one is waiting.
    void deliverPending();

private:
    class Poll;

    std::function<void(float)> apply;
    std::atomic<float> latestValue{0.0f};
    std::atomic<bool> pending{false};
    // The timer shared by every relay alive.
    juce::SharedResourcePointer<Poll> poll;

    JUCE_DECLARE_NON_COPYABLE(MessageThreadRelay)
};
