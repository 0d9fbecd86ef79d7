/*
 * Passes posted floats to a callback, directly or through juce::AsyncUpdater, with an atomic
 * holding the latest between threads.
 */
#include "editor/MessageThreadRelay.h"

MessageThreadRelay::MessageThreadRelay(std::function<void(float)> applyOnMessageThread)
    : apply(std::move(applyOnMessageThread))
{
}

MessageThreadRelay::~MessageThreadRelay()
{
    cancelPendingUpdate();
}

void MessageThreadRelay::post(float value)
{
    latestValue.store(value);
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // An update still queued would apply the value a second time.
        cancelPendingUpdate();
        apply(value);
        return;
    }
    triggerAsyncUpdate();
}

void MessageThreadRelay::handleAsyncUpdate()
{
    apply(latestValue.load());
}
