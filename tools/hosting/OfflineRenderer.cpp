/*
 * Renders audio through a hosted plug-in faster than real time and measures what goes in and comes
 * out. prepare() must succeed first: it fixes the layout and precision, sizes the work buffers and
 * plays silence until the latency is steady. render() then pulls blocks from a source, runs them
 * through processBlock() and hands the output, moved back by the latency, to a sink. On the way
 * the blocks feed the level, true-peak and gain-reduction meters, whose results end up in the
 * report. The meters keep state from block to block, so blocks have to reach them in order and
 * without gaps.
 */
#include "tools/hosting/OfflineRenderer.h"

#include "tools/hosting/PluginLoading.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace hosting
{
// Takes the first frames of the block, which may be fewer than it holds. All channels go into one
// sum and one count, so the results describe the channels together.
void LevelMeter::add(const juce::AudioBuffer<float>& block, int frames)
{
    for (int channel = 0; channel < block.getNumChannels(); ++channel)
    {
        const float* samples = block.getReadPointer(channel);
        for (int i = 0; i < frames; ++i)
        {
            const double value = samples[i];
            peakValue = std::max(peakValue, std::abs(value));
            sumOfSquares += value * value;
            // A sample at exactly 1.0 or -1.0 is still within full scale.
            beyondFullScale += std::abs(value) > 1.0 ? 1 : 0;
        }
        sampleCount += frames;
    }
}

// The count is per channel and frame: a stereo signal with 1.0 throughout on the left and silence
// on the right gives the square root of 0.5, about 0.707. Without samples the result is 0 instead
// of a division by zero.
double LevelMeter::rms() const { return sampleCount > 0 ? std::sqrt(sumOfSquares / (double) sampleCount) : 0.0; }

// Builds one windowed-sinc interpolation kernel for each fraction between two samples. Phase 0
// would give back the sample itself, so it has no kernel, and the index is phase - 1.
TruePeakMeter::TruePeakMeter()
{
    // The value at fraction f between samples 15 and 16 of the history.
    constexpr int half = taps / 2;
    for (int phase = 1; phase < phases; ++phase)
    {
        const double fraction = (double) phase / phases;
        for (int tap = 0; tap < taps; ++tap)
        {
            // At fraction 0.25, tap half - 1 lies at -0.25 and the next one at 0.75.
            const double distance = (double) (tap - (half - 1)) - fraction; // tap's time minus the wanted time
            const double sinc = std::abs(distance) < 1e-12 ? 1.0
                                                           : std::sin(juce::MathConstants<double>::pi * distance)
                                                                 / (juce::MathConstants<double>::pi * distance);
            // A raised cosine: 1 at distance 0, falling to 0 at a distance of half taps, so the
            // kernel ends without a step.
            const double window = 0.5 + 0.5 * std::cos(juce::MathConstants<double>::pi * distance / (double) half);
            kernels[(size_t) phase - 1][(size_t) tap] = sinc * window;
        }
    }
}

// The history of each channel carries over between calls, so peaks that fall between two blocks
// are found as well. Channels beyond the second are left out.
void TruePeakMeter::add(const juce::AudioBuffer<float>& block, int frames)
{
    for (int channel = 0; channel < std::min(2, block.getNumChannels()); ++channel)
    {
        auto& samples = history[(size_t) channel];
        const float* input = block.getReadPointer(channel);
        for (int i = 0; i < frames; ++i)
        {
            // Moves the history one place towards the front, the oldest sample dropping out and
            // the newest going to the back. The kernels rely on this order in time.
            std::copy(samples.begin() + 1, samples.end(), samples.begin());
            samples.back() = input[i];
            // Covers the sample points themselves, which the kernels leave out.
            peakValue = std::max(peakValue, (double) std::abs(input[i]));
            for (const auto& kernel : kernels)
            {
                double value = 0.0;
                for (int tap = 0; tap < taps; ++tap)
                    value += kernel[(size_t) tap] * samples[(size_t) tap];
                peakValue = std::max(peakValue, std::abs(value));
            }
        }
    }
}

// Call once after the last block. A peak is worked out only when its samples have reached the
// middle of the history; taps / 2 zeros bring the last sample to index half - 1, where the values
// just after it are computed.
void TruePeakMeter::finish()
{
    // The values between the last samples and the silence after them, as a converter plays them.
    juce::AudioBuffer<float> silence(2, taps / 2);
    silence.clear();
    add(silence, silence.getNumSamples());
}

// The number of windows is rounded up, so 10000 frames in windows of 4800 make (10000 + 4799) /
// 4800 = 3. The sizes are worked out from the members windowFrames and maxLag, so those must be
// declared before the vectors. A floor of -60 dB becomes an energy of 10^-6 per sample.
GainReductionMeter::GainReductionMeter(juce::int64 lengthToMeasure, int windowFramesToUse, int historyFrames,
                                       double floorDb, int maxLagFrames)
    : windowFrames(std::max(1, windowFramesToUse)), maxLag(std::max(0, maxLagFrames)),
      floorEnergyPerSample(std::pow(10.0, floorDb / 10.0)), lengthFrames(lengthToMeasure),
      inputEnergy((size_t) ((lengthToMeasure + windowFrames - 1) / windowFrames), 0.0),
      outputEnergyAtLag((size_t) maxLag + 1, std::vector<double>(inputEnergy.size(), 0.0)),
      correlationAtLag((size_t) maxLag + 1, 0.0),
      inputHistory((size_t) (std::max(1, historyFrames) + maxLag + 1), std::array<float, 2>{})
{
}

// Must see a stretch of input before addOutput() is given the output that belongs to it.
void GainReductionMeter::addInput(const juce::AudioBuffer<float>& block, juce::int64 position, int frames)
{
    const int channels = std::min(2, block.getNumChannels());
    for (int i = 0; i < frames; ++i)
    {
        // A ring buffer indexed by absolute frame: a frame stays readable until the ring's length
        // of newer ones has been written. A missing right channel is stored as silence,
        // overwriting what was there.
        auto& frame = inputHistory[(size_t) ((position + i) % (juce::int64) inputHistory.size())];
        for (int channel = 0; channel < 2; ++channel)
            frame[(size_t) channel] = channel < channels ? block.getSample(channel, i) : 0.0f;
        const auto window = (size_t) ((position + i) / windowFrames);
        if (window < inputEnergy.size())
            inputEnergy[window] += (double) frame[0] * frame[0] + (double) frame[1] * frame[1];
    }
}

// The position is in the input's time, with the reported latency already taken off. Every lag from
// 0 to maxLag is tallied in parallel, because the best one is known only once the whole signal has
// been seen.
void GainReductionMeter::addOutput(const juce::AudioBuffer<float>& block, juce::int64 position, int frames)
{
    const int channels = std::min(2, block.getNumChannels());
    for (int i = 0; i < frames; ++i)
    {
        const juce::int64 frame = position + i;
        std::array<double, 2> output{};
        for (int channel = 0; channel < channels; ++channel)
            output[(size_t) channel] = block.getSample(channel, i);
        const double energy = output[0] * output[0] + output[1] * output[1];
        // The second condition keeps the first few frames from reaching back before frame 0.
        for (int lag = 0; lag <= maxLag && lag <= frame; ++lag)
        {
            const auto& input = inputHistory[(size_t) ((frame - lag) % (juce::int64) inputHistory.size())];
            correlationAtLag[(size_t) lag] += input[0] * output[0] + input[1] * output[1];
            // The energy is booked to the window of the input frame it came from, so input and
            // output of one window can be compared even when the lag crosses a window border.
            const auto window = (size_t) ((frame - lag) / windowFrames);
            if (window < inputEnergy.size())
                outputEnergyAtLag[(size_t) lag][window] += energy;
        }
    }
}

// The lag at which the output resembles the input most. On a tie the smaller lag wins, so silence
// gives 0.
int GainReductionMeter::bestLag() const
{
    int best = 0;
    for (int lag = 1; lag <= maxLag; ++lag)
        if (correlationAtLag[(size_t) lag] > correlationAtLag[(size_t) best])
            best = lag;
    return best;
}

// One value in dB for each window: positive for reduction, negative for gain, NaN where nothing
// could be measured. An input energy of 4 against an output energy of 1 gives about 6.02 dB.
std::vector<double> GainReductionMeter::reductionOverTime() const
{
    const int lag = bestLag();
    const auto& outputEnergy = outputEnergyAtLag[(size_t) lag];
    std::vector<double> reductions(inputEnergy.size(), std::numeric_limits<double>::quiet_NaN());
    for (size_t window = 0; window < inputEnergy.size(); ++window)
    {
        const juce::int64 start = (juce::int64) window * windowFrames;
        // The last window may be short: with 10000 frames in windows of 4800, the third starts at
        // 9600 and has 400.
        const juce::int64 frames = std::min<juce::int64>(windowFrames, lengthFrames - start);
        // The output ends with the input, so at a lag the last window misses the lag's frames.
        if (start + frames + lag > lengthFrames && lag > 0)
            continue;
        // The energies sum two channels, hence the factor 2. Scaling by the frames in the window
        // holds a short last window to the same level.
        const double floorEnergy = floorEnergyPerSample * 2.0 * (double) frames;
        if (inputEnergy[window] < floorEnergy)
            continue;
        // Silence at the output against a live input is as much reduction as the floor allows.
        const double output = std::max(outputEnergy[window], floorEnergy * 1e-12);
        // The limit on the output keeps the logarithm finite: an input right at the floor against
        // silence reads 120 dB.
        reductions[window] = 10.0 * std::log10(inputEnergy[window] / output);
    }
    return reductions;
}

// Condenses the windows into the extremes, the median and the number measured. NaN windows are
// skipped before any comparison, since they would also upset the ordering that the median needs.
GainReductionMeter::Summary GainReductionMeter::summary() const
{
    Summary result;
    result.lagFrames = bestLag();
    const auto reductions = reductionOverTime();
    std::vector<double> measured;
    for (size_t window = 0; window < reductions.size(); ++window)
    {
        const double reduction = reductions[window];
        if (std::isnan(reduction))
            continue;
        measured.push_back(reduction);
        const juce::int64 start = (juce::int64) window * windowFrames;
        if (reduction > result.largestReductionDb)
        {
            result.largestReductionDb = reduction;
            result.largestReductionStart = start;
        }
        // Gain is a negative reduction: a window at -3 dB counts as 3 dB of gain.
        if (-reduction > result.largestGainDb)
        {
            result.largestGainDb = -reduction;
            result.largestGainStart = start;
        }
    }
    result.measuredWindows = (int) measured.size();
    if (!measured.empty())
    {
        // nth_element puts the upper middle value in its place with nothing larger before it,
        // which is all the median needs without a full sort. For 1, 4, 2, 3 the upper one is 3,
        // the largest before it is 2, and the median is 2.5.
        const auto upper = measured.begin() + (std::ptrdiff_t)(measured.size() / 2);
        std::nth_element(measured.begin(), upper, measured.end());
        // For an even count the lower middle one is the largest of the lower half.
        result.medianReductionDb =
            measured.size() % 2 == 1 ? *upper : 0.5 * (*upper + *std::max_element(measured.begin(), upper));
    }
    return result;
}

OfflineRenderer::OfflineRenderer(juce::AudioPluginInstance& pluginToRender, const RenderSettings& settingsToUse)
    : plugin(pluginToRender), settings(settingsToUse)
{
}

// Returns an empty string on success and the reason otherwise. It has to succeed before render(),
// which relies on the layout and block buffers set up here.
juce::String OfflineRenderer::prepare()
{
    if (settings.blockSize < 1)
        return "the block size must be at least 1";
    if (settings.withSideChain && plugin.getBusCount(true) < 2)
        return "the plug-in has no side-chain input";

    auto layout = stereoLayout(settings.withSideChain);
    // A plug-in without a side-chain bus is run with its main buses only.
    if (plugin.getBusCount(true) < 2)
        layout.inputBuses.removeLast();
    // An LV2 plug-in's ports are fixed: its side-chain cannot be switched off, so it is fed silence.
    const bool sideChainFixed = !settings.withSideChain && plugin.getBusCount(true) >= 2
                                && plugin.getPluginDescription().pluginFormatName == "LV2";
    if (sideChainFixed)
        layout = stereoLayout(true);
    if (!plugin.setBusesLayout(layout))
        return "the plug-in refuses the stereo layout" + juce::String(settings.withSideChain ? " with side-chain" : "");

    if (settings.doublePrecision && !plugin.supportsDoublePrecisionProcessing())
        return "the plug-in does not process double precision";
    // Precision has to be chosen before the plug-in is prepared, as it may allocate for one sample
    // type only.
    plugin.setProcessingPrecision(settings.doublePrecision ? juce::AudioProcessor::doublePrecision
                                                           : juce::AudioProcessor::singlePrecision);
    plugin.setNonRealtime(true);
    prepareKeepingParameterValues(plugin, settings.sampleRate, settings.blockSize);

    // The plug-in works in place, so one block must hold whichever side has more channels: with a
    // stereo side-chain that is 4 in against 2 out.
    const int channels = std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    floatBlock.setSize(channels, settings.blockSize);
    doubleBlock.setSize(channels, settings.blockSize);
    leadIn();
    return {};
}

void OfflineRenderer::leadIn()
{
    // JUCE's LV2 hosting makes a new instance in every prepareToPlay, from the state of the one
    // before, hands parameter changes over with the next block only, and reads the latency after
    // each block; the new instance applies the oversampling order over its first blocks. In every
    // format a freshly prepared plug-in may still move to its settings over its first blocks (at
    // 4x linear phase through VST3, the first 2 ms of a render came out otherwise). Silence is
    // played until the reported latency has held for a quarter of a second of audio (at most ten
    // seconds of it), so that the render starts with every setting in force, the same in every
    // format. Messages are dispatched between the blocks: a VST3 plug-in on Linux reports a
    // latency it settles in its prepareToPlay (the look-ahead's, in samples at the new rate)
    // from its own message thread, and the host takes it over on this one.
    const int steadyFrames = (int) (settings.sampleRate / 4);
    // Ends the loop for a plug-in whose latency keeps changing; the render then goes ahead anyway.
    const int longestFrames = (int) (settings.sampleRate * 10);
    juce::AudioBuffer<float> silentMain(2, settings.blockSize);
    juce::AudioBuffer<float> silentSideChain(2, settings.blockSize);
    // Differs from any latency of zero or more, so the first block counts as a change.
    int latency = -1;
    int steady = 0;
    for (int played = 0; steady < steadyFrames && played < longestFrames; played += settings.blockSize)
    {
        silentMain.clear();
        silentSideChain.clear();
        if (settings.doublePrecision)
            processBlock<double>(silentMain, silentSideChain, settings.blockSize);
        else
            processBlock<float>(silentMain, silentSideChain, settings.blockSize);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        // A change starts the count over. At 48000 Hz and 512 frames a block, 12000 frames are
        // needed, so 24 blocks in a row must repeat the latency of the one before.
        steady = plugin.getLatencySamples() == latency ? steady + settings.blockSize : 0;
        latency = plugin.getLatencySamples();
    }
}

// Converts to the plug-in's sample type, processes, and writes the first two channels back over
// main; sideChain is only read. The frames must not exceed the block size the plug-in was prepared
// with.
template <typename Sample>
void OfflineRenderer::processBlock(juce::AudioBuffer<float>& main, juce::AudioBuffer<float>& sideChain, int frames)
{
    auto& block = [this]() -> juce::AudioBuffer<Sample>& {
        if constexpr (std::is_same_v<Sample, double>)
            return doubleBlock;
        else
            return floatBlock;
    }();
    // The last argument keeps the memory already allocated when a block is shorter.
    block.setSize(block.getNumChannels(), frames, false, false, true);
    // Channels not filled below have to be silent, among them a side-chain that is present but not
    // in use; otherwise they would carry leftovers of the previous block.
    block.clear();
    for (int channel = 0; channel < 2; ++channel)
    {
        for (int i = 0; i < frames; ++i)
            block.setSample(channel, i, (Sample) main.getSample(channel, i));
        if (settings.withSideChain)
            for (int i = 0; i < frames; ++i)
                block.setSample(channel + 2, i, (Sample) sideChain.getSample(channel, i));
    }

    plugin.processBlock(block, noMidi);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < frames; ++i)
            main.setSample(channel, i, (float) block.getSample(channel, i));
}

