#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace hosting
{
// True when `a` and `b` name one file: the same device and inode when both exist, the same path
// with symbolic links resolved otherwise (a file that is about to be written), so neither a hard
// link, a symbolic link nor another spelling of a path gets past.
bool isSameFile(const juce::File& a, const juce::File& b);

// Why a tool must not write the file `target` names, or empty. A folder, a socket and a block
// device are refused; a new file is fine when its folder exists. A symbolic link counts as what it
// points at.
juce::String refusalToWrite(const juce::File& target);

// A file a tool writes for the user. The data goes to a temporary file first, so a failure on the
// way never leaves half a file. `commit` then replaces a regular or new file by renaming the
// temporary onto it (onto the file a symbolic link points at: the link stays). A character device
// or a FIFO (/dev/stdout, a pipe another program reads) cannot be replaced: the complete file is
// written into it, and the temporary waits in the system's temporary folder meanwhile.
// The temporary is removed when the OutputFile goes without `commit`, and by the handlers that
// removeTemporaryFilesOnInterrupt installs when a signal ends the process.
class OutputFile
{
public:
    explicit OutputFile(const juce::File& target);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Empty until something failed; then the reason, naming the file.
    const juce::String& error() const { return failure; }
    // The stream into the temporary file, or null with `error` set.
    std::unique_ptr<juce::FileOutputStream> createStream();
    // Call once the stream is closed; false with `error` set when the target was not written.
    bool commit();

private:
    bool fail(const juce::String& message);
    bool writeInPlace();

    juce::File target;
    juce::File destination; // `target` with symbolic links resolved
    bool inPlace = false;   // a character device or a FIFO
    std::unique_ptr<juce::TemporaryFile> temporary;
    int removalSlot = -1; // where the signal handlers find the temporary's path
    juce::String failure;
};

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary files of the OutputFiles that are alive,
// then end the process by that same signal (a signal the parent set to be ignored stays ignored).
// SIGPIPE is ignored, so a reader closing a FIFO early makes the write fail with a message
// instead of ending the process with its temporary file left behind. Call once, from main.
void removeTemporaryFilesOnInterrupt();
// Writes `image` as a PNG file through an OutputFile (a device or FIFO named as the output is
// written into, never replaced), creating its folder when needed. Returns the reason it failed, or empty.
juce::String writePngFile(const juce::Image& image, const juce::File& file);
} // namespace hosting
