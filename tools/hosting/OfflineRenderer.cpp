#include "tools/hosting/OfflineRenderer.h"

#include "tools/hosting/PluginLoading.h"

#include <cmath>

namespace hosting
{
void LevelMeter::add(const juce::AudioBuffer<float>& block, int frames)
{
    for (int channel = 0; channel < block.getNumChannels(); ++channel)
    {
        const float* samples = block.getReadPointer(channel);
        for (int i = 0; i < frames; ++i)
        {
            const double value = samples[i];
            peakValue = std::max(peakValue, std::abs(value));
            sumOfSquares += value * value;
        }
        sampleCount += frames;
    }
}

double LevelMeter::rms() const
{
    return sampleCount > 0 ? std::sqrt(sumOfSquares / (double) sampleCount) : 0.0;
}

GainReductionMeter::GainReductionMeter(juce::int64 lengthFrames, int windowFramesToUse, double floorDb)
    : windowFrames(std::max(1, windowFramesToUse)),
      floorEnergyPerSample(std::pow(10.0, floorDb / 10.0)),
      inputEnergy((size_t) ((lengthFrames + windowFrames - 1) / windowFrames), 0.0),
      outputEnergy(inputEnergy.size(), 0.0)
{
}

void GainReductionMeter::accumulate(std::vector<double>& energies, int windowFrames,
                                    const juce::AudioBuffer<float>& block, juce::int64 position, int frames)
{
    for (int channel = 0; channel < std::min(2, block.getNumChannels()); ++channel)
    {
        const float* samples = block.getReadPointer(channel);
        for (int i = 0; i < frames; ++i)
        {
            const auto window = (size_t) ((position + i) / windowFrames);
            if (window < energies.size())
                energies[window] += (double) samples[i] * samples[i];
        }
    }
}

void GainReductionMeter::addInput(const juce::AudioBuffer<float>& block, juce::int64 position, int frames)
{
    accumulate(inputEnergy, windowFrames, block, position, frames);
}

void GainReductionMeter::addOutput(const juce::AudioBuffer<float>& block, juce::int64 position, int frames)
{
    accumulate(outputEnergy, windowFrames, block, position, frames);
}

GainReductionMeter::Largest GainReductionMeter::largest() const
{
    Largest result;
    const double floorEnergy = floorEnergyPerSample * 2.0 * windowFrames;
    for (size_t window = 0; window < inputEnergy.size(); ++window)
    {
        if (inputEnergy[window] < floorEnergy)
            continue;
        // Silence at the output against a live input is as much reduction as the floor allows.
        const double output = std::max(outputEnergy[window], floorEnergy * 1e-12);
        const double reductionDb = 10.0 * std::log10(inputEnergy[window] / output);
        if (reductionDb > result.reductionDb)
            result = {reductionDb, (juce::int64) window * windowFrames};
    }
    return result;
}

OfflineRenderer::OfflineRenderer(juce::AudioPluginInstance& pluginToRender, const RenderSettings& settingsToUse)
    : plugin(pluginToRender), settings(settingsToUse)
{
}

juce::String OfflineRenderer::prepare()
{
    if (settings.blockSize < 1)
        return "the block size must be at least 1";
    if (settings.withSideChain && plugin.getBusCount(true) < 2)
        return "the plug-in has no side-chain input";

    auto layout = stereoLayout(settings.withSideChain);
    // A plug-in without a side-chain bus is run with its main buses only.
    if (plugin.getBusCount(true) < 2)
        layout.inputBuses.removeLast();
    if (!plugin.setBusesLayout(layout))
        return "the plug-in refuses the stereo layout" + juce::String(settings.withSideChain ? " with side-chain" : "");

    if (settings.doublePrecision && !plugin.supportsDoublePrecisionProcessing())
        return "the plug-in does not process double precision";
    plugin.setProcessingPrecision(settings.doublePrecision ? juce::AudioProcessor::doublePrecision
                                                           : juce::AudioProcessor::singlePrecision);
    plugin.setNonRealtime(true);
    plugin.prepareToPlay(settings.sampleRate, settings.blockSize);

    const int channels = std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    floatBlock.setSize(channels, settings.blockSize);
    doubleBlock.setSize(channels, settings.blockSize);
    return {};
}

template <typename Sample>
void OfflineRenderer::processBlock(juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& sideChain, int frames)
{
    auto& block = [this]() -> juce::AudioBuffer<Sample>& {
        if constexpr (std::is_same_v<Sample, double>)
            return doubleBlock;
        else
            return floatBlock;
    }();
    block.setSize(block.getNumChannels(), frames, false, false, true);
    block.clear();
    for (int channel = 0; channel < 2; ++channel)
    {
        for (int i = 0; i < frames; ++i)
            block.setSample(channel, i, (Sample) main.getSample(channel, i));
        if (settings.withSideChain)
            for (int i = 0; i < frames; ++i)
                block.setSample(channel + 2, i, (Sample) sideChain.getSample(channel, i));
    }

    plugin.processBlock(block, noMidi);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < frames; ++i)
            main.setSample(channel, i, (float) block.getSample(channel, i));
}

