// Compiled with -mavx2 and without contraction: the half-band stage kernels of
// sampwise/AllpassSections.h with both paths of a pair of channels in one four-lane vector (lanes 0
// and 1 path 0, lanes 2 and 3 path 1). What this unit compiles from the lane headers stays internal
// to it (lanes/InlineLinkage.h).

#include "sampwise/AllpassSections.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace
{
using Quad = __m256d;
using sampwise::AllpassPairKernelArgs;
using sampwise::allpass::GroupedChain;
using sampwise::allpass::PairWidth;
using sampwise::allpass::runFrame;
using sampwise::allpass::runGroups;

// Section i of path 0 beside section i + 1 of path 1.
Quad loadSections(const lanes::Pair* sections) noexcept
{
    return _mm256_loadu_pd(reinterpret_cast<const double*>(sections));
}

void storeSections(lanes::Pair* sections, Quad value) noexcept
{
    _mm256_storeu_pd(reinterpret_cast<double*>(sections), value);
}

struct QuadWidth
{
    using Vector = Quad;
};

lanes::Pair low(Quad value) noexcept { return _mm256_castpd256_pd128(value); }
lanes::Pair high(Quad value) noexcept { return _mm256_extractf128_pd(value, 1); }
Quad withLow(Quad value, lanes::Pair lowHalf) noexcept { return _mm256_insertf128_pd(value, lowHalf, 0); }

// A stage on four lanes: N / 2 sections of each path side by side, and with an odd N the last
// section of path 0 on its own (two lanes).
template <std::size_t N, std::size_t Group>
struct QuadStage
{
    static constexpr std::size_t rows = N / 2;
    static constexpr bool lastOnItsOwn = N % 2 != 0;
    GroupedChain<QuadWidth, rows, Group> both;
    GroupedChain<PairWidth, 1, Group> lastSection;

    explicit QuadStage(const AllpassPairKernelArgs& args) noexcept
    {
        both.chain.previousInput = loadSections(args.previousInputs);
        for (std::size_t r = 0; r < rows; ++r)
        {
            both.chain.previousOutputs[r] = loadSections(args.previousOutputs + 2 * r);
            both.chain.coefficients[r] = loadSections(args.coefficients + 2 * r);
            for (std::size_t k = 0; k < Group; ++k)
                both.powers[k][r] = loadSections(args.powers + k * N + 2 * r);
        }
        if constexpr (lastOnItsOwn)
        {
            lastSection.chain.previousInput = low(both.chain.previousOutputs[rows - 1]);
            lastSection.chain.previousOutputs[0] = args.previousOutputs[N - 1];
            lastSection.chain.coefficients[0] = args.coefficients[N - 1];
            for (std::size_t k = 0; k < Group; ++k)
                lastSection.powers[k][0] = args.powers[k * N + N - 1];
        }
    }

    void save(const AllpassPairKernelArgs& args) const noexcept
    {
        storeSections(args.previousInputs, both.chain.previousInput);
        for (std::size_t r = 0; r < rows; ++r)
            storeSections(args.previousOutputs + 2 * r, both.chain.previousOutputs[r]);
        if constexpr (lastOnItsOwn)
            args.previousOutputs[N - 1] = lastSection.chain.previousOutputs[0];
    }

    // One frame of both paths: [path 0 | path 1].
    [[gnu::always_inline]] Quad frame(Quad x) noexcept
    {
        const Quad y = runFrame(both.chain, x);
        if constexpr (lastOnItsOwn)
            return withLow(y, runFrame(lastSection.chain, low(y)));
        return y;
    }

    // Count consecutive groups run in two halves, rows and then last, so that the kernels can put
    // the rows of the next groups beside the last section of these: with an odd N the last section
    // waits for the rows' outputs.
    template <std::size_t Count>
    [[gnu::always_inline]] void runRows(Quad (&x)[Count][Group]) noexcept
    {
        runGroups(both, x);
    }

    template <std::size_t Count>
    [[gnu::always_inline]] void runLast(Quad (&x)[Count][Group]) noexcept
    {
        if constexpr (lastOnItsOwn)
        {
            lanes::Pair lows[Count][Group];
            for (std::size_t g = 0; g < Count; ++g)
                for (std::size_t j = 0; j < Group; ++j)
                    lows[g][j] = low(x[g][j]);
            runGroups(lastSection, lows);
            for (std::size_t g = 0; g < Count; ++g)
                for (std::size_t j = 0; j < Group; ++j)
                    x[g][j] = withLow(x[g][j], lows[g][j]);
        }
    }
};

// Runs the whole runs of Count groups from frame `start` of `frames` through the stage and returns
// the frame after them: load(n) gives frame n's input [path 0 | path 1], store(n, paths) takes its
// output. Each run's rows go before the previous run's last section, so that the two chains, which
// do not wait for each other, sit side by side; the arithmetic of each is unchanged.
template <std::size_t Count, std::size_t N, std::size_t Group, typename Load, typename Store>
[[gnu::always_inline]] inline std::uint32_t runWholeGroups(QuadStage<N, Group>& stage, std::uint32_t start,
                                                           std::uint32_t frames, Load&& load, Store&& store) noexcept
{
    constexpr std::uint32_t run = Count * Group;
    if (start + run > frames)
        return start;
    Quad pending[Count][Group];
    for (std::size_t j = 0; j < run; ++j)
        pending[j / Group][j % Group] = load(std::size_t{start} + j);
    stage.runRows(pending);
    std::uint32_t n = start + run;
    for (; n + run <= frames; n += run)
    {
        Quad x[Count][Group];
        for (std::size_t j = 0; j < run; ++j)
            x[j / Group][j % Group] = load(std::size_t{n} + j);
        stage.runRows(x);
        stage.runLast(pending);
        for (std::size_t j = 0; j < run; ++j)
        {
            store(std::size_t{n} - run + j, pending[j / Group][j % Group]);
            pending[j / Group][j % Group] = x[j / Group][j % Group];
        }
    }
    stage.runLast(pending);
    for (std::size_t j = 0; j < run; ++j)
        store(std::size_t{n} - run + j, pending[j / Group][j % Group]);
    return n;
}

// Groups the grouped stages take at once.
constexpr std::size_t kGroupsPerRun = 2;

// Both paths read the same input frame.
Quad upsampleInput(const double* frame) noexcept
{
    return _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(frame));
}

