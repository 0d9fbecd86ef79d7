// The files dralvenor-render touches: outputs that are devices, FIFOs, folders, sockets or links,
// inputs that are cut short or coded as it cannot read, a render ended by a signal, and a saved
// state that would land on one of the render's own files. Nothing may be replaced, half written
// or left behind.

#include "tests/tools/render_tool_fixture.h"

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// These tests run the command-line tool as a child process on files in a throwaway folder, then
// judge it by its exit status, its messages and what it left on disk. ToolProcess spawns the tool
// and collects an Outcome. FifoReader plays the reader at the other end of a pipe, and
// floatingPointWav builds inputs byte by byte with headers the tests control. The RenderToolFiles
// fixture ties these together and gives the tool a private temporary folder. Most tests walk a
// table of cases through the same checks, so a case has to leave the folder as the next one
// expects it.
extern char** environ;

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path pathOf(const juce::File& file) { return fs::path(file.getFullPathName().toStdString()); }

// What is at `file` itself, not behind a link: a test sees a node replaced by a regular file.
std::string typeAt(const juce::File& file)
{
    // With an error_code, a lookup that fails for reasons other than a missing file does not
    // throw: it yields a type that none of the named cases match and so reads as "unknown".
    std::error_code error;
    switch (fs::symlink_status(pathOf(file), error).type())
    {
    case fs::file_type::not_found: return "nothing";
    case fs::file_type::regular: return "regular file";
    case fs::file_type::directory: return "folder";
    case fs::file_type::symlink: return "symbolic link";
    case fs::file_type::block: return "block device";
    case fs::file_type::character: return "character device";
    case fs::file_type::fifo: return "FIFO";
    case fs::file_type::socket: return "socket";
    default: return "unknown";
    }
}

// Counts direct entries, without "." and "..". The signal test compares two such counts to notice
// a temporary file appearing, so it needs no knowledge of that file's name.
std::ptrdiff_t entriesIn(const juce::File& folder)
{
    const fs::directory_iterator entries(pathOf(folder));
    return std::distance(fs::begin(entries), fs::end(entries));
}

// Copies the device number of an existing device into a new node, so the node behaves like that
// device under a private name. Returns false when the device cannot be examined or the node cannot
// be made, which is usual without privileges; callers must have a fallback.
bool makeNode(const juce::File& file, mode_t type, const char* sameDeviceAs)
{
    struct stat device = {};
    return stat(sameDeviceAs, &device) == 0
           && mknod(file.getFullPathName().toRawUTF8(), type | 0600, device.st_rdev) == 0;
}

// The defaults describe a tool that never ran: exit code -1 matches no expectation in these tests.
// A tool ended by a signal also keeps exit code -1, with `exited` false and the signal's number
// set; one killed for hanging has `timedOut` set as well.
struct Outcome
{
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
    bool timedOut = false;
    juce::String text; // standard output (unless it went elsewhere) and standard error
};

// The tool in a process of its own: its standard output and error go to files (or a FIFO) and its
// temporary folder is a private one, so a test can signal it, see how it ended and find any file
// it left behind.
class ToolProcess
{
public:
    // Builds the arguments and environment, then starts the tool at once. The log files have fixed
    // names in `logs` and are truncated at each start, so one run's output must be read before the
    // next run uses the same folder.
    ToolProcess(const juce::StringArray& arguments, const juce::File& logs, const juce::File& temporaryFolder,
                const juce::File& standardOutputTo = {})
        : standardOutput(standardOutputTo != juce::File() ? standardOutputTo : logs.getChildFile("stdout.txt")),
          standardError(logs.getChildFile("stderr.txt")), capturesStandardOutput(standardOutputTo == juce::File())
    {
        std::vector<std::string> words{DRALVENOR_RENDER_TOOL, "--plugin", DRALVENOR_TEST_BUNDLE};
        for (const auto& argument : arguments)
            words.push_back(argument.toStdString());
        // The inherited TMPDIR is dropped before the private one is added. With two entries of
        // that name, which one the tool sees would depend on how it looks the variable up.
        std::vector<std::string> environment;
        for (char** variable = environ; *variable != nullptr; ++variable)
            if (std::strncmp(*variable, "TMPDIR=", 7) != 0)
                environment.emplace_back(*variable);
        environment.push_back("TMPDIR=" + temporaryFolder.getFullPathName().toStdString());

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // Opening a FIFO for writing waits until someone has it open for reading. When standard
        // output goes to a FIFO, its reader must therefore exist before this object is
        // constructed.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, standardOutput.getFullPathName().toRawUTF8(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, standardError.getFullPathName().toRawUTF8(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The signals a user's shell leaves at their defaults, whatever the test runner ignores.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults, unblocked;
        sigemptyset(&defaults);
        for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            sigaddset(&defaults, signalNumber);
        sigemptyset(&unblocked);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &unblocked);
        // The default set and the mask above take effect only with these flags. Without them the
        // child would inherit ignored or blocked signals through exec, and a signal sent by a test
        // might do nothing.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        // These arrays point into the strings of `words` and `environment`, so both vectors must
        // stay alive and unchanged until posix_spawn has returned.
        const auto argv = pointersTo(words);
        const auto envp = pointersTo(environment);
        // On failure posix_spawn returns an error number and leaves the pid unspecified. Setting
        // it to -1 makes started() false and keeps the destructor from signalling a process that
        // is not ours.
        if (posix_spawn(&process, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
            process = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }

    // Covers a test that leaves early through a failed assertion: the tool is killed and then
    // waited for, so neither a running process nor a zombie outlives the test. A tool already
    // reaped is left alone, since its pid may belong to another process by then.
    ~ToolProcess()
    {
        if (process > 0 && !reaped)
        {
            kill(process, SIGKILL);
            waitpid(process, nullptr, 0);
        }
    }

    bool started() const { return process > 0; }
    // Not const, because the call that first sees the end also collects the exit status into
    // `outcome`. A child can be waited for only once, so later calls answer from `reaped`.
    bool hasEnded() { return reaped || reap(WNOHANG); }
    // For a started tool that has not been reaped; until then the system keeps its pid from being
    // reused, even if it has just ended.
    void sendSignal(int signalNumber) const { kill(process, signalNumber); }

    // Waits for the end; a tool that hangs is killed after `limit` and reported so.
    Outcome finish(std::chrono::seconds limit = 120s)
    {
        // The steady clock keeps the limit right when the system time is changed during the wait.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (started() && !hasEnded() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        // Asks once more, since the tool may have ended between the last check in the loop and the
        // deadline; only one that is still running counts as hanging. After SIGKILL, reap(0)
        // blocks until the process is gone, so the logs below are complete.
        if (started() && !hasEnded())
        {
            outcome.timedOut = true;
            kill(process, SIGKILL);
            reap(0);
        }
        // A FIFO given as standard output is not read here, as its bytes belong to the FifoReader.
        // The text then holds standard error alone, which lets a test prove where the report went.
        outcome.text = (capturesStandardOutput ? standardOutput.loadFileAsString() : juce::String())
                       + standardError.loadFileAsString();
        return outcome;
    }

private:
    // Makes the null-terminated array that posix_spawn expects. The strings are taken by non-const
    // reference because the interface wants char*, and the pointers last only as long as the
    // strings are neither moved nor changed.
    static std::vector<char*> pointersTo(std::vector<std::string>& words)
    {
        std::vector<char*> pointers;
        for (auto& word : words)
            pointers.push_back(word.data());
        pointers.push_back(nullptr);
        return pointers;
    }

    // Collects the exit status if the child has ended. With WNOHANG, waitpid returns 0 while the
    // child still runs, which differs from the pid and gives false; with 0 the call blocks until
    // the end. The exit code and signal number are each read only after the matching test, as the
    // status holds one or the other.
    bool reap(int options)
    {
        int status = 0;
        if (waitpid(process, &status, options) != process)
            return false;
        reaped = true;
        outcome.exited = WIFEXITED(status);
        outcome.exitCode = outcome.exited ? WEXITSTATUS(status) : -1;
        outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return true;
    }

    juce::File standardOutput, standardError;
    bool capturesStandardOutput;
    pid_t process = -1;
    bool reaped = false;
    Outcome outcome;
};

// Reads all that is written into a FIFO, on a thread of its own, as a player reading a pipe does.
// It holds the FIFO open from the start, so a writer never waits for it, and it stops by itself
// when a writer has come and gone, or when asked to because none came (the FIFO was replaced).
class FifoReader
{
public:
    // A non-blocking open for reading succeeds at once even when no writer exists, while a
    // blocking one would wait here for the tool that the test has yet to start.
    explicit FifoReader(const juce::File& fifo)
        : fifoEnd(open(fifo.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK)), thread([this] { read(); })
    {
    }

