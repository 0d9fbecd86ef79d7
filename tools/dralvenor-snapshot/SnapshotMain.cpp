// dralvenor-snapshot: opens the editor of a VST3 or LV2 bundle through JUCE's own hosting of it, as a DAW
// does, sizes its window and writes what is on screen to PNG files. Needs an X server; headless
// machines run it under tools/with-xvfb.

#include "tools/dralvenor-snapshot/EditorSetting.h"
#include "tools/dralvenor-snapshot/EditorWindow.h"
#include "tools/dralvenor-snapshot/Playback.h"
#include "tools/hosting/OutputFile.h"
#include "tools/hosting/ParameterText.h"
#include "tools/hosting/PluginLoading.h"
#include "tools/hosting/PluginState.h"
#include "tools/hosting/WavFiles.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace
{
constexpr int exitFailure = 1;
// Returned for a command line that does not parse; a run that starts and then fails returns
// exitFailure.
constexpr int exitUsage = 2;
// Long enough for the editor's 20 Hz repaints after a resize.
constexpr int settleMilliseconds = 400;
// Both the size the plug-in is loaded with and the size Playback feeds it, so the two agree.
constexpr int blockSize = 512;

const char* const usageText =
    R"(usage: dralvenor-snapshot [options] --width W [--output FILE.png] [--width W [--output FILE.png] ...]

Opens the plug-in's editor, sizes its window to each width W (the height follows the editor's
aspect ratio) and writes the window as it is on screen to FILE.png, which names the picture of
the --width before it (default: out/editor-W.png). Needs an X server; without a display run it
as: tools/with-xvfb dralvenor-snapshot ...

  --plugin PATH       VST3 or LV2 bundle to load (default: ~/.vst3/Dralvenor 2.1.vst3)
  --state FILE        load a saved state (written by dralvenor-render --save-state) first
  --set ID=VALUE      set a parameter by identifier in its own units, after any --state
  --play FILE.wav     play the file through the plug-in in real time (looped) while the editor
                      is shown, so the curve editor and the meter show it at work
  --play-seconds S    how long to play before the first picture (default 3)
  --history           show the level history in the curve editor's square instead of the curve
  --help              print this text
)";

// One picture to take. parseArguments() fills in a default output with the width, and a following
// --output replaces it.
struct Shot
{
    int width = 0;
    juce::File output;
};

// Filled by parseArguments() and only read by run(). A file left as an empty juce::File means the
// option was not given, which is what run() tests for.
struct Options
{
    juce::File plugin =
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".vst3/Dralvenor 2.1.vst3");
    juce::File state;
    juce::StringArray assignments;
    juce::File play;
    double playSeconds = 3.0;
    bool history = false;
    std::vector<Shot> shots;
};

// Relative paths are taken from the working directory; getChildFile() hands back an absolute path
// as it is.
juce::File fileArgument(const char* text)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(juce::CharPointer_UTF8(text)));
}

// What the command line asks for: a run, the help text, or a usage error with its reason.
struct Parsed
{
    bool help = false;
    juce::String error;
};

