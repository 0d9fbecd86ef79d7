// The editor of the built bundle in a real X server, hosted through JUCE's VST3 hosting as a DAW
// hosts it, while an audio thread keeps processing. Run under tools/with-xvfb.

#include "tools/dralvenor-snapshot/EditorSetting.h"
#include "tools/dralvenor-snapshot/EditorWindow.h"
#include "tools/dralvenor-snapshot/Playback.h"
#include "tools/hosting/PluginLoading.h"
#include "tools/hosting/PluginState.h"

#include "tests/support/message_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using snapshot::EditorWindow;
using snapshot::Playback;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

// The window height for a width at the design's 817 : 772, truncated.
int heightFor(int width) { return static_cast<int>(width * 772.0 / 817.0); }

class JuceGuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Without a display JUCE cannot put a window on screen at all.
        ASSERT_TRUE(juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isNotEmpty())
            << "needs an X server: run it under tools/with-xvfb";
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

const auto* const juceEnvironment = ::testing::AddGlobalTestEnvironment(new JuceGuiEnvironment);

// A 440 Hz square wave at 0.25 (-12.04 dBFS), one second of it: its magnitude is the same at
// every sample, so any detector, peak or power, settles at -12.04 dB.
juce::AudioBuffer<float> squareWave()
{
    juce::AudioBuffer<float> signal(2, static_cast<int>(sampleRate));
    for (int frame = 0; frame < signal.getNumSamples(); ++frame)
        for (int channel = 0; channel < 2; ++channel)
            signal.setSample(channel, frame, std::fmod(frame * 440.0 / sampleRate, 1.0) < 0.5 ? 0.25f : -0.25f);
    return signal;
}

std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin()
{
    juce::String error;
    auto plugin = hosting::loadBundle(juce::File(DRALVENOR_TEST_BUNDLE), sampleRate, blockSize, error);
    EXPECT_NE(plugin, nullptr) << error;
    return plugin;
}

// The root property of the plug-in's own saved state, or -1 without one.
int savedEditorSetting(juce::AudioPluginInstance& plugin, const char* name)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation(hostState);
    const auto componentState = hosting::componentStateOf(hostState);
    if (!componentState)
        return -1;
    const auto xml =
        juce::AudioProcessor::getXmlFromBinary(componentState->getData(), static_cast<int>(componentState->getSize()));
    return xml != nullptr ? xml->getIntAttribute(name, -1) : -1;
}

// The brightest pixel of a small square, for thin anti-aliased lines that land between pixels.
juce::Colour brightestAround(const juce::Image& image, juce::Point<int> centre, juce::Colour towards)
{
    juce::Colour best;
    float bestScore = -1.0f;
    for (int y = centre.y - 3; y <= centre.y + 3; ++y)
        for (int x = centre.x - 3; x <= centre.x + 3; ++x)
        {
            const juce::Colour pixel = image.getPixelAt(x, y);
            const float score = pixel.getFloatRed() * towards.getFloatRed()
                                + pixel.getFloatGreen() * towards.getFloatGreen()
                                + pixel.getFloatBlue() * towards.getFloatBlue();
            if (score > bestScore)
            {
                bestScore = score;
                best = pixel;
            }
        }
    return best;
}

// What the window shows matches the editor's design scaled to its width: the curve editor's black
// plot with the blue identity curve across it, and the dark blue background picture beneath.
testing::AssertionResult editorDrawnAt(const juce::Image& image, int width)
{
    if (!image.isValid())
        return testing::AssertionFailure() << "no picture of the window";
    if (image.getWidth() != width)
        return testing::AssertionFailure() << "picture " << image.getWidth() << " wide, expected " << width;
    const double scale = width / 817.0;
    const auto at = [scale](double x, double y) {
        return juce::Point<int>(juce::roundToInt(x * scale), juce::roundToInt(y * scale));
    };

    // Curve editor at (9, 9), 455 square: an empty spot above the curve, away from grid lines and labels.
    const juce::Colour plot = image.getPixelAt(at(9 + 58, 9 + 100).x, at(9 + 58, 9 + 100).y);
    if (plot.getBrightness() >= 0.1f)
        return testing::AssertionFailure() << "plot " << plot.toDisplayString(false);
    // The default curve is the identity line: pixel column 227 of the plot is drawn at row 228.
    const juce::Colour curve = brightestAround(image, at(9 + 227, 9 + 228), juce::Colours::blue);
    if (curve.getBlue() <= 150 || curve.getRed() >= 90)
        return testing::AssertionFailure() << "curve " << curve.toDisplayString(false);
    // Between the envelope strip and the web address: the picture, dark and blue.
    const juce::Colour backdrop = image.getPixelAt(at(250, 748).x, at(250, 748).y);
    if (backdrop.getBlue() <= backdrop.getRed() + 20)
        return testing::AssertionFailure() << "backdrop " << backdrop.toDisplayString(false);
    return testing::AssertionSuccess();
}

