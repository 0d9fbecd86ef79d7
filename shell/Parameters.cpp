/*
 * Creates the host-visible parameters in one pass: each helper call appends to a shared layout and
 * keeps a plain pointer, and the finished layout then moves into the tree that owns the
 * parameters.
 */
#include "shell/ParameterFactory.h"
#include "shell/PluginProcessor.h"

using namespace parameter_factory;

// Runs while the processor's first member is being built, so the processor's other members must
// not be used here.
DralvenorAudioProcessor::Parameters::Parameters(DralvenorAudioProcessor& processor)
{
    // The skew is symmetric about 0 dB for fine control there: three quarters of the travel gives
    // 48 * 0.5^4 = 3 dB.
    const auto gainRange = range(-48.0f, 48.0f, 0.01f, 0.25f, true);
    const auto percentRange = range(0.0f, 100.0f, 1.0f);
    // Read through fraction(), so 25 reaches the engine as 0.25.
    const auto delayRange = range(0.0f, 25.0f, 0.01f);

    // The order of creation is the order towards the host and in the saved state: never reorder.
    Layout layout;
    midSide = addBool(layout, "Mid-Side", false);
    // Zero is allowed: readEngineSettings turns it into a pole of 0 instead of dividing by it.
    smoothingTime = addFloat(layout, "Smoothing-Time", range(0.0f, 500.0f, 1.0f), 50.0f);
    sideChain = addBool(layout, "SideChain", false);
    oversampling.order = addChoice(layout, "Oversampling", {"1x", "2x", "4x", "8x", "16x", "32x"}, 0);
    oversampling.linearPhase = addSwitch(layout, "Linear-Phase-Oversampling", false);
    inputGain = addLinkable(layout, "Input-Gain", gainRange, 0.0f);
    outputGain = addLinkable(layout, "Output-Gain", gainRange, 0.0f);
    wet = addLinkable(layout, "Wet", percentRange, 100.0f);
    feedbackAmount = addLinkable(layout, "Feedback-Amount", percentRange, 0.0f);
    // The minimum must stay above zero, as readEngineSettings divides by attack and release.
    envelope.attack = addLinkable(layout, "Attack", range(0.05f, 2000.0f, 0.01f, 0.25f), 20.0f);
    envelope.release = addLinkable(layout, "Release", range(1.0f, 2000.0f, 0.01f, 0.25f), 200.0f);
    envelope.attackDelay = addLinkable(layout, "Attack-Delay", delayRange, 0.0f);
    envelope.releaseDelay = addLinkable(layout, "Release-Delay", delayRange, 0.0f);
    envelope.rmsTime = addLinkable(layout, "RMS-Time", range(0.0f, 1000.0f, 0.01f, 0.25f), 0.0f);
    stereoLink = addFloat(layout, "Stereo-Link", percentRange, 50.0f);
    highPassCutoff = addLinkable(layout, "High-Pass-Cutoff", range(10.0f, 250.0f, 0.01f), 100.0f);
    highPassOrder = addChoice(layout, "High-Pass-Order", {"Disabled", "6dB/Oct", "12db/Oct", "18dB/Oct"}, 0);
    spline = std::make_unique<SplineParameters>(layout);
    // An extension after the original parameters. Hosts may not automate it: it sets the latency.
    lookAhead = addFloat(layout, "Look-Ahead", range(0.0f, 20.0f, 0.01f), 0.0f,
                         juce::AudioParameterFloatAttributes().withAutomatable(false));

    // Must come last, since it consumes the layout; the pointers taken above stay valid because
    // only ownership moves.
    apvts = std::make_unique<juce::AudioProcessorValueTreeState>(processor, nullptr, treeType, std::move(layout));
}