// Stops at the first problem, so options may be half filled when an error comes back. It checks
// the form of the command line only; ranges and files are left to run().
Parsed parseArguments(int argc, char* argv[], Options& options)
{
    // The options that take a value. The flags are handled before this list is consulted, and an
    // unknown name is refused before the check for a missing value, so it gets the more telling
    // message.
    const juce::StringArray known{"--plugin", "--state", "--set", "--play", "--play-seconds", "--width", "--output"};
    bool namedOutput = false; // the last --width has its --output already
    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument(argv[i]);
        if (argument == "--help" || argument == "-h")
            return {true, {}};
        if (argument == "--history")
        {
            options.history = true;
            continue;
        }
        if (!known.contains(argument))
            return {false, argument.startsWith("-") ? "unknown option '" + argument + "'"
                                                    : "unexpected argument '" + argument + "'"};
        if (i + 1 >= argc)
            return {false, argument + " needs a value"};
        // Steps over the value, so it is never read as an option itself: "--set --help" hands
        // "--help" to --set.
        const char* value = argv[++i];
        if (argument == "--plugin")
            options.plugin = fileArgument(value);
        else if (argument == "--state")
            options.state = fileArgument(value);
        else if (argument == "--set")
            options.assignments.add(value);
        else if (argument == "--play")
            options.play = fileArgument(value);
        else if (argument == "--play-seconds")
            options.playSeconds = juce::String(value).getDoubleValue();
        else if (argument == "--width")
        {
            // Text that does not begin with a number gives 0, which run() refuses as a width.
            const int width = juce::String(value).getIntValue();
            // Pictures are kept out of the source tree unless a name says otherwise.
            options.shots.push_back(
                {width, fileArgument("out").getChildFile("editor-" + juce::String(width) + ".png")});
            // Each new width may take a name again: "--width 800 --output a.png --width 1200"
            // gives a.png and out/editor-1200.png.
            namedOutput = false;
        }
        else if (options.shots.empty() || namedOutput)
            return {false, "each --output names the picture of the --width before it"};
        else
        {
            options.shots.back().output = fileArgument(value);
            namedOutput = true;
        }
    }
    if (options.shots.empty())
        return {false, "no --width given"};
    return {};
}

// Returns the exit code, so that a caller can report and leave in one statement.
int fail(const juce::String& message)
{
    std::cerr << "dralvenor-snapshot: " << message << "\n";
    return exitFailure;
}

