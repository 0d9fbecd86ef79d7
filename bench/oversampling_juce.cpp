#include "bench/oversampling_candidate.h"

#include <juce_dsp/juce_dsp.h>

// JUCE's own oversampler at its highest quality: half-band stages of polyphase allpass IIR filters or
// equiripple FIR filters, at most four stages (16x).
namespace oversampling_bench
{
namespace
{
using JuceOversampling = juce::dsp::Oversampling<double>;

class JuceCandidate final : public Candidate
{
public:
    JuceCandidate(std::uint32_t order, JuceOversampling::FilterType type)
        : oversampling(kChannels, order, type, true /* highest quality */, false /* no added fractional delay */)
    {
        oversampling.initProcessing(kBlockSize);
    }

    HighRateBlock up(const double* const* input, std::uint32_t n) override
    {
        const juce::dsp::AudioBlock<const double> block(input, kChannels, n);
        const auto raised = oversampling.processSamplesUp(block);
        return {{raised.getChannelPointer(0), raised.getChannelPointer(1)},
                1,
                static_cast<std::uint32_t>(raised.getNumSamples())};
    }

    void down(double* const* output, std::uint32_t n) override
    {
        juce::dsp::AudioBlock<double> block(output, kChannels, n);
        oversampling.processSamplesDown(block);
    }

private:
    JuceOversampling oversampling;
};

template <JuceOversampling::FilterType type>
std::unique_ptr<Candidate> makeJuce(std::uint32_t order)
{
    return std::make_unique<JuceCandidate>(order, type);
}
} // namespace

std::vector<CandidateKind> juceKinds()
{
    // At the highest quality the first stage's transition band is 0.05 of its higher rate when
    // up-sampling and 0.06 when down-sampling, centred on a quarter of that rate.
    constexpr double upEdge = 0.45;
    constexpr double downEdge = 0.44;
    return {{"juce_iir", false, 4, upEdge, downEdge, makeJuce<JuceOversampling::filterHalfBandPolyphaseIIR>},
            {"juce_fir", true, 4, upEdge, downEdge, makeJuce<JuceOversampling::filterHalfBandFIREquiripple>}};
}
} // namespace oversampling_bench
