#include "shell/SplineParameters.h"

#include "engine/Spline.h"
#include "shell/ParameterFactory.h"

using namespace parameter_factory;

SplineParameters::SplineParameters(Layout& layout)
    : fixedKnots { { -96.0f, -96.0f, 1.0f, 1.0f } },
      xRange(range(-96.0f, 6.0f, 0.01f)),
      yRange(range(-96.0f, 6.0f, 0.01f)),
      tangentRange(range(-20.0f, 20.0f, 0.01f))
{
    const auto smoothnessRange = range(0.0f, 1.0f, 0.01f);
    // The default knots lie evenly on the identity line, so the default curve changes no gain.
    const float defaultTangent = (yRange.end - yRange.start) / (xRange.end - xRange.start);

    knots.reserve(knotCount);
    for (int index = 0; index < knotCount; ++index)
    {
        const juce::String suffix = "_k" + juce::String(index + 1);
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

int SplineParameters::updateSpline(Spline& spline)
{
    int slot = 0;
    for (const FixedKnot& fixed : fixedKnots)
    {
        const SplineKnot knot = makeSplineKnot(KnotPoint { fixed.x, fixed.y, fixed.tangent, fixed.smoothness });
        spline.current[slot] = knot;
        spline.targets[slot] = knot;
        ++slot;
    }

    // Each switch is read once, so the targets and the change test below agree even when the
    // message thread flips a switch while this runs.
    std::array<bool, knotCount> enabled {};
    std::array<bool, knotCount> linked {};
    for (size_t k = 0; k < knots.size(); ++k)
    {
        const SplineKnotParameters& knot = knots[k];
        enabled[k] = knot.enabled.isOn();
        linked[k] = knot.linked.isOn();
        if (!enabled[k])
            continue;
        const auto lanePoint = [&](size_t channel) {
            const KnotChannelParameters& values = knot.channels[linked[k] ? 0 : channel];
            return KnotPoint { values.x->get(), values.y->get(), values.tangent->get(), values.smoothness->get() };
        };
        spline.targets[slot] = makeSplineKnot(lanePoint(0), lanePoint(1));
        ++slot;
    }

    // One changed knot is enough to shift what the slots mean; a second knot changed in the same
    // block is found, and jumps again, at the next update.
    for (size_t k = 0; k < knots.size(); ++k)
    {
        SplineKnotParameters& knot = knots[k];
        const bool changed = enabled[k] != knot.cachedEnabled || linked[k] != knot.cachedLinked;
        knot.cachedEnabled = enabled[k];
        knot.cachedLinked = linked[k];
        if (changed)
        {
            jumpKnotsToTargets(spline);
            break;
        }
    }

    return slot;
}