// Returns false as soon as the sink does; the gain-reduction results are then not filled in and
// the true peak is not finished. The latency is read once at the start, and the alignment rests on
// that value throughout.
bool OfflineRenderer::render(juce::int64 lengthFrames, const Source& source, const Sink& sink, RenderReport& report,
                             const Progress& progress)
{
    const int latency = latencySamples();
    report.latencySamples = latency;
    GainReductionMeter gainReduction(lengthFrames, (int) std::lround(settings.sampleRate * gainReductionWindowSeconds),
                                     latency + settings.blockSize);

    juce::AudioBuffer<float> main(2, settings.blockSize);
    juce::AudioBuffer<float> sideChain(2, settings.blockSize);
    juce::AudioBuffer<float> output(2, settings.blockSize);
    // The extra frames push out the end of the signal, which the plug-in still holds when the
    // input is over.
    const juce::int64 totalFrames = lengthFrames + latency;

    for (juce::int64 position = 0; position < totalFrames;)
    {
        const int frames = (int) std::min<juce::int64>(settings.blockSize, totalFrames - position);
        main.setSize(2, frames, false, false, true);
        sideChain.setSize(2, frames, false, false, true);
        // Also asked for frames past lengthFrames, so a source has to cope with positions beyond
        // its own end.
        source(main, sideChain, position, frames);

        // Only real input is measured, not the frames that flush the latency. With 1000 frames, a
        // latency of 100 and blocks of 512, the three blocks count 512, 488 and 0.
        const int inputFrames = (int) juce::jlimit<juce::int64>(0, frames, lengthFrames - position);
        report.input.add(main, inputFrames);
        gainReduction.addInput(main, position, inputFrames);

        if (settings.doublePrecision)
            processBlock<double>(main, sideChain, frames);
        else
            processBlock<float>(main, sideChain, frames);

        // Output frame i of this block belongs to input frame position + i - latency.
        const int skipped = (int) juce::jlimit<juce::int64>(0, frames, latency - position);
        // In the same example the first block skips 100 frames and keeps 412 from position 0, the
        // second keeps 512 from 412, and the third keeps 76 from 924, 1000 in all. A block wholly
        // inside the latency keeps none.
        const juce::int64 outputPosition = position + skipped - latency;
        const int kept = (int) std::min<juce::int64>(frames - skipped, lengthFrames - outputPosition);
        if (kept > 0)
        {
            output.setSize(2, kept, false, false, true);
            for (int channel = 0; channel < 2; ++channel)
                output.copyFrom(channel, 0, main, channel, skipped, kept);
            report.output.add(output, kept);
            report.outputTruePeak.add(output, kept);
            gainReduction.addOutput(output, outputPosition, kept);
            if (!sink(output, kept))
                return false;
        }

        position += frames;
        if (progress)
            progress((double) position / (double) totalFrames);
    }

    report.outputTruePeak.finish();
    report.gainReduction = gainReduction.summary();
    report.gainReductionOverTime = gainReduction.reductionOverTime();
    return true;
}

