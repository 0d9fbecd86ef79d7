#include "bench/oversampling_candidate.h"

#include <soxr.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

extern char** environ;

// libsoxr as a linear-phase reference: double precision at 30 bits (about 180 dB), the same band edges
// as the project's FIR cascade (0.48 to 0.52 of the base rate), one thread, soxr_process on every block.
//
// soxr releases its output in bursts of its FFT block, so a call can return nothing long after
// start-up. A real-time caller needs exactly n samples per block, which takes a fixed delay: the output
// goes through a FIFO primed with as many zeros as the deepest shortfall of the block sequence,
// measured once on a probe pair at construction (soxr's output counts do not depend on the data).
// The measured round-trip latency includes that delay.
namespace oversampling_bench
{
namespace
{
constexpr double kPassbandEnd = 0.96;   // of the base rate's Nyquist frequency: 0.48 of the base rate
constexpr double kStopbandBegin = 1.04; // 0.52 of the base rate
constexpr double kPrecisionBits = 30.0; // soxr rejects 6.02 dB per bit
// soxr's bursts do not line up with the blocks, so its shortfall pattern repeats only after hundreds
// of blocks; the probe covers more blocks than any run of the benchmark feeds.
constexpr std::uint32_t kProbeBlocks = 4096;
constexpr std::size_t kBaseRateCapacity = 1 << 16;
// soxr's bursts last about seven blocks; what does not fit stays inside soxr for the next call.
constexpr std::size_t kHighRateBlocksHeld = 16;

// soxr reads SOXR_* environment variables that override the settings given in code.
void clearSoxrEnvironment()
{
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "SOXR_", 5) == 0)
            names.emplace_back(*entry, std::strcspn(*entry, "="));
    for (const auto& name : names)
        unsetenv(name.c_str());
}

struct SoxrDeleter
{
    void operator()(soxr_t resampler) const noexcept { soxr_delete(resampler); }
};
using SoxrHandle = std::unique_ptr<soxr, SoxrDeleter>;

SoxrHandle makeResampler(double inputRate, double outputRate)
{
    clearSoxrEnvironment();
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_S, SOXR_FLOAT64_S);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_32_BITQ | SOXR_LINEAR_PHASE, SOXR_DOUBLE_PRECISION);
    quality.precision = kPrecisionBits;
    quality.passband_end = kPassbandEnd;
    quality.stopband_begin = kStopbandBegin;
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    SoxrHandle resampler(soxr_create(inputRate, outputRate, kChannels, &error, &io, &quality, &runtime));
    if (error != nullptr)
        throw std::runtime_error(std::string("soxr_create: ") + error);
    return resampler;
}

// Per-channel ring buffer of base-rate samples between soxr's bursts and the fixed block length.
class BlockFifo
{
public:
    void reset(std::size_t capacityAtLeast, std::size_t primingZeros)
    {
        mask = std::bit_ceil(capacityAtLeast) - 1;
        for (auto& channel : storage)
            channel.assign(mask + 1, 0.0);
        readIndex = 0;
        size = primingZeros;
    }

    void push(const double* const* input, std::size_t count)
    {
        if (size + count > mask + 1)
            throw std::logic_error("soxr output burst exceeds the FIFO measured at construction");
        for (std::uint32_t c = 0; c < kChannels; ++c)
            for (std::size_t i = 0, w = readIndex + size; i < count; ++i, ++w)
                storage[c][w & mask] = input[c][i];
        size += count;
    }

    void pop(double* const* output, std::size_t count)
    {
        if (count > size)
            throw std::logic_error("soxr fell further behind than the delay measured at construction");
        for (std::uint32_t c = 0; c < kChannels; ++c)
            for (std::size_t i = 0, r = readIndex; i < count; ++i, ++r)
                output[c][i] = storage[c][r & mask];
        readIndex = (readIndex + count) & mask;
        size -= count;
    }

private:
    std::vector<double> storage[kChannels];
    std::size_t mask = 0;
    std::size_t readIndex = 0;
    std::size_t size = 0;
};

