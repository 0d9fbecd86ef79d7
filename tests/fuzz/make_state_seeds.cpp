// Writes the saved-state fuzzer's seed corpus: real states saved by the plug-in (defaults, every
// parameter moved at random, every oversampling order in both phase modes, with and without an
// editor width or the history switch) and the partial states a host may hand back (missing, unknown,
// out-of-range and non-numeric values).
//   make_state_seeds <folder>

#include "shell/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <random>

namespace
{
// An existing file of the same name is replaced. A failed write is only reported on stderr: the
// remaining seeds are still written and the exit status stays 0.
void write(const juce::File& folder, const juce::String& name, const juce::MemoryBlock& blob)
{
    const juce::File file = folder.getChildFile(name + ".bin");
    if (!file.replaceWithData(blob.getData(), blob.getSize()))
        std::fprintf(stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
}

juce::MemoryBlock saved(juce::AudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    return blob;
}

// Wraps the text in the binary form JUCE uses for saved XML, so hand-written states reach the same
// reader as real ones. The text must be well-formed: parseXML returns null otherwise, and the
// result is dereferenced.
juce::MemoryBlock blobOf(const juce::String& xmlText)
{
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(xmlText), blob);
    return blob;
}

// The value is the host's 0 to 1 position, not the parameter's own unit, and the id must exist in
// the tree.
void setNormalised(DralvenorAudioProcessor& processor, const char* id, float value)
{
    processor.parameterTree().getParameter(id)->setValueNotifyingHost(value);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make_state_seeds <folder>\n");
        return 2;
    }
    // Declared before any processor, so JUCE's message manager exists first and is torn down last.
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    folder.createDirectory();

    {
        // One instance serves all three saves, so the properties add up: the last seed holds both
        // the width and the history switch.
        DralvenorAudioProcessor processor;
        write(folder, "defaults", saved(processor));
        processor.parameterTree().state.setProperty("editorWidth", 931, nullptr);
        write(folder, "defaults-editor-width", saved(processor));
        processor.parameterTree().state.setProperty("showHistory", 1, nullptr);
        write(folder, "defaults-history-shown", saved(processor));
    }
    // The fixed seed makes reruns repeatable, and one generator shared by the loop gives each
    // state different values.
    std::mt19937 random(2026);
    for (int n = 1; n <= 3; ++n)
    {
        DralvenorAudioProcessor processor;
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost(std::uniform_real_distribution<float>(0.0f, 1.0f)(random));
        // Only the second state gets a width, 408 + 400 * 2 = 1208.
        if (n == 2)
            processor.parameterTree().state.setProperty("editorWidth", 408 + 400 * n, nullptr);
        write(folder, "random-" + juce::String(n), saved(processor));
    }
    for (int order = 0; order <= 5; ++order)
        for (bool linearPhase : {false, true})
        {
            // A fresh instance per combination keeps all other parameters at their defaults.
            DralvenorAudioProcessor processor;
            // Spreads the six orders evenly over 0 to 1, so order 3 becomes 0.6.
            setNormalised(processor, "Oversampling", static_cast<float>(order) / 5.0f);
            setNormalised(processor, "Linear-Phase-Oversampling", linearPhase ? 1.0f : 0.0f);
            write(folder, "order-" + juce::String(order) + (linearPhase ? "-linear" : "-minimum"), saved(processor));
        }

    const juce::String root = "DRALVENOR2-PARAMETERS";
    // Values in the XML are in the parameters' own units, unlike the normalised ones above.
    write(folder, "partial",
          blobOf("<" + root
                 + " editorWidth=\"700\"><PARAM id=\"Input-Gain_ch0\" value=\"-12.5\"/>"
                   "<PARAM id=\"Oversampling\" value=\"4\"/><PARAM id=\"X_k4_ch0\" value=\"-40\"/></"
                 + root + ">"));
    // An unknown id, a missing id and a wrong tag come before one valid entry.
    write(folder, "unknown-ids",
          blobOf("<" + root
                 + "><PARAM id=\"No-Such\" value=\"3\"/><PARAM value=\"1\"/>"
                   "<OTHER id=\"Wet_ch0\" value=\"5\"/><PARAM id=\"Wet_ch0\" value=\"25\"/></"
                 + root + ">"));
    // 1e30 still fits a float, so it arrives as a huge finite number, not as infinity.
    write(folder, "out-of-range",
          blobOf("<" + root
                 + "><PARAM id=\"Input-Gain_ch0\" value=\"1000\"/>"
                   "<PARAM id=\"Oversampling\" value=\"-3\"/><PARAM id=\"Smoothing-Time\" value=\"1e30\"/>"
                   "<PARAM id=\"Tangent_k5_ch1\" value=\"-99\"/></"
                 + root + ">"));
    // Each entry fails differently: a word, digits with trailing letters, an empty text, "nan" and
    // no value at all.
    write(folder, "non-numeric",
          blobOf("<" + root
                 + " editorWidth=\"wide\"><PARAM id=\"Attack_ch0\" value=\"fast\"/>"
                   "<PARAM id=\"Release_ch0\" value=\"12abc\"/><PARAM id=\"Wet_ch0\" value=\"\"/>"
                   "<PARAM id=\"Wet_ch1\" value=\"nan\"/><PARAM id=\"Mid-Side\"/></"
                 + root + ">"));
    // Only the switch is invalid here; the width and the parameter beside it are ordinary.
    write(folder, "history-not-a-switch",
          blobOf("<" + root
                 + " showHistory=\"2\" editorWidth=\"700\">"
                   "<PARAM id=\"Wet_ch0\" value=\"25\"/></"
                 + root + ">"));
    return 0;
}
