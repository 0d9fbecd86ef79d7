#include "engine/VectorWidth.h"

#include <atomic>

namespace vectorWidth
{
namespace
{
std::atomic<bool> baselineForced{false};

// Read once at load time, so that the audio thread never meets a guarded first-use initialisation.
// A caller from another unit's static initialiser that runs earlier sees false: the baseline.
const bool processorHasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
} // namespace

bool useQuads() noexcept
{
    return processorHasAvx2 && !baselineForced.load(std::memory_order_relaxed);
}

void forceBaseline(bool force) noexcept
{
    baselineForced.store(force, std::memory_order_relaxed);
}
} // namespace vectorWidth
