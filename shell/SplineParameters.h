#pragma once

#include "engine/Spline.h"
#include "shell/ParameterGroups.h"

#include <array>
#include <vector>

// The knot parameters of the transfer curve and the per-block reading of their values as the
// engine's knot targets.
struct SplineParameters
{
    static constexpr int knotCount = 8;

    // The engine's anchor (kAnchorKnot) always precedes the enabled user knots, in slot 0.
    static constexpr int fixedKnotCount = 1;

    std::vector<SplineKnotParameters> knots;
    juce::NormalisableRange<float> xRange;
    juce::NormalisableRange<float> yRange;
    juce::NormalisableRange<float> tangentRange;
    juce::NormalisableRange<float> smoothnessRange;

    // The knots' switches, each read once.
    struct Switches
    {
        std::array<bool, knotCount> enabled{};
        std::array<bool, knotCount> linked{};
    };
    using ChannelPoints = std::array<KnotPoint, kSplineSlots>;

    // Creates the ten parameters of every knot, knot 1 first, and appends them to the layout.
    explicit SplineParameters(juce::AudioProcessorValueTreeState::ParameterLayout& layout);

    // Writes the fixed knot and the enabled user knots into the target slots and returns the number
    // of active slots. When a knot was enabled, disabled, linked or unlinked since the previous
    // call, the targets ask the current knots to jump to them, so that no slot glides from the
    // values of a different knot. Audio thread; reads the parameters' atomics only.
    int updateSpline(KnotTargets& targets);

    Switches readSwitches() const;
    // The curve as the parameters give it, for the engine and the editor alike: the fixed knot,
    // then the enabled knots in order, channel 1 taking channel 0's values where a knot is linked.
    // Returns the number of points written to each channel. Reads the parameters' atomics only.
    int readCurve(const Switches& switches, ChannelPoints& channel0, ChannelPoints& channel1) const;

    static bool isEnabledByDefault(int knotIndex) { return knotIndex >= 3 && knotIndex <= 6; }
};
