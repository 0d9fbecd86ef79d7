#include "bench/oversampling_quality.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

// How the quality figures are measured.
//
// Every tone sits exactly on a bin of an analysis window of kAnalysisLength base-rate samples
// (kAnalysisLength * factor high-rate samples), so the tones, their images and their aliases are all
// periodic in the window and a plain DFT at those bins separates them without leakage: no window
// function is needed, and nothing but rounding limits the floor (far below -250 dB). The window is
// taken after kSettleLength base-rate samples, when every filter, including soxr's long ones, has
// reached its steady state. Phases are reduced as integers, so no precision is lost over time.
// Channel 1 carries the negated signal of channel 0; the worse channel counts.
//
// Images (up-sampling): five tones, the highest just below the up-sampler's pass-band edge, the others
// at 0.40, 0.25, 0.10 and 0.02 of the base rate. In the up-sampled stream every image k * fs +- f
// is compared with its own tone; the figure is the weakest rejection over all images of all tones.
// The highest tone's first image lies at the start of the stop band.
//
// Aliases (down-sampling): one stop-band tone at the high rate beside every multiple of the base
// rate (k * fs - a, and k * fs + a below the high rate's Nyquist frequency), each with its own alias
// frequency a just below the down-sampler's pass-band edge, so every tone folds onto a bin of its own. The figure is
// the strongest alias relative to the tone's amplitude at the down-sampler's input.
//
// Round-trip latency: an impulse at base-rate sample 0 of a fresh instance, up then down in blocks;
// the latency is the position of the largest output sample.
namespace oversampling_bench
{
namespace
{
constexpr std::uint32_t kAnalysisLength = 4096;
constexpr std::uint32_t kSettleLength = 16384;
constexpr std::uint32_t kLatencySearchLength = 32768;
constexpr std::uint32_t kAliasBinSpacing = 3;
constexpr double kTwoPi = 6.283185307179586476925287;
// Rejections beyond this are reported as this (a component measured as exactly zero).
constexpr double kRejectionCeilingDb = 400.0;

// Sines and DFT bins over one period of `length` samples.
class PeriodicAnalysis
{
public:
    explicit PeriodicAnalysis(std::uint64_t periodLength)
        : length(periodLength), cosines(periodLength), sines(periodLength)
    {
        for (std::uint64_t r = 0; r < length; ++r)
        {
            const double phase = kTwoPi * static_cast<double>(r) / static_cast<double>(length);
            cosines[r] = std::cos(phase);
            sines[r] = std::sin(phase);
        }
    }

    double sine(std::uint64_t bin, std::uint64_t index) const noexcept
    {
        return sines[(bin * (index % length)) % length];
    }

    // Amplitude of the sinusoid at `bin` in one period of x.
    double amplitude(const double* x, std::uint64_t bin) const noexcept
    {
        double re = 0.0;
        double im = 0.0;
        for (std::uint64_t i = 0, r = 0; i < length; ++i)
        {
            re += x[i] * cosines[r];
            im -= x[i] * sines[r];
            r += bin;
            if (r >= length)
                r -= length;
        }
        return 2.0 * std::hypot(re, im) / static_cast<double>(length);
    }

    std::uint64_t period() const noexcept { return length; }

private:
    std::uint64_t length;
    std::vector<double> cosines;
    std::vector<double> sines;
};

double rejectionDb(double reference, double component)
{
    if (component <= reference * std::pow(10.0, -kRejectionCeilingDb / 20.0))
        return kRejectionCeilingDb;
    return 20.0 * std::log10(reference / component);
}

struct Streams
{
    std::vector<double> highRate[kChannels];
    std::vector<double> output[kChannels];
};

// Runs baseSamples samples of input(t) (channel 1 negated) through up and down in blocks. Every
// high-rate block passes through rewrite(block, firstFrameIndex) and is collected after it.
template <typename Input, typename Rewrite>
Streams runStream(Candidate& candidate, std::uint64_t baseSamples, Input&& input, Rewrite&& rewrite)
{
    std::vector<double> in[kChannels];
    std::vector<double> out[kChannels];
    for (std::uint32_t c = 0; c < kChannels; ++c)
    {
        in[c].resize(kBlockSize);
        out[c].resize(kBlockSize);
    }
    const double* inputs[kChannels] = {in[0].data(), in[1].data()};
    double* outputs[kChannels] = {out[0].data(), out[1].data()};

    Streams streams;
    std::uint64_t highRateIndex = 0;
    for (std::uint64_t start = 0; start < baseSamples; start += kBlockSize)
    {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlockSize, baseSamples - start));
        for (std::uint32_t i = 0; i < n; ++i)
        {
            in[0][i] = input(start + i);
            in[1][i] = -in[0][i];
        }
        const HighRateBlock block = candidate.up(inputs, n);
        rewrite(block, highRateIndex);
        highRateIndex += block.frames;
        for (std::uint32_t c = 0; c < kChannels; ++c)
            for (std::uint32_t i = 0; i < block.frames; ++i)
                streams.highRate[c].push_back(block.channel[c][i * block.stride]);
        candidate.down(outputs, n);
        for (std::uint32_t c = 0; c < kChannels; ++c)
            streams.output[c].insert(streams.output[c].end(), out[c].begin(), out[c].begin() + n);
    }
    return streams;
}

