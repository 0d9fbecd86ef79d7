#include "bench/oversampling_candidate.h"

#include "sampwise/Oversampling.h"

// The project's two oversampling paths through the facade the plug-in uses, with the plug-in's
// settings: the minimum-phase IIR half-band cascade (140 dB, first transition 0.0443) and the
// linear-phase FIR half-band cascade (180 dB, 4 % transition band, chunks of 1024 samples, at most
// 8192 high-rate samples when up-sampling). The up-sampled frames are interleaved; the comparison
// ends, like the others, in separate channel arrays.
namespace oversampling_bench
{
namespace
{
class SampwiseCandidate final : public Candidate
{
public:
    SampwiseCandidate(std::uint32_t order, bool linearPhase) : oversampling(settingsFor(order, linearPhase)) {}

    HighRateBlock up(const double* const* input, std::uint32_t n) override
    {
        const std::uint32_t frames = oversampling.upsampleBlock(input, n);
        double* pair = oversampling.upsampledInterleaved().getPair(0);
        return {{pair, pair + 1}, kChannels, frames};
    }

    void down(double* const* output, std::uint32_t n) override
    {
        oversampling.downsampleBlock(oversampling.upsampledInterleaved(), n);
        oversampling.downsampledInterleaved().deinterleave(output, kChannels, n);
    }

private:
    static sampwise::OversamplingSettings settingsFor(std::uint32_t order, bool linearPhase)
    {
        sampwise::OversamplingSettings settings;
        settings.blockCapacity = kBlockSize;
        settings.activeOrder = order;
        settings.linearPhaseMode = linearPhase;
        return settings;
    }

    sampwise::TOversampling<double> oversampling;
};

template <bool linearPhase>
std::unique_ptr<Candidate> make(std::uint32_t order)
{
    return std::make_unique<SampwiseCandidate>(order, linearPhase);
}
} // namespace

std::vector<CandidateKind> sampwiseKinds()
{
    const sampwise::OversamplingSettings defaults;
    // The IIR path keeps 0 ... 0.4557 of the base rate (its first stage's transition band, 0.0443 of
    // the doubled rate, is centred on a quarter of that rate); the FIR path 0 ... 0.48 at 4 %.
    const double iirEdge = (0.25 - 0.0443 / 2) * 2;
    const double firEdge = 0.5 - defaults.firTransitionPercent / 200;
    return {{"sampwise_iir", false, defaults.highestOrder, iirEdge, iirEdge, make<false>},
            {"sampwise_fir", true, defaults.highestOrder, firEdge, firEdge, make<true>}};
}
} // namespace oversampling_bench
