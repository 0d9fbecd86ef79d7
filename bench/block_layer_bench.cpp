// The block layer's fixed cost: the plug-in's processor (parameters, smoothers, the engine's inputs
// and its block, meters and history) on blocks with an empty curve, at 1x, as a host calls it.
// `per_block` at 32 frames against 32 times `per_frame` at 1024 frames is the cost each block
// carries whatever its length.

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace
{
void setParameter(juce::AudioProcessor& processor, const juce::String& identifier, float normalised)
{
    for (auto* parameter : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameter);
            withId != nullptr && withId->paramID == identifier)
            parameter->setValueNotifyingHost(normalised);
}

void blockLayer(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int frames = static_cast<int>(state.range(0));
    const std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    // No knot but the fixed anchor: the curve changes no gain.
    for (int knot = 1; knot <= 8; ++knot)
        setParameter(*processor, "enabled_k" + juce::String(knot), 0.0f);
    processor->prepareToPlay(48000.0, frames);

    const int channels = std::max(processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
    juce::AudioBuffer<float> block(channels, frames);
    juce::MidiBuffer midi;
    // Noise; the curve leaves it as it is, so each block processes the same noise again.
    juce::Random random(1);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < frames; ++i)
            block.setSample(channel, i, random.nextFloat() - 0.5f);
    for (auto _ : state)
    {
        processor->processBlock(block, midi);
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }
    processor->releaseResources();
    const auto timePer = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
    state.counters["per_block"] = benchmark::Counter(1.0, timePer);
    state.counters["per_frame"] = benchmark::Counter(frames, timePer);
}
BENCHMARK(blockLayer)->ArgNames({"frames"})->Arg(32)->Arg(1024);
} // namespace
