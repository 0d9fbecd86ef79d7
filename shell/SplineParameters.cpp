/*
 * Registers the knot parameters in a layout and turns their current values into the engine's knot
 * targets. updateSpline takes one snapshot of the switches, has readCurve pack the anchor and the
 * enabled knots into consecutive slots, then compares the snapshot with the switches cached in the
 * knots to decide on a jump. readSwitches and readCurve are const and leave those caches alone, so
 * reading the curve elsewhere cannot swallow a pending jump.
 */
#include "shell/SplineParameters.h"

#include "engine/Spline.h"
#include "shell/ParameterFactory.h"

using namespace parameter_factory;

SplineParameters::SplineParameters(Layout& layout)
    : xRange(range(-96.0f, 6.0f, 0.01f)), yRange(range(-96.0f, 6.0f, 0.01f)), tangentRange(range(-20.0f, 20.0f, 0.01f)),
      smoothnessRange(range(0.0f, 1.0f, 0.01f))
{
    // The default knots lie evenly on the identity line, so the default curve changes no gain.
    const float defaultTangent = (yRange.end - yRange.start) / (xRange.end - xRange.start);

    knots.reserve(knotCount);
    for (int index = 0; index < knotCount; ++index)
    {
        // Knots are numbered from 1 but channels from 0: the first knot's first x is "X_k1_ch0".
        const juce::String suffix = "_k" + juce::String(index + 1);
        // Dividing by knotCount + 1 keeps the defaults off both range ends: 1/9 for the first
        // knot, 8/9 for the last.
        const float proportion = static_cast<float>(index + 1) / static_cast<float>(knotCount + 1);

        SplineKnotParameters knot;
        knot.enabled = addSwitch(layout, "enabled" + suffix, isEnabledByDefault(index));
        knot.linked = addSwitch(layout, "linked" + suffix, true);
        for (int channel = 0; channel < 2; ++channel)
        {
            const juce::String channelSuffix = suffix + "_ch" + juce::String(channel);
            auto& values = knot.channels[static_cast<size_t>(channel)];
            values.x = addFloat(layout, "X" + channelSuffix, xRange, xRange.convertFrom0to1(proportion));
            values.y = addFloat(layout, "Y" + channelSuffix, yRange, yRange.convertFrom0to1(proportion));
            values.tangent = addFloat(layout, "Tangent" + channelSuffix, tangentRange, defaultTangent);
            values.smoothness = addFloat(layout, "Smoothness" + channelSuffix, smoothnessRange, 1.0f);
        }
        knots.push_back(knot);
    }
}

SplineParameters::Switches SplineParameters::readSwitches() const
{
    Switches switches;
    for (size_t k = 0; k < knots.size(); ++k)
    {
        switches.enabled[k] = knots[k].enabled.isOn();
        switches.linked[k] = knots[k].linked.isOn();
    }
    return switches;
}

int SplineParameters::readCurve(const Switches& switches, ChannelPoints& channel0, ChannelPoints& channel1) const
{
    int count = 0;
    const auto append = [&](const KnotPoint& first, const KnotPoint& second) {
        channel0[static_cast<size_t>(count)] = first;
        channel1[static_cast<size_t>(count)] = second;
        ++count;
    };
    // The single append below must match fixedKnotCount, and it fills slot 0 without a bounds
    // check.
    static_assert(fixedKnotCount == 1 && kSplineSlots > 1);
    append(kAnchorKnot, kAnchorKnot);
    const auto read = [](const KnotChannelParameters& values) {
        return KnotPoint{values.x->get(), values.y->get(), values.tangent->get(), values.smoothness->get()};
    };
    // append does not check its index, so the slot limit here guards both arrays; enabled knots
    // beyond it are dropped.
    for (size_t k = 0; k < knots.size() && count < kSplineSlots; ++k)
    {
        // A disabled knot takes no slot, so later ones move down: with knots 4 to 7 enabled, knot
        // 4 lands in slot 1.
        if (!switches.enabled[k])
            continue;
        const KnotPoint first = read(knots[k].channels[0]);
        append(first, switches.linked[k] ? first : read(knots[k].channels[1]));
    }
    return count;
}

int SplineParameters::updateSpline(KnotTargets& targets)
{
    // The switches are read once, so the targets and the change test below agree even when the
    // message thread flips a switch while this runs.
    const Switches switches = readSwitches();
    ChannelPoints channel0;
    ChannelPoints channel1;
    const int count = readCurve(switches, channel0, channel1);
    for (int slot = 0; slot < count; ++slot)
    {
        const auto index = static_cast<size_t>(slot);
        // Slots from count onwards keep their earlier contents, so the returned count must bound
        // their use.
        targets.targets[slot] = makeSplineKnot(channel0[index], channel1[index]);
    }
    targets.numFixed = fixedKnotCount; // they never glide
    targets.jump = false;

    // One changed knot is enough to shift what the slots mean; a second knot changed in the same
    // block is found, and jumps again, at the next update.
    for (size_t k = 0; k < knots.size(); ++k)
    {
        SplineKnotParameters& knot = knots[k];
        const bool changed = switches.enabled[k] != knot.cachedEnabled || switches.linked[k] != knot.cachedLinked;
        // Caching before the test makes each switch change request a jump just once.
        knot.cachedEnabled = switches.enabled[k];
        knot.cachedLinked = switches.linked[k];
        if (changed)
        {
            targets.jump = true;
            break;
        }
    }

    return count;
}
