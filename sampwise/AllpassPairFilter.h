#pragma once

#include "lanes/TwoLane.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace sampwise
{
// One polyphase half-band stage for a pair of channels (lane 0 and lane 1 of a two-lane vector).
// Coefficient i belongs to path i % 2; each path is a chain of first-order allpass sections
// (c + z^-1) / (1 + c z^-1) at the stage's lower rate. The sections of a path are expanded at
// compile time, so a sample passes through all of them with no loop over coefficients and the state
// stays in registers for a whole run of frames.
template <std::size_t N>
class alignas(64) AllpassPairFilter
{
    static_assert(N >= 2, "each path needs at least one section");

public:
    static constexpr std::size_t coefficientCount = N;

    // Loads N coefficients into both lanes; the state is left as it is.
    void setCoefficients(const double* values) noexcept
    {
        for (std::size_t i = 0; i < N; ++i)
            coefficients[i] = lanes::splat(values[i]);
    }

    void reset() noexcept { state = State{}; }

    // frames input frames (two doubles each) become 2 * frames output frames: path 0 first, then path 1.
    void upsample(const double* input, double* output, std::uint32_t frames) noexcept
    {
        State local = state; // kept in registers for the whole run
        for (std::uint32_t n = 0; n < frames; ++n)
        {
            const lanes::Pair x = lanes::load(input + 2 * std::size_t{n});
            lanes::store(output + 4 * std::size_t{n}, runPath<0>(local, x, kPath0Sections));
            lanes::store(output + 4 * std::size_t{n} + 2, runPath<1>(local, x, kPath1Sections));
        }
        state = local;
    }

    // 2 * outputFrames input frames become outputFrames: the second frame of each pair runs through
    // path 0, the first through path 1, and the two halves are averaged.
    void downsample(const double* input, double* output, std::uint32_t outputFrames) noexcept
    {
        const lanes::Pair half = lanes::splat(0.5);
        State local = state;
        for (std::uint32_t n = 0; n < outputFrames; ++n)
        {
            const lanes::Pair first = lanes::load(input + 4 * std::size_t{n});
            const lanes::Pair second = lanes::load(input + 4 * std::size_t{n} + 2);
            const lanes::Pair o0 = runPath<0>(local, second, kPath0Sections);
            const lanes::Pair o1 = runPath<1>(local, first, kPath1Sections);
            lanes::store(output + 2 * std::size_t{n}, half * (o0 + o1));
        }
        state = local;
    }

private:
    // The previous input of each path, then the previous output of every section. A section's previous
    // input is the previous output of the section before it on the same path, so it is not stored twice.
    struct State
    {
        lanes::Pair inputs[2]{};
        lanes::Pair outputs[N]{};
    };

    static constexpr auto kPath0Sections = std::make_index_sequence<(N + 1) / 2>{};
    static constexpr auto kPath1Sections = std::make_index_sequence<N / 2>{};

    // Runs x through the sections Path, Path + 2, Path + 4, ... and returns the path's output.
    template <std::size_t Path, std::size_t... Step>
    lanes::Pair runPath(State& local, lanes::Pair x, std::index_sequence<Step...>) const noexcept
    {
        lanes::Pair sectionInput = x;
        lanes::Pair previousSectionInput = local.inputs[Path];
        local.inputs[Path] = x;
        (runSection<Path + 2 * Step>(local, sectionInput, previousSectionInput), ...);
        return sectionInput;
    }

    // y = (x - y[-1]) * c + x[-1]; the section's output becomes the next section's input.
    template <std::size_t Index>
    void runSection(State& local, lanes::Pair& x, lanes::Pair& previousX) const noexcept
    {
        const lanes::Pair previousY = local.outputs[Index];
        const lanes::Pair y = (x - previousY) * coefficients[Index] + previousX;
        local.outputs[Index] = y;
        previousX = previousY;
        x = y;
    }

    lanes::Pair coefficients[N]{};
    State state;
};
} // namespace sampwise