// Path 0 reads the second frame of the pair, path 1 the first.
Quad downsampleInput(const double* framePair) noexcept
{
    const Quad frames = _mm256_loadu_pd(framePair);
    return _mm256_permute2f128_pd(frames, frames, 1);
}

lanes::Pair averagePaths(Quad paths) noexcept { return lanes::splat(0.5) * (low(paths) + high(paths)); }

template <std::size_t N, std::size_t Group>
void upsampleQuads(const AllpassPairKernelArgs& args, const double* input, double* output,
                   std::uint32_t frames) noexcept
{
    QuadStage<N, Group> stage(args);
    std::uint32_t n = 0;
    if constexpr (Group > 1)
    {
        const auto load = [&](std::size_t frame) { return upsampleInput(input + 2 * frame); };
        const auto store = [&](std::size_t frame, Quad paths) { _mm256_storeu_pd(output + 4 * frame, paths); };
        n = runWholeGroups<kGroupsPerRun>(stage, n, frames, load, store);
        n = runWholeGroups<1>(stage, n, frames, load, store);
    }
    for (; n < frames; ++n)
        _mm256_storeu_pd(output + 4 * std::size_t{n}, stage.frame(upsampleInput(input + 2 * std::size_t{n})));
    stage.save(args);
}

template <std::size_t N, std::size_t Group>
void downsampleQuads(const AllpassPairKernelArgs& args, const double* input, double* output,
                     std::uint32_t outputFrames) noexcept
{
    QuadStage<N, Group> stage(args);
    std::uint32_t n = 0;
    if constexpr (Group > 1)
    {
        const auto load = [&](std::size_t frame) { return downsampleInput(input + 4 * frame); };
        const auto store = [&](std::size_t frame, Quad paths) {
            lanes::store(output + 2 * frame, averagePaths(paths));
        };
        n = runWholeGroups<kGroupsPerRun>(stage, n, outputFrames, load, store);
        n = runWholeGroups<1>(stage, n, outputFrames, load, store);
    }
    for (; n < outputFrames; ++n)
    {
        const Quad paths = stage.frame(downsampleInput(input + 4 * std::size_t{n}));
        lanes::store(output + 2 * std::size_t{n}, averagePaths(paths));
    }
    stage.save(args);
}

// Runs kernel.operator()<N, Group>() for the stage whose shape args has.
template <typename Kernel, std::size_t... Stage>
void forStageShape(const AllpassPairKernelArgs& args, Kernel&& kernel, std::index_sequence<Stage...>) noexcept
{
    const auto runIfShape = [&]<std::size_t S>(std::integral_constant<std::size_t, S>) {
        constexpr std::size_t n = static_cast<std::size_t>(sampwise::kStageCoefficientCounts[S]);
        constexpr std::size_t group = sampwise::kStageGroupFrames[S];
        if (args.coefficientCount != n || args.groupFrames != group)
            return false;
        kernel.template operator()<n, group>();
        return true;
    };
    (void) (runIfShape(std::integral_constant<std::size_t, Stage>{}) || ...);
}
} // namespace

void upsampleAllpassPairAvx2(const AllpassPairKernelArgs& args, const double* input, double* output,
                             std::uint32_t frames) noexcept
{
    forStageShape(
        args, [&]<std::size_t N, std::size_t Group>() { upsampleQuads<N, Group>(args, input, output, frames); },
        std::make_index_sequence<sampwise::kHalfbandStageCount>{});
}

void downsampleAllpassPairAvx2(const AllpassPairKernelArgs& args, const double* input, double* output,
                               std::uint32_t outputFrames) noexcept
{
    forStageShape(
        args, [&]<std::size_t N, std::size_t Group>() { downsampleQuads<N, Group>(args, input, output, outputFrames); },
        std::make_index_sequence<sampwise::kHalfbandStageCount>{});
}
