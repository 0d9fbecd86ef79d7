// dralvenor-render: an offline host. Loads a VST3 or LV2 bundle through JUCE's own hosting of it and
// renders a WAV file through it, as a DAW bounces a track.

#include "tools/hosting/NoDisplay.h"
#include "tools/hosting/OfflineRenderer.h"
#include "tools/hosting/OutputFile.h"
#include "tools/hosting/ParameterTable.h"
#include "tools/hosting/ParameterText.h"
#include "tools/hosting/PluginLoading.h"
#include "tools/hosting/PluginState.h"
#include "tools/hosting/WavFiles.h"
#include "tools/render/CurveOptions.h"
#include "tools/render/CurvePlot.h"
#include "tools/render/ParameterReference.h"

#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A command line that cannot be understood ends with 2. What a run refuses ends with 1, and that
// includes a block size or bit depth out of range, since Render checks those.
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
constexpr double progressAboveSeconds = 5.0;

// Printed to standard output for --help, and to standard error after a usage error. An option
// added here also needs a branch in parseArguments and an entry in one of the two option lists
// below.
const char* const usageText = R"(usage: dralvenor-render [options] INPUT.wav OUTPUT.wav
       dralvenor-render [options] --save-state FILE
       dralvenor-render [options] --list-parameters

Renders INPUT.wav through the plug-in into OUTPUT.wav (same sample rate, stereo; a mono input
feeds both channels). The plug-in's reported latency is compensated: OUTPUT.wav lines up with
INPUT.wav sample for sample and has its length.

  --plugin PATH       VST3 or LV2 bundle to load (default: ~/.vst3/Dralvenor 2.1.vst3)
  --sidechain FILE    WAV file for the side-chain input, at the input's sample rate
  --state FILE        load a saved state (written by --save-state) before any --set; a regular
                      file of at most 16 MiB
  --curve LIST        the static curve as knots x:y[:tangent[:smoothness]] in dB, comma-separated,
                      e.g. -30:-30,0:-12:0.4; enables exactly these knots (linked: both channels)
                      and disables the rest; an omitted tangent or smoothness is 1
  --curve-right LIST  the right (or side) channel's knots, as many as --curve or --knee; unlinks them
  --knee T:R:K        a classic curve: threshold T dB, ratio R to 1 (1..100 or inf), knee K dB wide;
                      follows the classic formula within 0.1 dB and never boosts below T
  --plot FILE.png     write a picture of each channel's static curve and the render's gain
                      reduction over time
  --set ID=VALUE      set a parameter by identifier in its own units, e.g.
                      --set Input-Gain_ch0=-6 --set Oversampling=4x --set Mid-Side=On
  --save-state FILE   write the plug-in's state after the settings were applied
  --block N           block size in samples (default 512)
  --double            process in double precision (default: single precision)
  --bits 16|24|32     output bit depth, 32 is floating point (default 32)
  --list-parameters   print every parameter identifier with its value, range and unit
  --markdown          with --list-parameters and nothing else: the parameter reference as a
                      Markdown table (docs/parameters.md)
  --quiet             no progress report while rendering and no "Set ..." line per setting
  --version           print the tool's version
  --help              print this text

Every option that takes a value also takes it as --option=value (--set=Attack_ch0=5).
Switches take On, Off, true, false, 1 or 0. Numbers are read whole, in decimal: 512abc, 0x10 and
(for --block and --bits) 1.5 are refused. No output (OUTPUT.wav, --plot, --save-state) may be
one of the files read (INPUT.wav, --sidechain, --state) or another output. A progress bar shows
on a terminal for inputs longer than 5 s; into a pipe or file a progress line is printed every few
seconds instead.

The report gives the input's and the output's peak and RMS, the output's true peak, and the gain
the plug-in applied, measured from the audio over 25 ms windows whose input lies above -60 dBFS: a
window's reduction is its input energy over its output energy in dB (a window louder at the output
has a negative one). It names the largest reduction; the median reduction (the middle one in order,
the mean of the two middle ones for an even count of windows); and the largest gain above unity
(the most negative reduction as a gain, 0 dB when no window is louder at the output), where a
curve that boosts, a bulge above the unity line, shows.
)";

