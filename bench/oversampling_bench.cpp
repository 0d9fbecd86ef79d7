#include "bench/oversampling_candidate.h"
#include "bench/oversampling_quality.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>
#include <string>

// Oversamplers side by side: for every factor, each candidate raises and lowers stereo blocks of
// kBlockSize base-rate samples of noise, as a plug-in does once per host block.
//
// Counters:
//   ns_per_sample   process CPU time per base-rate stereo sample (up and down)
//   core_pct_48k    that as a percentage of one core running at 48 kHz
//   block_med_us    median wall time of one block (steady clock around each block)
//   block_p99_us    99th percentile of the same
//   block_max_us    the slowest block (includes any preemption by other processes)
//   max_over_med    block_max_us / block_med_us
//   image_dB        image rejection after up-sampling, alias_dB alias rejection of the down-sampler
//   latency         round-trip latency in base-rate samples
// (oversampling_quality.cpp describes how the last three are measured.)
namespace oversampling_bench
{
namespace
{
constexpr std::uint32_t kTimedBlocks = 3750; // 20 s of audio at 48 kHz
constexpr std::uint32_t kWarmUpBlocks = 128;
constexpr std::uint32_t kNoiseBlocks = 16;
constexpr std::uint32_t kHighestOrder = 5;

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The plug-in flushes denormals for every block; so does the benchmark, for its whole run.
class DenormalsFlushed
{
public:
    DenormalsFlushed() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x8040); }
    ~DenormalsFlushed() { _mm_setcsr(saved); }
    DenormalsFlushed(const DenormalsFlushed&) = delete;
    DenormalsFlushed& operator=(const DenormalsFlushed&) = delete;

private:
    unsigned saved;
};

// Stereo noise at -6 dBFS peak, cycled block by block.
class NoiseSource
{
public:
    NoiseSource()
    {
        std::mt19937_64 generator(20261221);
        std::uniform_real_distribution<double> distribution(-0.5, 0.5);
        for (auto& channel : samples)
        {
            channel.resize(std::size_t{kNoiseBlocks} * kBlockSize);
            for (auto& x : channel)
                x = distribution(generator);
        }
    }

    const double* const* block(std::uint32_t index) noexcept
    {
        const std::size_t offset = std::size_t{index % kNoiseBlocks} * kBlockSize;
        for (std::uint32_t c = 0; c < kChannels; ++c)
            pointers[c] = samples[c].data() + offset;
        return pointers;
    }

private:
    std::vector<double> samples[kChannels];
    const double* pointers[kChannels] = {};
};

void compareOversamplers(benchmark::State& state, const CandidateKind& kind, std::uint32_t order)
{
    const DenormalsFlushed flushed;
    const Quality quality = measureQuality(kind, order);

    const auto candidate = kind.make(order);
    NoiseSource noise;
    std::vector<double> out[kChannels];
    for (auto& channel : out)
        channel.resize(kBlockSize);
    double* outputs[kChannels] = {out[0].data(), out[1].data()};

    std::uint32_t blockIndex = 0;
    for (; blockIndex < kWarmUpBlocks; ++blockIndex)
    {
        candidate->up(noise.block(blockIndex), kBlockSize);
        candidate->down(outputs, kBlockSize);
    }

    std::vector<double> blockMicroseconds;
    blockMicroseconds.reserve(static_cast<std::size_t>(state.max_iterations));
    const double cpuStart = processCpuSeconds();
    for (auto _ : state)
    {
        const double* const* input = noise.block(blockIndex++);
        const auto start = std::chrono::steady_clock::now();
        candidate->up(input, kBlockSize);
        candidate->down(outputs, kBlockSize);
        const auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(out[0].data());
        benchmark::DoNotOptimize(out[1].data());
        benchmark::ClobberMemory();
        blockMicroseconds.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    }
    const double cpuSeconds = processCpuSeconds() - cpuStart;

    const auto samples = static_cast<double>(blockMicroseconds.size()) * kBlockSize;
    const double nsPerSample = 1e9 * cpuSeconds / samples;
    std::sort(blockMicroseconds.begin(), blockMicroseconds.end());
    const double median = blockMicroseconds[blockMicroseconds.size() / 2];
    const double p99 = blockMicroseconds[blockMicroseconds.size() * 99 / 100];
    const double slowest = blockMicroseconds.back();

    state.counters["ns_per_sample"] = nsPerSample;
    state.counters["core_pct_48k"] = nsPerSample * 48000.0 * 1e-7;
    state.counters["block_med_us"] = median;
    state.counters["block_p99_us"] = p99;
    state.counters["block_max_us"] = slowest;
    state.counters["max_over_med"] = slowest / median;
    state.counters["image_dB"] = quality.imageRejectionDb;
    state.counters["alias_dB"] = quality.aliasRejectionDb;
    state.counters["latency"] = static_cast<double>(quality.roundTripLatency);
}

std::vector<CandidateKind> allKinds()
{
    std::vector<CandidateKind> kinds;
    for (auto&& group : {juceKinds(), soxrKinds()})
        kinds.insert(kinds.end(), group.begin(), group.end());
    return kinds;
}

// Grouped by factor, so that every factor's candidates appear together in the table.
const bool registered = [] {
    for (std::uint32_t order = 1; order <= kHighestOrder; ++order)
        for (const auto& kind : allKinds())
            if (order <= kind.highestOrder)
            {
                const std::string name = std::to_string(1u << order) + "x/" + kind.name;
                benchmark::RegisterBenchmark(name.c_str(), compareOversamplers, kind, order)
                    ->Iterations(kTimedBlocks)
                    ->Unit(benchmark::kMicrosecond);
            }
    return true;
}();
} // namespace
} // namespace oversampling_bench
