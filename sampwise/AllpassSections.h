#pragma once

#include "lanes/InlineLinkage.h"
#include "lanes/TwoLane.h"
#include "sampwise/HalfbandDesign.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The arithmetic of the minimum-phase half-band stages, written once for two lanes (one path of a
// pair of channels per vector) and four (both paths of the pair per vector, in
// AllpassPairFilterAvx2.cpp). Each lane runs the same operations in the same order at either width,
// so both give the same bits.
//
// A first-order allpass section y[n] = (x[n] - y[n-1]) * c + x[n-1] is a recursion whose every step
// waits for the one before: at the higher stages, with one or two sections per path, that wait is
// all the time a frame costs. Those stages therefore take groups of K frames at once, written as
//   b[j] = c x[j] + x[j-1],   B[0] = b[0],   B[j] = b[j] - c B[j-1],   y[j] = B[j] + (-c)^(j+1) y[-1],
// so that only one multiplication and one addition per group wait for the previous group. The
// grouping rounds differently from the one-frame form (within a few ulps of the signal, see
// halfband_iir_test); every stage's blocks are whole groups in the plug-in, so a stream's result
// does not depend on how it is cut into blocks. Frames left over at the end of a block take the
// one-frame form. The 2x stage, whose blocks have any length, always takes it.
namespace sampwise
{
// The stage filters are written for these coefficient counts, which the design yields for
// 140 dB and a first transition of 0.0443.
inline constexpr std::array<std::int32_t, kHalfbandStageCount> kStageCoefficientCounts{11, 5, 3, 3, 2};
// Frames per group of each stage: at most the frames each of its blocks carries per base-rate sample.
inline constexpr std::array<std::uint32_t, kHalfbandStageCount> kStageGroupFrames{1, 2, 4, 4, 4};

// A stage filter's coefficients and state as its kernels read and write them: coefficient i in both
// lanes, its powers (-c)^(k+1) at powers[k * coefficientCount + i] for k < groupFrames, each path's
// previous input, each section's previous output. Sections i and i + 1 are adjacent, so that four
// lanes read a section of each path at once.
struct AllpassPairKernelArgs
{
    std::uint32_t coefficientCount;
    std::uint32_t groupFrames;
    const lanes::Pair* coefficients;
    const lanes::Pair* powers;
    lanes::Pair* previousInputs;
    lanes::Pair* previousOutputs;
};

LANES_INLINE_BEGIN
// Whether a filter of n coefficients taking groups of `group` frames is one the stages use: the
// four-lane kernels are built for those shapes only.
constexpr bool isStageShape(std::size_t n, std::size_t group) noexcept
{
    for (std::size_t stage = 0; stage < kHalfbandStageCount; ++stage)
        if (n == static_cast<std::size_t>(kStageCoefficientCounts[stage]) && group == kStageGroupFrames[stage])
            return true;
    return false;
}

namespace allpass
{
// The kernels are written over a width: Width::Vector is the vector type (two or four lanes).
struct PairWidth
{
    using Vector = lanes::Pair;
};

// A chain of sections, held in registers for a run of frames. previousInput is the chain's last
// input; a section's previous input is the previous output of the section before it.
template <typename Width, std::size_t Sections>
struct Chain
{
    using V = typename Width::Vector;
    V previousInput;
    V previousOutputs[Sections];
    V coefficients[Sections];
};

template <typename Width, std::size_t Sections, std::size_t Group>
struct GroupedChain
{
    Chain<Width, Sections> chain;
    typename Width::Vector powers[Group][Sections];
};

// Both are inlined wherever they run, so that the chain's state stays in registers.
// One frame through the chain: y = (x - y[-1]) * c + x[-1] section after section.
template <typename Width, std::size_t Sections>
[[gnu::always_inline]] inline typename Width::Vector runFrame(Chain<Width, Sections>& chain,
                                                              typename Width::Vector x) noexcept
{
    using V = typename Width::Vector;
    V previousX = chain.previousInput;
    chain.previousInput = x;
#pragma GCC unroll 16
    for (std::size_t i = 0; i < Sections; ++i)
    {
        const V previousY = chain.previousOutputs[i];
        const V y = (x - previousY) * chain.coefficients[i] + previousX;
        chain.previousOutputs[i] = y;
        previousX = previousY;
        x = y;
    }
    return x;
}

// Count runs of Group consecutive frames through the chain in the grouped form; x holds the inputs
// and receives the outputs. The runs' partial sums, which do not wait for each other, are worked out
// side by side; each run's outputs then take the one before's last.
template <typename Width, std::size_t Sections, std::size_t Group, std::size_t Count>
[[gnu::always_inline]] inline void runGroups(GroupedChain<Width, Sections, Group>& grouped,
                                             typename Width::Vector (&x)[Count][Group]) noexcept
{
    using V = typename Width::Vector;
    Chain<Width, Sections>& chain = grouped.chain;
    V previousX = chain.previousInput;
    chain.previousInput = x[Count - 1][Group - 1];
#pragma GCC unroll 16
    for (std::size_t i = 0; i < Sections; ++i)
    {
        const V c = chain.coefficients[i];
        V partial[Count][Group];
#pragma GCC unroll 16
        for (std::size_t g = 0; g < Count; ++g)
        {
            partial[g][0] = c * x[g][0] + (g == 0 ? previousX : x[g - 1][Group - 1]);
#pragma GCC unroll 16
            for (std::size_t j = 1; j < Group; ++j)
                partial[g][j] = c * x[g][j] + x[g][j - 1];
        }
#pragma GCC unroll 16
        for (std::size_t j = 1; j < Group; ++j)
#pragma GCC unroll 16
            for (std::size_t g = 0; g < Count; ++g)
                partial[g][j] = partial[g][j] - c * partial[g][j - 1];
        previousX = chain.previousOutputs[i];
        V previousY = previousX;
#pragma GCC unroll 16
        for (std::size_t g = 0; g < Count; ++g)
        {
#pragma GCC unroll 16
            for (std::size_t j = 0; j < Group; ++j)
                x[g][j] = partial[g][j] + grouped.powers[j][i] * previousY;
            previousY = x[g][Group - 1];
        }
        chain.previousOutputs[i] = previousY;
    }
}

// Path `path` of a stage as two-lane vectors: sections path, path + 2, ...
template <std::size_t N, std::size_t Group, std::size_t Path>
struct PairPath
{
    static constexpr std::size_t sections = (N + 1 - Path) / 2;
    GroupedChain<PairWidth, sections, Group> grouped;