// Filled by parseArguments and read by Render. A default-constructed File or an empty string means
// that the option was not given, and the code tests for exactly that.
struct Options
{
    juce::File plugin =
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".vst3/Dralvenor 2.1.vst3");
    juce::File input, output, sideChain, state, saveState, plot;
    // The --set arguments as typed, in the order given; they are taken apart only when they are
    // applied.
    juce::StringArray assignments;
    juce::String curve, curveRight, knee;
    int blockSize = 512;
    bool doublePrecision = false;
    int bits = 32;
    bool listParameters = false;
    bool markdown = false;
    bool quiet = false;
};

// juce::File wants absolute paths, so a relative one is resolved against the working directory.
// getChildFile returns a path that is already absolute unchanged.
juce::File fileArgument(const juce::String& text)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(text);
}

// What the command line asks for: a run, the help or version text, or a usage error with its reason.
struct Parsed
{
    juce::String text; // printed instead of a run: the help or the version
    juce::String error;
};

// commandWords uses this list to split --option=value, and parseArguments uses it to insist on a
// value. An option that reads words[++i] but is absent here would miss both and take an empty
// string at the end of the line.
const juce::StringArray optionsWithValue{"--plugin", "--sidechain", "--state",       "--save-state", "--set", "--block",
                                         "--bits",   "--curve",     "--curve-right", "--knee",       "--plot"};

// Serves only to tell --quiet=1, which gets "takes no value", from an option that does not exist.
// The plain forms are matched one by one in parseArguments.
const juce::StringArray optionsWithoutValue{"--double", "--list-parameters", "--markdown",
                                            "--quiet",  "--version",         "--help"};

// The command line as words, each --option=value of an option that takes a value split into the
// option and its value (at the first '=': --set=ID=VALUE sets ID). The value of an option given
// apart is left whole, whatever it reads.
juce::StringArray commandWords(int argc, char* argv[])
{
    juce::StringArray words;
    // True while the current word is the value of the option before it. In "--curve --set=A=1" the
    // second word is therefore kept whole as the value of --curve.
    bool valueOfPrevious = false;
    for (int i = 1; i < argc; ++i)
    {
        const auto word = juce::String::fromUTF8(argv[i]);
        const auto option = word.upToFirstOccurrenceOf("=", false, false);
        // --set=Attack_ch0=5 becomes "--set" and "Attack_ch0=5". An unknown --name=value stays one
        // word, so that parseArguments can quote it in its refusal. An empty value, as in --set=,
        // becomes an empty word and is refused there too.
        if (!valueOfPrevious && word.startsWith("--") && word.containsChar('=') && optionsWithValue.contains(option))
            words.addArray({option, word.fromFirstOccurrenceOf("=", false, false)});
        else
            words.add(word);
        // A word that was itself a value does not announce another one: in "--block --block 64"
        // the second --block is the value and 64 is an ordinary word.
        valueOfPrevious = !valueOfPrevious && optionsWithValue.contains(word);
    }
    return words;
}

