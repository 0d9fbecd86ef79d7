#pragma once

// Waiting for what other threads hand to the message thread: the test's own thread runs the
// message loop until the awaited state shows, and a wait that runs out is a failure to report.

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>

namespace message_loop
{
// Runs the message loop until `reached` holds, for at most `timeout`; tells whether it held.
inline bool runUntil(const std::function<bool()>& reached, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reached())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

// Runs the message loop for a while, long enough for anything already handed over to arrive, to
// show that nothing more does.
inline void runFor(std::chrono::milliseconds duration)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(static_cast<int>(duration.count()));
}
} // namespace message_loop