bool OfflineRenderer::render(juce::int64 lengthFrames, const Source& source, const Sink& sink, RenderReport& report,
                             const Progress& progress)
{
    const int latency = latencySamples();
    report.latencySamples = latency;
    GainReductionMeter gainReduction(lengthFrames, (int) std::lround(settings.sampleRate * gainReductionWindowSeconds));

    juce::AudioBuffer<float> main(2, settings.blockSize);
    juce::AudioBuffer<float> sideChain(2, settings.blockSize);
    juce::AudioBuffer<float> output(2, settings.blockSize);
    const juce::int64 totalFrames = lengthFrames + latency;

    for (juce::int64 position = 0; position < totalFrames;)
    {
        const int frames = (int) std::min<juce::int64>(settings.blockSize, totalFrames - position);
        main.setSize(2, frames, false, false, true);
        sideChain.setSize(2, frames, false, false, true);
        source(main, sideChain, position, frames);

        const int inputFrames = (int) juce::jlimit<juce::int64>(0, frames, lengthFrames - position);
        report.input.add(main, inputFrames);
        gainReduction.addInput(main, position, inputFrames);

        if (settings.doublePrecision)
            processBlock<double>(main, sideChain, frames);
        else
            processBlock<float>(main, sideChain, frames);

        // Output frame i of this block belongs to input frame position + i - latency.
        const int skipped = (int) juce::jlimit<juce::int64>(0, frames, latency - position);
        const juce::int64 outputPosition = position + skipped - latency;
        const int kept = (int) std::min<juce::int64>(frames - skipped, lengthFrames - outputPosition);
        if (kept > 0)
        {
            output.setSize(2, kept, false, false, true);
            for (int channel = 0; channel < 2; ++channel)
                output.copyFrom(channel, 0, main, channel, skipped, kept);
            report.output.add(output, kept);
            gainReduction.addOutput(output, outputPosition, kept);
            if (!sink(output, kept))
                return false;
        }

        position += frames;
        if (progress)
            progress((double) position / (double) totalFrames);
    }

    report.largestGainReduction = gainReduction.largest();
    return true;
}

juce::AudioBuffer<float> OfflineRenderer::renderBuffer(const juce::AudioBuffer<float>& main,
                                                       const juce::AudioBuffer<float>* sideChain, RenderReport& report)
{
    const juce::int64 length = main.getNumSamples();
    auto readFrom = [](const juce::AudioBuffer<float>* signal, juce::AudioBuffer<float>& block,
                       juce::int64 position, int frames) {
        block.clear();
        if (signal == nullptr)
            return;
        const int available = (int) juce::jlimit<juce::int64>(0, frames, signal->getNumSamples() - position);
        for (int channel = 0; channel < 2; ++channel)
            if (available > 0)
                block.copyFrom(channel, 0, *signal, std::min(channel, signal->getNumChannels() - 1), (int) position,
                               available);
    };

    juce::AudioBuffer<float> rendered(2, main.getNumSamples());
    int written = 0;
    render(
        length,
        [&](juce::AudioBuffer<float>& mainBlock, juce::AudioBuffer<float>& sideBlock, juce::int64 position, int frames) {
            readFrom(&main, mainBlock, position, frames);
            readFrom(sideChain, sideBlock, position, frames);
        },
        [&](const juce::AudioBuffer<float>& output, int frames) {
            for (int channel = 0; channel < 2; ++channel)
                rendered.copyFrom(channel, written, output, channel, 0, frames);
            written += frames;
            return true;
        },
        report);
    return rendered;
}
} // namespace hosting
