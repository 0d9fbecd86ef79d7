/*
 * Carries a group of channels up to 2^order times their rate and back, through recursive cascades
 * or a pair of FIR resamplers, with a plain copy at order 0. The constructor and the changes of
 * order, path and capacity lead to fitActiveParts, which sizes the parts the per-block methods
 * then rely on. A block passes upsampleBlock, is worked on in place and returns through
 * downsampleBlock. Meanwhile streamPosition and a ring of recent input follow the blocks taken or
 * skipped, so that resumeIfLeftOut can bring the filters up to date after a gap. Linear-phase
 * latencies are found by probing and shared under a lock.
 */
#include "sampwise/Oversampling.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace sampwise
{
namespace
{
// Both cascades are designed from this same pair of values, see the constructor's initializer
// list.
constexpr double kIirAttenuation = 140.0;
constexpr double kIirFirstTransition = 0.0443;

// A resampler that never answered would otherwise hang construction.
constexpr std::uint32_t kLatencySearchLimit = 1u << 20;

// Hands its argument back so that the constructor can validate inside its initializer list:
// settings is the first member, so bad values throw before any table is measured or filter
// designed.
const OversamplingSettings& checked(const OversamplingSettings& settings)
{
    if (settings.highestOrder < 1 || settings.highestOrder > kHighestCascadeOrder)
        throw std::invalid_argument("highest oversampling order must be 1 to 5");
    if (settings.activeOrder > settings.highestOrder)
        throw std::invalid_argument("active oversampling order above the highest order");
    return settings;
}

std::uint32_t channelsIf(bool condition, std::uint32_t channels) { return condition ? channels : 0; }

using LatencyTable = std::array<std::int32_t, kHighestCascadeOrder>;

std::uint32_t upChunkFor(const OversamplingSettings& settings, std::uint32_t order)
{
    // With the default chunk length of 1024, orders 1 to 3 keep 1024 (8192 >> 3 is 1024), order 4
    // gets 512 and order 5 gets 256. The clamp needs a chunk length of at least 1, since its lower
    // bound must not exceed its upper one.
    return std::clamp(kFirHighRateChunk >> order, 1u, settings.firChunkLength);
}

// The FIR up-sampler of an order, prepared for blocks of up to `capacity` samples.
std::unique_ptr<fir::TUpSampler<double>> makeUpSampler(const OversamplingSettings& settings, std::uint32_t channels,
                                                       std::uint32_t order, std::uint32_t capacity)
{
    auto up = std::make_unique<fir::TUpSampler<double>>(channels, settings.firTransitionPercent,
                                                        upChunkFor(settings, order), 1u << order);
    up->prepareForBlocks(capacity);
    return up;
}

// The FIR down-sampler of an order, for what `up` delivers and calls of up to `capacity` outputs.
std::unique_ptr<fir::TDownSampler<double>> makeDownSampler(const OversamplingSettings& settings, std::uint32_t channels,
                                                           std::uint32_t order, const fir::TUpSampler<double>& up,
                                                           std::uint32_t capacity)
{
    // The down-sampler is prepared for the largest output `up` can deliver in one call, so `up`
    // must already be prepared for its own block size when it is passed in.
    auto down = std::make_unique<fir::TDownSampler<double>>(channels, settings.firTransitionPercent,
                                                            settings.firChunkLength, 1u << order);
    down->prepareForBlocks(up.getMaxOutputSamples(), capacity);
    return down;
}

// Base-rate samples before a step of 1.0, fed in blocks of the capacity, comes out of a fresh
// up- and down-sampler pair.
std::int32_t measureRoundTrip(const OversamplingSettings& settings, std::uint32_t order)
{
    // A capacity of 0 would never advance the search loop, so at least one sample is fed per turn.
    const std::uint32_t probeLength = std::max(settings.blockCapacity, 1u);
    const auto up = makeUpSampler(settings, 1, order, probeLength);
    const auto down = makeDownSampler(settings, 1, order, *up, probeLength);
    ChannelBuffer ones(1, probeLength);
    ones.fill(1.0);
    ChannelBuffer result(1, probeLength);
    ChannelBuffer highRate(1, 0);

    // Counts in base-rate samples. With blocks of 128, a first non-zero output at index 5 of the
    // third block gives 256 + 5 = 261.
    for (std::uint32_t total = 0; total < kLatencySearchLimit; total += probeLength)
    {
        // Any sample the down-sampler leaves unwritten then reads as zero and is not mistaken for
        // the answer.
        result.fill(0.0);
        const std::uint32_t count = up->process(ones);
        highRate.setNumSamples(count);
        std::copy_n(up->output().getChannel(0), count, highRate.getChannel(0));
        down->process(highRate, result, probeLength);

        const double* first = result.getChannel(0);
        // A NaN counts as an answer too.
        const auto answer = std::find_if(first, first + probeLength, [](double x) { return !(x == 0.0); });
        if (answer != first + probeLength)
            return static_cast<std::int32_t>(total + static_cast<std::uint32_t>(answer - first));
    }
    // With no answer inside the limit, the limit itself becomes the table entry.
    return static_cast<std::int32_t>(kLatencySearchLimit);
}

// The channels of a resampler run the same filters side by side, so one channel gives every
// channel's latency.
LatencyTable measureLatencyTable(const OversamplingSettings& settings)
{
    // Entries above the highest order stay 0. They are not read for a latency, because neither the
    // constructor nor setOrder lets the active order pass the highest one.
    LatencyTable table{};
    for (std::uint32_t order = 1; order <= settings.highestOrder; ++order)
    {
        // With both directions in use the pair is measured together; with one, that resampler
        // reports its own latency. The down-sampler's figure is shifted right by the order to
        // bring it from the high rate to base-rate samples, so 4096 at order 3 becomes 512. With
        // no channels at all the entry stays 0.
        std::int32_t& entry = table[order - 1];
        if (settings.upChannelCount > 0 && settings.downChannelCount > 0)
            entry = measureRoundTrip(settings, order);
        else if (settings.upChannelCount > 0)
            entry =
                static_cast<std::int32_t>(makeUpSampler(settings, 1, order, settings.blockCapacity)->measureLatency());
        else if (settings.downChannelCount > 0)
            entry = static_cast<std::int32_t>(
                fir::TDownSampler<double>(1, settings.firTransitionPercent, settings.firChunkLength, 1u << order)
                    .measureLatency()
                >> order);
    }
    return table;
}

// Every instance of the plug-in builds its facades with the same settings: the table is measured
// once per configuration and process, under a lock, since hosts may create instances on several
// threads.
LatencyTable sharedLatencyTable(const OversamplingSettings& settings)
{
    struct Entry
    {
        std::uint32_t highestOrder;
        bool up, down;
        std::uint32_t chunkLength, probeLength;
        double transitionPercent;
        LatencyTable table;
    };
    static std::mutex lock;
    static std::vector<Entry> measured;
    // Channel counts enter only as zero or non-zero, because the measurement runs on a single
    // channel. The block capacity is part of the key since it sets the length of the probe blocks.
    const Entry key{settings.highestOrder,
                    settings.upChannelCount > 0,
                    settings.downChannelCount > 0,
                    settings.firChunkLength,
                    settings.blockCapacity,
                    settings.firTransitionPercent,
                    {}};
    // Held through the measurement too, so a second thread asking for the same configuration waits
    // and then finds the finished entry instead of measuring again. The table is returned by
    // value, so later growth of the vector cannot disturb a caller.
    const std::lock_guard<std::mutex> held(lock);
    for (const Entry& entry : measured)
        if (entry.highestOrder == key.highestOrder && entry.up == key.up && entry.down == key.down
            && entry.chunkLength == key.chunkLength && entry.probeLength == key.probeLength
            && entry.transitionPercent == key.transitionPercent)
            return entry.table;
    measured.push_back(key);
    measured.back().table = measureLatencyTable(settings);
    return measured.back().table;
}

// Gives a buffer room for exactly `frames` (they never shrink by themselves); the contents of
// these buffers live for one block only.
template <typename Buffer>
void fitCapacity(Buffer& buffer, std::uint32_t frames)
{
    if (buffer.getCapacity() == frames)
        return;
    // The old storage is let go before the new is reserved, so the two do not take memory
    // together. The channel count carries over, which is why the constructor must set it before
    // the first fit.
    buffer = Buffer(buffer.getNumChannels(), 0);
    buffer.reserve(frames);
}
} // namespace

TOversampling<double>::TOversampling(const OversamplingSettings& settingsToUse)
    : settings(checked(settingsToUse)), roomBlock(settings.blockCapacity), latencyTable(sharedLatencyTable(settings)),
      iirUp(designStageSpecs(kIirAttenuation, kIirFirstTransition)),
      iirDown(designStageSpecs(kIirAttenuation, kIirFirstTransition)), interleavedDownOutput(0, 0),
      interleavedUpOutput(0, 0)
{
    iirUp.setChannelCount(settings.upChannelCount);
    iirDown.setChannelCount(settings.downChannelCount);

    const std::uint32_t up = settings.upChannelCount;
    // Layouts that have no use for a buffer give it zero channels here, and fitCapacity keeps that
    // count from then on. With the default layouts and two channels each way, separateUpOutput
    // gets none and the other four buffers get two.
    interleavedUpOutput.setNumChannels(channelsIf(settings.upOutputLayout == SampleLayout::Interleaved, up));
    separateUpOutput.setNumChannels(channelsIf(
        settings.upOutputLayout == SampleLayout::Separate || settings.upInputLayout == SampleLayout::Interleaved, up));
    const std::uint32_t down = settings.downChannelCount;
    const bool outInterleaved = settings.downOutputLayout == SampleLayout::Interleaved;
    const bool inInterleaved = settings.downInputLayout == SampleLayout::Interleaved;
    interleavedDownOutput.setNumChannels(channelsIf(outInterleaved || !inInterleaved, down));
    firDownInput.setNumChannels(channelsIf(inInterleaved, down));
    firDownOutput.setNumChannels(channelsIf(outInterleaved || inInterleaved, down));

    fitActiveParts();
}

void TOversampling<double>::prepareForBlocks(std::uint32_t numSamples)
{
    // The accepted block length follows each call, while roomBlock only rises. After 512 and then
    // 64, blocks above 64 are refused but the buffers keep their room for 512, and a return to 512
    // allocates nothing.
    settings.blockCapacity = numSamples;
    if (numSamples <= roomBlock)
        return;
    roomBlock = numSamples;
    fitActiveParts();
}

// The steps build on each other: the ring's length is read from the cascades and resamplers fitted
// before it, and the buffer sizes from the up-sampler's largest output. Afterwards firUp and
// firDown both exist exactly when the linear-phase path runs, and the other methods dereference
// them on that condition alone.
void TOversampling<double>::fitActiveParts()
{
    const std::uint32_t capacity = roomBlock;
    const std::uint32_t order = settings.activeOrder;
    const bool minimumPhase = runsMinimumPhase();
    const bool linearPhase = runsLinearPhase();

    for (MinPhaseCascade* cascade : {static_cast<MinPhaseCascade*>(&iirUp), static_cast<MinPhaseCascade*>(&iirDown)})
    {
        // Order first: a drop in order then frees before anything grows.
        cascade->setHighestOrder(minimumPhase ? order : 0);
        cascade->prepareForBlocks(capacity);
        cascade->setOrder(order);
    }

    // At order 0 this branch also runs, whatever the mode, so a pass-through holds no resamplers.
    if (!linearPhase)
    {
        firUp = nullptr;
        firDown = nullptr;
    }
    else if (firUp == nullptr || firUp->getRatio() != static_cast<double>(1u << order))
    {
        // A new pair starts from silence on both ends together: one restarted without the other
        // would keep the pair's chunk alignment shifted for good (a fractional extra delay).
        // The old pair goes first, so that two pairs never take memory at once.
        firDown = nullptr;
        firUp = nullptr;
        firUp = makeUpSampler(settings, settings.upChannelCount, order, capacity);
        firDown = makeDownSampler(settings, settings.downChannelCount, order, *firUp, capacity);
        // The new pair has seen no input, so the stream count restarts with it; otherwise a replay
        // would be aligned to block positions the pair never had.
        streamPosition = 0;
        leftOutFrom = 0;
    }
    else
    {
        // Same order, so the pair keeps its history and only its room changes. The up-sampler goes
        // first because its largest output is the down-sampler's largest input.
        firUp->prepareForBlocks(capacity);
        firDown->prepareForBlocks(firUp->getMaxOutputSamples(), capacity);
    }

    if (keepsRecentInput && recentInputLength() != recentLength)
    {
        // Samples in the old ring are not carried over. Setting the position to 0 keeps the new
        // ring's unwritten slots from being read, since a replay never reaches back past
        // streamPosition.
        recentLength = recentInputLength();
        recentInput = ChannelBuffer(settings.upChannelCount, 2 * recentLength);
        streamPosition = 0;
        leftOutFrom = 0;
    }

    // Room for one up-sampled block, 1024 frames for a capacity of 128 at order 3, or more when
    // the up-sampler can deliver more in one call.
    const std::uint32_t highRate = linearPhase ? std::max(capacity << order, firUp->getMaxOutputSamples()) : 0;
    // A buffer gets room only on the paths that fill it. Minimum phase hands out the cascades' own
    // work buffers for interleaved data, and linear phase hands out the up-sampler's output for
    // separate channels, so those cases are sized 0.
    fitCapacity(interleavedUpOutput, linearPhase ? highRate : (order == 0 ? capacity : 0));
    fitCapacity(separateUpOutput, minimumPhase ? capacity << order : (order == 0 ? capacity : 0));
    fitCapacity(interleavedDownOutput, minimumPhase ? 0 : capacity);
    fitCapacity(firDownInput, highRate);
    fitCapacity(firDownOutput, linearPhase ? capacity : 0);
}

void TOversampling<double>::setOrder(std::uint32_t order)
{
    if (order > settings.highestOrder || order == settings.activeOrder)
        return;
    // In linear phase the changed ratio makes fitActiveParts replace the resampler pair; order 0
    // frees it.
    settings.activeOrder = order;
    fitActiveParts();
}

void TOversampling<double>::setLinearPhaseMode(bool linearPhase)
{
    if (linearPhase == settings.linearPhaseMode)
        return;
    settings.linearPhaseMode = linearPhase;
    streamPosition = 0;
    leftOutFrom = 0;
    // Order 0 runs neither path, so there is nothing to build yet; the next setOrder fits the
    // parts for the mode stored here.
    if (settings.activeOrder == 0)
        return;
    if (linearPhase)
        iirUp.reset();
    else
        iirDown.reset();
    fitActiveParts();
}

void TOversampling<double>::clearFilterStates() noexcept
{
    // Without this, a later resume could replay input recorded before the clear, bringing back the
    // very NaN that was to be dropped.
    streamPosition = 0;
    leftOutFrom = 0;
    iirUp.reset();
    iirDown.reset();
    // The two resamplers are created and freed together, so one test covers both.
    if (firUp != nullptr)
    {
        firUp->clear();
        firDown->reset();
    }
}

void TOversampling<double>::keepRecentInput(bool keep)
{
    keepsRecentInput = keep;
    // A length of 0 makes fitActiveParts build a new ring when input is kept; when it is not, the
    // ring stays empty and recordRecentInput merely counts. The pointer array is sized here
    // because priming must not allocate.
    recentLength = 0;
    recentInput = ChannelBuffer();
    primingChannels.assign(keep ? settings.upChannelCount : 0, nullptr);
    fitActiveParts();
}

std::uint32_t TOversampling<double>::recentInputLength() const noexcept
{
    if (runsMinimumPhase())
        return std::bit_ceil(iirUp.settlingSamples() + iirDown.settlingSamples());
    // Ring lengths are powers of two so that a position becomes a slot by masking.
    if (!runsLinearPhase())
        return 0;
    // The round trip's latency is about half the span of its filters.
    const auto span = 2 * static_cast<std::uint32_t>(latencyTable[settings.activeOrder - 1]);
    // One period of the two covers the remainder primingCount adds for alignment, the other is
    // margin on the span. A latency of 300 and a period of 256 give 600 + 512 = 1112, rounded up
    // to 2048.
    return std::bit_ceil(span + 2 * firRepeatPeriod());
}

std::uint32_t TOversampling<double>::firRepeatPeriod() const noexcept
{
    // The down-sampler's period counts high-rate samples.
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(
        firUp->getResampler(0).repeatPeriod(), firDown->getResampler(0).repeatPeriod() >> settings.activeOrder));
}

