#include "tools/hosting/WavFiles.h"

#include <filesystem>
#include <optional>

namespace hosting
{
namespace
{
constexpr int floatingPointFormat = 3;
constexpr int extensibleFormat = 0xfffe;

int chunkId(const char (&name)[5]) { return (int) juce::ByteOrder::littleEndianInt(name); }

// Where the samples of a WAV file lie and how they are coded, read from its chunks apart from
// JUCE's reader: that reader neither names the formats it refuses nor tells where the data starts.
struct SampleDataLayout
{
    int format = 0; // the sub-format's code for an extensible file
    int bitsPerSample = 0;
    juce::int64 dataStart = -1;
    juce::int64 dataBytes = 0; // as the header declares, whatever the file holds
};

std::optional<SampleDataLayout> readSampleDataLayout(juce::InputStream& in)
{
    const int container = in.readInt();
    if (container != chunkId("RIFF") && container != chunkId("RF64"))
        return std::nullopt;
    in.readInt(); // the container's size: the chunks tell their own
    if (in.readInt() != chunkId("WAVE"))
        return std::nullopt;

    // A file over 4 GiB (RF64) keeps its sizes in a ds64 chunk; its data chunk's own size is -1.
    std::optional<juce::int64> largeDataBytes;
    SampleDataLayout layout;
    bool formatSeen = false;
    while (!in.isExhausted() && (!formatSeen || layout.dataStart < 0))
    {
        const int id = in.readInt();
        const auto size = (juce::uint32) in.readInt();
        const auto start = in.getPosition();
        if (id == chunkId("ds64"))
        {
            in.readInt64(); // the container's size
            largeDataBytes = in.readInt64();
        }
        else if (id == chunkId("fmt "))
        {
            layout.format = (juce::uint16) in.readShort();
            in.skipNextBytes(12); // channels, sample rate, bytes per second, frame size
            layout.bitsPerSample = in.readShort();
            if (layout.format == extensibleFormat && size >= 40)
            {
                in.skipNextBytes(8);          // extension size, valid bits, channel mask
                layout.format = in.readInt(); // the sub-format GUID starts with the format's code
            }
            formatSeen = true;
        }
        else if (id == chunkId("data"))
        {
            layout.dataStart = start;
            layout.dataBytes = (largeDataBytes && size == 0xffffffff) ? *largeDataBytes : (juce::int64) size;
            if (layout.dataBytes < 0)
                return std::nullopt; // a size past 2^63 would walk the chunks backwards for ever
        }
        // A chunk claiming more than the file holds ends the walk (and, for data, means a cut file).
        const juce::int64 length = id == chunkId("data") ? layout.dataBytes : (juce::int64) size;
        const juce::int64 remaining = in.getTotalLength() - start;
        in.setPosition(length >= remaining ? in.getTotalLength() : start + length + (length & 1));
    }
    if (!formatSeen || layout.dataStart < 0)
        return std::nullopt;
    return layout;
}

juce::String describeShortfall(const juce::File& file, const SampleDataLayout& layout,
                               const juce::AudioFormatReader& reader)
{
    const juce::int64 bytesPresent = std::max<juce::int64>(0, file.getSize() - layout.dataStart);
    if (layout.dataBytes <= bytesPresent)
        return {};
    const juce::int64 missingBytes = layout.dataBytes - bytesPresent;
    const juce::int64 frameBytes =
        std::max<juce::int64>(1, (juce::int64) reader.numChannels * reader.bitsPerSample / 8);
    const juce::int64 framesPresent = bytesPresent / frameBytes;
    return "truncated WAV file " + file.getFullPathName() + ": its data chunk declares "
           + juce::String(reader.lengthInSamples) + " frames, the file ends " + juce::String(missingBytes) + " bytes ("
           + juce::String(reader.lengthInSamples - framesPresent) + " frames) short of that";
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> openWavReader(const juce::File& file, juce::String& error)
{
    std::error_code statusError;
    const auto type = std::filesystem::status(file.getFullPathName().toStdString(), statusError).type();
    if (type != std::filesystem::file_type::regular)
    {
        // Reading a FIFO or a device would wait for a writer, and the reader needs to seek anyway.
        error = type == std::filesystem::file_type::directory   ? "is a folder, not a WAV file: "
                : type == std::filesystem::file_type::not_found ? "no such file: "
                                                                : "not a regular file: ";
        error += file.getFullPathName();
        return nullptr;
    }

    std::optional<SampleDataLayout> layout;
    if (juce::FileInputStream header(file); header.openedOk())
        layout = readSampleDataLayout(header);
    if (layout && layout->format == floatingPointFormat && layout->bitsPerSample == 64)
    {
        error = "64-bit float WAV is not supported: " + file.getFullPathName() + " (convert it to 32-bit float)";
        return nullptr;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr || reader->sampleRate <= 0.0 || reader->numChannels < 1 || !layout)
    {
        error = "not a readable WAV file: " + file.getFullPathName();
        return nullptr;
    }
    // JUCE's reader counts the frames when it meets the data chunk, from the format chunk read
    // before it: none when the format chunk comes after the data, as RIFF allows. The count is
    // the data's size over the frame size, whichever chunk comes first.
    const juce::int64 frameBytes = (juce::int64) reader->numChannels * reader->bitsPerSample / 8;
    reader->lengthInSamples = layout->dataBytes / frameBytes;
    error = describeShortfall(file, *layout, *reader);
    if (error.isEmpty() && reader->lengthInSamples <= 0)
        error = "no audio in " + file.getFullPathName() + ": its data chunk holds no whole frame";
    if (error.isNotEmpty())
        return nullptr;
    return reader;
}

AtomicWavWriter::AtomicWavWriter(const juce::File& targetFile, double sampleRate, int channels, int bitsPerSample)
    : target(targetFile), output(targetFile)
{
    if (bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32)
    {
        failure = "the bit depth must be 16, 24 or 32 (floating point)";
        return;
    }
    auto stream = output.createStream();
    if (stream == nullptr)
    {
        failure = output.error();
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
    if (!flushed)
        failure = "writing " + target.getFullPathName() + " failed (disk full?)";
    else if (!output.commit())
        failure = output.error();
    return failure.isEmpty();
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
