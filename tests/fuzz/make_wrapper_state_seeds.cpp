// Writes the wrapper-state fuzzer's seed corpus: the saved-state fuzzer's seeds, each restored into
// the built module through JUCE's VST3 hosting and saved again by JUCE's wrapper, so every seed is
// a real component state (the plug-in's blob and the wrapper's trailer); every second one is saved
// bypassed.
//   make_wrapper_state_seeds <plug-in state seeds folder> <output folder>

#include "tests/fuzz/wrapper_state_checks.h"
#include "tools/hosting/PluginLoading.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: make_wrapper_state_seeds <plug-in state seeds folder> <output folder>\n");
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    auto seeds = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]).findChildFiles(juce::File::findFiles,
                                                                                               false, "*.bin");
    seeds.sort();
    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]);
    int written = 0;
    for (const auto& seed : seeds)
    {
        juce::String error;
        auto plugin = hosting::loadBundle(juce::File(DRALVENOR_TEST_BUNDLE), 48000.0, 256, error);
        if (plugin == nullptr)
        {
            std::fprintf(stderr, "%s\n", error.toRawUTF8());
            return 1;
        }
        wrapper_state::Checks states(*plugin);
        juce::MemoryBlock blob;
        seed.loadFileAsData(blob);
        states.restore(blob);
        const bool bypassed = written % 2 == 1;
        hosting::findParameter(*plugin, "Bypass")->setValueNotifyingHost(bypassed ? 1.0f : 0.0f);
        const auto component = states.saved();
        const auto file =
            output.getChildFile(seed.getFileNameWithoutExtension() + (bypassed ? "-bypassed" : "") + ".bin");
        if (!file.replaceWithData(component.getData(), component.getSize()))
        {
            std::fprintf(stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        ++written;
    }
    std::printf("%d seeds written\n", written);
    return written > 0 ? 0 : 1;
}