    ~FifoReader()
    {
        // The thread has to end before the descriptor closes. Otherwise it could poll or read a
        // number that the process has meanwhile reused for another file.
        stop();
        if (fifoEnd >= 0)
            close(fifoEnd);
    }

    // Call once the writer has gone; returns everything it wrote.
    juce::MemoryBlock finish()
    {
        stop();
        // No lock is needed: stop() has joined the thread, so its last append happened before this
        // read.
        return received;
    }

private:
    // Runs on the reader's thread until the pipe is drained and its writer gone. A stop request
    // counts only when a read returns 0, so bytes still in the pipe are collected first. While a
    // writer holds the FIFO open without writing, reads fail with EAGAIN and the loop goes on,
    // which is why finish() must wait for the writer's end.
    void read()
    {
        char chunk[1 << 16];
        while (fifoEnd >= 0)
        {
            pollfd waiting = {fifoEnd, POLLIN, 0};
            // The 10 ms limit bounds how long a stop request can go unseen when nothing happens on
            // the FIFO. The read follows whether or not poll reported anything, since its result
            // decides what to do.
            poll(&waiting, 1, 10);
            const auto length = ::read(fifoEnd, chunk, sizeof(chunk));
            if (length > 0)
                received.append(chunk, (size_t) length);
            // Linux reports a hang-up only after a writer has been there: before, a read finds
            // nothing, as it does at the end.
            else if (length == 0 && ((waiting.revents & POLLHUP) != 0 || stopRequested))
                break;
            else if (length < 0 && errno != EAGAIN && errno != EINTR)
                break;
        }
    }

    // May be called twice, by finish() and again by the destructor; joinable() is false the second
    // time.
    void stop()
    {
        stopRequested = true;
        if (thread.joinable())
            thread.join();
    }

