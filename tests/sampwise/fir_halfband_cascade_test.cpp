// The per-channel linear-phase resampler: its half-band designs, the frequency response of the whole
// cascade measured from its impulse responses, and the stream contract the chunked up- and
// down-samplers rely on (time alignment, exact counts after start-up, continuity, clearing).
#include "sampwise/fir/HalfbandCascadeResampler.h"
#include "sampwise/fir/HalfbandKernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

using sampwise::fir::designHalfbandKernel;
using sampwise::fir::HalfbandCascadeResampler;
using sampwise::fir::HalfbandKernel;

namespace
{
// Builds linear-phase resamplers and their half-band kernels and checks them against hard limits.
// Kernel checks evaluate the frequency response straight from the taps. Cascade checks push
// impulses, noise or a sine through process() with runStream or a loop of their own, then judge
// the collected output by sample position or by the FFT-based analyseResponse. Frequencies there
// are in units of the base rate, the lower of the two rates, so the limits hold for every factor.
// A resampler carries state between calls, so streams that must not influence each other need a
// new instance or clear().
constexpr double kTransitionPercent = 4.0;
// 4 % of the base rate, centred on its Nyquist frequency.
constexpr double kPassbandEdge = 0.48;
constexpr double kStopbandEdge = 0.52;
// As an amplitude this is 10^(-180 / 20) = 1e-9, so the measurement's own rounding has to stay far
// below that.
constexpr double kRequiredAttenuationDb = 180.0;
// The documented flatness of the linear-phase path from 0 to kPassbandEdge.
constexpr double kMaxRippleDb = 0.00001;
// Powers of two, since each half-band stage changes the rate by two: 32 takes five stages.
const std::vector<std::uint32_t> kFactors{2, 4, 8, 16, 32};

// A magnitude of zero gives minus infinity. In the stop band that reads as infinite attenuation
// and leaves the running minimum alone; in the pass band it becomes infinite ripple.
double toDb(double magnitude) { return 20.0 * std::log10(magnitude); }

// Feeds the input in calls whose lengths cycle through `pattern` and concatenates the outputs.
std::vector<double> runStream(HalfbandCascadeResampler& resampler, const std::vector<double>& input,
                              const std::vector<std::uint32_t>& pattern)
{
    std::vector<double> output;
    std::size_t offset = 0;
    // Only nonzero pattern entries advance offset, so a pattern needs at least one; a zero entry
    // makes a genuine empty call. The last call is cut to what remains: 777 samples with {100, 1,
    // 13} take six rounds of 114 and then one call of 93.
    for (std::size_t call = 0; offset < input.size(); ++call)
    {
        const auto n =
            static_cast<std::uint32_t>(std::min<std::size_t>(pattern[call % pattern.size()], input.size() - offset));
        const auto produced = resampler.process(input.data() + offset, n);
        output.insert(output.end(), produced.begin(), produced.end());
        offset += n;
    }
    return output;
}

// In-place radix-2 FFT; size must be a power of two.
void fft(std::vector<std::complex<double>>& data)
{
    const std::size_t size = data.size();
    // Reorders the data by bit-reversed index. j is the mirror image of i and is incremented from
    // the top bit downwards, the carry running towards the low bits: for size 8, i = 1, 2, 3 gives
    // j = 4, 2, 6.
    for (std::size_t i = 1, j = 0; i < size; ++i)
    {
        std::size_t bit = size >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Swapping only when i is the smaller index exchanges each pair once; without the test the
        // second visit would undo the first.
        if (i < j)
            std::swap(data[i], data[j]);
    }
    for (std::size_t length = 2; length <= size; length <<= 1)
    {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(length);
        for (std::size_t start = 0; start < size; start += length)
            for (std::size_t k = 0; k < length / 2; ++k)
            {
                // Each twiddle comes from its own angle rather than by repeated multiplication, so
                // rounding does not build up along k and blur a stop band near 1e-9.
                const std::complex<double> twiddle = std::polar(1.0, angle * static_cast<double>(k));
                // Both inputs are copied before either slot is overwritten, which is what lets the
                // butterfly work in place.
                const std::complex<double> even = data[start + k];
                const std::complex<double> odd = twiddle * data[start + k + length / 2];
                data[start + k] = even + odd;
                data[start + k + length / 2] = even - odd;
            }
    }
}

struct ResponseFigures
{
    double worstRippleDb = 0.0;         // largest |gain in dB| over 0 ... kPassbandEdge
    double stopbandAttenuationDb = 1e9; // smallest attenuation over kStopbandEdge ... factor / 2
};

// Frequency response of a filter running at `factor` times the base rate, sampled finely by a
// zero-padded FFT; frequencies are in units of the base rate. unityGain is the passband gain.
ResponseFigures analyseResponse(const std::vector<double>& impulseResponse, std::uint32_t factor, double unityGain)
{
    // The factor is a power of two, so the size is one too, as fft requires, and bins lie at most
    // 1/4096 of the base rate apart. For factor 2 and 1601 taps, 4 * 1601 = 6404 is below 8192, so
    // the size stays at 8192.
    std::size_t size = 4096 * std::size_t{factor};
    while (size < 4 * impulseResponse.size())
        size *= 2;
    std::vector<std::complex<double>> spectrum(size);
    std::copy(impulseResponse.begin(), impulseResponse.end(), spectrum.begin());
    fft(spectrum);
    ResponseFigures figures;
    // The impulse response is real, so the bins above size / 2 only mirror those below.
    for (std::size_t bin = 0; bin <= size / 2; ++bin)
    {
        // With factor 2 and size 8192, bin 1966 lies at 0.47998 and is the last in the pass band,
        // while bin 2130 lies at 0.52002 and is the first in the stop band. Bins between them
        // belong to the transition and are not judged.
        const double f = static_cast<double>(bin) * factor / static_cast<double>(size);
        const double gain = std::abs(spectrum[bin]) / unityGain;
        if (f <= kPassbandEdge)
            figures.worstRippleDb = std::max(figures.worstRippleDb, std::abs(toDb(gain)));
        else if (f >= kStopbandEdge)
            figures.stopbandAttenuationDb = std::min(figures.stopbandAttenuationDb, -toDb(gain));
    }
    return figures;
}

// Largest |h[centre + k] - h[centre - k]|: zero for a linear-phase response centred there.
double asymmetryAround(const std::vector<double>& h, std::size_t centre)
{
    double worst = 0.0;
    // The bound k <= centre keeps the unsigned centre - k from wrapping; the other bound stops at
    // the end of h. Samples without a partner on the other side are not compared.
    for (std::size_t k = 1; k <= centre && centre + k < h.size(); ++k)
        worst = std::max(worst, std::abs(h[centre + k] - h[centre - k]));
    return worst;
}

// Compares magnitudes, so a negative extreme counts as well; among equal magnitudes the first
// index wins.
std::size_t indexOfPeak(const std::vector<double>& h)
{
    return static_cast<std::size_t>(
        std::max_element(h.begin(), h.end(), [](double a, double b) { return std::abs(a) < std::abs(b); }) - h.begin());
}
} // namespace