class SoxrCandidate final : public Candidate
{
public:
    explicit SoxrCandidate(std::uint32_t order) : factor(1u << order)
    {
        for (std::uint32_t c = 0; c < kChannels; ++c)
        {
            highRate[c].resize(kHighRateBlocksHeld * kBlockSize * factor);
            baseRate[c].resize(kBaseRateCapacity);
            highRatePointers[c] = highRate[c].data();
            baseRatePointers[c] = baseRate[c].data();
        }
        const auto [deepestShortfall, largestSurplus] = probeBlockSequence();
        upResampler = makeResampler(1.0, factor);
        downResampler = makeResampler(factor, 1.0);
        fifo.reset(deepestShortfall + largestSurplus + 2 * kBlockSize, deepestShortfall);
    }

    HighRateBlock up(const double* const* input, std::uint32_t n) override
    {
        highRateFrames = raiseBlock(upResampler.get(), input, n);
        return {{highRatePointers[0], highRatePointers[1]}, 1, static_cast<std::uint32_t>(highRateFrames)};
    }

    void down(double* const* output, std::uint32_t n) override
    {
        fifo.push(baseRatePointers, lowerBlock(downResampler.get()));
        fifo.pop(output, n);
    }

private:
    std::size_t raiseBlock(soxr_t resampler, const double* const* input, std::size_t n)
    {
        std::size_t consumed = 0;
        std::size_t produced = 0;
        soxr_process(resampler, input, n, &consumed, highRatePointers, highRate[0].size(), &produced);
        if (consumed != n)
            throw std::logic_error("soxr did not take a whole block");
        return produced;
    }

    std::size_t lowerBlock(soxr_t resampler)
    {
        std::size_t consumed = 0;
        std::size_t produced = 0;
        soxr_process(resampler, highRatePointers, highRateFrames, &consumed, baseRatePointers, kBaseRateCapacity,
                     &produced);
        if (consumed != highRateFrames)
            throw std::logic_error("soxr did not take a whole block");
        return produced;
    }

    struct BlockSequence
    {
        std::size_t deepestShortfall; // most base-rate samples the round trip is behind the blocks fed
        std::size_t largestSurplus;   // most it is ahead of them
    };

    // Runs the same block sequence through a probe pair; soxr's output counts do not depend on the data.
    BlockSequence probeBlockSequence()
    {
        const auto probeUpper = makeResampler(1.0, factor);
        const auto probeLower = makeResampler(factor, 1.0);
        std::vector<double> silence(kBlockSize, 0.0);
        const double* input[kChannels] = {silence.data(), silence.data()};
        long long balance = 0; // samples returned minus samples fed
        BlockSequence sequence{0, 0};
        for (std::uint32_t block = 0; block < kProbeBlocks; ++block)
        {
            highRateFrames = raiseBlock(probeUpper.get(), input, kBlockSize);
            balance += static_cast<long long>(lowerBlock(probeLower.get())) - kBlockSize;
            sequence.deepestShortfall =
                std::max(sequence.deepestShortfall, static_cast<std::size_t>(std::max(0LL, -balance)));
            sequence.largestSurplus =
                std::max(sequence.largestSurplus, static_cast<std::size_t>(std::max(0LL, balance)));
        }
        return sequence;
    }

    std::uint32_t factor;
    std::vector<double> highRate[kChannels];
    std::vector<double> baseRate[kChannels];
    double* highRatePointers[kChannels];
    double* baseRatePointers[kChannels];
    std::size_t highRateFrames = 0;
    SoxrHandle upResampler;
    SoxrHandle downResampler;
    BlockFifo fifo;
};
} // namespace

std::vector<CandidateKind> soxrKinds()
{
    return {{"soxr_fir", true, 5, kPassbandEnd / 2, kPassbandEnd / 2,
             [](std::uint32_t order) -> std::unique_ptr<Candidate> { return std::make_unique<SoxrCandidate>(order); }}};
}
} // namespace oversampling_bench