std::uint32_t TOversampling<double>::primingCount() const noexcept
{
    if (runsMinimumPhase())
        return static_cast<std::uint32_t>(
            std::min<std::uint64_t>(streamPosition, iirUp.settlingSamples() + iirDown.settlingSamples()));
    // Linear phase: at least the filters' span, and as many as keeps the stream's block positions.
    const std::uint64_t period = firRepeatPeriod();
    // With a ring of 2048 and a period of 256 the span is 1792. At position 5000 the remainder is
    // 3208 % 256 = 136, so 1928 samples are replayed from position 3072, a multiple of 256, and
    // the restarted pair meets the stream in its old alignment. The count is at most the ring's
    // length less 1.
    const std::uint64_t span = recentLength - period;
    if (streamPosition <= span)
        return static_cast<std::uint32_t>(streamPosition);
    return static_cast<std::uint32_t>(span + (streamPosition - span) % period);
}

void TOversampling<double>::recordRecentInput(const double* const* channels, std::uint32_t numSamples) noexcept
{
    // Counted even without a ring, and before the slots are worked out, so that `first` below is
    // the position of the oldest sample kept.
    streamPosition += numSamples;
    if (recentLength == 0)
        return;
    // Only the last recentLength samples can still be read.
    const std::uint32_t kept = std::min(numSamples, recentLength);
    const std::uint64_t first = streamPosition - kept;
    for (std::uint32_t c = 0; c < recentInput.getNumChannels(); ++c)
    {
        const double* source = channels[c] + (numSamples - kept);
        double* ring = recentInput.getChannel(c);
        for (std::uint32_t i = 0; i < kept; ++i)
        {
            // With a length of 8, three samples ending at position 10 start at 7 and go to slots
            // 7, 0 and 1, and again to 15, 8 and 9. A reader starting at slot 7 then finds them in
            // a row at 7, 8 and 9.
            const auto slot = static_cast<std::uint32_t>((first + i) & (recentLength - 1));
            ring[slot] = ring[slot + recentLength] = source[i];
        }
    }
}