// Works through the words from left to right and returns at the first error, or at --help or
// --version, so a mistake before --help is reported in place of the help. Both strings of the
// result empty means that the run can go ahead. When an option is repeated its last value holds,
// except for --set, which collects.
Parsed parseArguments(const juce::StringArray& words, Options& options)
{
    juce::Array<juce::File> files;
    for (int i = 0; i < words.size(); ++i)
    {
        const auto& argument = words[i];
        if (argument == "--help" || argument == "-h")
            return {usageText, {}};
        if (argument == "--version")
            return {"dralvenor-render " DRALVENOR_VERSION "\n", {}};
        // Checked once for the options with a value, so that the branches below can take
        // words[++i] without a test of their own.
        if (optionsWithValue.contains(argument) && (i + 1 >= words.size() || words[i + 1].isEmpty()))
            return {{}, argument + " needs a value"};
        if (argument == "--plugin")
            options.plugin = fileArgument(words[++i]);
        else if (argument == "--sidechain")
            options.sideChain = fileArgument(words[++i]);
        else if (argument == "--state")
            options.state = fileArgument(words[++i]);
        else if (argument == "--save-state")
            options.saveState = fileArgument(words[++i]);
        else if (argument == "--set")
            options.assignments.add(words[++i]);
        else if (argument == "--curve")
            options.curve = words[++i];
        else if (argument == "--curve-right")
            options.curveRight = words[++i];
        else if (argument == "--knee")
            options.knee = words[++i];
        else if (argument == "--plot")
            options.plot = fileArgument(words[++i]);
        else if (argument == "--block" || argument == "--bits")
        {
            // Taking the value here by ++i also means that a value starting with a minus sign,
            // such as -5, does not reach the test for unknown options.
            const auto& text = words[++i];
            // Without the limit a plain cast would turn 4294967808, which is 2^32 + 512, into a
            // valid looking 512. Limited, it becomes 2147483647, and run refuses it.
            const auto number = hosting::parseWholeNumber(text);
            if (!number)
                return {{}, argument + " takes a whole number, not '" + text + "'"};
            // Held to int, where the range checks refuse it by value.
            (argument == "--block" ? options.blockSize : options.bits) = (int) juce::jlimit<juce::int64>(
                std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), *number);
        }
        else if (argument == "--double")
            options.doublePrecision = true;
        else if (argument == "--list-parameters")
            options.listParameters = true;
        else if (argument == "--markdown")
            options.markdown = true;
        else if (argument == "--quiet")
            options.quiet = true;
        else if (const auto option = argument.upToFirstOccurrenceOf("=", false, false);
                 argument.containsChar('=') && optionsWithoutValue.contains(option))
            return {{}, option + " takes no value"};
        else if (argument.startsWith("-") && argument != "-")
            return {{}, "unknown option '" + argument + "'"};
        else
            files.add(fileArgument(argument));
    }
    // --curve-right is left out because it is refused further down unless --curve or --knee is
    // given, and both of those count here.
    const bool settings = !options.assignments.isEmpty() || options.state != juce::File() || options.curve.isNotEmpty()
                          || options.knee.isNotEmpty();
    if (options.markdown && (!options.listParameters || settings || !files.isEmpty()))
        return {{}, "--markdown lists the defaults: use it with --list-parameters (and --plugin) alone"};
    if (options.curve.isNotEmpty() && options.knee.isNotEmpty())
        return {{}, "--curve and --knee both set the curve; use one"};
    if (options.curveRight.isNotEmpty() && options.curve.isEmpty() && options.knee.isEmpty())
        return {{}, "--curve-right needs --curve or --knee for the left channel"};
    // Order decides the roles: the first name is read and the second is written. Two files are
    // accepted together with --list-parameters or --plot too, and run then does both.
    if (files.size() == 2)
    {
        options.input = files[0];
        options.output = files[1];
        return {};
    }
    // Without files there must be something else to produce. --sidechain or --set alone does not
    // count, as neither gives any output.
    if (files.isEmpty()
        && (options.listParameters || options.saveState != juce::File() || options.plot != juce::File()))
        return {};
    return {{},
            files.isEmpty() ? juce::String("nothing to do: name INPUT.wav and OUTPUT.wav")
                            : "expected INPUT.wav and OUTPUT.wav, got " + juce::String(files.size()) + " file(s)"};
}

// Zero has no logarithm, so silence gets its own text. An amplitude of 0.5 gives -6.02 dBFS.
juce::String decibels(double amplitude)
{
    if (amplitude <= 0.0)
        return "-inf dBFS";
    return juce::String(20.0 * std::log10(amplitude), 2) + " dBFS";
}

// On a terminal, a bar redrawn in place; into a pipe or a file, where a redrawn bar is noise, a line
// when the render starts, every few seconds of wall-clock time, and at the end.
class Progress
{
public:
    enum class Style
    {
        none,
        bar,
        lines
    };

    explicit Progress(Style styleToUse) : style(styleToUse) {}

    void show(double fraction)
    {
        if (style == Style::bar)
            showBar(fraction);
        else if (style == Style::lines)
            showLine(fraction);
    }

private:
    void showBar(double fraction)
    {
        // Redrawing only when another of the 40 cells fills limits the output to 41 drawings, and
        // the percentage moves in steps of 2.5. The fraction must lie within 0 to 1: above that,
        // width - filled would turn negative and become a huge size_t.
        const int filled = (int) std::floor(fraction * width);
        if (filled == lastFilled)
            return;
        lastFilled = filled;
        std::cerr << "\rRendering [" << std::string((size_t) filled, '#') << std::string((size_t) (width - filled), '.')
                  << "] " << std::setw(3) << (int) std::lround(fraction * 100.0) << "%" << std::flush;
        // Ends the line once; a further call at the end finds the same number of cells and returns
        // early.
        if (filled == width)
            std::cerr << "\n";
    }