void expectEditorDrawnAt(const juce::Image& image, int width) { EXPECT_TRUE(editorDrawnAt(image, width)); }

// Runs the message loop until the window's picture passes `check` (at most 10 s, else the last
// verdict is the failure) and returns that picture.
juce::Image awaitPicture(const EditorWindow& window,
                         const std::function<testing::AssertionResult(const juce::Image&)>& check)
{
    juce::Image picture;
    testing::AssertionResult verdict = testing::AssertionFailure();
    message_loop::runUntil([&] {
        picture = window.capture();
        verdict = check(picture);
        return static_cast<bool>(verdict);
    });
    EXPECT_TRUE(verdict);
    return picture;
}

// JUCE's XEmbedComponent, which embeds the plug-in's window in ours, answers every ConfigureNotify
// of that window with a MessageManager::callAsync holding a raw pointer to itself: a window closed
// while one is pending crashes the next dispatch. Declared after a window, this lets the message
// queue run dry before the window goes.
struct DrainMessagesBeforeClosing
{
    ~DrainMessagesBeforeClosing() { message_loop::runFor(std::chrono::milliseconds(100)); }
};

// Runs the message loop until the editor has the size (at most 10 s, else a failure).
void awaitSize(const EditorWindow& window, juce::Rectangle<int> size)
{
    EXPECT_TRUE(message_loop::runUntil([&] { return window.getSize() == size; }))
        << window.getSize().toString() << ", expected " << size.toString();
}

// The level (dB) at which the input markers' vertical line crosses the curve editor's lower half;
// NaN when there is none. Both channels' markers (coral under cadet blue) meet there for a signal
// that is the same in both channels; nothing else in that row of the plot is both red and green.
double inputMarkerLevel(const juce::Image& image, int width)
{
    const double scale = width / 817.0;
    const int row = juce::roundToInt((9 + 420) * scale);
    for (int x = juce::roundToInt(9 * scale); x < juce::roundToInt((9 + 455) * scale); ++x)
    {
        const juce::Colour pixel = image.getPixelAt(x, row);
        if (pixel.getRed() > 60 && pixel.getGreen() > 60)
            return -96.0 + 102.0 * (x / scale - 9.0) / 455.0;
    }
    return std::nan("");
}

TEST(EditorInXServer, OpensResizesInProportionClosesAndReopensAtTheRememberedWidthWhileAudioRuns)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE(plugin, nullptr);
    // No editor yet, no width. (Asking the bundle whether it has an editor makes one, so that comes after.)
    EXPECT_EQ(savedEditorSetting(*plugin, "editorWidth"), -1);
    ASSERT_TRUE(plugin->hasEditor());
    Playback audio(*plugin, squareWave(), sampleRate, blockSize);

    int rememberedWidth = 0;
    {
        EditorWindow window(*plugin);
        const DrainMessagesBeforeClosing drain;
        ASSERT_TRUE(window.isOpen());
        awaitSize(window, {612, 578});
        EXPECT_EQ(savedEditorSetting(*plugin, "editorWidth"), 612);
        // The audio thread's detector level reaches the curve editor; a pixel is 0.3 dB here.
        awaitPicture(window, [](const juce::Image& picture) {
            const testing::AssertionResult drawn = editorDrawnAt(picture, 612);
            if (!drawn)
                return drawn;
            const double level = inputMarkerLevel(picture, 612);
            if (!(std::abs(level + 12.04) <= 1.0))
                return testing::AssertionFailure() << "input marker at " << level << " dB, expected -12.04";
            return testing::AssertionSuccess();
        });

        // Out of proportion, as a window frame dragged freely asks: the editor keeps 817 : 772.
        window.requestSize(1000, 900);
        EXPECT_TRUE(message_loop::runUntil([&] { return window.getSize().getWidth() != 612; }));
        const juce::Rectangle<int> resized = window.getSize();
        EXPECT_TRUE(resized.getWidth() == 1000 || resized.getHeight() == 900) << resized.toString();
        EXPECT_NEAR(resized.getHeight(), resized.getWidth() * 772.0 / 817.0, 1.0);
        EXPECT_EQ(savedEditorSetting(*plugin, "editorWidth"), resized.getWidth());
        awaitPicture(window, [&](const juce::Image& picture) { return editorDrawnAt(picture, resized.getWidth()); });
        rememberedWidth = resized.getWidth();

        // Beyond the largest size: held at 1634 x 1544.
        window.requestSize(2400, 2268);
        awaitSize(window, {1634, 1544});
        window.requestSize(rememberedWidth, heightFor(rememberedWidth));
        awaitSize(window, {rememberedWidth, heightFor(rememberedWidth)});
    }
    EXPECT_EQ(savedEditorSetting(*plugin, "editorWidth"), rememberedWidth);

    {
        EditorWindow reopened(*plugin);
        const DrainMessagesBeforeClosing drain;
        ASSERT_TRUE(reopened.isOpen());
        awaitSize(reopened, {rememberedWidth, heightFor(rememberedWidth)});
        awaitPicture(reopened, [&](const juce::Image& picture) { return editorDrawnAt(picture, rememberedWidth); });
    }

    audio.stop();
    EXPECT_GT(audio.blocksProcessed(), 100);
    EXPECT_TRUE(audio.outputStayedFinite());
}

