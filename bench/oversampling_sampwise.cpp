#include "bench/oversampling_candidate.h"

#include "sampwise/HalfbandDesign.h"
#include "sampwise/MinPhaseCascade.h"
#include "sampwise/fir/ReSampler.h"

// The project's two oversampling paths: the minimum-phase IIR half-band cascade and the linear-phase
// FIR half-band cascade, with the plug-in's settings (140 dB and a first transition of 0.0443 for the
// IIR path, 4 % transition band and chunks of 1024 for the FIR path).
namespace oversampling_bench
{
namespace
{
constexpr double kIirAttenuationDb = 140.0;
constexpr double kIirFirstTransition = 0.0443;
constexpr double kFirTransitionPercent = 4.0;
constexpr std::uint32_t kFirChunkLength = 1024;

class IirCascadeCandidate final : public Candidate
{
public:
    explicit IirCascadeCandidate(std::uint32_t order)
        : upSampler(sampwise::designStageSpecs(kIirAttenuationDb, kIirFirstTransition)),
          downSampler(sampwise::designStageSpecs(kIirAttenuationDb, kIirFirstTransition))
    {
        for (sampwise::MinPhaseCascade* cascade : {static_cast<sampwise::MinPhaseCascade*>(&upSampler),
                                                   static_cast<sampwise::MinPhaseCascade*>(&downSampler)})
        {
            cascade->setChannelCount(kChannels);
            cascade->setHighestOrder(order);
            cascade->setOrder(order);
            cascade->prepareForBlocks(kBlockSize);
        }
    }

    HighRateBlock up(const double* const* input, std::uint32_t n) override
    {
        const std::uint32_t frames = upSampler.process(input, n);
        double* pair = upSampler.workBufferB().getPair(0);
        return {{pair, pair + 1}, kChannels, frames};
    }

    void down(double* const* output, std::uint32_t n) override
    {
        downSampler.process(upSampler.workBufferB());
        downSampler.workBufferA().deinterleave(output, kChannels, n);
    }

private:
    sampwise::MinPhaseUpSampler upSampler;
    sampwise::MinPhaseDownSampler downSampler;
};

class FirCascadeCandidate final : public Candidate
{
public:
    explicit FirCascadeCandidate(std::uint32_t order)
        : upSampler(kChannels, kFirTransitionPercent, kFirChunkLength, 1u << order),
          downSampler(kChannels, kFirTransitionPercent, kFirChunkLength, 1u << order)
    {
        upSampler.prepareForBlocks(kBlockSize);
        downSampler.prepareForBlocks(upSampler.getMaxOutputSamples(), kBlockSize);
    }

    HighRateBlock up(const double* const* input, std::uint32_t n) override
    {
        highRateFrames = upSampler.process(input, n);
        ChannelBuffer& raised = upSampler.output();
        return {{raised.getChannel(0), raised.getChannel(1)}, 1, highRateFrames};
    }

    void down(double* const* output, std::uint32_t n) override
    {
        downSampler.process(upSampler.output().getChannels(), highRateFrames, output, n);
    }

private:
    sampwise::fir::TUpSampler<double> upSampler;
    sampwise::fir::TDownSampler<double> downSampler;
    std::uint32_t highRateFrames = 0;
};

template <typename Kind>
std::unique_ptr<Candidate> make(std::uint32_t order)
{
    return std::make_unique<Kind>(order);
}
} // namespace

std::vector<CandidateKind> sampwiseKinds()
{
    // The IIR cascade keeps 0 ... 0.4557 of the base rate (the first stage's transition band is
    // centred on a quarter of its higher rate); the FIR cascade 0 ... 0.48 at 4 %.
    constexpr double iirEdge = (0.25 - kIirFirstTransition / 2) * 2;
    constexpr double firEdge = 0.5 - kFirTransitionPercent / 200;
    return {{"sampwise_iir", false, sampwise::kHighestCascadeOrder, iirEdge, iirEdge, make<IirCascadeCandidate>},
            {"sampwise_fir", true, sampwise::kHighestCascadeOrder, firEdge, firEdge, make<FirCascadeCandidate>}};
}
} // namespace oversampling_bench
