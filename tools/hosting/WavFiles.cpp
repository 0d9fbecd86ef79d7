#include "tools/hosting/WavFiles.h"

namespace hosting
{
std::unique_ptr<juce::AudioFormatReader> openWavReader(const juce::File& file, juce::String& error)
{
    if (!file.existsAsFile())
    {
        error = (file.isDirectory() ? "is a folder, not a WAV file: " : "no such file: ") + file.getFullPathName();
        return nullptr;
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr || reader->sampleRate <= 0.0 || reader->numChannels < 1)
    {
        error = "not a readable WAV file: " + file.getFullPathName();
        return nullptr;
    }
    return reader;
}

AtomicWavWriter::AtomicWavWriter(const juce::File& targetFile, double sampleRate, int channels, int bitsPerSample)
    : target(targetFile), temporary(targetFile, juce::TemporaryFile::useHiddenFile)
{
    if (bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32)
    {
        failure = "the bit depth must be 16, 24 or 32 (floating point)";
        return;
    }
    if (!target.getParentDirectory().isDirectory())
    {
        failure = "no such folder: " + target.getParentDirectory().getFullPathName();
        return;
    }
    auto stream = temporary.getFile().createOutputStream();
    if (stream == nullptr)
    {
        failure = "cannot write in " + target.getParentDirectory().getFullPathName();
        return;
    }
    juce::WavAudioFormat wav;
    writer.reset(wav.createWriterFor(stream.get(), sampleRate, (unsigned int) channels, bitsPerSample, {}, 0));
    if (writer == nullptr)
        failure = "cannot write a WAV file with these settings";
    else
        stream.release(); // now owned by the writer
}

bool AtomicWavWriter::write(const juce::AudioBuffer<float>& block, int frames)
{
    if (writer == nullptr)
        return false;
    if (!writer->writeFromAudioSampleBuffer(block, 0, frames))
    {
        failure = "writing " + target.getFullPathName() + " failed (disk full?)";
        return false;
    }
    return true;
}

bool AtomicWavWriter::commit()
{
    if (writer == nullptr)
        return false;
    const bool flushed = writer->flush();
    writer.reset(); // closes the temporary file and completes its header
    if (!flushed || !temporary.overwriteTargetFileWithTemporary())
    {
        failure = "cannot replace " + target.getFullPathName();
        return false;
    }
    return true;
}

juce::String writeWavFile(const juce::File& target, const juce::AudioBuffer<float>& signal, double sampleRate,
                          int bitsPerSample)
{
    AtomicWavWriter writer(target, sampleRate, signal.getNumChannels(), bitsPerSample);
    if (!writer.isOpen())
        return writer.error();
    if (!writer.write(signal, signal.getNumSamples()) || !writer.commit())
        return writer.error();
    return {};
}
} // namespace hosting