// The history view fills the curve editor's square, one lane per channel: lanes of (455 - 6) / 2
// design pixels, 0 dB at a lane's top and -60 dB at its bottom, the history in all but the 30 pixels
// of the reduction scale at the right. Near the history's right edge (the newest blocks, left of
// the view switch in the lower lane's corner) each channel's input line (light grey) must cross at
// the level of the playing square wave; with the default curve (no gain change) that is its own
// -12.04 dBFS, and the output's area (blue, orange) begins right under it. The line is the lane's
// pixel nearest its colour: at the smallest size it is one anti-aliased pixel.
testing::AssertionResult historyShowsLevel(const juce::Image& image, int width, double levelDb)
{
    if (!image.isValid() || image.getWidth() != width)
        return testing::AssertionFailure() << "no picture " << width << " wide";
    const double scale = width / 817.0;
    const double laneHeight = (455.0 - 6.0) / 2.0;
    const juce::Colour line(0xffe8e8e8);
    const int x = juce::roundToInt((9 + 455 - 30 - 50) * scale);
    for (int channel = 0; channel < 2; ++channel)
    {
        const double laneTop = 9.0 + channel * (laneHeight + 6.0);
        int nearest = 1000;
        double found = std::nan("");
        int foundRow = 0;
        for (int y = juce::roundToInt(laneTop * scale); y < juce::roundToInt((laneTop + laneHeight) * scale); ++y)
        {
            const juce::Colour pixel = image.getPixelAt(x, y);
            const int distance = std::abs(pixel.getRed() - line.getRed()) + std::abs(pixel.getGreen() - line.getGreen())
                                 + std::abs(pixel.getBlue() - line.getBlue());
            if (distance < nearest)
            {
                nearest = distance;
                found = -60.0 * (y / scale - laneTop) / laneHeight;
                foundRow = y;
            }
        }
        // The output's areas are over 380 away, the black background near 700.
        if (nearest > 300 || !(std::abs(found - levelDb) <= 0.6))
            return testing::AssertionFailure() << "channel " << channel << " input line at " << found << " dB (colour "
                                               << nearest << " away), expected " << levelDb;
        if (levelDb > -55.0)
        {
            const juce::Colour area = image.getPixelAt(x, foundRow + juce::roundToInt(4 * scale));
            const bool hue = channel == 0 ? area.getBlue() > area.getRed() + 30 : area.getRed() > area.getBlue() + 30;
            if (!hue)
                return testing::AssertionFailure()
                       << "channel " << channel << " output area under the line is " << area.toDisplayString(false);
        }
    }
    return testing::AssertionSuccess();
}

