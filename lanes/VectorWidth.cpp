#include "lanes/VectorWidth.h"

#include <atomic>

namespace vectorWidth
{
namespace
{
std::atomic<bool> baselineForced{false};

struct ProcessorFeatures
{
    bool avx2;
    bool avx2WithFma;
};

ProcessorFeatures readProcessorFeatures() noexcept
{
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return {avx2, avx2 && __builtin_cpu_supports("fma") != 0};
}

// Read once at load time, so that the audio thread never meets a guarded first-use initialisation.
// A caller from another unit's static initialiser that runs earlier sees false: the baseline.
const ProcessorFeatures processor = readProcessorFeatures();
} // namespace

bool useQuads() noexcept { return processor.avx2 && !baselineForced.load(std::memory_order_relaxed); }

bool useFusedQuads() noexcept { return processor.avx2WithFma && !baselineForced.load(std::memory_order_relaxed); }

void forceBaseline(bool force) noexcept { baselineForced.store(force, std::memory_order_relaxed); }
} // namespace vectorWidth