void TOversampling<double>::skipBlock(const double* const* channels, std::uint32_t numSamples) noexcept
{
    // upsampleBlock refuses the same lengths, so a block moves the stream position equally whether
    // it is run or skipped.
    if (numSamples > settings.blockCapacity)
        return;
    // Only the first block of a gap marks its start, and it must do so before recordRecentInput
    // moves the position on.
    if (!leftOut)
        leftOutFrom = streamPosition;
    leftOut = true;
    recordRecentInput(channels, numSamples);
}

void TOversampling<double>::resumeIfLeftOut(bool roundTrip) noexcept
{
    if (!leftOut)
        return;
    leftOut = false;
    primeFromRecentInput(roundTrip);
}

void TOversampling<double>::primeFromRecentInput(bool roundTrip) noexcept
{
    const std::uint32_t piece = settings.blockCapacity;
    // Covers order 0 and facades that keep no input, where the ring's length is 0.
    if (recentLength == 0 || piece == 0)
        return;
    const bool linearPhase = runsLinearPhase();
    // Left out for less than a replay, the filters catch up from where they stopped: a down-sampler
    // whose input was not its up-sampler's output (the engine's, say) until then stays right.
    const std::uint64_t skipped = streamPosition - leftOutFrom;
    // The filters still hold their state from leftOutFrom, so a short gap is fed to them as it
    // was. If 1928 samples would be replayed, a gap of 3 blocks of 128 feeds just 384, while one
    // of 20 blocks restarts the filters. Where the position was set to 0 during the gap, the gap
    // spans the whole stream and is never below the replay count, so the filters restart.
    const bool catchesUp = skipped < primingCount();
    const std::uint32_t count = catchesUp ? static_cast<std::uint32_t>(skipped) : primingCount();
    if (!catchesUp && linearPhase)
    {
        firUp->clear();
        firDown->reset();
    }
    else if (!catchesUp)
    {
        iirUp.reset();
        iirDown.reset();
    }

    // The start lies below the ring's length and the count does not exceed it, so the run ends
    // inside the doubled ring and needs no wrap.
    const auto start = static_cast<std::uint32_t>((streamPosition - count) & (recentLength - 1));
    for (std::uint32_t done = 0; done < count; done += piece)
    {
        // The filters are prepared for blocks, not for a whole replay, so it is fed in pieces of
        // at most the block capacity.
        const std::uint32_t n = std::min(piece, count - done);
        for (std::uint32_t c = 0; c < recentInput.getNumChannels(); ++c)
            primingChannels[c] = recentInput.getChannel(c) + start + done;
        if (linearPhase)
        {
            const std::uint32_t frames = firUp->process(primingChannels.data(), n);
            if (roundTrip)
                firDown->prime(firUp->output().getChannels(), frames);
        }
        else
        {
            // The up cascade takes the whole replay. For a restarted down cascade settling in 200
            // samples, with pieces of 128 and 1000 to replay, feeding begins at 768, the first
            // piece with no more than 328 left. It then gets 232 samples; the added piece
            // guarantees it at least its settling length when the replay is that long.
            iirUp.process(primingChannels.data(), n);
            // Started afresh, the down-sampler settles on the last of the replay alone.
            if (roundTrip && (catchesUp || count - done <= iirDown.settlingSamples() + piece))
                iirDown.process(iirUp.workBufferB());
        }
    }
}