TEST(EditorInXServer, TheHistoryViewSwitchesShowsTheLevelsAndSurvivesResizingAndReopening)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE(plugin, nullptr);
    Playback audio(*plugin, squareWave(), sampleRate, blockSize);
    const double squareWaveDb = 20.0 * std::log10(0.25);
    {
        EditorWindow window(*plugin);
        const DrainMessagesBeforeClosing drain;
        ASSERT_TRUE(window.isOpen());
        awaitSize(window, {612, 578});
        awaitPicture(window, [](const juce::Image& picture) { return editorDrawnAt(picture, 612); });

        // Switched on as a host restoring a project does, with the editor open.
        ASSERT_EQ(snapshot::setEditorSetting(*plugin, "showHistory", 1), "");
        awaitPicture(window, [&](const juce::Image& picture) { return historyShowsLevel(picture, 612, squareWaveDb); });

        window.requestSize(1224, heightFor(1224));
        awaitSize(window, {1224, heightFor(1224)});
        awaitPicture(window,
                     [&](const juce::Image& picture) { return historyShowsLevel(picture, 1224, squareWaveDb); });
        // The smallest window: the minimum height of 386 holds it at 409 x 386.
        window.requestSize(408, heightFor(408));
        ASSERT_TRUE(message_loop::runUntil([&] { return window.getSize().getWidth() < 1224; }));
        const int smallest = window.getSize().getWidth();
        EXPECT_LE(smallest, 409);
        awaitPicture(window,
                     [&](const juce::Image& picture) { return historyShowsLevel(picture, smallest, squareWaveDb); });
        window.requestSize(612, heightFor(612));
        awaitSize(window, {612, heightFor(612)});
    }
    EXPECT_EQ(savedEditorSetting(*plugin, "showHistory"), 1);

    {
        EditorWindow reopened(*plugin);
        const DrainMessagesBeforeClosing drain;
        ASSERT_TRUE(reopened.isOpen());
        awaitPicture(reopened,
                     [&](const juce::Image& picture) { return historyShowsLevel(picture, 612, squareWaveDb); });
        // And back to the curve.
        ASSERT_EQ(snapshot::setEditorSetting(*plugin, "showHistory", 0), "");
        awaitPicture(reopened, [](const juce::Image& picture) { return editorDrawnAt(picture, 612); });
    }
    EXPECT_EQ(savedEditorSetting(*plugin, "showHistory"), 0);

    audio.stop();
    EXPECT_TRUE(audio.outputStayedFinite());
}

TEST(EditorInXServer, ASavedProjectReopensTheEditorAtItsWidth)
{
    juce::MemoryBlock project;
    {
        auto plugin = loadBuiltPlugin();
        ASSERT_NE(plugin, nullptr);
        EditorWindow window(*plugin);
        const DrainMessagesBeforeClosing drain;
        ASSERT_TRUE(window.isOpen());
        awaitSize(window, {612, 578});
        window.requestSize(1226, heightFor(1226));
        awaitSize(window, {1226, heightFor(1226)});
        ASSERT_EQ(window.getSize().getWidth(), 1226);
        plugin->getStateInformation(project);
    }

    auto restored = loadBuiltPlugin();
    ASSERT_NE(restored, nullptr);
    restored->setStateInformation(project.getData(), static_cast<int>(project.getSize()));
    EditorWindow window(*restored);
    const DrainMessagesBeforeClosing drain;
    ASSERT_TRUE(window.isOpen());
    awaitSize(window, {1226, heightFor(1226)});
}

TEST(SnapshotTool, WritesTheEditorAtEachRequestedWidth)
{
    const juce::TemporaryFile small(".png");
    const juce::TemporaryFile large(".png");
    juce::ChildProcess tool;
    ASSERT_TRUE(tool.start(juce::StringArray{DRALVENOR_SNAPSHOT_TOOL, "--plugin", DRALVENOR_TEST_BUNDLE, "--width",
                                             "612", "--output", small.getFile().getFullPathName(), "--width", "1224",
                                             "--output", large.getFile().getFullPathName()}));
    const juce::String output = tool.readAllProcessOutput();
    ASSERT_TRUE(tool.waitForProcessToFinish(60000)) << output;
    ASSERT_EQ(tool.getExitCode(), 0u) << output;

    const juce::Image smallPicture = juce::ImageFileFormat::loadFrom(small.getFile());
    EXPECT_EQ(smallPicture.getBounds(), juce::Rectangle<int>(612, 578));
    expectEditorDrawnAt(smallPicture, 612);
    const juce::Image largePicture = juce::ImageFileFormat::loadFrom(large.getFile());
    EXPECT_EQ(largePicture.getWidth(), 1224);
    EXPECT_NEAR(largePicture.getHeight(), 1224 * 772.0 / 817.0, 1.0);
    expectEditorDrawnAt(largePicture, 1224);
}

