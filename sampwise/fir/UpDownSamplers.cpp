/*
 * Changes the sample rate of multichannel blocks with one cascade resampler per channel, fed in
 * chunks of at most chunkLength samples. Upsampling returns however many samples a block yields,
 * in a buffer the object owns. Downsampling must deliver exactly the requested count, so it keeps
 * surplus output in a pending store for later calls and pads a shortage with zeros. Buffer sizes
 * come from the resamplers' own output bounds, so the resamplers have to be built before the
 * buffers are prepared.
 */
#include "sampwise/fir/UpDownSamplers.h"

#include <algorithm>
#include <cstring>

namespace sampwise::fir
{
ReSamplerBase::ReSamplerBase(double ratioToUse, std::uint32_t channelCountToUse, std::uint32_t chunkLengthToUse,
                             double transitionBandToUse)
    : ratio(ratioToUse), channelCount(channelCountToUse), chunkLength(chunkLengthToUse),
      transitionBand(transitionBandToUse), maxInputSamples(chunkLengthToUse)
{
}

// Replaces every resampler, so the filter history of all channels is lost. Each channel needs its
// own, because a resampler carries state from one chunk to the next.
void ReSamplerBase::rebuildResamplers()
{
    resamplers.clear();
    resamplers.reserve(channelCount);
    for (std::uint32_t c = 0; c < channelCount; ++c)
        resamplers.push_back(std::make_unique<HalfbandCascadeResampler>(1.0, ratio, chunkLength, transitionBand));
}

void ReSamplerBase::setChannelCount(std::uint32_t count)
{
    channelCount = count;
    rebuildResamplers();
}

std::uint32_t ReSamplerBase::outputSamplesFor(std::uint32_t inputSamples) const noexcept
{
    if (resamplers.empty())
        return static_cast<std::uint32_t>(chunkLength * ratio);
    // Rounds up to whole chunks: 1500 samples in chunks of 1024 count as 2 chunks. chunkLength
    // must not be zero.
    const std::uint32_t chunks = (inputSamples + chunkLength - 1) / chunkLength;
    return resamplers.front()->getMaxOutputLength(chunkLength) * chunks;
}

void ReSamplerBase::prepareForBlocks(std::uint32_t maxInput)
{
    maxInputSamples = maxInput;
    maxOutputSamples = outputSamplesFor(maxInput);
}

void ReSamplerBase::clearResamplers() noexcept
{
    for (auto& resampler : resamplers)
        resampler->clear();
}

// Counts how many single zero samples the first channel's resampler takes without returning
// output: if the fifth call is the first to yield something, the result is 4. This discards that
// channel's history, so it does not belong in the middle of a stream.
std::uint32_t ReSamplerBase::measureLatency()
{
    if (resamplers.empty())
        return 0;
    HalfbandCascadeResampler& probe = *resamplers.front();
    probe.clear();
    const double silence = 0.0;
    std::uint32_t silentCalls = 0;
    while (probe.process(&silence, 1).empty())
        ++silentCalls;
    probe.clear();
    return silentCalls;
}

namespace
{
// Exactly what feeding n samples in chunks can yield: summed per chunk rather than rounded up to
// whole chunks, so that a short block does not make the caller zero-fill a full chunk's output.
std::uint32_t chunkedOutputBound(const HalfbandCascadeResampler& resampler, std::uint32_t n,
                                 std::uint32_t chunkLength) noexcept
{
    return (n / chunkLength) * resampler.getMaxOutputLength(chunkLength)
           + resampler.getMaxOutputLength(n % chunkLength);
}

// Feeds n samples to the resampler in chunks and appends its output at destination; returns the
// number of samples written.
std::uint32_t feedInChunks(HalfbandCascadeResampler& resampler, const double* input, std::uint32_t n,
                           std::uint32_t chunkLength, double* destination) noexcept
{
    // The destination needs room for chunkedOutputBound() samples. With n = 2500 and chunks of
    // 1024, the calls take 1024, 1024 and 452 samples.
    std::uint32_t written = 0;
    for (std::uint32_t offset = 0; offset < n; offset += chunkLength)
    {
        const auto produced = resampler.process(input + offset, std::min(chunkLength, n - offset));
        std::copy(produced.begin(), produced.end(), destination + written);
        written += static_cast<std::uint32_t>(produced.size());
    }
    return written;
}
} // namespace

UpSampler::UpSampler(std::uint32_t channelCountToUse, double transitionBandToUse, std::uint32_t chunkLengthToUse,
                     std::uint32_t factor)
    : ReSamplerBase(static_cast<double>(factor), channelCountToUse, chunkLengthToUse, transitionBandToUse)
{
    // The resamplers come first because prepareForBlocks() asks the front one for its output
    // bound.
    ReSamplerBase::rebuildResamplers();
    outputBuffer.setNumChannels(channelCount);
    UpSampler::prepareForBlocks(maxInputSamples);
    clearResamplers();
}

void UpSampler::rebuildResamplers()
{
    ReSamplerBase::rebuildResamplers();
    outputBuffer.setNumChannels(channelCount);
    prepareForBlocks(maxInputSamples);
    clearResamplers();
}

void UpSampler::setBlockLimits(std::uint32_t maxInput, std::uint32_t chunk)
{
    // Both limits are stored before the one rebuild, which sizes the output buffer from them.
    maxInputSamples = maxInput;
    chunkLength = chunk;
    rebuildResamplers();
}

void UpSampler::prepareForBlocks(std::uint32_t maxInput)
{
    ReSamplerBase::prepareForBlocks(maxInput);
    outputBuffer.reserve(maxOutputSamples);
}

std::uint32_t UpSampler::process(const double* const* channels, std::uint32_t n)
{
    if (resamplers.empty())
    {
        outputBuffer.setNumSamples(0);
        return 0;
    }
    // The buffer is opened to the upper bound so that each channel has room to write, then cut to
    // the real count below. That count is taken from the last channel; the channels are fed
    // identical chunk lengths.
    outputBuffer.setNumSamples(chunkedOutputBound(*resamplers.front(), n, chunkLength));
    std::uint32_t produced = 0;
    for (std::uint32_t c = 0; c < channelCount; ++c)
        produced = feedInChunks(*resamplers[c], channels[c], n, chunkLength, outputBuffer.getChannel(c));
    outputBuffer.setNumSamples(produced);
    return produced;
}

std::uint32_t UpSampler::process(const ChannelBuffer& input)
{
    return process(input.getChannels(), input.getNumSamples());
}

DownSampler::DownSampler(std::uint32_t channelCountToUse, double transitionBandToUse, std::uint32_t chunkLengthToUse,
                         std::uint32_t factor)
    : ReSamplerBase(1.0 / factor, channelCountToUse, chunkLengthToUse, transitionBandToUse),
      outputSamplesPerCall(chunkLengthToUse)
{
    ReSamplerBase::rebuildResamplers();
    pendingStore.setNumChannels(channelCount);
    DownSampler::prepareForBlocks(maxInputSamples, outputSamplesPerCall);
    reset();
}

void DownSampler::rebuildResamplers()
{
    ReSamplerBase::rebuildResamplers();
    pendingStore.setNumChannels(channelCount);
    prepareForBlocks(maxInputSamples, outputSamplesPerCall);
    reset();
}

void DownSampler::prepareForBlocks(std::uint32_t maxInput, std::uint32_t maxOutput)
{
    ReSamplerBase::prepareForBlocks(maxInput);
    outputSamplesPerCall = maxOutput;
    // Room for a call's output behind what a previous call left pending.
    const std::uint32_t needed = maxOutputSamples + std::max(maxOutputSamples, maxOutput);
    // The store only grows here, so lowering the limits keeps the room already there.
    if (pendingStore.getNumSamples() < needed)
        pendingStore.setNumSamples(needed);
}

void DownSampler::setBlockLimits(std::uint32_t maxInput, std::uint32_t maxOutput, std::uint32_t chunk)
{
    maxInputSamples = maxInput;
    chunkLength = chunk;
    rebuildResamplers();
    // The rebuild above still used the previous outputSamplesPerCall; this call brings in the new
    // maxOutput.
    prepareForBlocks(maxInput, maxOutput);
}

// Appends each channel's new output behind its pending samples, hands out nOut from the front and
// keeps the rest. With 10 pending and 20 new samples, nOut = 25 leaves 5 pending, while nOut = 40
// gives 10 zeros followed by all 30 samples.
void DownSampler::process(const double* const* inputs, std::uint32_t nIn, double* const* outputs, std::uint32_t nOut)
{
    if (resamplers.empty())
        return;
    // The pending store's length is its usable room; the pending count says how much of it is held.
    const auto pending = static_cast<std::uint32_t>(pendingCount);
    const std::uint32_t room = pending + chunkedOutputBound(*resamplers.front(), nIn, chunkLength);
    if (pendingStore.getNumSamples() < room)
        pendingStore.setNumSamples(room);

    std::uint32_t available = pending;
    for (std::uint32_t c = 0; c < channelCount; ++c)
    {
        double* store = pendingStore.getChannel(c);
        available = pending + feedInChunks(*resamplers[c], inputs[c], nIn, chunkLength, store + pending);
        double* out = outputs[c];
        if (available <= nOut)
        {
            // The zeros go in front so that the real samples end the block and the next call's
            // output follows them without a gap.
            const std::uint32_t padding = nOut - available;
            std::fill_n(out, padding, 0.0);
            std::copy_n(store, available, out + padding);
        }
        else
        {
            std::copy_n(store, nOut, out);
            // The two ranges overlap when more than nOut samples remain, which memcpy would not
            // allow.
            std::memmove(store, store + nOut, (available - nOut) * sizeof(double));
        }
    }
    // Updated only after the loop, since every channel must start from the same pending count.
    pendingCount = available > nOut ? static_cast<std::int32_t>(available - nOut) : 0;
}

void DownSampler::process(const ChannelBuffer& in, ChannelBuffer& out, std::uint32_t nOut)
{
    out.setNumSamples(nOut);
    process(in.getChannels(), in.getNumSamples(), out.getChannels(), nOut);
}

// Advances the filters' history without delivering anything. pendingCount stays as it is, so the
// next process() call overwrites the scratch output. If the store lacks room, nothing is fed and
// the history does not move; the store is not enlarged here.
void DownSampler::prime(const double* const* inputs, std::uint32_t nIn) noexcept
{
    // The store past what is pending serves as scratch for the dropped output.
    const auto pending = static_cast<std::uint32_t>(pendingCount);
    if (resamplers.empty()
        || pending + chunkedOutputBound(*resamplers.front(), nIn, chunkLength) > pendingStore.getNumSamples())
        return;
    for (std::uint32_t c = 0; c < channelCount; ++c)
        feedInChunks(*resamplers[c], inputs[c], nIn, chunkLength, pendingStore.getChannel(c) + pending);
}

void DownSampler::reset() noexcept
{
    clearResamplers();
    // Zeroing the count is enough to drop the pending samples, as process() reads no further than
    // the count plus what it has just written.
    pendingCount = 0;
}
} // namespace sampwise::fir