TEST(HalfbandKernel, ReachesTheAttenuationWithAMirroredPassband)
{
    struct Case
    {
        double passbandEdge;
        double attenuationDb;
    };
    // Edges are fractions of the kernel's own sampling rate. At twice the base rate, 0.48 of the
    // base rate becomes 0.24, which leaves a transition only 0.02 wide.
    const Case cases[] = {{0.24, 180.0}, {0.23, 180.0}, {0.13, 180.0}, {0.13, 120.0}, {0.2, 150.0}, {0.01, 180.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "edge " << c.passbandEdge << ", " << c.attenuationDb << " dB");
        const HalfbandKernel kernel = designHalfbandKernel(c.passbandEdge, c.attenuationDb);
        // The response from the taps themselves, every tap spelled out.
        const auto response = [&](double f) {
            // The centre tap is 0.5 and sideTaps[i] sits at offsets +(2i + 1) and -(2i + 1), hence
            // the factor 2 on the cosine. The other even offsets are zero and add nothing.
            double sum = 0.5;
            for (std::uint32_t i = 0; i < kernel.halfLength(); ++i)
                sum += 2.0 * kernel.sideTaps[i] * std::cos(2.0 * std::numbers::pi * (2.0 * i + 1.0) * f);
            return sum;
        };
        const double allowed = std::pow(10.0, -c.attenuationDb / 20.0);
        // The stop band mirrors the pass band about a quarter of the rate: a pass-band edge of
        // 0.24 puts the stop-band edge at 0.26.
        const double stopEdge = 0.5 - c.passbandEdge;
        const int points = 20000;
        double worstStop = 0.0;
        double worstPass = 0.0;
        for (int p = 0; p <= points; ++p)
        {
            const double f = stopEdge + (0.5 - stopEdge) * p / points;
            worstStop = std::max(worstStop, std::abs(response(f)));
            worstPass = std::max(worstPass, std::abs(response(0.5 - f) - 1.0));
            // The half-band identity H(f) + H(1/2 - f) = 1.
            ASSERT_NEAR(response(f) + response(0.5 - f), 1.0, 1e-12);
        }
        EXPECT_LE(worstStop, allowed);
        EXPECT_LE(worstPass, allowed);
        // At f = 0 the sum is 0.5 plus twice the side taps, so they must add up to 0.25. This
        // bound is far tighter than the ripple allowance, so meeting the attenuation alone is not
        // enough.
        EXPECT_NEAR(response(0.0), 1.0, 1e-14);
        EXPECT_NEAR(response(0.5), 0.0, 1e-14);
        // The length follows the transition: roughly (A - 8) / (14.4 * width) taps for a Kaiser window.
        const double kaiserEstimate = (c.attenuationDb - 7.95) / (14.36 * (0.5 - 2.0 * c.passbandEdge));
        // For edge 0.24 and 180 dB the estimate is 172.05 / 0.2872, about 599 taps, so the limit
        // is just under 667. The constant 8 matters for short kernels: edge 0.01 estimates only
        // about 25 taps.
        EXPECT_LT(kernel.tapCount(), 1.1 * kaiserEstimate + 8.0);
    }
}

