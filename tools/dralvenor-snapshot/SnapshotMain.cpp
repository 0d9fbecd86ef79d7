// dralvenor-snapshot: opens the editor of a VST3 bundle through JUCE's own VST3 hosting, as a DAW
// does, sizes its window and writes what is on screen to PNG files. Needs an X server; headless
// machines run it under tools/with-xvfb.

#include "tools/dralvenor-snapshot/EditorWindow.h"
#include "tools/hosting/ParameterText.h"
#include "tools/hosting/PluginLoading.h"
#include "tools/hosting/PluginState.h"

#include <iostream>
#include <utility>
#include <vector>

namespace
{
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
// Long enough for the editor's 20 Hz repaints after a resize.
constexpr int settleMilliseconds = 400;

const char* const usageText = R"(usage: dralvenor-snapshot [options] --width W --output FILE.png [--width W --output FILE.png ...]

Opens the plug-in's editor, sizes its window to each width W (the height follows the editor's
aspect ratio) and writes the window as it is on screen to FILE.png. Needs an X server; without a
display run it as: tools/with-xvfb dralvenor-snapshot ...

  --plugin PATH       VST3 bundle to load (default: ~/.vst3/Dralvenor 2.1.vst3)
  --state FILE        load a saved state (written by dralvenor-render --save-state) first
  --set ID=VALUE      set a parameter by identifier in its own units, after any --state
)";

struct Shot
{
    int width = 0;
    juce::File output;
};

struct Options
{
    juce::File plugin = juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                            .getChildFile(".vst3/Dralvenor 2.1.vst3");
    juce::File state;
    juce::StringArray assignments;
    std::vector<Shot> shots;
};

juce::File fileArgument(const char* text)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(juce::CharPointer_UTF8(text)));
}

// Returns false on a malformed command line: every --width needs its --output, and the reverse.
bool parseArguments(int argc, char* argv[], Options& options)
{
    std::vector<int> widths;
    std::vector<juce::File> outputs;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument(argv[i]);
        if (i + 1 >= argc)
            return false;
        if (argument == "--plugin")
            options.plugin = fileArgument(argv[++i]);
        else if (argument == "--state")
            options.state = fileArgument(argv[++i]);
        else if (argument == "--set")
            options.assignments.add(argv[++i]);
        else if (argument == "--width")
            widths.push_back(juce::String(argv[++i]).getIntValue());
        else if (argument == "--output")
            outputs.push_back(fileArgument(argv[++i]));
        else
            return false;
    }
    if (widths.empty() || widths.size() != outputs.size())
        return false;
    for (size_t i = 0; i < widths.size(); ++i)
        options.shots.push_back({widths[i], outputs[i]});
    return true;
}

int fail(const juce::String& message)
{
    std::cerr << "dralvenor-snapshot: " << message << "\n";
    return exitFailure;
}

juce::String writePng(const juce::Image& image, const juce::File& file)
{
    if (!file.getParentDirectory().createDirectory())
        return "cannot create the folder of " + file.getFullPathName();
    juce::TemporaryFile temporary(file);
    {
        juce::FileOutputStream stream(temporary.getFile());
        juce::PNGImageFormat png;
        if (!stream.openedOk() || !png.writeImageToStream(image, stream))
            return "cannot write " + file.getFullPathName();
    }
    if (!temporary.overwriteTargetFileWithTemporary())
        return "cannot replace " + file.getFullPathName();
    return {};
}

int run(const Options& options)
{
    if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty())
        return fail("no X server (DISPLAY is not set); run it under tools/with-xvfb");
    for (const Shot& shot : options.shots)
        if (shot.width < 1)
            return fail("widths are whole numbers of pixels above 0");
    if (options.state != juce::File() && !options.state.existsAsFile())
        return fail("no such state file: " + options.state.getFullPathName());

    juce::String error;
    auto plugin = hosting::loadVst3Bundle(options.plugin, 48000.0, 512, error);
    if (plugin == nullptr)
        return fail(error);
    if (options.state != juce::File())
    {
        const auto stateError = hosting::loadStateFile(*plugin, options.state);
        if (stateError.isNotEmpty())
            return fail(stateError);
    }
    for (const auto& text : options.assignments)
    {
        const auto assignment = hosting::parseAssignment(text);
        if (!assignment)
            return fail("expected ID=VALUE, got " + text);
        const auto setError = hosting::setParameterFromText(*plugin, *assignment);
        if (setError.isNotEmpty())
            return fail(setError);
    }

    snapshot::EditorWindow window(*plugin);
    if (!window.isOpen())
        return fail("the plug-in has no editor");
    snapshot::EditorWindow::settle(settleMilliseconds);

    for (const Shot& shot : options.shots)
    {
        // The plug-in keeps its own aspect ratio and limits; ask for the width at that ratio.
        const auto current = window.getSize();
        window.requestSize(shot.width, juce::roundToInt(shot.width * current.getHeight() / (double) current.getWidth()));
        snapshot::EditorWindow::settle(settleMilliseconds);

        const juce::Image image = window.capture();
        if (!image.isValid())
            return fail("cannot read the editor window from the X server");
        const auto writeError = writePng(image, shot.output);
        if (writeError.isNotEmpty())
            return fail(writeError);
        std::cout << "Editor at " << image.getWidth() << " x " << image.getHeight() << " written to "
                  << shot.output.getFullPathName() << "\n";
    }
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    Options options;
    if (!parseArguments(argc, argv, options))
    {
        std::cerr << usageText;
        return exitUsage;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    return run(options);
}
