#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

// Non-owning views onto the parameters held by the parameter tree. Every reader resolves a value
// anew at each call, so link and switch changes take effect at the next block.

// An on/off switch backed either by a true boolean parameter or by a 0/1 float parameter.
struct WrappedBoolParameter
{
    juce::AudioParameterBool* boolParameter = nullptr;
    juce::AudioParameterFloat* floatParameter = nullptr;

    // A NaN float value counts as on: anything that is not exactly 0 switches the feature in.
    bool isOn() const
    {
        if (boolParameter != nullptr)
            return boolParameter->get(); // on from 0.5 up
        return floatParameter->get() != 0.0f;
    }

    // The parameter that carries the switch's value, whichever kind it is.
    juce::RangedAudioParameter* parameter() const
    {
        if (boolParameter != nullptr)
            return boolParameter;
        return floatParameter;
    }
};

// A pair of per-channel float parameters; when linked, both channels read channel 0's parameter.
template <typename Switch>
struct LinkableParameter
{
    Switch isLinked;
    std::array<juce::AudioParameterFloat*, 2> channels{};

    juce::AudioParameterFloat* forChannel(int channel) const
    {
        return isLinked.isOn() ? channels[0] : channels[static_cast<size_t>(channel)];
    }
};

using LinkableFloat = LinkableParameter<WrappedBoolParameter>;

struct OversamplingParameters
{
    juce::AudioParameterChoice* order = nullptr;
    WrappedBoolParameter linearPhase;
};

struct EnvelopeParameters
{
    LinkableFloat attack;
    LinkableFloat release;
    LinkableFloat attackDelay;
    LinkableFloat releaseDelay;
    LinkableFloat rmsTime;
};

struct KnotChannelParameters
{
    juce::AudioParameterFloat* x = nullptr;
    juce::AudioParameterFloat* y = nullptr;
    juce::AudioParameterFloat* tangent = nullptr;
    juce::AudioParameterFloat* smoothness = nullptr;
};

struct SplineKnotParameters
{
    // The knot's switches as the last spline update saw them; a difference marks a change of knot set.
    bool cachedLinked = false;
    bool cachedEnabled = false;
    std::array<KnotChannelParameters, 2> channels{};
    WrappedBoolParameter enabled;
    WrappedBoolParameter linked;

    const KnotChannelParameters& forChannel(int channel) const
    {
        return linked.isOn() ? channels[0] : channels[static_cast<size_t>(channel)];
    }
};