TEST(HalfbandCascade, UpsamplingKeepsUnityGainAndRejectsImagesBy180Db)
{
    for (const std::uint32_t factor : kFactors)
    {
        SCOPED_TRACE(testing::Message() << factor << "x");
        HalfbandCascadeResampler up(1.0, factor, 4096, kTransitionPercent);
        const std::size_t impulseAt = 600;
        std::vector<double> input(1400, 0.0);
        input[impulseAt] = 1.0;
        const std::vector<double> output = runStream(up, input, {4096});
        // Guarantees 400 base-rate periods of response after the peak, so a truncated tail cannot
        // distort the spectrum measured below.
        ASSERT_GE(output.size(), (impulseAt + 400) * factor);
        // The stream is time-aligned, so the response is centred on the impulse's own time.
        const std::size_t centre = impulseAt * factor;
        EXPECT_EQ(indexOfPeak(output), centre);
        EXPECT_LT(asymmetryAround(output, centre), 1e-15);
        // Exact equality is intended: input samples must reappear unchanged, not merely within
        // rounding.
        EXPECT_EQ(output[centre], 1.0);
        // A unit impulse at the base rate spreads over output samples whose sum is the factor when
        // the gain is one, so the spectrum is divided by the factor.
        const ResponseFigures figures = analyseResponse(output, factor, factor);
        std::printf("[ figures  ] up %2ux: stop band %.2f dB, pass-band ripple %.2e dB\n", factor,
                    figures.stopbandAttenuationDb, figures.worstRippleDb);
        EXPECT_GE(figures.stopbandAttenuationDb, kRequiredAttenuationDb);
        EXPECT_LT(figures.worstRippleDb, kMaxRippleDb);
    }
}

