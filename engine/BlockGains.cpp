// The block-level passes around the channel loops, at the host rate: the input gains before the
// oversamplers, and the wet/dry mix with the output gain after them.
#include "engine/EngineState.h"

#include <bit>
#include <cstdint>

namespace
{
// A smoother whose next step leaves it where it is, bit for bit, stays there at every later step
// too: over the block it is a constant, and the loops leave its steps out (without them each
// frame is independent of the one before, instead of waiting on the previous step).
bool staysPut(double value, double target, double pole) noexcept
{
    return std::bit_cast<std::uint64_t>(target + pole * (value - target)) == std::bit_cast<std::uint64_t>(value);
}

bool staysPut(lanes::Pair value, lanes::Pair target, lanes::Pair pole) noexcept
{
    return staysPut(lanes::lane0(value), lanes::lane0(target), lanes::lane0(pole))
           && staysPut(lanes::lane1(value), lanes::lane1(target), lanes::lane1(pole));
}

// A settled smoother takes its target: the step's fixed point can lie a few ulps short of it (1 - 2e-14
// for a wet amount gliding to 1), and a gain or wet amount that never reaches exactly 1 or 0 would
// keep the block mixing for good. Checked at both ends of a block.
double settled(double value, double target, double pole) noexcept
{
    return staysPut(value, target, pole) ? target : value;
}

lanes::Pair settled(lanes::Pair value, lanes::Pair target, lanes::Pair pole) noexcept
{
    return lanes::make(settled(lanes::lane0(value), lanes::lane0(target), lanes::lane0(pole)),
                       settled(lanes::lane1(value), lanes::lane1(target), lanes::lane1(pole)));
}

// Returns the smoother's value after the block.
template <bool smoothing>
double scaleSamples(double* samples, double gain, double target, double pole, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        if constexpr (smoothing)
            gain = target + pole * (gain - target);
        samples[i] *= gain;
    }
    return gain;
}

// Channel 0 over the whole block, then channel 1, each with its own smoother (lane) towards its
// target; the smoothers advance once per sample.
void applySmoothedGain(double* const* channels, lanes::Pair& smoothed, lanes::Pair targets, double pole,
                       int numSamples) noexcept
{
    double state[2] = {lanes::lane0(smoothed), lanes::lane1(smoothed)};
    const double target[2] = {lanes::lane0(targets), lanes::lane1(targets)};
    for (int channel = 0; channel < 2; ++channel)
    {
        double& gain = state[channel];
        gain = staysPut(gain, target[channel], pole)
                   ? scaleSamples<false>(channels[channel], target[channel], target[channel], pole, numSamples)
                   : settled(scaleSamples<true>(channels[channel], gain, target[channel], pole, numSamples),
                             target[channel], pole);
    }
    smoothed = lanes::make(state[0], state[1]);
}

template <bool smoothing>
void mixFrames(double* wetFrames, const double* dryFrames, lanes::Pair& wetAmount, lanes::Pair wetTarget,
               lanes::Pair& gain, lanes::Pair gainTarget, lanes::Pair pole, std::uint32_t numFrames) noexcept
{
    for (std::uint32_t i = 0; i < numFrames; ++i)
    {
        if constexpr (smoothing)
        {
            wetAmount = wetTarget + pole * (wetAmount - wetTarget);
            gain = gainTarget + pole * (gain - gainTarget);
        }
        const lanes::Pair dry = lanes::load(dryFrames + 2 * i);
        lanes::store(wetFrames + 2 * i, wetAmount * (gain * lanes::load(wetFrames + 2 * i) - dry) + dry);
    }
}

template <bool smoothing>
void gainFrames(double* frames, lanes::Pair& gain, lanes::Pair target, lanes::Pair pole,
                std::uint32_t numFrames) noexcept
{
    for (std::uint32_t i = 0; i < numFrames; ++i)
    {
        if constexpr (smoothing)
            gain = target + pole * (gain - target);
        lanes::store(frames + 2 * i, gain * lanes::load(frames + 2 * i));
    }
}
} // namespace

EngineMix EngineState::mix() const noexcept
{
    const double target[2] = {lanes::lane0(settings.wet), lanes::lane1(settings.wet)};
    const double smoothed[2] = {lanes::lane0(wetAmount), lanes::lane1(wetAmount)};
    const bool fullyWet = target[0] * target[1] * smoothed[0] * smoothed[1] == 1.0;
    const bool fullyDry = target[0] == 0.0 && target[1] == 0.0 && smoothed[0] == 0.0 && smoothed[1] == 0.0;
    if (!fullyWet && !fullyDry)
        return EngineMix::Mixing;
    return smoothed[0] == 0.0 ? EngineMix::FullyDry : EngineMix::FullyWet;
}

void EngineState::applyInputGain(double* const* channels, int numSamples) noexcept
{
    applySmoothedGain(channels, inputGain, settings.inputGain, settings.smoothingPole, numSamples);
}

void EngineState::applySideChainInputGain(double* const* channels, int numSamples) noexcept
{
    applySmoothedGain(channels, sideChainInputGain, settings.inputGain, settings.smoothingPole, numSamples);
}

const InterleavedPairBuffer& EngineState::mixAndApplyOutputGain(EngineMix blockMix, InterleavedPairBuffer& wet,
                                                                const InterleavedPairBuffer& dry,
                                                                std::uint32_t numFrames) noexcept
{
    if (blockMix == EngineMix::FullyDry)
        return dry;

    const lanes::Pair gainTarget = settings.outputGain;
    const lanes::Pair pole = lanes::splat(settings.smoothingPole);
    double* const wetFrames = wet.getPair(0);
    // Local copies: the loops' stores to the frames could otherwise alias the smoothers.
    lanes::Pair gain = settled(outputGain, gainTarget, pole);
    const bool gainMoves = !staysPut(gain, gainTarget, pole);
    if (blockMix == EngineMix::Mixing)
    {
        const lanes::Pair wetTarget = settings.wet;
        const double* const dryFrames = dry.getPair(0);
        lanes::Pair amount = settled(wetAmount, wetTarget, pole);
        if (gainMoves || !staysPut(amount, wetTarget, pole))
            mixFrames<true>(wetFrames, dryFrames, amount, wetTarget, gain, gainTarget, pole, numFrames);
        else
            mixFrames<false>(wetFrames, dryFrames, amount, wetTarget, gain, gainTarget, pole, numFrames);
        wetAmount = settled(amount, wetTarget, pole);
    }
    else if (gainMoves)
    {
        gainFrames<true>(wetFrames, gain, gainTarget, pole, numFrames);
    }
    else
    {
        gainFrames<false>(wetFrames, gain, gainTarget, pole, numFrames);
    }
    outputGain = settled(gain, gainTarget, pole);
    return wet;
}