std::uint32_t TOversampling<double>::upsampleBlock(const double* const* channels, std::uint32_t numSamples)
{
    if (numSamples > settings.blockCapacity)
        return 0;
    // Recorded on every path, including the pass-through, so that stream positions stay right for
    // a later gap.
    recordRecentInput(channels, numSamples);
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
        // The count comes from the up-sampler and need not be numSamples << order, so the
        // interleaved copy is sized by it. Separate output needs no copy, as upsampledSeparate
        // returns the up-sampler's own buffer.
        const std::uint32_t count = firUp->process(channels, numSamples);
        if (!separateOutput)
        {
            interleavedUpOutput.setNumFrames(count);
            interleavedUpOutput.interleave(firUp->output().getChannels(), channelCount, count);
        }
        return count;
    }

    // The result already lies interleaved in workBufferB, which upsampledInterleaved returns, so
    // only the separate layout costs a copy.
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
    // nOut plays no part here: the frame count follows from the input's length.
    if (runsMinimumPhase())
        return iirDown.process(input);
    if (runsLinearPhase())
        return downsampleLinearPhase(input, nOut);

    interleavedDownOutput.setNumFrames(nOut);
    const std::uint32_t pairs = std::min(input.getNumPairs(), interleavedDownOutput.getNumPairs());
    // A short input is filled up with silence. For 100 input frames and nOut of 128, each pair
    // copies 200 doubles and zeroes the 56 after them, a frame of a pair being two doubles.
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
    // The FIR down-sampler works on separate channels, so the data is taken apart into
    // firDownInput, filtered into firDownOutput and joined again for the caller.
    input.deinterleave(firDownInput.getChannels(), channelCount, inputFrames);
    firDown->process(firDownInput, firDownOutput, nOut);
    interleavedDownOutput.interleave(firDownOutput.getChannels(), channelCount, nOut);
    return nOut;
}

InterleavedPairBuffer& TOversampling<double>::upsampledInterleaved() noexcept
{
    // Which buffer this is depends on order and path, so a reference kept across setOrder or
    // setLinearPhaseMode may name the wrong one; fetch it again for each block.
    return runsMinimumPhase() ? iirUp.workBufferB() : interleavedUpOutput;
}

ChannelBuffer& TOversampling<double>::upsampledSeparate() noexcept
{
    return runsLinearPhase() ? firUp->output() : separateUpOutput;
}

InterleavedPairBuffer& TOversampling<double>::downsampledInterleaved() noexcept
{
    return runsMinimumPhase() ? iirDown.workBufferA() : interleavedDownOutput;
}

std::int32_t TOversampling<double>::latencySamples() const noexcept
{
    // The table starts at order 1, hence the offset; order 0 never gets to the lookup because
    // runsLinearPhase is false there.
    return runsLinearPhase() ? latencyTable[settings.activeOrder - 1] : 0;
}
} // namespace sampwise