// Renders from memory to memory through render(). The result is as long as main; a null side-chain
// is silence, and one shorter than main is followed by silence.
juce::AudioBuffer<float> OfflineRenderer::renderBuffer(const juce::AudioBuffer<float>& main,
                                                       const juce::AudioBuffer<float>* sideChain, RenderReport& report)
{
    const juce::int64 length = main.getNumSamples();
    auto readFrom = [](const juce::AudioBuffer<float>* signal, juce::AudioBuffer<float>& block, juce::int64 position,
                       int frames) {
        block.clear();
        if (signal == nullptr)
            return;
        // Comes to 0 once the position has passed the end of the signal, as it does while the
        // latency is flushed; the cleared block then stays silent.
        const int available = (int) juce::jlimit<juce::int64>(0, frames, signal->getNumSamples() - position);
        for (int channel = 0; channel < 2; ++channel)
            if (available > 0)
                block.copyFrom(channel, 0, *signal, std::min(channel, signal->getNumChannels() - 1), (int) position,
                               available);
    };

    juce::AudioBuffer<float> rendered(2, main.getNumSamples());
    // Blocks reach the sink in different lengths, so the place to write is counted here and not
    // derived from the block size.
    int written = 0;
    render(
        length,
        [&](juce::AudioBuffer<float>& mainBlock, juce::AudioBuffer<float>& sideBlock, juce::int64 position,
            int frames) {
            readFrom(&main, mainBlock, position, frames);
            readFrom(sideChain, sideBlock, position, frames);
        },
        [&](const juce::AudioBuffer<float>& output, int frames) {
            for (int channel = 0; channel < 2; ++channel)
                rendered.copyFrom(channel, written, output, channel, 0, frames);
            written += frames;
            return true;
        },
        report);
    return rendered;
}
} // namespace hosting
