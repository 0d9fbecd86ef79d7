#pragma once

// The render tool's fixture: a private folder with a one-second stereo input, and the built tool
// run on files in it as a user runs it.

#include "tools/hosting/WavFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace juce
{
// Lists of file names print as names when a comparison fails.
inline void PrintTo(const StringArray& names, std::ostream* out) { *out << "{" << names.joinIntoString(", ") << "}"; }
} // namespace juce

// Tests of several build trees and parallel CTest runs share the temporary folder.
inline juce::File uniqueTemporaryFolder(const juce::String& prefix)
{
    return juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(prefix + juce::Uuid().toString());
}

struct ToolRun
{
    int exitCode;
    juce::String output;
};

// Runs a command to its end (at most a minute) and returns its exit code and its output, standard
// error included.
inline ToolRun runCommand(const juce::StringArray& arguments)
{
    // Through a shell, which turns a death by signal into 128 + its number: JUCE's ChildProcess
    // reads such an end as exit status 0, so a crash would pass for success.
    juce::StringArray command{"/bin/sh", "-c", "\"$@\"; exit $?", "sh"};
    command.addArray(arguments);
    juce::ChildProcess process;
    if (!process.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {-1, "could not start " + arguments[0]};
    auto text = process.readAllProcessOutput();
    process.waitForProcessToFinish(60000);
    return {(int) process.getExitCode(), text};
}

class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = uniqueTemporaryFolder("dralvenor-render-test-");
        ASSERT_TRUE(folder.createDirectory());
        input = folder.getChildFile("in.wav");
        output = folder.getChildFile("out.wav");
        writeSignal(input, constantSignal(48000, 0.5f), 48000.0);
    }

    // Not JUCE's deleteRecursively: it takes a socket or a block device for a folder (it tests one
    // bit of the file mode) and fails to remove it.
    void TearDown() override { std::filesystem::remove_all(folder.getFullPathName().toStdString()); }

    static juce::AudioBuffer<float> constantSignal(int frames, float value)
    {
        juce::AudioBuffer<float> signal(2, frames);
        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::fill(signal.getWritePointer(channel), value, frames);
        return signal;
    }

    static void writeSignal(const juce::File& file, const juce::AudioBuffer<float>& signal, double sampleRate)
    {
        const auto error = hosting::writeWavFile(file, signal, sampleRate, 32);
        ASSERT_TRUE(error.isEmpty()) << error;
    }

    static juce::AudioBuffer<float> readSignal(const juce::File& file, double& sampleRate)
    {
        juce::String error;
        auto reader = hosting::openWavReader(file, error);
        EXPECT_NE(reader, nullptr) << error;
        if (reader == nullptr)
            return {};
        juce::AudioBuffer<float> signal((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read(&signal, 0, signal.getNumSamples(), 0, true, true);
        sampleRate = reader->sampleRate;
        return signal;
    }

    static ToolRun run(juce::StringArray arguments)
    {
        arguments.insert(0, DRALVENOR_RENDER_TOOL);
        arguments.insert(1, "--plugin");
        arguments.insert(2, DRALVENOR_TEST_BUNDLE);
        return runCommand(arguments);
    }

    // The files the folder holds, so a test sees stray temporary files too.
    juce::StringArray filesInFolder() const
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator(
                 folder, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
            names.add(entry.getFile().getFileName());
        for (const auto& entry : juce::RangedDirectoryIterator(folder, false, ".*", juce::File::findFiles))
            names.add(entry.getFile().getFileName());
        names.sort(false);
        return names;
    }

    juce::File folder, input, output;
};
