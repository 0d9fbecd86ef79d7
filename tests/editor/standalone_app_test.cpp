// The standalone application as a user starts it: on an X server with no audio device (ALSA finds
// none, no JACK server runs), its window comes up with the editor drawn in it, a screenshot of it is
// written, and closing the window ends the application with exit code 0. Runs under
// tools/with-xvfb.

#include "tools/dralvenor-snapshot/WindowCapture.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>

extern char** environ;

namespace
{
const std::string applicationPath = DRALVENOR_STANDALONE_APP;
const char* const windowTitle = "Dralvenor 2.1";

// The application's process, ended (SIGKILL) should a test leave it running.
class RunningApplication
{
public:
    RunningApplication()
    {
        char* arguments[] = {const_cast<char*>(applicationPath.c_str()), nullptr};
        if (posix_spawn(&pid, applicationPath.c_str(), nullptr, nullptr, arguments, environ) != 0)
            pid = -1;
    }
    ~RunningApplication()
    {
        if (pid > 0 && !status)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    bool started() const { return pid > 0; }

    // The wait status once the process has ended, within `timeout`; nothing while it still runs.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!status && std::chrono::steady_clock::now() < deadline)
        {
            int waited = 0;
            if (waitpid(pid, &waited, WNOHANG) == pid)
                status = waited;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status;
    }

private:
    pid_t pid = -1;
    std::optional<int> status;
};

// The window's title as JUCE sets it: WM_NAME, of type UTF8_STRING (which XFetchName skips).
std::string nameOf(Display* display, Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long length = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XA_WM_NAME, 0, 256, False, AnyPropertyType, &type, &format, &length,
                           &remaining, &data)
            != Success
        || data == nullptr)
        return {};
    std::string result(reinterpret_cast<const char*>(data), length);
    XFree(data);
    return result;
}

// The application's top-level window once it is on screen, or 0.
Window findViewableWindow(Display* display, const char* title)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        XWindowAttributes attributes{};
        if (nameOf(display, children[i]) == title && XGetWindowAttributes(display, children[i], &attributes) != 0
            && attributes.map_state == IsViewable)
            found = children[i];
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

// As a window manager's close button does: WM_DELETE_WINDOW through WM_PROTOCOLS.
void askToClose(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

std::size_t distinctColours(const juce::Image& image)
{
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            colours.insert(image.getPixelAt(x, y).getARGB());
    return colours.size();
}
} // namespace

TEST(StandaloneApplication, StartsWithoutAnAudioDeviceShowsTheEditorAndQuitsCleanlyWhenClosed)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X server: run this test under tools/with-xvfb";

    // JUCE looks the close request's atom up only if it exists, which without a window manager it
    // does not until someone interns it: before the application starts, as a window manager would.
    XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSync(display, False);

    RunningApplication application;
    ASSERT_TRUE(application.started()) << applicationPath;

    Window window = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (window == 0 && std::chrono::steady_clock::now() < deadline && !application.waitForExit({}))
    {
        window = findViewableWindow(display, windowTitle);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(window, 0u) << "no window named \"" << windowTitle << "\" came up";

    // Time for the first paint of the editor.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(display, window, &attributes), 0);
    const auto picture = snapshot::captureXWindow(window);
    ASSERT_TRUE(picture.isValid());
    EXPECT_EQ(picture.getWidth(), attributes.width);
    EXPECT_EQ(picture.getHeight(), attributes.height);
    // The editor is at least its smallest size, and drawn: a blank window has one colour or two.
    EXPECT_GE(picture.getWidth(), 408);
    EXPECT_GT(distinctColours(picture), 50u);
    const auto shot = juce::File::getCurrentWorkingDirectory().getChildFile("standalone-window.png");
    shot.deleteFile();
    juce::FileOutputStream stream(shot);
    ASSERT_TRUE(stream.openedOk());
    EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(picture, stream));
    std::cout << "screenshot: " << shot.getFullPathName() << '\n';

    askToClose(display, window);
    const auto status = application.waitForExit(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "still running 20 s after its window was closed";
    EXPECT_TRUE(WIFEXITED(*status)) << (WIFSIGNALED(*status) ? strsignal(WTERMSIG(*status)) : "");
    if (WIFEXITED(*status))
    {
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }
    XCloseDisplay(display);
}