TEST(HalfbandCascade, DownsamplingKeepsUnityGainAndRejectsAliasesBy180Db)
{
    for (const std::uint32_t factor : kFactors)
    {
        SCOPED_TRACE(testing::Message() << factor << "x");
        // Decimation samples the high-rate filter at every factor-th tap; one impulse per phase
        // recovers all of it: output m of an impulse at high-rate time p is h[m * factor - p].
        const std::size_t span = 400 * factor;
        // Offset zero of the filter is stored at index span, leaving room for span taps on either
        // side.
        std::vector<double> h(2 * span + 1, 0.0);
        HalfbandCascadeResampler down(1.0, 1.0 / factor, 1 << 16, kTransitionPercent);
        for (std::uint32_t phase = 0; phase < factor; ++phase)
        {
            // Drops the previous phase's tail and restarts time at zero; otherwise output m would
            // no longer belong to input time m * factor.
            down.clear();
            const std::size_t impulseAt = 600 * factor + phase;
            std::vector<double> input(1400 * factor, 0.0);
            input[impulseAt] = 1.0;
            const std::vector<double> output = runStream(down, input, {1 << 16});
            for (std::size_t m = 0; m < output.size(); ++m)
            {
                // For factor 4 and phase 1 the impulse is at 2401, so outputs 600 and 601 give
                // offsets -1 and 3. Each phase fills one residue class, and together the phases
                // fill every offset.
                const auto k = static_cast<std::ptrdiff_t>(m * factor) - static_cast<std::ptrdiff_t>(impulseAt);
                if (std::abs(k) <= static_cast<std::ptrdiff_t>(span))
                    h[static_cast<std::size_t>(k + static_cast<std::ptrdiff_t>(span))] = output[m];
            }
        }
        EXPECT_EQ(indexOfPeak(h), span);
        EXPECT_LT(asymmetryAround(h, span), 1e-15);
        const ResponseFigures figures = analyseResponse(h, factor, 1.0);
        std::printf("[ figures  ] down %2ux: stop band %.2f dB, pass-band ripple %.2e dB\n", factor,
                    figures.stopbandAttenuationDb, figures.worstRippleDb);
        EXPECT_GE(figures.stopbandAttenuationDb, kRequiredAttenuationDb);
        EXPECT_LT(figures.worstRippleDb, kMaxRippleDb);
    }
}

TEST(HalfbandCascade, UpsampledStreamIsTimeAlignedAndExactAfterStartUp)
{
    // A fixed seed repeats the same samples and call lengths on each run with a given standard
    // library.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> sample(-1.0, 1.0);
    std::uniform_int_distribution<std::uint32_t> length(0, 300);
    for (const std::uint32_t factor : kFactors)
    {
        SCOPED_TRACE(testing::Message() << factor << "x");
        HalfbandCascadeResampler up(1.0, factor, 300, kTransitionPercent);
        std::vector<double> input;
        std::vector<double> output;
        bool started = false;
        for (int call = 0; call < 200; ++call)
        {
            const std::uint32_t n = length(random);
            const std::size_t first = input.size();
            for (std::uint32_t i = 0; i < n; ++i)
                input.push_back(sample(random));
            // The pointer is taken after the push_back calls, because growing the vector may move
            // its storage.
            const auto produced = up.process(input.data() + first, n);
            ASSERT_LE(produced.size(), up.getMaxOutputLength(n));
            if (started)
            {
                ASSERT_EQ(produced.size(), std::size_t{n} * factor);
            }
            // Updated after the check, so the first call that delivers anything may fall short
            // while the filters fill. From then on the count must match exactly, including zero
            // for an empty call.
            started = started || !produced.empty();
            output.insert(output.end(), produced.begin(), produced.end());
        }
        ASSERT_TRUE(started);
        // Every factor-th output is the input sample of that time itself.
        for (std::size_t j = 0; j * factor < output.size(); ++j)
            ASSERT_EQ(output[j * factor], input[j]) << "at " << j;
    }
}