    // Members are initialised in the order declared here, and the thread starts running during its
    // own initialisation. It must stay last, after the descriptor, the buffer and the flag that
    // read() uses.
    const int fifoEnd;
    juce::MemoryBlock received;
    std::atomic<bool> stopRequested{false};
    std::thread thread;
};

// The three ways a WAV file may announce floating-point samples: a plain format chunk, an
// extensible one, and an RF64 file (as written past 4 GiB), whose sizes sit in a ds64 chunk.
enum class Header
{
    plain,
    extensible,
    rf64
};

// A WAV file written byte by byte. An RF64 file may declare another data size than it holds; the
// format chunk may follow the data chunk, as RIFF allows.
enum class ChunkOrder
{
    formatFirst,
    dataFirst
};

// Returns the file's bytes. `declaredDataBytes` matters only for RF64, where it replaces the true
// size in the ds64 chunk while the samples written stay the same. Two channels at 32 bits make
// frames of 8 bytes, so 4800 frames hold 38400 bytes of data.
juce::MemoryBlock floatingPointWav(const juce::AudioBuffer<float>& signal, int sampleRate, int bits, Header header,
                                   std::optional<juce::int64> declaredDataBytes = {},
                                   ChunkOrder order = ChunkOrder::formatFirst)
{
    const int channels = signal.getNumChannels();
    const int frameBytes = channels * bits / 8;
    const int dataBytes = frameBytes * signal.getNumSamples();
    // The plain format chunk has 16 bytes. The extensible one adds a 2-byte extension size and the
    // 22 bytes it announces: valid bits (2), speaker mask (4) and the format identifier (16), 40
    // together.
    const int formatBytes = header == Header::extensible ? 40 : 16;
    const int ds64Bytes = 28;
    juce::MemoryOutputStream out;
    if (header == Header::rf64)
    {
        out.write("RF64", 4);
        // As a 32-bit field, -1 has all bits set, which in RF64 sends the reader to the ds64 chunk
        // for the real size. The data chunk's size below does the same.
        out.writeInt(-1);
        out.write("WAVEds64", 8);
        out.writeInt(ds64Bytes);
        // The size counts what follows the first 8 bytes: the "WAVE" tag, then each chunk with its
        // 8-byte header. The ds64 body is three 64-bit figures and a 32-bit table length, 28
        // bytes. This total uses the true data size even when the next field declares another.
        out.writeInt64(4 + 8 + ds64Bytes + 8 + formatBytes + 8 + dataBytes);
        out.writeInt64(declaredDataBytes.value_or(dataBytes));
        out.writeInt64(signal.getNumSamples());
        out.writeInt(0); // no table
    }
    else
    {
        out.write("RIFF", 4);
        // For 4800 stereo frames at 32 bits with the plain header: 4 + 8 + 16 + 8 + 38400 = 38436,
        // which is 8 less than the length of the file.
        out.writeInt(4 + 8 + formatBytes + 8 + dataBytes);
        out.write("WAVE", 4);
    }
    // The format and data chunks are built in streams of their own, so either can be written
    // first. The sizes in the header do not depend on their order.
    juce::MemoryOutputStream format;
    format.write("fmt ", 4);
    format.writeInt(formatBytes);
    // 3 is the format tag for floating point. The extensible tag 0xfffe says nothing about the
    // coding, so the same 3 comes at the start of the identifier further down.
    format.writeShort(header == Header::extensible ? (short) 0xfffe : (short) 3);
    format.writeShort((short) channels);
    format.writeInt(sampleRate);
    format.writeInt(sampleRate * frameBytes);
    format.writeShort((short) frameBytes);
    format.writeShort((short) bits);
    if (header == Header::extensible)
    {
        format.writeShort(22);           // extension size
        format.writeShort((short) bits); // valid bits
        format.writeInt(3);              // front left and right
        const unsigned char floatingPointGuid[16] = {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
        format.write(floatingPointGuid, sizeof(floatingPointGuid));
    }
    juce::MemoryOutputStream data;
    data.write("data", 4);
    data.writeInt(header == Header::rf64 ? -1 : dataBytes);
    // Samples are interleaved frame by frame, as WAV requires, and JUCE's stream writes them
    // little-endian. At 32 or 64 bits the data has an even length, so no pad byte is needed before
    // a chunk that follows.
    for (int i = 0; i < signal.getNumSamples(); ++i)
        for (int channel = 0; channel < channels; ++channel)
            if (bits == 64)
                data.writeDouble(signal.getSample(channel, i));
            else
                data.writeFloat(signal.getSample(channel, i));
    for (const auto* chunk : order == ChunkOrder::formatFirst ? std::array{&format, &data} : std::array{&data, &format})
        out.write(chunk->getData(), chunk->getDataSize());
    return out.getMemoryBlock();
}

// A sawtooth that restarts every 480 frames: the left channel climbs from 0 to just under 0.5, the
// right falls to just above -0.25. Because the channels differ in sign and size, swapped channels
// or samples read at the wrong offset show up in a comparison.
juce::AudioBuffer<float> stereoRamp(int frames)
{
    juce::AudioBuffer<float> ramp(2, frames);
    for (int i = 0; i < frames; ++i)
        for (int channel = 0; channel < 2; ++channel)
            ramp.setSample(channel, i, (float) (i % 480) / 480.0f * (channel == 0 ? 0.5f : -0.25f));
    return ramp;
}

// Adds a scratch folder for logs, reference files and the tool's TMPDIR. Keeping these out of
// `folder` lets the tests compare its complete listing with an exact list, so that any stray file
// there fails them.
class RenderToolFiles : public RenderTool
{
protected:
    void SetUp() override
    {
        RenderTool::SetUp();
        scratch = uniqueTemporaryFolder("dralvenor-render-scratch-");
        temporaryFolder = scratch.getChildFile("tmp");
        ASSERT_TRUE(temporaryFolder.createDirectory());
    }

    void TearDown() override
    {
        fs::remove_all(pathOf(scratch));
        RenderTool::TearDown();
    }

    // Returns at once, for tests that act while the tool runs. The check is an EXPECT because a
    // fatal assertion cannot be used in a function that returns a value; if the spawn failed,
    // finish() yields the default Outcome.
    std::unique_ptr<ToolProcess> start(const juce::StringArray& arguments, const juce::File& standardOutput = {}) const
    {
        auto process = std::make_unique<ToolProcess>(arguments, scratch, temporaryFolder, standardOutput);
        EXPECT_TRUE(process->started());
        return process;
    }

    Outcome render(const juce::StringArray& arguments) const { return start(arguments)->finish(); }

    // Names what lies in the tool's TMPDIR. An empty list after a run shows that it cleaned up
    // there; filesInFolder() covers temporaries made beside the output.
    juce::StringArray temporaryFiles() const
    {
        juce::StringArray names;
        for (const auto& entry : fs::directory_iterator(pathOf(temporaryFolder)))
            names.add(entry.path().filename().string());
        return names;
    }

    // A render of the fixture's input into a regular file, to compare other outputs with.
    juce::MemoryBlock referenceRender()
    {
        const auto reference = scratch.getChildFile("reference.wav");
        const auto result = render({input.getFullPathName(), reference.getFullPathName()});
        EXPECT_EQ(result.exitCode, 0) << result.text;
        juce::MemoryBlock bytes;
        reference.loadFileAsData(bytes);
        return bytes;
    }

    juce::File scratch, temporaryFolder;
};
} // namespace

// Each case records the node's type before the run and compares it afterwards, because a tool that
// wrote a temporary file and renamed it over the output would turn the node into a regular file
// and still report success.
TEST_F(RenderToolFiles, SpecialOutputsAreWrittenInPlaceOrRefusedButNeverReplaced)
{
    // Private device nodes, so that a tool that replaced its output would not damage the machine's
    // own /dev/null and /dev/full; where nodes cannot be made, those are used themselves.
    auto nodeOr = [&](const char* name, const char* device) {
        const auto node = folder.getChildFile(name);
        return makeNode(node, S_IFCHR, device) ? node : juce::File(device);
    };
    const auto null = nodeOr("null", "/dev/null");
    const auto full = nodeOr("full", "/dev/full");
    const auto emptyFolder = folder.getChildFile("folder.wav");
    ASSERT_TRUE(emptyFolder.createDirectory());
    // Binding creates the socket's node in the file system; nothing ever listens on it. The path
    // must fit into sun_path, as snprintf cuts a longer one short.
    const auto socketFile = folder.getChildFile("socket.wav");
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketFile.getFullPathName().toRawUTF8());
    ASSERT_EQ(bind(listening, (const sockaddr*) &address, sizeof(address)), 0) << std::strerror(errno);
    // A block device of a driver that does not exist: refused by its type, never opened.
    const auto disk = folder.getChildFile("disk");
    // Making a block device takes privileges. Without them the case is left out instead of failing
    // the test.
    const bool haveDisk = mknod(disk.getFullPathName().toRawUTF8(), S_IFBLK | 0600, makedev(240, 0)) == 0;

