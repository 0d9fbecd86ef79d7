/*
 * Drives the built plug-in from the host's side: it loads an instance, changes it through
 * parameter texts or saved states, and renders signals through it offline. The helpers that work
 * on an instance take it as an argument and keep no state between calls. A render prepares the
 * instance and releases it afterwards, so settings come before it, except where the automation
 * check changes one during playback. Failures are recorded in GoogleTest and do not by themselves
 * stop the calling test.
 */
#include "tests/hosting/hosting_fixture.h"

#include "tests/support/message_loop.h"

#include <cmath>

namespace hosting_test
{
// ASSERT_NE cannot be used in a function that returns a value, so a failed load is recorded and
// null is returned; the caller has to check for it.
std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin(double sampleRate, int blockSize)
{
    juce::String error;
    auto plugin = hosting::loadBundle(builtBundle(), sampleRate, blockSize, error);
    EXPECT_NE(plugin, nullptr) << error;
    return plugin;
}

juce::MemoryBlock stateOf(juce::AudioProcessor& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    return state;
}

void restore(juce::AudioProcessor& plugin, const juce::MemoryBlock& state)
{
    plugin.setStateInformation(state.getData(), (int) state.getSize());
}

void set(juce::AudioProcessor& plugin, const char* identifier, const char* valueText)
{
    const auto error = hosting::setParameterFromText(plugin, {identifier, valueText});
    // The assertion leaves only this function: the calling test is marked as failed but goes on.
    ASSERT_TRUE(error.isEmpty()) << error;
}

int waitForLatency(juce::AudioPluginInstance& plugin, const std::function<bool(int)>& reached)
{
    if (!message_loop::runUntil([&] { return reached(plugin.getLatencySamples()); }))
        ADD_FAILURE() << "the awaited latency was not reported within 10 s; the plug-in reports "
                      << plugin.getLatencySamples();
    return plugin.getLatencySamples();
}

int useOversampling(juce::AudioPluginInstance& plugin, const char* order, bool linearPhase)
{
    // The plug-in applies the changes in the order they were made, and only a linear-phase latency
    // shows from outside. So every order goes through linear phase: the latency turning positive
    // proves the order has arrived, and for minimum phase its return to 0 proves the switch back.
    set(plugin, "Oversampling", order);
    // The waits below need a latency that turns positive, so 1x is set and settled without them.
    if (juce::String(order) == "1x")
    {
        set(plugin, "Linear-Phase-Oversampling", linearPhase ? "1" : "0");
        hosting::settle(plugin);
        return plugin.getLatencySamples();
    }
    set(plugin, "Linear-Phase-Oversampling", "1");
    // Look-Ahead has to be 0 here, since its samples add to the latency: 5 ms at 48 kHz would
    // report 240, which passes this wait at once and keeps the one below from seeing 0.
    const int latency = waitForLatency(plugin, [](int reported) { return reported > 0; });
    if (linearPhase)
        return latency;
    set(plugin, "Linear-Phase-Oversampling", "0");
    return waitForLatency(plugin, [](int reported) { return reported == 0; });
}

// Knots other than 4 to 7 are left as they are and only _ch0 values are written, so the resulting
// curve also depends on the instance's other settings. A steady 0.5 is about -6 dB, above knot 5,
// and comes out 10 dB lower at about 0.158.
void setTenDecibelStep(juce::AudioProcessor& plugin)
{
    for (const char* knot : {"enabled_k6", "enabled_k7"})
        set(plugin, knot, "0");
    set(plugin, "enabled_k4", "1");
    set(plugin, "enabled_k5", "1");
    set(plugin, "X_k4_ch0", "-40");
    set(plugin, "Y_k4_ch0", "-40");
    set(plugin, "Tangent_k4_ch0", "1");
    set(plugin, "X_k5_ch0", "-20");
    set(plugin, "Y_k5_ch0", "-30");
    set(plugin, "Tangent_k5_ch0", "1");
}

juce::AudioBuffer<float> sine(double sampleRate, int frames, double frequency, float amplitude)
{
    juce::AudioBuffer<float> signal(2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const auto value =
            (float) (amplitude * std::sin(2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate));
        signal.setSample(0, i, value);
        signal.setSample(1, i, value);
    }
    return signal;
}

juce::AudioBuffer<float> constant(int frames, float value)
{
    juce::AudioBuffer<float> signal(2, frames);
    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::fill(signal.getWritePointer(channel), value, frames);
    return signal;
}

juce::AudioBuffer<float> render(juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& main,
                                const juce::AudioBuffer<float>* sideChain, bool doublePrecision, int blockSize)
{
    // Settling first lets parameter changes made just before the call arrive before the renderer
    // prepares.
    hosting::settle(plugin);
    hosting::RenderSettings settings;
    settings.blockSize = blockSize;
    settings.doublePrecision = doublePrecision;
    settings.withSideChain = sideChain != nullptr;
    hosting::OfflineRenderer renderer(plugin, settings);
    const auto error = renderer.prepare();
    EXPECT_TRUE(error.isEmpty()) << error;
    hosting::RenderReport report;
    auto output = renderer.renderBuffer(main, sideChain, report);
    plugin.releaseResources();
    return output;
}
void expectWetAutomationReachesTheAudio(juce::AudioPluginInstance& plugin, int blockSize)
{
    constexpr int frames = 48000;
    constexpr int automatedAt = 24000;
    const auto loud = constant(frames, 0.5f);
    hosting::RenderSettings settings;
    settings.blockSize = blockSize;
    hosting::OfflineRenderer renderer(plugin, settings);
    ASSERT_TRUE(renderer.prepare().isEmpty());
    juce::AudioBuffer<float> output(2, frames);
    int written = 0;
    hosting::RenderReport report;
    renderer.render(
        frames,
        [&](juce::AudioBuffer<float>& main, juce::AudioBuffer<float>&, juce::int64 position, int blockFrames) {
            for (int channel = 0; channel < 2; ++channel)
                main.copyFrom(channel, 0, loud, channel, (int) position, blockFrames);
            // Exactly one block satisfies this: with 256 frames, the one from 23808 to 24063. The
            // parameter changes while that block's input is being supplied, in the middle of
            // playback.
            if (position <= automatedAt && automatedAt < position + blockFrames)
                set(plugin, "Wet_ch0", "0");
        },
        [&](const juce::AudioBuffer<float>& block, int blockFrames) {
            for (int channel = 0; channel < 2; ++channel)
                output.copyFrom(channel, written, block, channel, 0, blockFrames);
            written += blockFrames;
            return true;
        },
        report);
    plugin.releaseResources();

    const float compressed = 0.5f * std::pow(10.0f, -10.0f / 20.0f);
    for (int channel = 0; channel < 2; ++channel)
    {
        EXPECT_NEAR(output.getSample(channel, automatedAt - 1000), compressed, 1e-5f) << channel;
        // The two block lengths after the change are left unchecked for the transition; with 256
        // frames the checks start at 24512. A step of 499 shares no factor with 256, so the
        // checked frames fall at varying places in their blocks.
        for (int i = automatedAt + 2 * blockSize; i < frames; i += 499)
            EXPECT_FLOAT_EQ(output.getSample(channel, i), 0.5f) << channel << ", frame " << i;
    }
}
} // namespace hosting_test
