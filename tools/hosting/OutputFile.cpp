#include "tools/hosting/OutputFile.h"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace hosting
{
namespace
{
namespace fs = std::filesystem;

fs::path pathOf(const juce::File& file) { return fs::path(file.getFullPathName().toStdString()); }

juce::File fileOf(const fs::path& path) { return juce::File(juce::String(juce::CharPointer_UTF8(path.c_str()))); }

// Where writing `path` lands, and what is there. The kernel follows the links of an existing file
// (including /dev/stdout's, which name pipes rather than paths); a regular file is named by its
// own path, where its replacement goes. Links that end nowhere are followed by hand, so writing
// through a link to a file not yet made creates that file instead of replacing the link.
struct ResolvedPath
{
    fs::path path;
    fs::file_type type;
    std::string problem; // why the type is unknown
};

ResolvedPath resolve(fs::path path)
{
    std::error_code error;
    const auto type = fs::status(path, error).type();
    if (type == fs::file_type::regular)
    {
        const auto real = fs::canonical(path, error);
        return {error ? path : real, type, {}};
    }
    if (type != fs::file_type::not_found)
        return {path, type, error ? error.message() : std::string()};

    constexpr int mostLinksFollowed = 40; // as the kernel's own limit
    for (int hop = 0; hop < mostLinksFollowed && fs::is_symlink(fs::symlink_status(path, error)); ++hop)
    {
        const auto linked = fs::read_symlink(path, error);
        if (error)
            break;
        path = linked.is_absolute() ? linked : path.parent_path() / linked;
    }
    const auto normal = fs::weakly_canonical(path, error);
    return {error ? path.lexically_normal() : normal, fs::file_type::not_found, {}};
}

// The paths of temporary files to remove should a signal end the process. Plain characters and
// sig_atomic_t flags, since a signal handler may read nothing else safely.
struct PendingRemoval
{
    char path[PATH_MAX];
    volatile std::sig_atomic_t armed;
};
std::array<PendingRemoval, 4> pendingRemovals{}; // a tool holds one or two outputs at a time

int armRemoval(const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    for (int slot = 0; slot < (int) pendingRemovals.size(); ++slot)
    {
        auto& removal = pendingRemovals[(size_t) slot];
        if (removal.armed || path.size() >= sizeof(removal.path))
            continue;
        std::memcpy(removal.path, path.c_str(), path.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst); // the path is complete before it counts
        removal.armed = 1;
        return slot;
    }
    jassertfalse; // more outputs at once than the table holds: this one is not cleaned up on a signal
    return -1;
}

void disarmRemoval(int slot)
{
    if (slot >= 0)
        pendingRemovals[(size_t) slot].armed = 0;
}

extern "C" void removePendingFilesAndEnd(int signalNumber)
{
    for (const auto& removal : pendingRemovals)
        if (removal.armed)
            unlink(removal.path);
    // The handler was installed with SA_RESETHAND: raising again ends the process the default way,
    // so the parent sees which signal ended it.
    raise(signalNumber);
}

// A hidden name in `folder` that nothing there has, made of the target's name and a random tag.
// The target's part is shortened where the whole would be longer than the folder's file system
// allows a name to be, so a temporary can be made beside any target that the file system holds.
juce::File unusedTemporaryName(const juce::File& folder, const juce::File& target)
{
    const auto longest = pathconf(folder.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
    const size_t limit = longest > 0 ? (size_t) longest : NAME_MAX;
    for (;;)
    {
        const auto tag = ".tmp-" + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64());
        auto name = "." + target.getFileName();
        while (name.isNotEmpty() && name.getNumBytesAsUTF8() + tag.getNumBytesAsUTF8() > limit)
            name = name.dropLastCharacters(1);
        const auto candidate = folder.getChildFile(name + tag);
        if (!candidate.exists())
            return candidate;
    }
}

juce::String systemError(int errorNumber) { return juce::String(std::strerror(errorNumber)); }
} // namespace

bool isSameFile(const juce::File& a, const juce::File& b)
{
    const auto first = pathOf(a);
    const auto second = pathOf(b);
    std::error_code error;
    if (fs::exists(first, error) && fs::exists(second, error))
    {
        const bool same = fs::equivalent(first, second, error);
        return same && !error;
    }
    return resolve(first).path == resolve(second).path;
}

juce::String refusalToWrite(const juce::File& target)
{
    const auto resolved = resolve(pathOf(target));
    const auto name = target.getFullPathName();
    std::error_code error;
    switch (resolved.type)
    {
    case fs::file_type::not_found:
        if (!fs::is_directory(resolved.path.parent_path(), error))
            return "no such folder: " + fileOf(resolved.path.parent_path()).getFullPathName();
        return {};
    case fs::file_type::regular:
    case fs::file_type::character:
    case fs::file_type::fifo: return {};
    case fs::file_type::directory: return name + " is a folder, not a file";
    case fs::file_type::socket: return name + " is a socket; a file cannot be written into it";
    case fs::file_type::block: return name + " is a block device; writing over a disk is refused";
    default: return "cannot tell what " + name + " is: " + juce::String(resolved.problem);
    }
}

OutputFile::OutputFile(const juce::File& targetFile) : target(targetFile)
{
    failure = refusalToWrite(target);
    if (failure.isNotEmpty())
        return;
    const auto resolved = resolve(pathOf(target));
    destination = fileOf(resolved.path);
    inPlace = resolved.type == fs::file_type::character || resolved.type == fs::file_type::fifo;
    // A replacement is made beside its target, so the rename stays within one file system.
    const auto folder =
        inPlace ? juce::File::getSpecialLocation(juce::File::tempDirectory) : destination.getParentDirectory();
    temporary = std::make_unique<juce::TemporaryFile>(destination, unusedTemporaryName(folder, destination));
    // Armed before the file exists, so there is no moment in which a signal would miss it.
    removalSlot = armRemoval(temporary->getFile());
}

OutputFile::~OutputFile()
{
    temporary.reset(); // deletes the temporary file unless it was renamed onto the target
    disarmRemoval(removalSlot);
}

bool OutputFile::fail(const juce::String& message)
{
    failure = message;
    return false;
}

std::unique_ptr<juce::FileOutputStream> OutputFile::createStream()
{
    if (failure.isNotEmpty())
        return nullptr;
    auto stream = std::make_unique<juce::FileOutputStream>(temporary->getFile());
    if (!stream->openedOk())
    {
        fail("cannot write in " + temporary->getFile().getParentDirectory().getFullPathName() + ": "
             + stream->getStatus().getErrorMessage());
        return nullptr;
    }
    return stream;
}

bool OutputFile::commit()
{
    if (failure.isNotEmpty())
        return false;
    if (inPlace)
        return writeInPlace();
    std::error_code error;
    fs::rename(pathOf(temporary->getFile()), pathOf(destination), error);
    if (error)
        return fail("cannot replace " + target.getFullPathName() + ": " + juce::String(error.message()));
    return true;
}

bool OutputFile::writeInPlace()
{
    // Opening a FIFO waits for its reader, as any program writing into one does.
    const int device = open(destination.getFullPathName().toRawUTF8(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (device < 0)
        return fail("cannot open " + target.getFullPathName() + ": " + systemError(errno));
    struct stat opened = {};
    if (fstat(device, &opened) != 0 || !(S_ISCHR(opened.st_mode) || S_ISFIFO(opened.st_mode)))
    {
        close(device);
        return fail(target.getFullPathName() + " changed into something else while the file was made");
    }

    juce::FileInputStream complete(temporary->getFile());
    std::vector<char> chunk(1 << 16);
    int writeError = complete.openedOk() ? 0 : EIO;
    while (writeError == 0)
    {
        const int length = complete.read(chunk.data(), (int) chunk.size());
        if (length <= 0)
        {
            writeError = complete.isExhausted() ? 0 : EIO;
            break;
        }
        for (int done = 0; writeError == 0 && done < length;)
        {
            const auto written = write(device, chunk.data() + done, (size_t) (length - done));
            if (written >= 0)
                done += (int) written;
            else if (errno != EINTR)
                writeError = errno;
        }
    }
    if (close(device) != 0 && writeError == 0)
        writeError = errno;
    if (writeError != 0)
        return fail("writing " + target.getFullPathName() + " failed: " + systemError(writeError));
    return true;
}

void removeTemporaryFilesOnInterrupt()
{
    struct sigaction removal = {};
    removal.sa_handler = removePendingFilesAndEnd;
    removal.sa_flags = SA_RESETHAND;
    sigemptyset(&removal.sa_mask);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
    {
        struct sigaction previous = {};
        sigaction(signalNumber, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) // as under nohup, or for a background job's SIGINT
            sigaction(signalNumber, &removal, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
}
juce::String writePngFile(const juce::Image& image, const juce::File& file)
{
    if (!file.getParentDirectory().createDirectory())
        return "cannot create the folder of " + file.getFullPathName();
    if (const auto refusal = refusalToWrite(file); refusal.isNotEmpty())
        return refusal;
    OutputFile output(file);
    if (auto stream = output.createStream())
    {
        juce::PNGImageFormat png;
        const bool written = png.writeImageToStream(image, *stream);
        stream->flush();
        if (!written || stream->getStatus().failed())
            return "cannot write " + file.getFullPathName();
    }
    if (!output.commit())
        return output.error();
    return {};
}
} // namespace hosting