    struct Case
    {
        const char* name;
        juce::File output;
        int exitCode;
        juce::String message;
    };
    // The null device accepts the render and must report success. The full device opens normally
    // but fails each write for lack of space, so its case checks that a write error reaches the
    // exit code and the message. The rest are refused for what they are.
    std::vector<Case> cases{
        {"null device", null, 0, "Output written to " + null.getFullPathName()},
        {"full device", full, 1, "writing " + full.getFullPathName() + " failed: No space left on device"},
        {"folder", emptyFolder, 1, emptyFolder.getFullPathName() + " is a folder, not a file"},
        {"socket", socketFile, 1, socketFile.getFullPathName() + " is a socket"},
    };
    if (haveDisk)
        cases.push_back({"block device", disk, 1, disk.getFullPathName() + " is a block device"});

    for (const auto& special : cases)
    {
        const auto typeBefore = typeAt(special.output);
        const auto result = render({input.getFullPathName(), special.output.getFullPathName()});
        EXPECT_EQ(result.exitCode, special.exitCode) << special.name << ": " << result.text;
        EXPECT_TRUE(result.text.contains(special.message)) << special.name << ": " << result.text;
        if (special.exitCode != 0)
        {
            EXPECT_FALSE(result.text.contains("Output written")) << special.name << ": " << result.text;
        }
        EXPECT_EQ(typeAt(special.output), typeBefore) << special.name << " was replaced";
        EXPECT_EQ(temporaryFiles(), juce::StringArray()) << special.name;
    }
    // Closing the descriptor does not remove the node, so socket.wav still belongs in the listing
    // below.
    close(listening);
    EXPECT_TRUE(fs::is_empty(pathOf(emptyFolder)));
    auto expectedFiles = juce::StringArray({"folder.wav", "in.wav", "socket.wav"});
    // Device nodes count only when they were made in this folder; the machine's own devices have
    // another parent. Sorting follows because comparing two StringArrays depends on their order.
    for (const auto& node : {null, full})
        if (node.getParentDirectory() == folder)
            expectedFiles.add(node.getFileName());
    if (haveDisk)
        expectedFiles.add("disk");
    expectedFiles.sort(false);
    EXPECT_EQ(filesInFolder(), expectedFiles) << "no temporary file is left behind";
}

TEST_F(RenderToolFiles, FifoAndPipedStandardOutputReceiveTheCompleteFile)
{
    const auto expected = referenceRender();
    // 48000 stereo frames of 8 bytes are 384000 bytes, with the header on top. That rules out an
    // empty reference, which would match an empty output, and it exceeds the usual 64 KiB pipe
    // buffer, so the tool can finish only if the reader keeps draining.
    ASSERT_GT(expected.getSize(), 48000u * 8u);

    // A FIFO named as the output, and standard output sent into one and named through a link to
    // /proc/self/fd/1, as /dev/stdout is: there the report must go to standard error, not into the audio.
    const auto fifo = folder.getChildFile("player.fifo");
    ASSERT_EQ(mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0) << std::strerror(errno);
    const auto stdoutLink = folder.getChildFile("stdout");
    ASSERT_TRUE(fs::exists("/proc/self/fd/1"));
    fs::create_symlink("/proc/self/fd/1", pathOf(stdoutLink));
    // This FIFO lies in the scratch folder, so it does not appear in the final listing of
    // `folder`.
    const auto pipe = scratch.getChildFile("pipe.fifo");
    ASSERT_EQ(mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0) << std::strerror(errno);

    // `output` is the name passed to the tool and `standardOutput` is where its descriptor 1
    // leads, or empty to capture it in a log. `read` is the FIFO in which the audio arrives.
    struct Case
    {
        const char* name;
        juce::File output;
        juce::File standardOutput;
        juce::File read;
    };
    const Case cases[] = {{"FIFO", fifo, {}, fifo}, {"standard output into a pipe", stdoutLink, pipe, pipe}};
    for (const auto& target : cases)
    {
        // The reader comes first: with standard output sent into a FIFO, the spawn itself would
        // wait for someone to open the other end.
        FifoReader reader(target.read);
        const auto result =
            start({input.getFullPathName(), target.output.getFullPathName()}, target.standardOutput)->finish();
        const auto received = reader.finish();
        EXPECT_EQ(result.exitCode, 0) << target.name << ": " << result.text;
        // In the pipe case the text holds standard error only, so finding the report here shows
        // that it went there. The byte comparison below shows that none of it got into the audio.
        EXPECT_TRUE(result.text.contains("Output written to " + target.output.getFullPathName()))
            << target.name << ": " << result.text;
        EXPECT_EQ(received.getSize(), expected.getSize()) << target.name;
        EXPECT_TRUE(received == expected) << target.name << ": not the bytes of the same render into a file";
        EXPECT_EQ(typeAt(target.read), "FIFO") << target.name;
        EXPECT_EQ(temporaryFiles(), juce::StringArray()) << target.name;
    }
    EXPECT_EQ(filesInFolder(), juce::StringArray({"in.wav", "player.fifo", "stdout"}));
}

