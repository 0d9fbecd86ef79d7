#include "sampwise/Oversampling.h"

#include <algorithm>
#include <stdexcept>

namespace sampwise
{
namespace
{
constexpr double kIirAttenuation = 140.0;
constexpr double kIirFirstTransition = 0.0443;

// A resampler that never answered would otherwise hang construction.
constexpr std::uint32_t kLatencySearchLimit = 1u << 20;

const OversamplingSettings& checked(const OversamplingSettings& settings)
{
    if (settings.highestOrder < 1 || settings.highestOrder > kHighestCascadeOrder)
        throw std::invalid_argument("highest oversampling order must be 1 to 5");
    if (settings.activeOrder > settings.highestOrder)
        throw std::invalid_argument("active oversampling order above the highest order");
    return settings;
}

std::uint32_t channelsIf(bool condition, std::uint32_t channels) { return condition ? channels : 0; }
} // namespace

TOversampling<double>::TOversampling(const OversamplingSettings& settingsToUse)
    : settings(checked(settingsToUse)),
      firUp(settings.upChannelCount, settings.firTransitionPercent, settings.firChunkLength),
      firDown(settings.downChannelCount, settings.firTransitionPercent, settings.firChunkLength),
      iirUp(designStageSpecs(kIirAttenuation, kIirFirstTransition)),
      iirDown(designStageSpecs(kIirAttenuation, kIirFirstTransition)), interleavedDownOutput(0, 0),
      interleavedUpOutput(0, 0)
{
    const auto buildCascade = [this](MinPhaseCascade& cascade, std::uint32_t channels) {
        constexpr std::uint32_t kInitialBlock = 256;
        cascade.setChannelCount(channels);
        cascade.setHighestOrder(settings.highestOrder);
        cascade.setOrder(1);
        cascade.prepareForBlocks(kInitialBlock);
    };
    buildCascade(iirUp, settings.upChannelCount);
    buildCascade(iirDown, settings.downChannelCount);

    firUp.setHighestOrder(settings.highestOrder);
    firDown.setHighestOrder(settings.highestOrder);

    const std::uint32_t up = settings.upChannelCount;
    interleavedUpOutput.setNumChannels(channelsIf(settings.upOutputLayout == SampleLayout::Interleaved, up));
    separateUpOutput.setNumChannels(channelsIf(settings.upOutputLayout == SampleLayout::Separate
                                                   || settings.upInputLayout == SampleLayout::Interleaved,
                                               up));
    const std::uint32_t down = settings.downChannelCount;
    const bool outInterleaved = settings.downOutputLayout == SampleLayout::Interleaved;
    const bool inInterleaved = settings.downInputLayout == SampleLayout::Interleaved;
    interleavedDownOutput.setNumChannels(channelsIf(outInterleaved || !inInterleaved, down));
    firDownInput.setNumChannels(channelsIf(inInterleaved, down));
    firDownOutput.setNumChannels(channelsIf(outInterleaved || inInterleaved, down));

    prepareParts(settings.blockCapacity);
    measureLatencies();
    setOrder(settings.activeOrder);
}

void TOversampling<double>::prepareForBlocks(std::uint32_t numSamples)
{
    if (numSamples == settings.blockCapacity)
        return;
    settings.blockCapacity = numSamples;
    prepareParts(numSamples);
}

void TOversampling<double>::prepareParts(std::uint32_t numSamples)
{
    iirUp.prepareForBlocks(numSamples);
    iirDown.prepareForBlocks(numSamples);

    firUp.prepareForBlocks(numSamples);
    const std::uint32_t highRateSamples = firUp.forOrder(settings.highestOrder).getMaxOutputSamples();
    firDown.prepareForBlocks(highRateSamples, numSamples);

    const std::uint32_t frames = std::max(numSamples << settings.highestOrder, highRateSamples);
    interleavedDownOutput.reserve(frames);
    firDownOutput.reserve(frames);
    firDownInput.reserve(frames);
    interleavedUpOutput.reserve(frames);
    separateUpOutput.reserve(frames);
}

void TOversampling<double>::measureLatencies()
{
    const std::uint32_t previousOrder = settings.activeOrder;
    const bool previousMode = settings.linearPhaseMode;
    const bool roundTrip = settings.upChannelCount > 0 && settings.downChannelCount > 0;
    if (roundTrip)
        setLinearPhaseMode(true);

    for (std::uint32_t order = 1; order <= settings.highestOrder; ++order)
    {
        setOrder(order);
        std::int32_t& entry = latencyTable[order - 1];
        if (roundTrip)
            entry = measureRoundTrip();
        else if (settings.upChannelCount > 0)
            entry = static_cast<std::int32_t>(firUp.currentEntry().measureLatency());
        else if (settings.downChannelCount > 0)
            entry = static_cast<std::int32_t>(firDown.currentEntry().measureLatency() >> order);
        else
            entry = 0;
    }

    if (roundTrip)
        setLinearPhaseMode(previousMode);
    setOrder(previousOrder);
    // The measurement leaves a step of 1.0 inside the resamplers of every order; it must not be heard
    // when the linear-phase path is first used.
    clearLinearPhasePaths();
}

std::int32_t TOversampling<double>::measureRoundTrip()
{
    const std::uint32_t probeLength = std::max(settings.blockCapacity, 1u);
    ChannelBuffer ones(settings.upChannelCount, probeLength);
    ones.fill(1.0);
    ChannelBuffer result(settings.downChannelCount, probeLength);
    ChannelBuffer highRate;

    for (std::uint32_t total = 0; total < kLatencySearchLimit; total += probeLength)
    {
        result.fill(0.0);
        fir::TUpSampler<double>& up = firUp.currentEntry();
        const std::uint32_t count = up.process(ones);
        highRate.setNumChannels(settings.upChannelCount);
        highRate.setNumSamples(count);
        for (std::uint32_t c = 0; c < settings.upChannelCount; ++c)
            std::copy_n(up.output().getChannel(c), count, highRate.getChannel(c));
        highRate.setNumChannels(settings.downChannelCount);
        firDown.process(highRate, result, probeLength);

        const double* first = result.getChannel(0);
        // A NaN counts as an answer too.
        const auto answer = std::find_if(first, first + probeLength, [](double x) { return !(x == 0.0); });
        if (answer != first + probeLength)
            return static_cast<std::int32_t>(total + static_cast<std::uint32_t>(answer - first));
    }
    return static_cast<std::int32_t>(kLatencySearchLimit);
}

void TOversampling<double>::clearLinearPhasePaths() noexcept
{
    for (std::uint32_t order = 1; order <= settings.highestOrder; ++order)
    {
        firUp.forOrder(order).clear();
        firDown.forOrder(order).reset();
    }
}

void TOversampling<double>::setOrder(std::uint32_t order) noexcept
{
    if (order > settings.highestOrder)
        return;
    settings.activeOrder = order;
    if (order == 0)
        return;
    firUp.setCurrentOrder(order);
    firDown.setCurrentOrder(order);
    iirUp.setOrder(order);
    iirDown.setOrder(order);
}

void TOversampling<double>::setLinearPhaseMode(bool linearPhase) noexcept
{
    if (linearPhase == settings.linearPhaseMode)
        return;
    settings.linearPhaseMode = linearPhase;
    if (settings.activeOrder == 0)
        return;
    // The current order's FIR up- and down-sampler start again together in either direction: one
    // restarted without the other would keep the pair's chunk alignment shifted for good (a
    // fractional extra delay), since its other end may hold history from an earlier stretch of
    // linear-phase use at this order.
    firUp.currentEntry().clear();
    firDown.currentEntry().reset();
    if (linearPhase)
        iirUp.reset();
    else
        iirDown.reset();
}

void TOversampling<double>::clearFilterStates() noexcept
{
    iirUp.reset();
    iirDown.reset();
    clearLinearPhasePaths();
}

std::uint32_t TOversampling<double>::upsampleBlock(const double* const* channels, std::uint32_t numSamples)
{
    if (numSamples > settings.blockCapacity)
        return 0;
    const std::uint32_t channelCount = settings.upChannelCount;
    const bool separateOutput = settings.upOutputLayout == SampleLayout::Separate;

    if (settings.activeOrder == 0)
    {
        if (separateOutput)
        {
            separateUpOutput.setNumSamples(numSamples);
            for (std::uint32_t c = 0; c < separateUpOutput.getNumChannels(); ++c)
                std::copy_n(channels[c], numSamples, separateUpOutput.getChannel(c));
        }
        else
        {
            interleavedUpOutput.setNumFrames(numSamples);
            interleavedUpOutput.interleave(channels, channelCount, numSamples);
        }
        return numSamples;
    }

    if (settings.linearPhaseMode)
    {
        fir::TUpSampler<double>& up = firUp.currentEntry();
        const std::uint32_t count = up.process(channels, numSamples);
        if (!separateOutput)
        {
            interleavedUpOutput.setNumFrames(count);
            interleavedUpOutput.interleave(up.output().getChannels(), channelCount, count);
        }
        return count;
    }

    const std::uint32_t count = iirUp.process(channels, numSamples);
    if (separateOutput)
    {
        separateUpOutput.setNumSamples(count);
        iirUp.workBufferB().deinterleave(separateUpOutput.getChannels(), channelCount, count);
    }
    return count;
}

std::uint32_t TOversampling<double>::downsampleBlock(const InterleavedPairBuffer& input, std::uint32_t nOut)
{
    if (runsMinimumPhase())
        return iirDown.process(input);
    if (runsLinearPhase())
        return downsampleLinearPhase(input, nOut);

    interleavedDownOutput.setNumFrames(nOut);
    const std::uint32_t pairs = std::min(input.getNumPairs(), interleavedDownOutput.getNumPairs());
    const std::uint32_t copied = std::min(nOut, input.getNumFrames());
    for (std::uint32_t p = 0; p < pairs; ++p)
    {
        double* out = interleavedDownOutput.getPair(p);
        std::copy_n(input.getPair(p), 2 * std::size_t{copied}, out);
        std::fill(out + 2 * std::size_t{copied}, out + 2 * std::size_t{nOut}, 0.0);
    }
    return nOut;
}

std::uint32_t TOversampling<double>::downsampleLinearPhase(const InterleavedPairBuffer& input, std::uint32_t nOut)
{
    const std::uint32_t channelCount = settings.downChannelCount;
    interleavedDownOutput.setNumFrames(nOut);
    // Layouts with separate down-sampling buffers give this interleaved path no room for its channels;
    // it then yields silence rather than reading buffers that do not exist.
    if (firDownInput.getNumChannels() < channelCount || firDownOutput.getNumChannels() < channelCount)
    {
        interleavedDownOutput.fill(0.0);
        return nOut;
    }

    const std::uint32_t inputFrames = input.getNumFrames();
    firDownInput.setNumSamples(inputFrames);
    firDownOutput.setNumSamples(nOut);
    input.deinterleave(firDownInput.getChannels(), channelCount, inputFrames);
    firDown.process(firDownInput, firDownOutput, nOut);
    interleavedDownOutput.interleave(firDownOutput.getChannels(), channelCount, nOut);
    return nOut;
}

InterleavedPairBuffer& TOversampling<double>::upsampledInterleaved() noexcept
{
    return runsMinimumPhase() ? iirUp.workBufferB() : interleavedUpOutput;
}

ChannelBuffer& TOversampling<double>::upsampledSeparate() noexcept
{
    return runsLinearPhase() ? firUp.currentEntry().output() : separateUpOutput;
}

InterleavedPairBuffer& TOversampling<double>::downsampledInterleaved() noexcept
{
    return runsMinimumPhase() ? iirDown.workBufferA() : interleavedDownOutput;
}

std::int32_t TOversampling<double>::latencySamples() const noexcept
{
    return runsLinearPhase() ? latencyTable[settings.activeOrder - 1] : 0;
}
} // namespace sampwise
