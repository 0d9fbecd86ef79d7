#pragma once

#include "tools/hosting/OutputFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace hosting
{
// Opens a WAV file for reading, its format chunk before or after its data chunk (RIFF allows
// either); null with a clear `error` for a missing file, a folder, something that is not a regular
// file, data that is not a readable WAV file, 64-bit floating point samples (which JUCE's reader
// does not decode), a data chunk without one whole frame, and a file cut short: a data chunk that
// claims more bytes than the file holds would otherwise read as silence after the cut.
std::unique_ptr<juce::AudioFormatReader> openWavReader(const juce::File& file, juce::String& error);

// Writes a WAV file through an OutputFile: the target only ever receives a complete file, and a
// writer that is destroyed without `commit` (an error on the way) leaves the target as it was.
class AtomicWavWriter
{
public:
    // bitsPerSample 16 or 24 gives integer samples, 32 floating point.
    AtomicWavWriter(const juce::File& target, double sampleRate, int channels, int bitsPerSample);

    const juce::String& error() const { return failure; }
    bool isOpen() const { return writer != nullptr; }
    bool write(const juce::AudioBuffer<float>& block, int frames);
    bool commit();

private:
    juce::File target;
    OutputFile output;
    std::unique_ptr<juce::AudioFormatWriter> writer; // owns the stream into `output`, closed first
    juce::String failure;
};

// Writes a whole buffer through an AtomicWavWriter; returns an empty string or the reason of failure.
juce::String writeWavFile(const juce::File& target, const juce::AudioBuffer<float>& signal, double sampleRate,
                          int bitsPerSample);
} // namespace hosting