TEST(HalfbandCascade, DownsampledStreamIsTimeAlignedAndExactAfterStartUp)
{
    std::mt19937 random(11);
    std::uniform_int_distribution<std::uint32_t> blocks(0, 40);
    for (const std::uint32_t factor : kFactors)
    {
        SCOPED_TRACE(testing::Message() << factor << "x");
        // A sine well inside the pass band, at the high rate; output m belongs to base-rate time m.
        const double frequency = 0.21; // of the base rate
        // Takes time in base-rate samples, so one function supplies both the high-rate input, at
        // (consumed + i) / factor, and the value expected for output m.
        const auto signal = [&](double baseTime) {
            return std::sin(2.0 * std::numbers::pi * frequency * baseTime + 0.3);
        };
        HalfbandCascadeResampler down(1.0, 1.0 / factor, 40 * factor, kTransitionPercent);
        std::vector<double> output;
        std::size_t consumed = 0;
        bool started = false;
        for (int call = 0; call < 300; ++call)
        {
            // Whole multiples of the factor: each call must then yield exactly n / factor.
            const std::uint32_t n = blocks(random) * factor;
            std::vector<double> input(n);
            for (std::uint32_t i = 0; i < n; ++i)
                input[i] = signal(static_cast<double>(consumed + i) / factor);
            consumed += n;
            const auto produced = down.process(input.data(), n);
            ASSERT_LE(produced.size(), down.getMaxOutputLength(n));
            if (started)
            {
                ASSERT_EQ(produced.size(), n / factor);
            }
            started = started || !produced.empty();
            output.insert(output.end(), produced.begin(), produced.end());
        }
        ASSERT_TRUE(started);
        // Away from the start (where the input began abruptly) the output is the sine itself.
        for (std::size_t m = 400; m < output.size(); ++m)
            ASSERT_NEAR(output[m], signal(static_cast<double>(m)), 1e-8) << "at " << m;
    }
}

TEST(HalfbandCascade, CallsOfAnyLengthGiveOneContinuousStream)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<double> sample(-1.0, 1.0);
    std::vector<double> input(6000);
    for (double& x : input)
        x = sample(random);
    // Lengths that are not multiples of the factor make a decimator carry its position within a
    // group across calls. The longest entry, 1000, equals the maximum input length given to
    // `pieces`, so a longer one needs that limit raised too.
    const std::vector<std::vector<std::uint32_t>> patterns{{1}, {2, 3, 0, 5}, {7, 64, 1, 255, 129}, {1000}};
    for (const std::uint32_t factor : kFactors)
        for (const bool upsampling : {true, false})
        {
            SCOPED_TRACE(testing::Message() << factor << "x " << (upsampling ? "up" : "down"));
            const double ratio = upsampling ? factor : 1.0 / factor;
            HalfbandCascadeResampler whole(1.0, ratio, 6000, kTransitionPercent);
            const std::vector<double> reference = runStream(whole, input, {6000});
            for (const auto& pattern : patterns)
            {
                HalfbandCascadeResampler pieces(1.0, ratio, 1000, kTransitionPercent);
                const std::vector<double> output = runStream(pieces, input, pattern);
                // Must come first, since the loop below indexes reference by the length of output.
                ASSERT_EQ(output.size(), reference.size());
                for (std::size_t i = 0; i < output.size(); ++i)
                    ASSERT_NEAR(output[i], reference[i], 1e-14) << "at " << i;
            }
        }
}

