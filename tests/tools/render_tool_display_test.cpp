// The tools and the X display. The render and demo tools show no window: with DISPLAY unset, naming
// no server, or naming a server that goes away while they work, they finish their job and never
// connect to an X server (strace sees every connect() of the tool, its threads and the plug-ins it
// hosts). The snapshot tool needs a server and, without one, says how to get one; tools/with-xvfb
// gives it one that no other client finds by chance.

#include "tests/tools/render_tool_fixture.h"

#include <fcntl.h>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
// Names no server, as for the other suites.
const juce::String deadDisplay = ":9999";

// A private Xvfb; stop() ends it as a server goes away under its clients. Never on :0, where a
// client without DISPLAY would find it, nor on a display another server holds.
class PrivateXServer
{
public:
    explicit PrivateXServer(const juce::File& folder) : displayFile(folder.getChildFile("xvfb-display"))
    {
        constexpr int firstNumber = 100, numbers = 800, attempts = 50;
        const int offset = juce::Random::getSystemRandom().nextInt(numbers);
        for (int attempt = 0; attempt < attempts && display().isEmpty(); ++attempt)
            start(firstNumber + (offset + attempt) % numbers);
    }

    ~PrivateXServer() { stop(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // ":N" once the server has listened there, else empty.
    juce::String display() const
    {
        const auto number = displayFile.loadFileAsString().trim();
        return number.isEmpty() ? juce::String() : ":" + number;
    }

    void stop()
    {
        if (pid == 0)
            return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }

private:
    // Waits until the server listens on display `number`, or has given up on it (another holds it).
    void start(int number)
    {
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        // -displayfd writes the number there once the server accepts clients.
        posix_spawn_file_actions_addopen(&files, 3, displayFile.getFullPathName().toRawUTF8(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto name = ":" + juce::String(number);
        const char* arguments[] = {"Xvfb",     name.toRawUTF8(), "-displayfd", "3",
                                   "-noreset", "-nolisten",      "tcp",        nullptr};
        if (posix_spawnp(&pid, "Xvfb", &files, nullptr, const_cast<char**>(arguments), environ) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy(&files);
        for (int waited = 0; pid != 0 && display().isEmpty(); waited += 10)
        {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                pid = 0;
            else if (waited >= 10000)
                stop();
            else
                juce::Thread::sleep(10);
        }
    }

    juce::File displayFile;
    pid_t pid = 0;
};

enum class Display
{
    unset,
    dead,
    live,
    goneWhileRunning
};

struct HeadlessCase
{
    const char* name;
    bool render; // else the demo tool
    Display display;
};

const HeadlessCase headlessCases[] = {
    {"RenderWithoutDisplay", true, Display::unset},
    {"RenderOnADeadDisplay", true, Display::dead},
    {"RenderWhileItsServerGoesAway", true, Display::goneWhileRunning},
    {"DemoWithoutDisplay", false, Display::unset},
    {"DemoOnADeadDisplay", false, Display::dead},
    {"DemoBesideALiveServer", false, Display::live},
};

// Long enough a render that the server can go away in the middle of it, on a fast machine too.
constexpr int renderSeconds = 30;
constexpr int demoSeconds = 2;
constexpr int sampleRate = 48000;

// Reads the process's output until it shows `text` or ends; a byte at a time, since a larger read
// waits for its buffer to fill.
juce::String readUntil(juce::ChildProcess& process, const juce::String& text)
{
    juce::MemoryBlock output;
    char byte = 0;
    while (!output.toString().contains(text) && process.readProcessOutput(&byte, 1) == 1)
        output.append(&byte, 1);
    return output.toString();
}

// The traced connect() calls that went to an X server's socket.
juce::StringArray xConnections(const juce::File& trace)
{
    juce::StringArray lines, found;
    lines.addLines(trace.loadFileAsString());
    for (const auto& line : lines)
        if (line.contains("connect(") && line.contains(".X11-unix"))
            found.add(line);
    return found;
}

class ToolWithoutAWindow : public RenderTool, public ::testing::WithParamInterface<HeadlessCase>
{
};

std::string caseName(const ::testing::TestParamInfo<HeadlessCase>& info) { return info.param.name; }

void PrintTo(const HeadlessCase& testCase, std::ostream* out) { *out << testCase.name; }

// The render tool's folder, for the pictures.
using SnapshotTool = RenderTool;
} // namespace

TEST_P(ToolWithoutAWindow, FinishesItsJobAndNeverConnectsToAnXServer)
{
    const auto& testCase = GetParam();
    std::optional<PrivateXServer> server;
    juce::StringArray command{"env"};
    switch (testCase.display)
    {
    case Display::unset: command.addArray({"-u", "DISPLAY"}); break;
    case Display::dead: command.add("DISPLAY=" + deadDisplay); break;
    case Display::live:
    case Display::goneWhileRunning:
        server.emplace(folder);
        ASSERT_TRUE(server->display().isNotEmpty()) << "Xvfb did not start";
        command.add("DISPLAY=" + server->display());
        break;
    }
    // LeakSanitizer cannot work under a tracer; the other suites run the tools with it.
    command.add("ASAN_OPTIONS=" + juce::SystemStats::getEnvironmentVariable("ASAN_OPTIONS", {}) + ":detect_leaks=0");
    const auto trace = folder.getChildFile("connect.trace");
    command.addArray({"strace", "-f", "-qq", "-e", "trace=connect", "-o", trace.getFullPathName()});
    int frames = demoSeconds * sampleRate;
    if (testCase.render)
    {
        frames = renderSeconds * sampleRate;
        writeSignal(input, constantSignal(frames, 0.5f), sampleRate);
        // Oversampled, so the render takes a while; its progress lines say when it has begun.
        command.addArray({DRALVENOR_RENDER_TOOL, "--plugin", DRALVENOR_TEST_BUNDLE, "--set", "Oversampling=16x",
                          input.getFullPathName(), output.getFullPathName()});
    }
    else
    {
        input.deleteFile();
        command.addArray({DRALVENOR_DEMO_TOOL, output.getFullPathName(), "--seconds", juce::String(demoSeconds)});
    }

    juce::ChildProcess tool;
    ASSERT_TRUE(tool.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        << "could not start " << command.joinIntoString(" ");
    juce::String text;
    if (testCase.display == Display::goneWhileRunning)
    {
        text = readUntil(tool, "Rendering   0%");
        server->stop();
        EXPECT_TRUE(tool.isRunning()) << "the render ended before its server went away: lengthen it\n" << text;
    }
    text += tool.readAllProcessOutput();
    ASSERT_TRUE(tool.waitForProcessToFinish(120000)) << text;

    EXPECT_EQ(tool.getExitCode(), 0u) << text;
    EXPECT_EQ(xConnections(trace), juce::StringArray()) << text;
    double rate = 0.0;
    const auto written = readSignal(output, rate);
    EXPECT_EQ(rate, (double) sampleRate);
    EXPECT_EQ(written.getNumChannels(), 2);
    EXPECT_EQ(written.getNumSamples(), frames) << "the output is not complete";
    auto expectedFiles = testCase.render ? juce::StringArray{"connect.trace", "in.wav", "out.wav"}
                                         : juce::StringArray{"connect.trace", "out.wav"};
    if (server)
        expectedFiles.add("xvfb-display");
    expectedFiles.sort(false);
    EXPECT_EQ(filesInFolder(), expectedFiles) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Displays, ToolWithoutAWindow, ::testing::ValuesIn(headlessCases), caseName);

TEST_F(SnapshotTool, WithoutAReachableXServerSaysHowToGetOne)
{
    const auto picture = folder.getChildFile("editor.png");
    for (const auto& environment : {juce::StringArray{"-u", "DISPLAY"}, juce::StringArray{"DISPLAY=" + deadDisplay}})
    {
        SCOPED_TRACE(environment.joinIntoString(" "));
        juce::StringArray command{"env"};
        command.addArray(environment);
        command.addArray({DRALVENOR_SNAPSHOT_TOOL, "--plugin", DRALVENOR_TEST_BUNDLE, "--width", "500", "--output",
                          picture.getFullPathName()});
        const auto result = runCommand(command);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_TRUE(result.output.contains("run it under tools/with-xvfb")) << result.output;
        EXPECT_FALSE(picture.exists());
    }
}

TEST(WithXvfb, NeverTakesDisplayZero)
{
    // A client without DISPLAY connects to :0, and Xlib would end it when the private server goes.
    const auto result = runCommand({DRALVENOR_WITH_XVFB, "sh", "-c", "xdpyinfo >/dev/null && echo \"$DISPLAY\""});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto display = result.output.trim();
    EXPECT_TRUE(display.startsWithChar(':') && display.substring(1).containsOnly("0123456789")) << display;
    EXPECT_GT(display.substring(1).getIntValue(), 0) << display;
}
