#pragma once

#include "lanes/TwoLane.h"
#include "lanes/VectorWidth.h"
#include "sampwise/AllpassSections.h"

#include <cstddef>
#include <cstdint>

namespace sampwise
{
// One polyphase half-band stage for a pair of channels (lane 0 and lane 1 of a two-lane vector).
// Coefficient i belongs to path i % 2; each path is a chain of first-order allpass sections
// (c + z^-1) / (1 + c z^-1) at the stage's lower rate. GroupFrames frames at a time take the grouped
// form of sampwise/AllpassSections.h (1: every frame the one-frame form). The sections are expanded
// at compile time and the state stays in registers for a whole run of frames; where
// vectorWidth::useQuads() both paths run in one four-lane vector, with the same bits.
template <std::size_t N, std::size_t GroupFrames>
class alignas(64) AllpassPairFilter
{
    static_assert(N >= 2, "each path needs at least one section");
    static_assert(isStageShape(N, GroupFrames), "the kernels are built for the stages' shapes only");

public:
    static constexpr std::size_t coefficientCount = N;

    // Loads N coefficients into both lanes, with the powers the grouped form needs; the state is
    // left as it is.
    void setCoefficients(const double* values) noexcept
    {
        for (std::size_t i = 0; i < N; ++i)
        {
            coefficients[i] = lanes::splat(values[i]);
            double power = 1.0;
            for (std::size_t k = 0; k < GroupFrames; ++k)
            {
                power *= -values[i];
                powers[k][i] = lanes::splat(power);
            }
        }
    }

    void reset() noexcept { state = State{}; }

    // frames input frames (two doubles each) become 2 * frames output frames: path 0 first, then path 1.
    void upsample(const double* input, double* output, std::uint32_t frames) noexcept
    {
        if (vectorWidth::useQuads())
            upsampleAllpassPairAvx2(kernelArgs(), input, output, frames);
        else
            allpass::upsamplePairs<N, GroupFrames>(kernelArgs(), input, output, frames);
    }

    // 2 * outputFrames input frames become outputFrames: the second frame of each pair runs through
    // path 0, the first through path 1, and the two halves are averaged.
    void downsample(const double* input, double* output, std::uint32_t outputFrames) noexcept
    {
        if (vectorWidth::useQuads())
            downsampleAllpassPairAvx2(kernelArgs(), input, output, outputFrames);
        else
            allpass::downsamplePairs<N, GroupFrames>(kernelArgs(), input, output, outputFrames);
    }

private:
    // The previous input of each path, then the previous output of every section. A section's previous
    // input is the previous output of the section before it on the same path, so it is not stored twice.
    struct State
    {
        lanes::Pair inputs[2]{};
        lanes::Pair outputs[N]{};
    };

    AllpassPairKernelArgs kernelArgs() noexcept
    {
        return {static_cast<std::uint32_t>(N),
                static_cast<std::uint32_t>(GroupFrames),
                coefficients,
                &powers[0][0],
                state.inputs,
                state.outputs};
    }

    lanes::Pair coefficients[N]{};
    lanes::Pair powers[GroupFrames][N]{};
    State state;
};
} // namespace sampwise