// The links are checked with calls that do not follow them, and the render is then read from the
// place where the chain ends. Both matter: replacing the link would leave a good render under the
// name given, yet the wrong file changed.
TEST_F(RenderToolFiles, LinkedOutputsKeepTheLinkAndReplaceWhatItPointsAt)
{
    // Plain text, not a WAV file, so reading 48000 frames from it later proves that the link's
    // target was replaced.
    ASSERT_TRUE(folder.getChildFile("earlier.wav").replaceWithText("an earlier render"));
    struct Link
    {
        const char* name;
        const char* pointsAt;
    };
    struct Case
    {
        const char* name;
        std::vector<Link> links; // the first one is named as the output
        const char* lands;
    };
    const Case cases[] = {
        {"link to an earlier render", {{"to-earlier.wav", "earlier.wav"}}, "earlier.wav"},
        {"link to a file not made yet", {{"to-new.wav", "new.wav"}}, "new.wav"},
        {"link to a link", {{"outer.wav", "inner.wav"}, {"inner.wav", "sub/../chained.wav"}}, "chained.wav"},
    };
    // One link leads through "sub/..", which the system can resolve only while the folder "sub"
    // exists.
    ASSERT_TRUE(folder.getChildFile("sub").createDirectory());
    for (const auto& linked : cases)
    {
        for (const auto& link : linked.links)
            fs::create_symlink(link.pointsAt, pathOf(folder.getChildFile(link.name)));
        const auto named = folder.getChildFile(linked.links.front().name);
        const auto result = render({input.getFullPathName(), named.getFullPathName()});
        EXPECT_EQ(result.exitCode, 0) << linked.name << ": " << result.text;

        for (const auto& link : linked.links)
        {
            const auto linkFile = folder.getChildFile(link.name);
            EXPECT_EQ(typeAt(linkFile), "symbolic link") << linked.name << ": " << link.name;
            // If a link was replaced by a file, the error_code overload returns an empty path, and
            // the comparison fails with a message instead of an exception.
            std::error_code notALink;
            EXPECT_EQ(fs::read_symlink(pathOf(linkFile), notALink), fs::path(link.pointsAt)) << linked.name;
        }
        double sampleRate = 0.0;
        const auto rendered = readSignal(folder.getChildFile(linked.lands), sampleRate);
        EXPECT_EQ(rendered.getNumSamples(), 48000) << linked.name;
        EXPECT_EQ(rendered.getNumChannels(), 2) << linked.name;
    }
    EXPECT_EQ(filesInFolder(), juce::StringArray({"chained.wav", "earlier.wav", "in.wav", "inner.wav", "new.wav",
                                                  "outer.wav", "sub", "to-earlier.wav", "to-new.wav"}));
}

