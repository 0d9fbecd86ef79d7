#pragma once

// The tests' window onto what the processor keeps to itself: read-only views of the state its
// blocks and its oversampling bridge leave behind, and the lock under which the bridge switches.
// The processor befriends this struct and nothing else; what the editor uses is public.

#include "shell/PluginProcessor.h"

#include <array>
#include <mutex>

struct ProcessorTestAccess
{
    // The engine's state as the last block or reset left it.
    static const EngineState& engineState(const DralvenorAudioProcessor& p) { return *p.engineState; }

    // The main path's oversampler: the one whose latency the processor reports.
    static const auto& mainOversampler(const DralvenorAudioProcessor& p) { return p.mainOversampler; }
    // All three oversamplers: main path, dry path, detector.
    static auto oversamplers(const DralvenorAudioProcessor& p)
    {
        return std::array{&p.mainOversampler, &p.dryOversampler, &p.detectorOversampler};
    }
    // The order, phase mode and block capacity the bridge and prepareToPlay last applied.
    static const sampwise::OversamplingSettings& appliedOversampling(const DralvenorAudioProcessor& p)
    {
        return p.oversamplingSettings;
    }
    // Held, no switch of the oversamplers, the look-ahead or the reported latency can be under way.
    static std::unique_lock<std::recursive_mutex> holdOversamplingSwitches(DralvenorAudioProcessor& p)
    {
        return std::unique_lock(p.oversamplingMutex);
    }
    // The look-ahead in host-rate samples as the blocks apply it.
    static int lookAheadInForce(const DralvenorAudioProcessor& p)
    {
        return p.oversamplingAttachments.lookAheadInForce();
    }

    // Off: every block runs the main, dry and detector paths, as a reference for the blocks that
    // leave them out while unused.
    static void leaveOutUnusedPaths(DralvenorAudioProcessor& p, bool leave) { p.leavesOutUnusedPaths = leave; }
    // Whether the last block ran the main path, the dry path, and the detector path.
    static bool ranMainPath(const DralvenorAudioProcessor& p) { return p.pathsLastRun.main; }
    static bool ranDryPath(const DralvenorAudioProcessor& p) { return p.pathsLastRun.dry; }
    static bool ranDetectorPath(const DralvenorAudioProcessor& p) { return p.pathsLastRun.detector; }

    // The copy of the input that the dry path mixes back.
    static const ChannelBuffer& dryBuffer(const DralvenorAudioProcessor& p) { return p.dryBuffer; }
    // What the single-precision entry converts the host's block into.
    static const juce::AudioBuffer<double>& conversionBuffer(const DralvenorAudioProcessor& p)
    {
        return p.conversionBuffer;
    }
};
