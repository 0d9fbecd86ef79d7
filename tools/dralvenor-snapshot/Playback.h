#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>

namespace snapshot
{
// A host's audio thread: feeds a stereo signal through the plug-in block by block at the pace of
// real time, round and round, until stopped, so that the editor shows the plug-in at work.
class Playback
{
public:
    // Prepares the plug-in for the rate and block size (stereo in and out, no side-chain) and starts.
    Playback(juce::AudioPluginInstance& plugin, juce::AudioBuffer<float> signal, double sampleRate, int blockSize);
    ~Playback();

    void stop();
    int blocksProcessed() const { return blocks.load(); }
    bool outputStayedFinite() const { return finite.load(); }

private:
    void run();

    juce::AudioPluginInstance& plugin;
    const juce::AudioBuffer<float> signal;
    const double sampleRate;
    const int blockSize;
    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    std::atomic<bool> finite{true};
    std::thread thread;
};
} // namespace snapshot