    explicit PairPath(const AllpassPairKernelArgs& args) noexcept
    {
        grouped.chain.previousInput = args.previousInputs[Path];
        for (std::size_t s = 0; s < sections; ++s)
        {
            grouped.chain.previousOutputs[s] = args.previousOutputs[Path + 2 * s];
            grouped.chain.coefficients[s] = args.coefficients[Path + 2 * s];
            for (std::size_t k = 0; k < Group; ++k)
                grouped.powers[k][s] = args.powers[k * N + Path + 2 * s];
        }
    }

    void save(const AllpassPairKernelArgs& args) const noexcept
    {
        args.previousInputs[Path] = grouped.chain.previousInput;
        for (std::size_t s = 0; s < sections; ++s)
            args.previousOutputs[Path + 2 * s] = grouped.chain.previousOutputs[s];
    }
};

// The two-lane kernels. frames input frames become 2 * frames output frames, path 0 first.
template <std::size_t N, std::size_t Group>
void upsamplePairs(const AllpassPairKernelArgs& args, const double* input, double* output,
                   std::uint32_t frames) noexcept
{
    PairPath<N, Group, 0> path0(args);
    PairPath<N, Group, 1> path1(args);
    std::uint32_t n = 0;
    if constexpr (Group > 1)
        for (; n + Group <= frames; n += Group)
        {
            lanes::Pair x0[1][Group], x1[1][Group];
            for (std::size_t j = 0; j < Group; ++j)
                x0[0][j] = x1[0][j] = lanes::load(input + 2 * (std::size_t{n} + j));
            runGroups(path0.grouped, x0);
            runGroups(path1.grouped, x1);
            for (std::size_t j = 0; j < Group; ++j)
            {
                lanes::store(output + 4 * (std::size_t{n} + j), x0[0][j]);
                lanes::store(output + 4 * (std::size_t{n} + j) + 2, x1[0][j]);
            }
        }
    for (; n < frames; ++n)
    {
        const lanes::Pair x = lanes::load(input + 2 * std::size_t{n});
        lanes::store(output + 4 * std::size_t{n}, runFrame(path0.grouped.chain, x));
        lanes::store(output + 4 * std::size_t{n} + 2, runFrame(path1.grouped.chain, x));
    }
    path0.save(args);
    path1.save(args);
}

// 2 * outputFrames input frames become outputFrames: the second frame of each pair runs through
// path 0, the first through path 1, and the two halves are averaged.
template <std::size_t N, std::size_t Group>
void downsamplePairs(const AllpassPairKernelArgs& args, const double* input, double* output,
                     std::uint32_t outputFrames) noexcept
{
    const lanes::Pair half = lanes::splat(0.5);
    PairPath<N, Group, 0> path0(args);
    PairPath<N, Group, 1> path1(args);
    std::uint32_t n = 0;
    if constexpr (Group > 1)
        for (; n + Group <= outputFrames; n += Group)
        {
            lanes::Pair x0[1][Group], x1[1][Group];
            for (std::size_t j = 0; j < Group; ++j)
            {
                x1[0][j] = lanes::load(input + 4 * (std::size_t{n} + j));
                x0[0][j] = lanes::load(input + 4 * (std::size_t{n} + j) + 2);
            }
            runGroups(path0.grouped, x0);
            runGroups(path1.grouped, x1);
            for (std::size_t j = 0; j < Group; ++j)
                lanes::store(output + 2 * (std::size_t{n} + j), half * (x0[0][j] + x1[0][j]));
        }
    for (; n < outputFrames; ++n)
    {
        const lanes::Pair first = lanes::load(input + 4 * std::size_t{n});
        const lanes::Pair second = lanes::load(input + 4 * std::size_t{n} + 2);
        const lanes::Pair o0 = runFrame(path0.grouped.chain, second);
        const lanes::Pair o1 = runFrame(path1.grouped.chain, first);
        lanes::store(output + 2 * std::size_t{n}, half * (o0 + o1));
    }
    path0.save(args);
    path1.save(args);
}
} // namespace allpass
LANES_INLINE_END
} // namespace sampwise

// Four-lane forms of upsamplePairs and downsamplePairs (AllpassPairFilterAvx2.cpp) for the stage
// shapes of kStageCoefficientCounts and kStageGroupFrames; called only where vectorWidth::useQuads().
void upsampleAllpassPairAvx2(const sampwise::AllpassPairKernelArgs& args, const double* input, double* output,
                             std::uint32_t frames) noexcept;
void downsampleAllpassPairAvx2(const sampwise::AllpassPairKernelArgs& args, const double* input, double* output,
                               std::uint32_t outputFrames) noexcept;