// Checks what it can before loading anything, then loads the plug-in, applies the settings, starts
// the playback, opens the editor and takes the pictures in the order given. The first failure ends
// the run; pictures already written stay.
int run(const Options& options)
{
    const auto display = juce::SystemStats::getEnvironmentVariable("DISPLAY", {});
    if (display.isEmpty())
        return fail("no X server (DISPLAY is not set); run it under tools/with-xvfb");
    // JUCE finds no screen when it cannot reach the server, and putting the editor's window on the
    // desktop then crashes: refused here, before the plug-in loads.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return fail("cannot reach the X server at DISPLAY=" + display + "; run it under tools/with-xvfb");
    // All shots are checked before the first is taken, so a bad last one does not surface after
    // the others have been written.
    for (const Shot& shot : options.shots)
    {
        if (shot.width < 1)
            return fail("widths are whole numbers of pixels above 0");
        // Refused before the editor opens, so a bad output costs nothing.
        if (!shot.output.getParentDirectory().createDirectory())
            return fail("cannot create the folder of " + shot.output.getFullPathName());
        if (const auto refusal = hosting::refusalToWrite(shot.output); refusal.isNotEmpty())
            return fail(refusal);
    }
    if (options.state != juce::File() && !options.state.existsAsFile())
        return fail("no such state file: " + options.state.getFullPathName());

    // The upper limit also keeps the wait in milliseconds, at most 600000, well within an int.
    if (options.playSeconds < 0.0 || options.playSeconds > 600.0)
        return fail("--play-seconds takes 0 to 600 seconds");

    juce::String error;
    // Used when nothing is played; with --play the plug-in runs at the file's own rate, so the
    // signal is not resampled.
    double sampleRate = 48000.0;
    std::optional<juce::AudioBuffer<float>> signal;
    if (options.play != juce::File())
    {
        const auto reader = hosting::openWavReader(options.play, error);
        if (reader == nullptr)
            return fail(error);
        // The length becomes the int size of an AudioBuffer below, so a longer file has to be
        // refused before the cast.
        if (reader->lengthInSamples < 1 || reader->lengthInSamples > std::numeric_limits<int>::max())
            return fail(options.play.getFullPathName() + " holds no playable audio");
        sampleRate = reader->sampleRate;
        // Channels beyond the second are dropped. A mono file gets a buffer of one channel, which
        // Playback feeds to both sides.
        signal.emplace(static_cast<int>(std::min(2u, reader->numChannels)), static_cast<int>(reader->lengthInSamples));
        // The last two arguments ask for the left and the right channel; the right one is asked
        // for only when the buffer has a place for it.
        reader->read(&*signal, 0, signal->getNumSamples(), 0, true, signal->getNumChannels() > 1);
    }

    auto plugin = hosting::loadBundle(options.plugin, sampleRate, blockSize, error);
    if (plugin == nullptr)
        return fail(error);
    if (const auto settingsError = hosting::applySettings(*plugin, options.state, options.assignments);
        settingsError.isNotEmpty())
        return fail(settingsError);
    // Set after the saved state has been applied and before the editor is created.
    if (options.history)
        if (const auto settingError = snapshot::setEditorSetting(*plugin, "showHistory", 1); settingError.isNotEmpty())
            return fail(settingError);
    // Collects the identifiers named by --set for the warnings below, which go to the error stream
    // and do not stop the run.
    juce::StringArray identifiers;
    for (const auto& argument : options.assignments)
        if (const auto assignment = hosting::parseAssignment(argument))
            identifiers.add(assignment->identifier);
    for (const auto& warning : hosting::ignoredRightChannelWarnings(*plugin, identifiers))
        std::cerr << "dralvenor-snapshot: warning: " << warning << "\n";

    // Declared after the plug-in and before the window, because locals are destroyed in reverse:
    // the editor goes first, then the playback joins its thread, and the plug-in goes last. This
    // holds on the early returns too.
    std::unique_ptr<snapshot::Playback> playback;
    // An empty signal leaves the pointer null, and the plug-in then processes nothing while its
    // editor is shown.
    if (signal)
        playback = std::make_unique<snapshot::Playback>(*plugin, std::move(*signal), sampleRate, blockSize);

    snapshot::EditorWindow window(*plugin);
    if (!window.isOpen())
        return fail("the plug-in has no editor");
    // This wait also runs the message loop, so the editor keeps painting as the signal plays.
    // Three seconds become 3000 ms, and the first picture comes after a further
    // settleMilliseconds.
    snapshot::EditorWindow::settle(playback != nullptr ? juce::roundToInt(options.playSeconds * 1000.0)
                                                       : settleMilliseconds);

    for (const Shot& shot : options.shots)
    {
        // The plug-in keeps its own aspect ratio and limits; ask for the width at that ratio.
        const auto current = window.getSize();
        // An editor of 1000 x 600 asked for width 800 gets 800 * 600 / 1000 = 480 as its height.
        // The current size is read anew for each shot, so the ratio is that of the size the
        // plug-in accepted last. The cast keeps the division from dropping the fraction before
        // rounding.
        window.requestSize(shot.width,
                           juce::roundToInt(shot.width * current.getHeight() / (double) current.getWidth()));
        snapshot::EditorWindow::settle(settleMilliseconds);

        const juce::Image image = window.capture();
        if (!image.isValid())
            return fail("cannot read the editor window from the X server");
        const auto writeError = hosting::writePngFile(image, shot.output);
        if (writeError.isNotEmpty())
            return fail(writeError);
        // Reports the size of the picture, which differs from the requested one where the
        // plug-in's limits stepped in.
        std::cout << "Editor at " << image.getWidth() << " x " << image.getHeight() << " written to "
                  << shot.output.getFullPathName() << "\n";
    }
    return 0;
}
} // namespace

// Parses before JUCE is initialised, so the help text and usage errors need no display.
int main(int argc, char* argv[])
{
    Options options;
    const auto parsed = parseArguments(argc, argv, options);
    if (parsed.help)
    {
        std::cout << usageText;
        return 0;
    }
    if (parsed.error.isNotEmpty())
    {
        std::cerr << "dralvenor-snapshot: " << parsed.error << "\n\n" << usageText;
        return exitUsage;
    }
    hosting::removeTemporaryFilesOnInterrupt();
    // Has to outlive everything run() creates: the plug-in, the editor and the message loop depend
    // on it. They are all locals of run(), so they are gone before this is destroyed.
    const juce::ScopedJuceInitialiser_GUI juce;
    return run(options);
}