TEST_F(RenderToolFiles, RenderEndedBySignalLeavesNoTemporaryFile)
{
    // Twenty seconds at 32x linear-phase oversampling in blocks of 16 frames take seconds to
    // render; the signal comes as soon as the temporary file shows.
    const auto longInput = scratch.getChildFile("long.wav");
    // 20 × 48000 is 960000 frames, or 60000 blocks of 16. It is written to the scratch folder, so
    // it does not disturb the listings of `folder`.
    writeSignal(longInput, constantSignal(20 * 48000, 0.25f), 48000.0);
    const juce::String earlier = "an earlier render";
    const auto fifo = folder.getChildFile("player.fifo");
    ASSERT_EQ(mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0) << std::strerror(errno);

    struct Case
    {
        const char* name;
        int signal;
        bool earlierOutput; // an earlier render in the output's place must stay as it was
        juce::File output;
        juce::File watched; // where the temporary file is made
    };
    const Case cases[] = {
        {"SIGINT, new output", SIGINT, false, output, folder},
        {"SIGTERM, earlier output", SIGTERM, true, output, folder},
        {"SIGTERM, FIFO output", SIGTERM, false, fifo, temporaryFolder},
        {"SIGHUP, new output", SIGHUP, false, output, folder},
    };
    for (const auto& interrupted : cases)
    {
        if (interrupted.earlierOutput)
        {
            ASSERT_TRUE(output.replaceWithText(earlier));
        }
        // Counted after the earlier output has been put in place, so that a change in the number
        // can only come from the run that follows.
        const auto entriesBefore = entriesIn(interrupted.watched);
        std::optional<FifoReader> player;
        if (interrupted.output == fifo)
            player.emplace(fifo);
        auto tool = start({"--set", "Oversampling=32x", "--set", "Linear-Phase-Oversampling=1", "--block", "16",
                           longInput.getFullPathName(), interrupted.output.getFullPathName()});
        // Waits until the temporary file appears, so the signal arrives when there is something to
        // clean up. The loop also ends if the tool finishes first or nothing shows within two
        // minutes.
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (entriesIn(interrupted.watched) == entriesBefore && !tool->hasEnded()
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        // Without a temporary file there is nothing to test, so the case is reported as failed and
        // not passed by accident. The output is deleted because a finished render would spoil the
        // next case.
        if (tool->hasEnded() || entriesIn(interrupted.watched) == entriesBefore)
        {
            ADD_FAILURE() << interrupted.name << ": no temporary file while rendering: " << tool->finish().text;
            output.deleteFile();
            continue;
        }
        tool->sendSignal(interrupted.signal);
        const auto result = tool->finish();
        // The tool may have died before it ever opened the FIFO. In that case no hang-up comes,
        // and the reader ends because finish() asks it to.
        if (player)
            player->finish();

        // The wait status must show death by the signal itself, not an ordinary exit with some
        // code, so that a shell or script that started the tool can tell it was interrupted.
        EXPECT_FALSE(result.exited) << interrupted.name << ": " << result.text;
        EXPECT_EQ(result.signal, interrupted.signal) << interrupted.name << ": " << result.text;
        EXPECT_EQ(temporaryFiles(), juce::StringArray()) << interrupted.name;
        // The FIFO was made before the loop and is present in each case, including those that
        // write to a regular file. An earlier output must be there with its text unchanged;
        // otherwise out.wav must be absent.
        auto expectedFiles = juce::StringArray({"in.wav", "player.fifo"});
        if (interrupted.earlierOutput)
        {
            expectedFiles.add("out.wav");
            EXPECT_EQ(output.loadFileAsString(), earlier) << interrupted.name;
        }
        expectedFiles.sort(false);
        EXPECT_EQ(filesInFolder(), expectedFiles) << interrupted.name;
        EXPECT_EQ(typeAt(fifo), "FIFO") << interrupted.name;
        output.deleteFile();
    }
}

// A refusal has to name the file and come without any output. The shortfall is given in bytes and
// in frames, with a part frame counted as a whole one.
TEST_F(RenderToolFiles, CutShortOrUnreadableInputsAreRefusedByName)
{
    // A stereo 32-bit float file of one second (8 bytes a frame), cut short by whole and part frames.
    auto cutCopy = [&](const char* name, juce::int64 bytesCut) {
        const auto copy = folder.getChildFile(name);
        EXPECT_TRUE(input.copyFileTo(copy));
        // Only the end of the file goes; the header still declares the full length, and that
        // contradiction is what the tool must detect.
        fs::resize_file(pathOf(copy), (std::uintmax_t)(copy.getSize() - bytesCut));
        return copy;
    };
    const auto halfGone = cutCopy("half.wav", 24000 * 8);
    // 100 bytes at 8 bytes a frame are 12.5 frames, reported as 13. The other cuts fall on whole
    // frames: 192000 bytes are 24000 frames, and 800 bytes are 100.
    const auto partFrame = cutCopy("part.wav", 100);
    const auto keyCut = cutCopy("key.wav", 800);
    const auto fifo = folder.getChildFile("input.fifo");
    ASSERT_EQ(mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0) << std::strerror(errno);
    // RF64 files whose ds64 chunk declares 1000 stereo float frames more than they hold, and a
    // size so large that it turns negative as a signed 64-bit figure.
    auto rf64 = [&](const char* name, juce::int64 declaredDataBytes) {
        const auto file = folder.getChildFile(name);
        const auto bytes = floatingPointWav(stereoRamp(4800), 48000, 32, Header::rf64, declaredDataBytes);
        EXPECT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        return file;
    };
    // Declares 5800 × 8 = 46400 bytes while 38400 are present, which leaves 8000 bytes, or 1000
    // frames, missing.
    const auto rf64Cut = rf64("rf64-cut.wav", (4800 + 1000) * 8);
    // Written as 64 bits, -8 reads as 2^64 - 8 when taken as unsigned. Such a size is refused as
    // unreadable, not reported as a shortfall.
    const auto rf64Huge = rf64("rf64-huge.wav", -8);
    // A header and no frame: rendered, it would replace an earlier output with an empty file.
    const auto empty = folder.getChildFile("empty.wav");
    const auto emptyBytes = floatingPointWav(juce::AudioBuffer<float>(2, 0), 48000, 32, Header::plain);
    ASSERT_TRUE(empty.replaceWithData(emptyBytes.getData(), emptyBytes.getSize()));

    const auto in = input.getFullPathName();
    const auto out = output.getFullPathName();
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        juce::StringArray messages;
    };
    const Case cases[] = {
        {"half the data missing",
         {halfGone.getFullPathName(), out},
         {"truncated WAV file " + halfGone.getFullPathName(), "192000 bytes (24000 frames) short"}},
        {"part of a frame missing",
         {partFrame.getFullPathName(), out},
         {"truncated WAV file " + partFrame.getFullPathName(), "100 bytes (13 frames) short"}},
        {"side-chain cut short",
         {"--sidechain", keyCut.getFullPathName(), in, out},
         {"truncated WAV file " + keyCut.getFullPathName(), "800 bytes (100 frames) short"}},
        {"RF64 file cut short",
         {rf64Cut.getFullPathName(), out},
         {"truncated WAV file " + rf64Cut.getFullPathName(), "8000 bytes (1000 frames) short"}},
        {"RF64 data size past 2^63", {rf64Huge.getFullPathName(), out}, {"not a readable WAV file"}},
        {"a FIFO as the input", {fifo.getFullPathName(), out}, {"not a regular file: " + fifo.getFullPathName()}},
        {"no frame in the data", {empty.getFullPathName(), out}, {"no audio in " + empty.getFullPathName()}},
        {"no frame in the side-chain",
         {"--sidechain", empty.getFullPathName(), in, out},
         {"no audio in " + empty.getFullPathName()}},
    };
    for (const auto& refusal : cases)
    {
        // No one writes to the FIFO, so a tool that opened it for reading would wait forever. The
        // shorter limit turns such a hang into a prompt failure.
        const auto result = start(refusal.arguments)->finish(30s);
        EXPECT_FALSE(result.timedOut) << refusal.name;
        EXPECT_EQ(result.exitCode, 1) << refusal.name << ": " << result.text;
        for (const auto& message : refusal.messages)
            EXPECT_TRUE(result.text.contains(message)) << refusal.name << ": " << result.text;
        EXPECT_FALSE(output.exists()) << refusal.name;
    }
}

