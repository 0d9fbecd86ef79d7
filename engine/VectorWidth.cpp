#include "engine/VectorWidth.h"

#include <atomic>

namespace vectorWidth
{
namespace
{
std::atomic<bool> baselineForced{false};

bool processorHasAvx2() noexcept
{
    // Initialised on first use, which may come from another static initialiser: init the CPU model first.
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
    return has;
}
} // namespace

bool useQuads() noexcept
{
    return processorHasAvx2() && !baselineForced.load(std::memory_order_relaxed);
}

void forceBaseline(bool force) noexcept
{
    baselineForced.store(force, std::memory_order_relaxed);
}
} // namespace vectorWidth