TEST(HalfbandCascade, ClearRestoresTheStateAfterConstruction)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> sample(-1.0, 1.0);
    std::vector<double> history(777), probe(3000);
    for (double& x : history)
        x = sample(random);
    for (double& x : probe)
        x = sample(random);
    for (const double ratio : {2.0, 32.0, 0.5, 1.0 / 32.0})
    {
        SCOPED_TRACE(ratio);
        HalfbandCascadeResampler fresh(1.0, ratio, 1024, kTransitionPercent);
        HalfbandCascadeResampler used(1.0, ratio, 1024, kTransitionPercent);
        // 777 is 24 * 32 + 9, so the 1/32 decimator stops partway through a group; clear() has to
        // reset that position as well as the filter history.
        runStream(used, history, {100, 1, 13});
        used.clear();
        // Both runs use the same call lengths, so the results can be compared bit for bit without
        // a tolerance.
        EXPECT_EQ(runStream(used, probe, {250}), runStream(fresh, probe, {250}));
    }
}

TEST(HalfbandCascade, FirstStageCarriesTheSteepTransitionAndLaterStagesAreShort)
{
    HalfbandCascadeResampler up(1.0, 32.0, 256, kTransitionPercent);
    HalfbandCascadeResampler down(1.0, 1.0 / 32.0, 256, kTransitionPercent);
    ASSERT_EQ(up.getStageCount(), 5u);
    ASSERT_EQ(down.getStageCount(), 5u);
    for (std::uint32_t stage = 0; stage < 5; ++stage)
    {
        std::printf("[ figures  ] stage %u: %u taps\n", stage, up.getStageKernel(stage).tapCount());
        // Stages are numbered from the base-rate end in both directions, so index 0 is the long
        // kernel for up- and down-sampling alike.
        EXPECT_EQ(up.getStageKernel(stage).sideTaps, down.getStageKernel(stage).sideTaps);
        if (stage > 0)
        {
            // At four times the base rate, 0.52 of the base rate is only 0.13 of the stage's own
            // rate. The transition can then be 0.24 wide instead of 0.02, which by the Kaiser
            // estimate takes about 50 taps instead of 599.
            EXPECT_LT(4 * up.getStageKernel(stage).tapCount(), up.getStageKernel(0).tapCount());
        }
    }
}

TEST(HalfbandCascade, RejectsSettingsItCannotHonour)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The ratio must be a power of two other than one, up or down; 512 is a power of two but too
    // large.
    EXPECT_THROW(HalfbandCascadeResampler(1.0, 3.0, 256, 4.0), std::invalid_argument);
    EXPECT_THROW(HalfbandCascadeResampler(1.0, 1.0, 256, 4.0), std::invalid_argument);
    EXPECT_THROW(HalfbandCascadeResampler(1.0, 0.3, 256, 4.0), std::invalid_argument);
    EXPECT_THROW(HalfbandCascadeResampler(1.0, 512.0, 256, 4.0), std::invalid_argument);
    EXPECT_THROW(HalfbandCascadeResampler(1.0, 0.0, 256, 4.0), std::invalid_argument);
    // Every ordered comparison with NaN is false, so a range check has to be phrased so that NaN
    // fails it.
    EXPECT_THROW(HalfbandCascadeResampler(1.0, nan, 256, 4.0), std::invalid_argument);
    EXPECT_THROW(HalfbandCascadeResampler(1.0, 2.0, 0, 4.0), std::invalid_argument);
    // 2^28 input samples times 32 is 2^33 output samples, more than a 32-bit count can hold.
    EXPECT_THROW(HalfbandCascadeResampler(1.0, 32.0, 1u << 28, 4.0), std::invalid_argument);
    // The transition width is bounded on both sides: 0.1 % is too narrow and 60 % too wide.
    EXPECT_THROW(HalfbandCascadeResampler(1.0, 2.0, 256, 0.1), std::invalid_argument);
    EXPECT_THROW(HalfbandCascadeResampler(1.0, 2.0, 256, 60.0), std::invalid_argument);
    EXPECT_THROW(HalfbandCascadeResampler(1.0, 2.0, 256, nan), std::invalid_argument);
    // Only the quotient of the two rates matters for the factor: 96000 / 48000 is 2.
    EXPECT_NO_THROW(HalfbandCascadeResampler(48000.0, 96000.0, 256, 4.0));
}