TEST_F(RenderToolFiles, SixtyFourBitFloatInputIsRefusedByNameWhereThirtyTwoBitRendersInEitherChunkOrder)
{
    // JUCE's WAV reader decodes floating point up to 32 bits; the same hand-written files at 32
    // bits show the refusal is about the sample width, not the way the files are written: they
    // render as the ramp written by JUCE's own writer does, whether the format chunk comes before
    // or after the data.
    const auto ramp = stereoRamp(4800);
    const auto rampByJuce = scratch.getChildFile("ramp.wav");
    const auto referenceOutput = scratch.getChildFile("ramp-rendered.wav");
    writeSignal(rampByJuce, ramp, 48000.0);
    ASSERT_EQ(render({rampByJuce.getFullPathName(), referenceOutput.getFullPathName()}).exitCode, 0);
    double referenceRate = 0.0;
    const auto reference = readSignal(referenceOutput, referenceRate);
    struct Case
    {
        const char* name;
        int bits;
        Header header;
        // The default lets rows leave the order out when the format chunk comes first.
        ChunkOrder order = ChunkOrder::formatFirst;
    };
    const Case cases[] = {
        {"64-bit float", 64, Header::plain},
        {"64-bit float, extensible header", 64, Header::extensible},
        {"64-bit float, RF64", 64, Header::rf64},
        {"64-bit float, format after the data", 64, Header::plain, ChunkOrder::dataFirst},
        {"32-bit float", 32, Header::plain},
        {"32-bit float, extensible header", 32, Header::extensible},
        {"32-bit float, RF64", 32, Header::rf64},
        {"32-bit float, format after the data", 32, Header::plain, ChunkOrder::dataFirst},
        {"32-bit float, extensible, format after the data", 32, Header::extensible, ChunkOrder::dataFirst}};
    for (const auto& coded : cases)
    {
        const auto file = folder.getChildFile(juce::String(coded.name).replace(" ", "_") + ".wav");
        const auto bytes = floatingPointWav(ramp, 48000, coded.bits, coded.header, {}, coded.order);
        ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        const auto result = render({file.getFullPathName(), output.getFullPathName()});
        if (coded.bits == 64)
        {
            EXPECT_EQ(result.exitCode, 1) << coded.name << ": " << result.text;
            EXPECT_TRUE(result.text.contains("64-bit float WAV is not supported: " + file.getFullPathName()))
                << coded.name << ": " << result.text;
            EXPECT_FALSE(output.exists()) << coded.name;
            continue;
        }
        ASSERT_EQ(result.exitCode, 0) << coded.name << ": " << result.text;
        double sampleRate = 0.0;
        const auto rendered = readSignal(output, sampleRate);
        ASSERT_EQ(rendered.getNumSamples(), reference.getNumSamples()) << coded.name;
        // Samples are compared exactly: both inputs carry the same float values and go through the
        // same render. ASSERT stops at the first difference, which avoids thousands of failure
        // messages.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < reference.getNumSamples(); ++i)
                ASSERT_EQ(rendered.getSample(channel, i), reference.getSample(channel, i)) << coded.name << ", " << i;
        // Removed so that the next case cannot pass on a file left by this one.
        output.deleteFile();
    }
}

// An output can meet another file under the same path, a hard link, a symbolic link or a linked
// folder, so comparing names is not enough. Each case expects a refusal that leaves the input and
// the state byte for byte as they were.
TEST_F(RenderToolFiles, NoOutputLandsOnAnInputOrOnAnotherOutput)
{
    const auto key = folder.getChildFile("key.wav");
    writeSignal(key, constantSignal(4800, 0.1f), 48000.0);
    const auto preset = folder.getChildFile("preset.state");
    // Run without input and output files, the tool just writes the state, which gives the later
    // cases a genuine one to load.
    ASSERT_EQ(render({"--set", "Mid-Side=On", "--save-state", preset.getFullPathName()}).exitCode, 0);
    const auto hardLink = folder.getChildFile("same-as-in.wav");
    // A hard link has a path of its own and no sign of being a link; only the identity of the file
    // behind it reveals that it is the input.
    fs::create_hard_link(pathOf(input), pathOf(hardLink));
    const auto softLink = folder.getChildFile("link-to-in.wav");
    fs::create_symlink("in.wav", pathOf(softLink));
    const auto folderLink = folder.getChildFile("here");
    // "here" points at the folder that holds it, so here/out.wav and out.wav are the same place.
    // As out.wav does not exist yet, there is no file whose identity could be compared, and the
    // conflict shows only once the folder is resolved.
    fs::create_directory_symlink(".", pathOf(folderLink));
    juce::MemoryBlock inputBytes, presetBytes;
    ASSERT_TRUE(input.loadFileAsData(inputBytes));
    ASSERT_TRUE(preset.loadFileAsData(presetBytes));

    const auto in = input.getFullPathName();
    const auto out = output.getFullPathName();
    const auto state = preset.getFullPathName();
    const auto plot = folder.getChildFile("plot.png").getFullPathName();
    const auto inputRefused = juce::String("--save-state must not replace an input file");
    const auto outputRefused = juce::String("--save-state must not write over the output file");
    const auto plotRefused = juce::String("--plot must not write over the render's other files");
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        juce::String message;
    };
    const Case cases[] = {
        {"state over the input", {"--save-state", in, in, out}, inputRefused + " (INPUT)"},
        {"state over a hard link to the input", {"--save-state", hardLink.getFullPathName(), in, out}, inputRefused},
        {"state over a link to the input", {"--save-state", softLink.getFullPathName(), in, out}, inputRefused},
        {"state over the side-chain",
         {"--sidechain", key.getFullPathName(), "--save-state", key.getFullPathName(), in, out},
         inputRefused + " (--sidechain)"},
        {"state over the state loaded",
         {"--state", state, "--save-state", state, in, out},
         inputRefused + " (--state)"},
        {"state over the state loaded, no render", {"--state", state, "--save-state", state}, inputRefused},
        {"state over the output, not yet written", {"--save-state", out, in, out}, outputRefused},
        {"state over the output through a linked folder",
         {"--save-state", folderLink.getChildFile("out.wav").getFullPathName(), in, out},
         outputRefused},
        {"output over a link to the input",
         {in, softLink.getFullPathName()},
         "the output must not replace an input file (INPUT)"},
        {"output over the state loaded",
         {"--state", state, in, state},
         "the output must not replace an input file (--state)"},
        {"plot over the state loaded", {"--state", state, "--plot", state, in, out}, plotRefused},
        {"plot over the state loaded, no render", {"--state", state, "--plot", state}, plotRefused},
        {"plot over the input", {"--plot", in, in, out}, plotRefused},
        {"plot over the output", {"--plot", out, in, out}, plotRefused},
        {"plot over the state saved", {"--plot", plot, "--save-state", plot, in, out}, plotRefused},
    };
    for (const auto& refusal : cases)
    {
        const auto result = render(refusal.arguments);
        EXPECT_EQ(result.exitCode, 1) << refusal.name << ": " << result.text;
        EXPECT_TRUE(result.text.contains(refusal.message)) << refusal.name << ": " << result.text;
        // The render's own output must be missing even when the conflict concerns only the state
        // or the plot, so a refusal leaves no part of the job done.
        EXPECT_FALSE(output.exists()) << refusal.name;
        juce::MemoryBlock inputNow, presetNow;
        ASSERT_TRUE(input.loadFileAsData(inputNow));
        ASSERT_TRUE(preset.loadFileAsData(presetNow));
        EXPECT_TRUE(inputNow == inputBytes) << refusal.name << ": the input changed";
        EXPECT_TRUE(presetNow == presetBytes) << refusal.name << ": the state changed";
    }
    // Neither plot.png nor any temporary file may appear here after the refusals.
    EXPECT_EQ(filesInFolder(),
              juce::StringArray({"here", "in.wav", "key.wav", "link-to-in.wav", "preset.state", "same-as-in.wav"}));

    // A state loaded and one saved beside the render are fine.
    const auto updated = folder.getChildFile("updated.state");
    // The counterpart to the refusals: the same kinds of file under distinct names must go
    // through, so the checks above cannot be met by refusing every combination.
    const auto saved =
        render({"--state", state, "--set", "Mid-Side=Off", "--save-state", updated.getFullPathName(), in, out});
    EXPECT_EQ(saved.exitCode, 0) << saved.text;
    EXPECT_TRUE(saved.text.contains("State written to " + updated.getFullPathName())) << saved.text;
}

