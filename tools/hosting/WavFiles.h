#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace hosting
{
// Opens a WAV file for reading; null with a clear `error` for a missing file, a folder, or data
// that is not a readable WAV file.
std::unique_ptr<juce::AudioFormatReader> openWavReader(const juce::File& file, juce::String& error);

// Writes a WAV file so that the target only ever holds a complete file: the data goes to a
// temporary file in the target's folder, and `commit` renames it onto the target. A writer that is
// destroyed without `commit` (an error on the way) leaves the target as it was.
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
    juce::TemporaryFile temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::String failure;
};

// Writes a whole buffer through an AtomicWavWriter; returns an empty string or the reason of failure.
juce::String writeWavFile(const juce::File& target, const juce::AudioBuffer<float>& signal, double sampleRate,
                          int bitsPerSample);
} // namespace hosting