    void showLine(double fraction)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        const bool finished = fraction >= 1.0;
        // Lets through the first call, a call at least three seconds after the last line, and the
        // first call that reports the end, however soon it comes.
        if (!(lastLine < 0.0 || now - lastLine >= lineIntervalMilliseconds || (finished && !finishShown)))
            return;
        lastLine = now;
        finishShown |= finished;
        // Rounded down, so 100% does not appear before the render is complete.
        std::cerr << "Rendering " << std::setw(3) << (int) std::floor(fraction * 100.0) << "%\n" << std::flush;
    }

    static constexpr int width = 40;
    static constexpr double lineIntervalMilliseconds = 3000.0;
    Style style;
    // No cell count equals -1, so the first call draws the empty bar.
    int lastFilled = -1;
    double lastLine = -1.0;
    bool finishShown = false;
};

// True when `file` is where this process's standard output goes (/dev/stdout, or a file or pipe
// that stdout was redirected to): the report must not mix with the audio there.
bool isStandardOutput(const juce::File& file)
{
    // Names cannot tell, since /dev/stdout and a redirected file are different paths to one
    // object. stat follows links, and equal device and inode numbers mean the same file. A file
    // that does not exist yet fails in stat and counts as different.
    struct stat named = {}, standardOutput = {};
    return file != juce::File() && stat(file.getFullPathName().toRawUTF8(), &named) == 0
           && fstat(STDOUT_FILENO, &standardOutput) == 0 && named.st_dev == standardOutput.st_dev
           && named.st_ino == standardOutput.st_ino;
}

// One line per parameter: identifier, value, range and, for the plug-in's own, the unit of its
// parameter table (the parameter reference's).
void listParameters(juce::AudioProcessor& plugin, std::ostream& console)
{
    for (auto* parameter : plugin.getParameters())
    {
        const auto identifier = parameter->getName(1024);
        // The ends of the range are the texts at the normalised values 0 and 1, so they appear in
        // the same form as the current value.
        console << identifier << " = " << hosting::currentText(*parameter) << "   ["
                << hosting::parameterText(*parameter, 0.0f) << " .. " << hosting::parameterText(*parameter, 1.0f)
                << "]";
        // A parameter that belongs to no family of the table, such as one added by the plug-in
        // wrapper, gets no unit.
        if (const auto* family = hosting::familyOf(identifier))
            console << "   " << family->unit;
        console << "\n";
    }
}

// Carries out one command line from checks to report. The steps share the opened readers, the
// plug-in and the curve settings through members, so they depend on the order in run. A step that
// fails has already printed its reason and returns false.
class Render
{
public:
    // The console is chosen with the help of `options`, so that member has to stay declared before
    // it. The options are held by reference and must outlive this object.
    explicit Render(const Options& optionsToUse)
        : options(optionsToUse),
          console(isStandardOutput(options.output) || isStandardOutput(options.saveState) ? std::cerr : std::cout)
    {
    }

    // Returns the exit code of the process. Order matters throughout: sampleRate() is right only
    // after openInputs, the curve settings must exist before applySettings, and the plot and the
    // state are taken from the plug-in after the render.
    int run()
    {
        if (options.blockSize < 1 || options.blockSize > 65536)
            return fail("the block size must be 1 to 65536 samples");
        if (options.bits != 16 && options.bits != 24 && options.bits != 32)
            return fail("the bit depth must be 16, 24 or 32");
        // Input files and curves are checked before the plug-in loads, so a typo fails fast.
        if (!openInputs() || !checkOutputs() || !readCurves())
            return exitFailure;
        // Reads the state only to learn whether it would be refused, and drops the contents.
        // applySettings passes the file again once there is a plug-in to load it into.
        if (juce::MemoryBlock state; options.state != juce::File())
            if (const auto refusal = hosting::readStateFile(options.state, state); refusal.isNotEmpty())
                return fail(refusal);

        juce::String error;
        plugin = hosting::loadBundle(options.plugin, sampleRate(), options.blockSize, error);
        if (plugin == nullptr)
            return fail(options.plugin.exists() ? error
                                                : error
                                                      + "; bash scripts/main.sh builds and installs it, "
                                                        "or name another bundle with --plugin");
        if (!applySettings() || !exchangeSettings())
            return exitFailure;
        // Comes after the settings were exchanged, because the warnings look at the values the
        // parameters hold by then.
        warnAboutUnusedSettings();
        if (options.listParameters && options.markdown)
            parameter_reference::writeMarkdown(*plugin, console);
        else if (options.listParameters)
            listParameters(*plugin, console);
        // Stays empty when no input was given. The plot then shows the curves beside an empty time
        // axis.
        hosting::RenderReport report;
        if (input != nullptr && !render(report))
            return exitFailure;
        if (options.plot != juce::File())
        {
            const auto image = curve_plot::draw(curve_options::activeKnots(*plugin), report.gainReductionOverTime,
                                                hosting::OfflineRenderer::gainReductionWindowSeconds);
            if (const auto plotError = hosting::writePngFile(image, options.plot); plotError.isNotEmpty())
                return fail(plotError);
            console << "Plot written to " << options.plot.getFullPathName() << "\n";
        }
        if (options.saveState != juce::File())
        {
            const auto stateError = hosting::writeStateFile(*plugin, options.saveState);
            if (stateError.isNotEmpty())
                return fail(stateError);
            console << "State written to " << options.saveState.getFullPathName() << "\n";
        }
        return 0;
    }

private:
    // fail gives the exit code, for use in run; refuse gives false, for the steps that return
    // bool. Whoever receives that false must not print again.
    int fail(const juce::String& message)
    {
        std::cerr << "dralvenor-render: " << message << "\n";
        return exitFailure;
    }