// A state file is checked for its type and its size. Reading a device without end or waiting on a
// FIFO would hang the tool, so the runs have a 30-second limit.
TEST_F(RenderToolFiles, StateFilesAreRegularFilesOfBoundedSize)
{
    // A private node of the zero device where one can be made, so nothing of the machine's own is
    // read; a FIFO that no one writes, which must not be waited on; a file past the bound, sparse.
    const auto zero = folder.getChildFile("zero");
    const auto zeroDevice = makeNode(zero, S_IFCHR, "/dev/zero") ? zero : juce::File("/dev/zero");
    const auto fifo = folder.getChildFile("state.fifo");
    ASSERT_EQ(mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0) << std::strerror(errno);
    const auto huge = folder.getChildFile("huge.state");
    ASSERT_TRUE(huge.create());
    // 17 << 20 is 17 MiB, one past the 16 MiB bound. Growing an empty file this way leaves a hole
    // on file systems that support it, so hardly any disk space is used.
    fs::resize_file(pathOf(huge), (std::uintmax_t)(17 << 20));
    const auto stateFolder = folder.getChildFile("folder.state");
    ASSERT_TRUE(stateFolder.createDirectory());

    struct Case
    {
        const char* name;
        juce::File state;
        juce::String message;
    };
    const Case cases[] = {
        {"the zero device", zeroDevice, "the state file must be a regular file: " + zeroDevice.getFullPathName()},
        {"a FIFO", fifo, "the state file must be a regular file: " + fifo.getFullPathName()},
        {"a file past 16 MiB", huge, huge.getFullPathName() + " is larger than a saved state can be (16 MiB)"},
        {"a folder", stateFolder, "the state file must be a regular file: " + stateFolder.getFullPathName()},
    };
    for (const auto& refusal : cases)
        for (const auto& outputs : {juce::StringArray{input.getFullPathName(), output.getFullPathName()},
                                    juce::StringArray{"--save-state", output.getFullPathName()}})
        {
            auto arguments = juce::StringArray{"--state", refusal.state.getFullPathName()};
            arguments.addArray(outputs);
            const auto result = start(arguments)->finish(30s);
            EXPECT_FALSE(result.timedOut) << refusal.name;
            EXPECT_EQ(result.exitCode, 1) << refusal.name << ": " << result.text;
            EXPECT_TRUE(result.text.contains(refusal.message)) << refusal.name << ": " << result.text;
            EXPECT_FALSE(output.exists()) << refusal.name;
        }
}

TEST_F(RenderToolFiles, LongNamesThatTheFileSystemTakesAreWritten)
{
    // 255 bytes, the longest name the usual file systems take: a temporary beside it needs a
    // shorter name of its own.
    auto named = [&](const char* extension) {
        // The letter n takes one byte, so characters and bytes agree here: 251 letters go before
        // ".wav" or ".png" and 249 before ".state", 255 in all each time.
        const auto suffix = juce::String(extension);
        return folder.getChildFile(juce::String::repeatedString("n", 255 - suffix.length()) + suffix);
    };
    const auto longOutput = named(".wav");
    const auto longState = named(".state");
    const auto longPlot = named(".png");
    // One run writes the render, the state and the plot, so each of the three ways of writing a
    // file has to cope with a name of full length.
    const auto result = render({"--save-state", longState.getFullPathName(), "--plot", longPlot.getFullPathName(),
                                input.getFullPathName(), longOutput.getFullPathName()});
    EXPECT_EQ(result.exitCode, 0) << result.text;
    for (const auto& file : {longOutput, longState, longPlot})
        EXPECT_GT(file.getSize(), 0) << file.getFileName();
    juce::StringArray expectedFiles{input.getFileName(), longOutput.getFileName(), longState.getFileName(),
                                    longPlot.getFileName()};
    // The names differ only near their end, and the listing is compared in order, so the expected
    // names are sorted, with case taken into account.
    expectedFiles.sort(false);
    EXPECT_EQ(filesInFolder(), expectedFiles) << "no temporary file is left behind";
}
