#pragma once

// A processor driven in process, the way a host drives it: parameters set through the tree,
// buses chosen, prepared, and blocks of audio handed to processBlock.

#include "shell/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

struct Stereo
{
    std::vector<double> left;
    std::vector<double> right;
};

class ProcessorFixture : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<DralvenorAudioProcessor> instance = std::make_unique<DralvenorAudioProcessor>();
    juce::MidiBuffer midi;

    DralvenorAudioProcessor& processor() { return *instance; }
    // Starts again from a new instance with default parameters and untouched filters.
    void renew() { instance = std::make_unique<DralvenorAudioProcessor>(); }

    juce::RangedAudioParameter* parameter(const std::string& identifier)
    {
        auto* found = processor().parameterTree().getParameter(identifier);
        EXPECT_NE(found, nullptr) << identifier;
        return found;
    }

    // Sets a parameter in its own units, from the message thread as an editor or host would.
    void set(const std::string& identifier, float value)
    {
        auto* target = parameter(identifier);
        target->setValueNotifyingHost(target->convertTo0to1(value));
    }

    float get(const std::string& identifier)
    {
        auto* target = parameter(identifier);
        return target->convertFrom0to1(target->getValue());
    }

    void enableSideChainBus(bool enabled)
    {
        auto layout = processor().getBusesLayout();
        layout.inputBuses.getReference(1) =
            enabled ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
        ASSERT_TRUE(processor().setBusesLayout(layout));
    }

    void prepare(double sampleRate = 48000.0, int blockSize = 256)
    {
        processor().setRateAndBufferSizeDetails(sampleRate, blockSize);
        processor().prepareToPlay(sampleRate, blockSize);
    }

    // A curve that takes 6 dB off every level from knot 4 up: knots 4 to 7 sit on the 0.01 step
    // near their defaults and move down by 6 dB with slope 1, so cubic and line coincide there.
    void useMinusSixCurve()
    {
        const float positions[] = {-50.67f, -39.33f, -28.0f, -16.67f};
        for (int knot = 4; knot <= 7; ++knot)
        {
            const std::string suffix = "_k" + std::to_string(knot) + "_ch0";
            set("X" + suffix, positions[knot - 4]);
            set("Y" + suffix, positions[knot - 4] - 6.0f);
        }
    }

    // Processes the signal in blocks of the given sizes (repeated while samples remain), with the
    // side-chain pair when given and the bus is on, in the host precision Sample; returns the output pair.
    template <typename Sample = double>
    Stereo run(const Stereo& input, const std::vector<int>& blockSizes, const Stereo* sideChain = nullptr)
    {
        Stereo output{input.left, input.right};
        const int total = static_cast<int>(input.left.size());
        const int channels = processor().getTotalNumInputChannels();
        size_t sizeIndex = 0;
        for (int start = 0; start < total;)
        {
            const int length = std::min(blockSizes[sizeIndex++ % blockSizes.size()], total - start);
            juce::AudioBuffer<Sample> block(channels, length);
            block.clear();
            for (int i = 0; i < length; ++i)
            {
                block.setSample(0, i, static_cast<Sample>(input.left[static_cast<size_t>(start + i)]));
                block.setSample(1, i, static_cast<Sample>(input.right[static_cast<size_t>(start + i)]));
                if (sideChain != nullptr && channels == 4)
                {
                    block.setSample(2, i, static_cast<Sample>(sideChain->left[static_cast<size_t>(start + i)]));
                    block.setSample(3, i, static_cast<Sample>(sideChain->right[static_cast<size_t>(start + i)]));
                }
            }
            processor().processBlock(block, midi);
            for (int i = 0; i < length; ++i)
            {
                output.left[static_cast<size_t>(start + i)] = block.getSample(0, i);
                output.right[static_cast<size_t>(start + i)] = block.getSample(1, i);
            }
            start += length;
        }
        return output;
    }

    template <typename Sample = double>
    Stereo run(const Stereo& input, int blockSize = 256, const Stereo* sideChain = nullptr)
    {
        return run<Sample>(input, std::vector<int>{blockSize}, sideChain);
    }
};

// Two different, band-limited test tones (well inside every oversampler's pass band).
inline Stereo testTones(int numSamples, double amplitude = 0.25, double sampleRate = 48000.0)
{
    Stereo tones;
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        tones.left.push_back(amplitude * std::sin(2.0 * M_PI * 440.0 * t)
                             + 0.3 * amplitude * std::sin(2.0 * M_PI * 3100.0 * t));
        tones.right.push_back(amplitude * std::sin(2.0 * M_PI * 1250.0 * t + 0.4));
    }
    return tones;
}

inline Stereo constant(int numSamples, double left, double right)
{
    return {std::vector<double>(static_cast<size_t>(numSamples), left),
            std::vector<double>(static_cast<size_t>(numSamples), right)};
}

inline double largestDifference(const std::vector<double>& a, const std::vector<double>& b, size_t from = 0)
{
    double largest = 0.0;
    for (size_t i = from; i < a.size(); ++i)
        largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

inline double decibelsToGain(double decibels) { return std::pow(10.0, decibels / 20.0); }