    bool refuse(const juce::String& message)
    {
        fail(message);
        return false;
    }

    // Without an input the plug-in still needs a rate to load and be prepared with, for listing
    // parameters or saving a state, and gets 48 kHz.
    double sampleRate() const { return input != nullptr ? input->sampleRate : 48000.0; }

    bool openInput(const juce::File& file, std::unique_ptr<juce::AudioFormatReader>& reader)
    {
        juce::String error;
        reader = hosting::openWavReader(file, error);
        if (reader == nullptr)
            return refuse(error);
        if (reader->numChannels > 2)
            return refuse(file.getFileName() + " has " + juce::String(reader->numChannels)
                          + " channels; mono and stereo files are rendered");
        return true;
    }

    bool openInputs()
    {
        // Without an input there is nothing to render, so a side-chain file is not opened either.
        if (options.input == juce::File())
            return true;
        if (!openInput(options.input, input))
            return false;
        if (input->sampleRate < 8000.0 || input->sampleRate > 768000.0)
            return refuse(options.input.getFileName() + ": sample rate " + juce::String(input->sampleRate)
                          + " Hz is outside 8000 to 768000 Hz");
        if (options.sideChain != juce::File())
        {
            if (!openInput(options.sideChain, sideChain))
                return false;
            // The two rates must be equal, so the range check made on the input above covers the
            // side-chain as well.
            if (sideChain->sampleRate != input->sampleRate)
                return refuse("the side-chain runs at " + juce::String(sideChain->sampleRate) + " Hz, the input at "
                              + juce::String(input->sampleRate) + " Hz; resample one of them first");
        }
        return true;
    }

    // The input, the side-chain or the state the file is, or empty.
    juce::String inputNamedBy(const juce::File& file) const
    {
        // The pairs hold references, so no File is copied. The second half is the role that the
        // refusal names. Options that were not given are skipped in the loop.
        const std::pair<const juce::File&, const char*> inputs[] = {
            {options.input, "INPUT"}, {options.sideChain, "--sidechain"}, {options.state, "--state"}};
        for (const auto& [named, role] : inputs)
            if (named != juce::File() && hosting::isSameFile(file, named))
                return role;
        return {};
    }

    // Before the plug-in loads, so a wrong output path fails fast, and before anything is written.
    bool checkOutputs()
    {
        // Each output is compared with the inputs and with the outputs handled before it: the
        // state with the audio file, and the plot with both. A further output would have to join
        // these comparisons.
        if (options.output != juce::File())
        {
            if (const auto role = inputNamedBy(options.output); role.isNotEmpty())
                return refuse("the output must not replace an input file (" + role + ")");
            if (const auto refusal = hosting::refusalToWrite(options.output); refusal.isNotEmpty())
                return refuse(refusal);
        }
        if (options.saveState != juce::File())
        {
            if (const auto role = inputNamedBy(options.saveState); role.isNotEmpty())
                return refuse("--save-state must not replace an input file (" + role
                              + "): " + options.saveState.getFullPathName());
            if (options.output != juce::File() && hosting::isSameFile(options.saveState, options.output))
                return refuse("--save-state must not write over the output file " + options.output.getFullPathName());
            if (const auto refusal = hosting::refusalToWrite(options.saveState); refusal.isNotEmpty())
                return refuse(refusal);
        }
        if (options.plot != juce::File())
        {
            // An unset File is tested first, so that a missing option is not compared as though it
            // named a file.
            const bool onAnotherOutput =
                (options.output != juce::File() && hosting::isSameFile(options.plot, options.output))
                || (options.saveState != juce::File() && hosting::isSameFile(options.plot, options.saveState));
            if (inputNamedBy(options.plot).isNotEmpty() || onAnotherOutput)
                return refuse("--plot must not write over the render's other files: " + options.plot.getFullPathName());
            if (options.plot.isDirectory())
                return refuse("--plot names a folder: " + options.plot.getFullPathName());
        }
        return true;
    }

