#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

// Carries a parameter change to the message thread. A change made on the message thread is applied
// at once; one made on another thread (host automation) only stores the value and posts an update,
// so several changes before the message loop runs collapse into one with the latest value. It never
// allocates and never touches a component off the message thread.
class MessageThreadRelay : private juce::AsyncUpdater
{
public:
    explicit MessageThreadRelay(std::function<void(float)> applyOnMessageThread);
    ~MessageThreadRelay() override;

    // Any thread.
    void post(float value);

private:
    void handleAsyncUpdate() override;

    std::function<void(float)> apply;
    std::atomic<float> latestValue{0.0f};

    JUCE_DECLARE_NON_COPYABLE(MessageThreadRelay)
};
