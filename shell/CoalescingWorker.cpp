#include "shell/CoalescingWorker.h"

CoalescingWorker::CoalescingWorker(std::function<void()> taskToRun)
    : task(std::move(taskToRun)), thread([this] { run(); })
{
}

CoalescingWorker::~CoalescingWorker()
{
    stopping.store(true);
    wake.release();
    thread.join();
}

void CoalescingWorker::request() noexcept
{
    if (!requested.exchange(true))
        wake.release();
}

void CoalescingWorker::run()
{
    for (;;)
    {
        wake.acquire();
        if (stopping.load())
            return;
        // Cleared before the task reads anything: a request made while it runs brings another run.
        requested.store(false);
        task();
    }
}