// The last `length` samples of a stream.
const double* lastWindow(const std::vector<double>& stream, std::uint64_t length)
{
    if (stream.size() < length)
        throw std::logic_error("the stream is shorter than the analysis window");
    return stream.data() + (stream.size() - length);
}

std::uint32_t edgeBin(double passbandEdge)
{
    return static_cast<std::uint32_t>(std::floor(passbandEdge * kAnalysisLength - 1e-9));
}

double measureImageRejection(const CandidateKind& kind, std::uint32_t factor, std::uint32_t order)
{
    const std::uint32_t toneBins[] = {edgeBin(kind.upPassbandEdge), 1638, 1024, 410, 82};
    constexpr double toneAmplitude = 0.2;
    const PeriodicAnalysis baseRate(kAnalysisLength);
    const auto candidate = kind.make(order);
    const auto input = [&](std::uint64_t t) {
        double x = 0.0;
        for (const auto bin : toneBins)
            x += toneAmplitude * baseRate.sine(bin, t);
        return x;
    };
    const Streams streams =
        runStream(*candidate, kSettleLength + kAnalysisLength, input, [](const HighRateBlock&, std::uint64_t) {});

    const std::uint64_t windowLength = std::uint64_t{kAnalysisLength} * factor;
    const PeriodicAnalysis highRate(windowLength);
    double weakest = kRejectionCeilingDb;
    for (std::uint32_t c = 0; c < kChannels; ++c)
    {
        const double* window = lastWindow(streams.highRate[c], windowLength);
        for (const auto bin : toneBins)
        {
            const double tone = highRate.amplitude(window, bin);
            for (std::uint64_t k = 1; k <= factor / 2; ++k)
                for (const std::uint64_t image : {k * kAnalysisLength - bin, k * kAnalysisLength + bin})
                    if (image <= windowLength / 2)
                        weakest = std::min(weakest, rejectionDb(tone, highRate.amplitude(window, image)));
        }
    }
    return weakest;
}

double measureAliasRejection(const CandidateKind& kind, std::uint32_t factor, std::uint32_t order)
{
    struct StopbandTone
    {
        std::uint64_t highRateBin;
        std::uint32_t aliasBin;
    };
    std::vector<StopbandTone> tones;
    auto aliasBin = edgeBin(kind.downPassbandEdge);
    for (std::uint64_t k = 1; k <= factor / 2; ++k)
    {
        tones.push_back({k * kAnalysisLength - aliasBin, aliasBin});
        aliasBin -= kAliasBinSpacing;
        if (k < factor / 2)
        {
            tones.push_back({k * kAnalysisLength + aliasBin, aliasBin});
            aliasBin -= kAliasBinSpacing;
        }
    }
    const double toneAmplitude = 1.0 / static_cast<double>(tones.size());
    const PeriodicAnalysis highRate(std::uint64_t{kAnalysisLength} * factor);
    const auto candidate = kind.make(order);
    const auto writeStopbandTones = [&](const HighRateBlock& block, std::uint64_t firstFrame) {
        for (std::uint32_t i = 0; i < block.frames; ++i)
        {
            double x = 0.0;
            for (const auto& tone : tones)
                x += toneAmplitude * highRate.sine(tone.highRateBin, firstFrame + i);
            block.channel[0][i * block.stride] = x;
            block.channel[1][i * block.stride] = -x;
        }
    };
    const Streams streams = runStream(
        *candidate, kSettleLength + kAnalysisLength, [](std::uint64_t) { return 0.0; }, writeStopbandTones);

    const PeriodicAnalysis baseRate(kAnalysisLength);
    double weakest = kRejectionCeilingDb;
    for (std::uint32_t c = 0; c < kChannels; ++c)
    {
        const double* window = lastWindow(streams.output[c], kAnalysisLength);
        for (const auto& tone : tones)
            weakest = std::min(weakest, rejectionDb(toneAmplitude, baseRate.amplitude(window, tone.aliasBin)));
    }
    return weakest;
}

std::int64_t measureRoundTripLatency(const CandidateKind& kind, std::uint32_t order)
{
    const auto candidate = kind.make(order);
    const Streams streams = runStream(
        *candidate, kLatencySearchLength, [](std::uint64_t t) { return t == 0 ? 1.0 : 0.0; },
        [](const HighRateBlock&, std::uint64_t) {});
    const auto& response = streams.output[0];
    const auto peak = std::max_element(response.begin(), response.end(),
                                       [](double a, double b) { return std::abs(a) < std::abs(b); });
    return peak - response.begin();
}
} // namespace

Quality measureQuality(const CandidateKind& kind, std::uint32_t order)
{
    const std::uint32_t factor = 1u << order;
    return {measureImageRejection(kind, factor, order), measureAliasRejection(kind, factor, order),
            measureRoundTripLatency(kind, order)};
}
} // namespace oversampling_bench
