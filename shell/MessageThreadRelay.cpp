#include "shell/MessageThreadRelay.h"

MessageThreadRelay::MessageThreadRelay(std::function<void(float)> applyOnMessageThread)
    : apply(std::move(applyOnMessageThread))
{
    startTimer(pollIntervalMilliseconds);
}

MessageThreadRelay::~MessageThreadRelay()
{
    stopTimer();
}

void MessageThreadRelay::post(float value)
{
    latestValue.store(value);
    if (juce::MessageManager::existsAndIsCurrentThread())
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
