#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

// Carries a value from any thread to a callback on the message thread. A value posted on the
// message thread is applied at once. One posted on any other thread (host automation on the audio
// thread) is only stored with a pending flag: a comparison of thread identifiers and two atomic
// writes, which neither lock nor allocate. The relay's own timer picks it up on the message
// thread, so changes that come faster than the timer collapse into one delivery of the latest
// value. The timer runs from construction to destruction and is never started or stopped in
// between: juce::Timer takes JUCE's timer lock to do that.
class MessageThreadRelay : private juce::Timer
{
public:
    // How often the message thread looks for a value posted from elsewhere.
    static constexpr int pollIntervalMilliseconds = 15;

    explicit MessageThreadRelay(std::function<void(float)> applyOnMessageThread);
    ~MessageThreadRelay() override;

    // Any thread.
    void post(float value);
    // The value posted last, from any thread.
    float latest() const noexcept { return latestValue.load(); }
    // Message thread: applies a value posted from another thread now, if one is waiting.
    void deliverPending();

private:
    void timerCallback() override;

    std::function<void(float)> apply;
    std::atomic<float> latestValue{0.0f};
    std::atomic<bool> pending{false};

    JUCE_DECLARE_NON_COPYABLE(MessageThreadRelay)
};
