#pragma once

#include <atomic>
#include <functional>
#include <semaphore>
#include <thread>

// Runs a task on a thread of its own whenever any thread asks. Asking sets a flag and, when none
// was set, releases a semaphore: atomic operations and at most a futex wake, with no lock and no
// allocation, so a real-time audio thread may ask. Requests made before the task starts again
// collapse into one run, so the task reads the latest values itself.
class CoalescingWorker
{
public:
    explicit CoalescingWorker(std::function<void()> taskToRun);
    // Waits for a run in progress; a request still waiting is dropped.
    ~CoalescingWorker();

    CoalescingWorker(const CoalescingWorker&) = delete;
    CoalescingWorker& operator=(const CoalescingWorker&) = delete;

    // Any thread.
    void request() noexcept;

private:
    void run();

    std::function<void()> task;
    std::atomic<bool> requested{false};
    std::atomic<bool> stopping{false};
    // Released once per request that found no flag set, and once to stop.
    std::counting_semaphore<2> wake{0};
    // Last: the thread starts once everything it uses exists.
    std::thread thread;
};