    // The curve options become knot settings, applied before --set so that a --set can adjust them.
    bool readCurves()
    {
        juce::String error;
        // Either --knee or --curve fills `left`, not both, as parseArguments has refused that
        // combination. It has also refused --curve-right on its own, so `left` holds a value
        // wherever it is dereferenced below.
        std::optional<std::vector<KnotPoint>> left, right;
        if (options.knee.isNotEmpty())
        {
            const auto knee = curve_options::parseKnee(options.knee, error);
            if (!knee)
                return refuse(error);
            left = curve_options::kneeKnots(*knee);
        }
        // The assignment inside the condition is intended: an empty optional means that parsing
        // failed and that `error` says why.
        if (options.curve.isNotEmpty() && !(left = curve_options::parseKnots(options.curve, error)))
            return refuse("--curve " + error);
        if (options.curveRight.isNotEmpty())
        {
            if (!(right = curve_options::parseKnots(options.curveRight, error)))
                return refuse("--curve-right " + error);
            // A slot has one enabled switch for both channels, so three knots on one side and two
            // on the other cannot be expressed. The check also keeps knotAssignments from indexing
            // past the end of the shorter list.
            if (right->size() != left->size())
                return refuse("--curve-right has " + juce::String((int) right->size()) + " knots, the left channel "
                              + juce::String((int) left->size()) + "; the channels share which knots are enabled");
        }
        // A null pointer for the right channel makes the knots linked. With neither option given,
        // the list stays empty and the curve is left as the plug-in or the state has it.
        if (left)
            curveAssignments = curve_options::knotAssignments(*left, right ? &*right : nullptr);
        return true;
    }

    bool applySettings()
    {
        // The curve's settings come first in the list and the --set ones after them, so --curve
        // -30:-30 with --set Y_k1_ch0=-28 is meant to end at -28.
        auto assignments = curveAssignments;
        assignments.addArray(options.assignments);
        // Prints the text the parameter reports and does not echo the argument, so a value that
        // the plug-in rounds is visible.
        const auto tellSet = [this](const juce::AudioProcessorParameter& parameter) {
            console << "Set " << parameter.getName(100) << " = " << hosting::currentText(parameter) << "\n";
        };
        const auto error = options.quiet ? hosting::applySettings(*plugin, options.state, assignments)
                                         : hosting::applySettings(*plugin, options.state, assignments, tellSet);
        // refuse prints the message and returns false, so this is true only when there was no
        // error.
        return error.isEmpty() || refuse(error);
    }

    // JUCE's LV2 hosting hands the values set to the plug-in with its next block only, and the
    // values of a loaded state reach the host's parameters the same way: without this a state
    // saved, a curve plotted or a warning given before any audio ran would miss them.
    bool exchangeSettings()
    {
        if (plugin->getPluginDescription().pluginFormatName != "LV2")
            return true;
        // This renderer serves only to prepare the plug-in; render makes its own. The resources
        // are released before the error is looked at, so that both outcomes leave the plug-in
        // released.
        hosting::OfflineRenderer renderer(*plugin, renderSettings());
        const auto error = renderer.prepare();
        plugin->releaseResources();
        return error.isEmpty() || refuse(error);
    }

    // Used by exchangeSettings and render alike, so both prepare the plug-in in the same way. The
    // side-chain counts as present only when its file was opened.
    hosting::RenderSettings renderSettings() const
    {
        hosting::RenderSettings settings;
        settings.sampleRate = sampleRate();
        settings.blockSize = options.blockSize;
        settings.doublePrecision = options.doublePrecision;
        settings.withSideChain = sideChain != nullptr;
        return settings;
    }

