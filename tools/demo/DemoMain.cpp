// dralvenor-demo: writes the demo loop (drums and bass, stereo) as a WAV file.

#include "tools/demo/DemoSignal.h"
#include "tools/hosting/WavFiles.h"

#include <iostream>

namespace
{
const char* const usageText = "usage: dralvenor-demo OUTPUT.wav [--seconds S] [--sample-rate HZ]\n"
                              "Writes a stereo drum loop and bass line (24-bit WAV, default 8 s at 48000 Hz).\n";

// Returns the exit code as well as printing, so main can hand back a bad command line in one
// statement. Code 2 marks wrong usage, while a failed write gives 1.
int usage(const juce::String& reason)
{
    std::cerr << "dralvenor-demo: " << reason << "\n\n" << usageText;
    return 2;
}
} // namespace

int main(int argc, char* argv[])
{
    juce::String output;
    double seconds = 8.0;
    double sampleRate = 48000.0;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument(argv[i]);
        if (argument == "--help" || argument == "-h")
        {
            std::cout << usageText;
            return 0;
        }
        // Checked before the branches below step to argv[++i], so an option at the very end is
        // reported and never reads past the arguments.
        const bool takesValue = argument == "--seconds" || argument == "--sample-rate";
        if (takesValue && i + 1 >= argc)
            return usage(argument + " needs a value");
        if (argument == "--seconds")
            seconds = juce::String(argv[++i]).getDoubleValue();
        else if (argument == "--sample-rate")
            sampleRate = juce::String(argv[++i]).getDoubleValue();
        else if (argument.startsWith("-"))
            return usage("unknown option '" + argument + "'");
        else if (output.isNotEmpty())
            return usage("one output file only, not also '" + argument + "'");
        else
            output = argument;
    }
    if (output.isEmpty())
        return usage("name the OUTPUT.wav to write");
    // Written as negated in-range tests so that NaN, which fails every comparison, is refused too.
    // Text without a number reads as 0 and is refused as a length. The upper bounds give at most
    // 600 * 384000 = 230400000 frames, which still fits the int the buffer size needs.
    if (!(seconds > 0.0 && seconds <= 600.0) || !(sampleRate >= 8000.0 && sampleRate <= 384000.0))
    {
        std::cerr << "dralvenor-demo: the length must be 0 to 600 s and the sample rate 8000 to 384000 Hz\n";
        return 2;
    }

    // An absolute path passes through getChildFile unchanged; a relative one is taken from the
    // working directory.
    const juce::File target = juce::File::getCurrentWorkingDirectory().getChildFile(output);
    const auto error = hosting::writeWavFile(target, makeDemoSignal(sampleRate, seconds), sampleRate, 24);
    if (error.isNotEmpty())
    {
        std::cerr << "dralvenor-demo: " << error << "\n";
        return 1;
    }
    std::cout << "Demo signal: " << target.getFullPathName() << " (" << seconds << " s, " << sampleRate
              << " Hz, stereo)\n";
    return 0;
}
