#include "bench/oversampling_candidate.h"
#include "bench/oversampling_quality.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <numeric>
#include <random>
#include <string>

// Oversamplers side by side: for every factor, each candidate raises and lowers stereo blocks of
// kBlockSize base-rate samples of noise, as a plug-in does once per host block.
//
// Block times: every block is timed with the steady clock. A shared machine stalls now and then for
// milliseconds (a loop of constant work shows the same stalls), which says nothing about the
// candidate. So the block sequence is run kPasses times, each on its own identically built and warmed
// instance, and every block position keeps its fastest time of the passes: a stall would have to
// hit the same block in every pass, while work that the candidate itself does at some blocks (an
// FFT every few blocks, a late allocation) recurs in every pass at the same position.
//
// Counters:
//   ns_per_sample   process CPU time per base-rate stereo sample (up and down)
//   core_pct_48k    that as a percentage of one core running at 48 kHz
//   best_ns_sample  wall time per base-rate sample from the fastest pass at every block position:
//                   the same cost with the machine's stalls left out
//   block_med_us    median block time (fastest of the passes at each position)
//   block_worst_us  slowest block position (fastest of the passes there)
//   worst_over_med  block_worst_us / block_med_us
//   block_max_us    slowest block of all passes, stalls included
//   image_dB        image rejection after up-sampling, alias_dB alias rejection of the down-sampler
//   latency         round-trip latency in base-rate samples
// (oversampling_quality.cpp describes how the last three are measured.)
namespace oversampling_bench
{
namespace
{
constexpr std::uint32_t kPasses = 8;
constexpr std::uint32_t kTimedBlocksPerPass = 938; // 5 s of audio at 48 kHz
constexpr std::uint32_t kRefreshBlocks = 16;       // per pass, untimed: caches warm again after the previous pass
constexpr std::uint32_t kPassLength = kRefreshBlocks + kTimedBlocksPerPass;
constexpr std::uint32_t kWarmUpBlocks = 128; // per instance, before the passes: start-up behind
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

    NoiseSource noise;
    std::vector<double> out[kChannels];
    for (auto& channel : out)
        channel.resize(kBlockSize);
    double* outputs[kChannels] = {out[0].data(), out[1].data()};

    std::vector<std::unique_ptr<Candidate>> candidates;
    for (std::uint32_t pass = 0; pass < kPasses; ++pass)
    {
        candidates.push_back(kind.make(order));
        for (std::uint32_t block = 0; block < kWarmUpBlocks; ++block)
        {
            candidates.back()->up(noise.block(block), kBlockSize);
            candidates.back()->down(outputs, kBlockSize);
        }
    }

    std::vector<double> blockMicroseconds(std::size_t{kPasses} * kTimedBlocksPerPass);
    std::uint64_t iteration = 0;
    const double cpuStart = processCpuSeconds();
    for (auto _ : state)
    {
        const auto pass = static_cast<std::uint32_t>(iteration / kPassLength);
        const auto step = static_cast<std::uint32_t>(iteration % kPassLength);
        ++iteration;
        Candidate& candidate = *candidates[pass];
        const double* const* input = noise.block(kWarmUpBlocks + step);
        const auto start = std::chrono::steady_clock::now();
        candidate.up(input, kBlockSize);
        candidate.down(outputs, kBlockSize);
        const auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(out[0].data());
        benchmark::DoNotOptimize(out[1].data());
        benchmark::ClobberMemory();
        if (step >= kRefreshBlocks)
            blockMicroseconds[std::size_t{pass} * kTimedBlocksPerPass + (step - kRefreshBlocks)] =
                std::chrono::duration<double, std::micro>(stop - start).count();
    }
    const double cpuSeconds = processCpuSeconds() - cpuStart;

    std::vector<double> fastestPerPosition(kTimedBlocksPerPass);
    for (std::uint32_t position = 0; position < kTimedBlocksPerPass; ++position)
    {
        double fastest = blockMicroseconds[position];
        for (std::uint32_t pass = 1; pass < kPasses; ++pass)
            fastest = std::min(fastest, blockMicroseconds[std::size_t{pass} * kTimedBlocksPerPass + position]);
        fastestPerPosition[position] = fastest;
    }
    const double fastestTotal = std::accumulate(fastestPerPosition.begin(), fastestPerPosition.end(), 0.0);
    std::sort(fastestPerPosition.begin(), fastestPerPosition.end());
    const double median = fastestPerPosition[kTimedBlocksPerPass / 2];
    const double worst = fastestPerPosition.back();

    const double nsPerSample = 1e9 * cpuSeconds / (static_cast<double>(iteration) * kBlockSize);
    state.counters["ns_per_sample"] = nsPerSample;
    state.counters["core_pct_48k"] = nsPerSample * 48000.0 * 1e-7;
    state.counters["best_ns_sample"] = 1e3 * fastestTotal / (double{kTimedBlocksPerPass} * kBlockSize);
    state.counters["block_med_us"] = median;
    state.counters["block_worst_us"] = worst;
    state.counters["worst_over_med"] = worst / median;
    state.counters["block_max_us"] = *std::max_element(blockMicroseconds.begin(), blockMicroseconds.end());
    state.counters["image_dB"] = quality.imageRejectionDb;
    state.counters["alias_dB"] = quality.aliasRejectionDb;
    state.counters["latency"] = static_cast<double>(quality.roundTripLatency);
}

// Minimum-phase candidates first, then linear-phase ones; the project's own first in each group.
std::vector<CandidateKind> allKinds()
{
    std::vector<CandidateKind> kinds;
    for (auto&& group : {sampwiseKinds(), juceKinds(), soxrKinds()})
        kinds.insert(kinds.end(), group.begin(), group.end());
    std::stable_partition(kinds.begin(), kinds.end(), [](const CandidateKind& kind) { return !kind.linearPhase; });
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
                    ->Iterations(std::uint64_t{kPasses} * kPassLength)
                    ->Unit(benchmark::kMicrosecond);
            }
    return true;
}();
} // namespace
} // namespace oversampling_bench