    // Settings that are accepted but change nothing: said, so a user does not wonder why.
    void warnAboutUnusedSettings()
    {
        // Only identifiers the user typed after --set are collected. The settings made from
        // --curve or --knee are not, so they cause no warning here.
        juce::StringArray identifiers;
        for (const auto& argument : options.assignments)
            if (const auto assignment = hosting::parseAssignment(argument))
                identifiers.add(assignment->identifier);
        for (const auto& warning : hosting::ignoredRightChannelWarnings(*plugin, identifiers))
            warn(warning);
        // getValue is normalised to 0..1, which makes 0.5 the border between Off and On. A plug-in
        // without such a parameter gives no warning.
        const auto* sideChainSwitch = hosting::findParameter(*plugin, "SideChain");
        if (options.sideChain != juce::File() && sideChainSwitch != nullptr && sideChainSwitch->getValue() < 0.5f)
            warn("--sidechain is not used while SideChain is Off; add --set SideChain=On to let it drive the detector");
    }

    // Goes to standard error, so it does not mix with a report in a pipe, and leaves the exit code
    // alone.
    static void warn(const juce::String& message) { std::cerr << "dralvenor-render: warning: " << message << "\n"; }

    // Streams the input through the plug-in into an AtomicWavWriter and prints the report. The
    // target file is put in place only by commit near the end. A return before that destroys the
    // writer uncommitted, which is why the messages can say that the output was not written.
    bool render(hosting::RenderReport& report)
    {
        hosting::OfflineRenderer renderer(*plugin, renderSettings());
        if (const auto error = renderer.prepare(); error.isNotEmpty())
            return refuse(error);

        const juce::int64 length = input->lengthInSamples;
        const double seconds = (double) length / input->sampleRate;
        console << "Plug-in     " << plugin->getName() << " " << plugin->getPluginDescription().version << " ("
                << plugin->getPluginDescription().manufacturerName << ")\n"
                << "Input       " << options.input.getFullPathName() << ": " << input->sampleRate << " Hz, "
                << input->numChannels << " ch, " << juce::String(seconds, 3) << " s\n";
        if (sideChain != nullptr)
        {
            // The render takes exactly as many frames as the input has. With a 10 s input, a
            // side-chain of 8 s is followed by 2 s of silence, and one of 12 s loses its last 2 s.
            console << "Side-chain  " << options.sideChain.getFullPathName();
            if (sideChain->lengthInSamples != length)
                console << " (" << (sideChain->lengthInSamples < length ? "padded with silence" : "cut")
                        << " to the input's length)";
            console << "\n";
        }
        console << "Processing  " << (options.doublePrecision ? "double" : "single") << " precision, blocks of "
                << options.blockSize << "\n"
                << "Latency     " << renderer.latencySamples() << " samples (compensated in the output)\n";

        // The output has two channels even for a mono input, at the input's sample rate.
        hosting::AtomicWavWriter writer(options.output, input->sampleRate, 2, options.bits);
        if (!writer.isOpen())
            return refuse(writer.error());

        // The callback that reads the audio returns nothing, so a failure is kept here and looked
        // at after the render. |= makes one failed block stick through later good ones.
        bool readFailed = false;
        // Progress is written to standard error, so that is the stream tested for a terminal;
        // standard output may well be redirected at the same time.
        Progress progress(options.quiet || seconds <= progressAboveSeconds ? Progress::Style::none
                          : isatty(STDERR_FILENO)                          ? Progress::Style::bar
                                                                           : Progress::Style::lines);
        // The renderer calls back for each step: the first function fills a block from the files
        // at the given position, the second writes a finished block and reports success, and the
        // last shows progress. They capture local variables by reference, which is enough because
        // they are used only during this call.
        const bool rendered = renderer.render(
            length,
            [&](juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& side, juce::int64 position, int frames) {
                // The two flags ask for both channels of the reader, and a mono file fills both
                // channels of the buffer.
                readFailed |= !input->read(&main, 0, frames, position, true, true);
                if (sideChain != nullptr)
                    readFailed |= !sideChain->read(&side, 0, frames, position, true, true);
            },
            [&](const juce::AudioBuffer<float>& block, int frames) { return writer.write(block, frames); }, report,
            [&](double fraction) { progress.show(fraction); });
        plugin->releaseResources();

        // A latency reported while rendering (the plug-in was still reconfiguring itself) means
        // the compensation used the wrong figure.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        // The three checks run before or instead of the commit, and the order matters: once commit
        // has succeeded, an earlier file at the target is already replaced.
        if (plugin->getLatencySamples() != report.latencySamples)
            return refuse("the plug-in changed its latency from " + juce::String(report.latencySamples) + " to "
                          + juce::String(plugin->getLatencySamples()) + " samples while rendering; "
                          + options.output.getFullPathName() + " was not written");
        if (readFailed)
            return refuse("reading the input failed; " + options.output.getFullPathName() + " was not written");
        // When rendering stopped early, || skips the commit and the unfinished file is dropped.
        if (!rendered || !writer.commit())
            return refuse(writer.error());

        const auto& gain = report.gainReduction;
        // Turns a frame position into seconds with two decimals: frame 66150 at 44100 Hz prints as
        // 1.50.
        const auto timeOf = [this](juce::int64 frame) { return juce::String((double) frame / input->sampleRate, 2); };
        console << "Input       peak " << decibels(report.input.peak()) << ", RMS " << decibels(report.input.rms())
                << "\n"
                << "Output      peak " << decibels(report.output.peak()) << ", RMS " << decibels(report.output.rms())
                << ", true peak " << decibels(report.outputTruePeak.peak()) << " (4x oversampled)\n"
                << "Largest gain reduction " << juce::String(gain.largestReductionDb, 2) << " dB at "
                << timeOf(gain.largestReductionStart) << " s (output against input over "
                << juce::roundToInt(hosting::OfflineRenderer::gainReductionWindowSeconds * 1000.0)
                << " ms windows above -60 dBFS, aligned by " << gain.lagFrames << " samples)\n"
                << "Median gain reduction " << juce::String(gain.medianReductionDb, 2) << " dB over "
                << gain.measuredWindows << " windows\n"
                << "Largest gain above unity " << juce::String(gain.largestGainDb, 2) << " dB";
        // When no window came out louder the gain is 0 dB and there is no moment to name. The line
        // is left open above so that the time can be added here.
        if (gain.largestGainDb > 0.0)
            console << " at " << timeOf(gain.largestGainStart) << " s";
        console << "\nOutput written to " << options.output.getFullPathName() << "\n";
        warnAboutFullScale(report.output);
        return true;
    }