// Asked for the history, the tool shows it in place of the curve: with nothing played, each
// channel's input line lies along the bottom of its lane, at -60 dB.
TEST(SnapshotTool, ShowsTheHistoryWhenAsked)
{
    const juce::TemporaryFile picture(".png");
    juce::ChildProcess tool;
    ASSERT_TRUE(tool.start(juce::StringArray{DRALVENOR_SNAPSHOT_TOOL, "--plugin", DRALVENOR_TEST_BUNDLE, "--history",
                                             "--width", "612", "--output", picture.getFile().getFullPathName()}));
    const juce::String output = tool.readAllProcessOutput();
    ASSERT_TRUE(tool.waitForProcessToFinish(60000)) << output;
    ASSERT_EQ(tool.getExitCode(), 0u) << output;
    const juce::Image image = juce::ImageFileFormat::loadFrom(picture.getFile());
    EXPECT_FALSE(editorDrawnAt(image, 612)) << "the curve is still shown";
    EXPECT_TRUE(historyShowsLevel(image, 612, -60.0));
}

// A FIFO named as the output receives the picture and stays a FIFO; a folder is refused and kept.
TEST(SnapshotTool, WritesIntoAFifoAndRefusesAFolderWithoutReplacingEither)
{
    const juce::TemporaryFile scratch;
    const juce::File folder = scratch.getFile();
    ASSERT_TRUE(folder.createDirectory());
    const juce::File fifo = folder.getChildFile("picture.png");
    ASSERT_EQ(mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);

    juce::MemoryBlock received;
    std::thread reader([&] {
        juce::FileInputStream stream(fifo); // opening blocks until the tool opens the FIFO to write
        if (stream.openedOk())
            stream.readIntoMemoryBlock(received);
    });
    juce::ChildProcess tool;
    ASSERT_TRUE(tool.start(juce::StringArray{DRALVENOR_SNAPSHOT_TOOL, "--plugin", DRALVENOR_TEST_BUNDLE, "--width",
                                             "612", "--output", fifo.getFullPathName()}));
    const juce::String output = tool.readAllProcessOutput();
    const bool finished = tool.waitForProcessToFinish(60000);
    // Should the tool have failed before opening the FIFO, a writer that comes and goes lets the
    // reader's open return (and fails at once, harmlessly, when the reader is already done).
    if (const int unblock = ::open(fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); unblock >= 0)
        ::close(unblock);
    reader.join();
    ASSERT_TRUE(finished) << output;
    EXPECT_EQ(tool.getExitCode(), 0u) << output;
    EXPECT_EQ(std::filesystem::status(fifo.getFullPathName().toStdString()).type(), std::filesystem::file_type::fifo);
    juce::MemoryInputStream picture(received, false);
    EXPECT_EQ(juce::PNGImageFormat().decodeImage(picture).getBounds(), juce::Rectangle<int>(612, 578));
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1) << "a temporary file was left";

    juce::ChildProcess refused;
    ASSERT_TRUE(refused.start(juce::StringArray{DRALVENOR_SNAPSHOT_TOOL, "--plugin", DRALVENOR_TEST_BUNDLE, "--width",
                                                "612", "--output", folder.getFullPathName()}));
    const juce::String refusal = refused.readAllProcessOutput();
    ASSERT_TRUE(refused.waitForProcessToFinish(60000)) << refusal;
    EXPECT_NE(refused.getExitCode(), 0u) << refusal;
    EXPECT_TRUE(folder.isDirectory());
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
}

TEST(SnapshotTool, RefusesAnOutputWithoutItsWidth)
{
    // A --width alone writes to out/; an --output must follow the --width it names.
    juce::ChildProcess tool;
    ASSERT_TRUE(tool.start(juce::StringArray{DRALVENOR_SNAPSHOT_TOOL, "--output", "a.png", "--width", "612"}));
    const juce::String output = tool.readAllProcessOutput();
    ASSERT_TRUE(tool.waitForProcessToFinish(10000));
    EXPECT_EQ(tool.getExitCode(), 2u);
    EXPECT_TRUE(output.contains("usage: dralvenor-snapshot")) << output;
}
} // namespace
