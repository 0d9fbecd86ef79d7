/*
 * Runs a plug-in's processing on a thread of its own while the caller's thread stays free for the
 * editor. The constructor prepares the plug-in before starting run(), which keeps the block buffer
 * and the read position to itself. The threads share three atomics: stop() clears running, and
 * run() publishes the block count and whether a non-finite sample came out.
 */
#include "tools/dralvenor-snapshot/Playback.h"

#include "tools/hosting/PluginLoading.h"

#include <chrono>
#include <cmath>

namespace snapshot
{
Playback::Playback(juce::AudioPluginInstance& pluginToRun, juce::AudioBuffer<float> signalToPlay, double rate,
                   int framesPerBlock)
    : plugin(pluginToRun), signal(std::move(signalToPlay)), sampleRate(rate), blockSize(framesPerBlock)
{
    plugin.setBusesLayout(hosting::stereoLayout(false));
    plugin.prepareToPlay(sampleRate, blockSize);
    thread = std::thread([this] { run(); });
}

Playback::~Playback() { stop(); }

void Playback::stop()
{
    running = false;
    // The check lets the destructor call stop() again after an explicit stop.
    if (thread.joinable())
        thread.join();
}

void Playback::run()
{
    juce::AudioBuffer<float> buffer(std::max(2, plugin.getTotalNumInputChannels()), blockSize);
    juce::MidiBuffer midi;
    const auto blockPeriod = std::chrono::duration<double>(blockSize / sampleRate);
    auto deadline = std::chrono::steady_clock::now();
    int position = 0;
    while (running)
    {
        buffer.clear();
        // A mono signal feeds both channels; an empty one plays silence.
        if (signal.getNumSamples() > 0 && signal.getNumChannels() > 0)
            for (int frame = 0; frame < blockSize; ++frame, position = (position + 1) % signal.getNumSamples())
                for (int channel = 0; channel < 2; ++channel)
                    buffer.setSample(channel, frame,
                                     signal.getSample(std::min(channel, signal.getNumChannels() - 1), position));

        plugin.processBlock(buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
            for (int frame = 0; frame < blockSize; ++frame)
                if (!std::isfinite(buffer.getSample(channel, frame)))
                    finite = false;
        ++blocks;

        // Stepping from the previous deadline, not from the time now, keeps delays from adding up:
        // 512 frames at 48000 Hz move it by about 10.67 ms a block.
        deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration>(blockPeriod);
        std::this_thread::sleep_until(deadline);
    }
}
} // namespace snapshot