    // A float file keeps samples beyond full scale; they clip once it is converted or played.
    void warnAboutFullScale(const hosting::LevelMeter& output) const
    {
        // Counted on the rendered signal, so it also finds the samples that an integer file could
        // not hold.
        const auto beyond = output.samplesBeyondFullScale();
        if (beyond == 0)
            return;
        const bool floating = options.bits == 32;
        // The advice is the peak's excess over full scale plus 0.1 dB. A peak of 1.25 is 1.94 dB
        // over, which gives 2.04 and prints as 2.0. Rounding to one decimal takes off at most 0.05
        // dB, so the added 0.1 keeps the advice sufficient.
        warn(juce::String(beyond) + " samples beyond full scale "
             + (floating ? juce::String("in the 32-bit float output: kept in the file, they clip when it is "
                                        "converted to 16 or 24 bits or played")
                         : "were clipped in the " + juce::String(options.bits) + "-bit output")
             + " (peak " + decibels(output.peak()) + "); lower Output-Gain_ch0 by "
             + juce::String(20.0 * std::log10(output.peak()) + 0.1, 1) + " dB"
             + (floating ? "" : " or write --bits 32"));
    }

    const Options& options;
    std::ostream& console; // where the report goes: never into the audio
    // Either may be null: `input` when no files were named, `sideChain` when the option was not
    // given. The code tests these pointers to decide whether to render and whether to feed a
    // side-chain.
    std::unique_ptr<juce::AudioFormatReader> input, sideChain;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    // Written by readCurves before the plug-in exists and used by applySettings after it has
    // loaded.
    juce::StringArray curveAssignments;
};
} // namespace

int main(int argc, char* argv[])
{
    hosting::keepOffAnyDisplay();
    Options options;
    const auto parsed = parseArguments(commandWords(argc, argv), options);
    // Requested text goes to standard output and counts as success; a usage error below goes to
    // standard error with the usage text after it. Both return before JUCE is started.
    if (parsed.text.isNotEmpty())
    {
        std::cout << parsed.text;
        return 0;
    }
    if (parsed.error.isNotEmpty())
    {
        std::cerr << "dralvenor-render: " << parsed.error << "\n\n" << usageText;
        return exitUsage;
    }
    hosting::removeTemporaryFilesOnInterrupt();
    // Has to live longer than the Render object, which hosts a plug-in and uses the message
    // manager. The temporary in the return statement is destroyed before this local, so the
    // plug-in is gone when JUCE shuts down.
    juce::ScopedJuceInitialiser_GUI juce;
    return Render(options).run();
}
