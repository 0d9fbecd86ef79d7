// dralvenor-demo: writes the demo loop (drums and bass, stereo) as a WAV file.

#include "tools/demo/DemoSignal.h"
#include "tools/hosting/WavFiles.h"

#include <iostream>

namespace
{
int usage()
{
    std::cerr << "usage: dralvenor-demo OUTPUT.wav [--seconds S] [--sample-rate HZ]\n"
                 "Writes a stereo drum loop and bass line (24-bit WAV, default 8 s at 48000 Hz).\n";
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
        const bool hasValue = i + 1 < argc;
        if (argument == "--seconds" && hasValue)
            seconds = juce::String(argv[++i]).getDoubleValue();
        else if (argument == "--sample-rate" && hasValue)
            sampleRate = juce::String(argv[++i]).getDoubleValue();
        else if (argument.startsWith("-") || output.isNotEmpty())
            return usage();
        else
            output = argument;
    }
    if (output.isEmpty())
        return usage();
    if (!(seconds > 0.0 && seconds <= 600.0) || !(sampleRate >= 8000.0 && sampleRate <= 384000.0))
    {
        std::cerr << "dralvenor-demo: the length must be 0 to 600 s and the sample rate 8000 to 384000 Hz\n";
        return 2;
    }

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
