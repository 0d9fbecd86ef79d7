// The fast convolution under the long half-band stages: the real FFT against a naive DFT, the
// partitioned convolution against the convolution sum, and the FFT stages against the direct-form
// stages they replace.
#include "buffers/AlignedArray.h"
#include "sampwise/fir/HalfbandCascadeResampler.h"
#include "sampwise/fir/HalfbandKernel.h"
#include "sampwise/fir/PartitionedConvolution.h"
#include "sampwise/fir/RealFft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

using sampwise::fir::FftInstructions;
using sampwise::fir::PartitionedConvolution;
using sampwise::fir::RealFft;

namespace
{
// Values lie in [-1, 1). A fixed seed gives the same signal on each call in a build, so a failing
// case can be run again, and both instruction sets are measured on the same data.
std::vector<double> randomSignal(std::size_t length, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> sample(-1.0, 1.0);
    std::vector<double> signal(length);
    for (double& x : signal)
        x = sample(random);
    return signal;
}

// X[k] = sum_n x[n] e^(-2 pi i k n / N), summed in long double with exactly reduced angles.
std::complex<long double> naiveBin(const std::vector<double>& x, std::uint32_t k)
{
    const std::size_t size = x.size();
    std::complex<long double> sum = 0.0L;
    for (std::size_t n = 0; n < size; ++n)
    {
        // The product k * n is reduced modulo the length as an integer, before it becomes an
        // angle, so the angle stays within one turn and loses no digits to a large multiple of pi.
        // For 16 points, k = 5 and n = 13 give 65 % 16 = 1, one sixteenth of a turn instead of 65
        // sixteenths.
        const long double angle = -2.0L * std::numbers::pi_v<long double> * static_cast<long double>((k * n) % size)
                                  / static_cast<long double>(size);
        sum += static_cast<long double>(x[n]) * std::complex<long double>(std::cos(angle), std::sin(angle));
    }
    return sum;
}
// The two-lane transform everywhere, the four-lane one where the processor runs it.
std::vector<FftInstructions> availableInstructions()
{
    // The four-lane entry is added only after the processor has been asked, so the tests that loop
    // over this list never request instructions it cannot run.
    std::vector<FftInstructions> sets{FftInstructions::Sse2};
    if (sampwise::fir::fastestFftInstructions() == FftInstructions::Avx2Fma)
        sets.push_back(FftInstructions::Avx2Fma);
    return sets;
}

// Used only in traces and printed figures; whatever is not Avx2Fma reads as SSE2.
const char* nameOf(FftInstructions instructions)
{
    return instructions == FftInstructions::Avx2Fma ? "AVX2/FMA" : "SSE2";
}
} // namespace

// Transforms a random signal and compares the packed spectrum, position by position, with
// naiveBin. The error is judged against the largest bin, because a bin that happens to be nearly
// zero would make a relative error of its own meaningless.
TEST(RealFft, EveryBinMatchesTheDefiningSum)
{
    for (const FftInstructions instructions : availableInstructions())
        for (const std::uint32_t size : {16u, 32u, 128u, 256u, 1024u, 2048u})
        {
            SCOPED_TRACE(testing::Message() << nameOf(instructions) << ", " << size);
            const RealFft fft(size, instructions);
            // The constructor must keep the set it was asked for, otherwise the limits below would
            // be checked twice on one transform and never on the other.
            ASSERT_EQ(fft.instructions(), instructions);
            const std::vector<double> signal = randomSignal(size, size);
            auto input = makeAlignedArray(size);
            std::copy(signal.begin(), signal.end(), input.get());
            auto re = makeAlignedArray(size / 2);
            auto im = makeAlignedArray(size / 2);
            fft.forward(input.get(), re.get(), im.get());

            // Every bin from 1 to N/2 - 1 once, plus the two real bins at position 0.
            std::vector<bool> seen(size / 2, false);
            long double worst = 0.0L;
            long double largest = 0.0L;
            for (std::uint32_t p = 0; p < size / 2; ++p)
            {
                // The spectrum is not assumed to be in ascending order: binAt tells which bin is
                // stored at a position. With size / 2 positions, a result below size / 2 and no
                // repeats, the mapping has to be a permutation, so no bin can be missing.
                const std::uint32_t bin = fft.binAt(p);
                ASSERT_LT(bin, size / 2);
                ASSERT_FALSE(seen[bin]) << "bin " << bin << " twice";
                seen[bin] = true;
                const std::complex<long double> expected = naiveBin(signal, bin);
                // Bin 0 and bin N/2 of a real signal are both real, so they share position 0: the
                // first in re[0], the second in im[0]. For 16 points, 8 complex positions thus
                // hold the 9 bins from 0 to 8.
                if (p == 0)
                {
                    const std::complex<long double> nyquist = naiveBin(signal, size / 2);
                    worst = std::max({worst, std::abs(re[0] - expected.real()), std::abs(im[0] - nyquist.real())});
                    // Both sums must come out real apart from rounding. This also catches a
                    // position 0 that maps to some other bin, whose imaginary part would in
                    // general be far from zero.
                    EXPECT_LT(std::abs(expected.imag()) + std::abs(nyquist.imag()), 1e-12L);
                }
                else
                    worst = std::max(worst, std::abs(std::complex<long double>(re[p], im[p]) - expected));
                largest = std::max(largest, std::abs(expected));
            }
            // Printed ahead of the check, so the measured error is there to read when the limit is
            // missed too.
            std::printf("[ figures  ] real FFT %4u, %s: largest error %.2e of the largest bin\n", size,
                        nameOf(instructions), static_cast<double>(worst / largest));
            // The limit grows with the number of passes, log2(N): 4e-15 for 16 points, 1.1e-14 for
            // 2048.
            EXPECT_LT(worst / largest, 1e-15L * std::log2(static_cast<long double>(size)));
        }
}

// The inverse does not scale its result, so a round trip returns N times the signal. It can also
// deliver only the tail, from firstOutput on; the three starts cover the whole signal, its second
// half and its last four samples.
TEST(RealFft, InverseRestoresTheSignalTimesItsLength)
{
    for (const FftInstructions instructions : availableInstructions())
        for (const std::uint32_t size : {16u, 32u, 64u, 512u, 2048u})
            for (const std::uint32_t firstOutput : {0u, size / 2, size - 4})
            {
                SCOPED_TRACE(testing::Message() << nameOf(instructions) << ", " << size << " from " << firstOutput);
                const RealFft fft(size, instructions);
                const std::vector<double> signal = randomSignal(size, 99 + size);
                auto input = makeAlignedArray(size);
                std::copy(signal.begin(), signal.end(), input.get());
                auto re = makeAlignedArray(size / 2);
                auto im = makeAlignedArray(size / 2);
                // One element longer than the signal, so that a guard value remains even when all
                // samples are requested. For 16 points from 8, output[0] to output[7] are written
                // and output[8] must still be 7.
                std::vector<double> output(size + 1, 7.0);
                fft.forward(input.get(), re.get(), im.get());
                fft.inverse(re.get(), im.get(), output.data(), firstOutput);
                // Sample firstOutput lands at output[0], hence the shifted index; dividing by the
                // length undoes the missing scale.
                for (std::uint32_t n = firstOutput; n < size; ++n)
                    ASSERT_NEAR(output[n - firstOutput] / size, signal[n], 1e-15 * std::log2(size)) << "at " << n;
                // Nothing beyond the requested samples is written.
                EXPECT_EQ(output[size - firstOutput], 7.0);
            }
}

// The four-lane transform against the two-lane one it mirrors pass by pass: the same spectrum to
// rounding (fused multiply-adds round once where the two-lane code rounds twice), and back.
TEST(RealFft, FourLanesAgreeWithTwoLanesToRounding)
{
    if (sampwise::fir::fastestFftInstructions() != FftInstructions::Avx2Fma)
        GTEST_SKIP() << "this processor runs no AVX2 with FMA";
    for (const std::uint32_t size : {16u, 32u, 64u, 256u, 2048u})
    {
        SCOPED_TRACE(size);
        const RealFft narrow(size, FftInstructions::Sse2), wide(size, FftInstructions::Avx2Fma);
        const std::vector<double> signal = randomSignal(size, 3 * size);
        auto input = makeAlignedArray(size);
        std::copy(signal.begin(), signal.end(), input.get());
        auto narrowRe = makeAlignedArray(size / 2), narrowIm = makeAlignedArray(size / 2);
        auto wideRe = makeAlignedArray(size / 2), wideIm = makeAlignedArray(size / 2);
        narrow.forward(input.get(), narrowRe.get(), narrowIm.get());
        wide.forward(input.get(), wideRe.get(), wideIm.get());
        // Unit-size random samples: bins of about sqrt(N).
        const double tolerance = 1e-15 * std::sqrt(static_cast<double>(size)) * std::log2(static_cast<double>(size));
        // Positions are compared directly, without binAt, so both transforms must also store their
        // bins in the same order. For 256 points the tolerance is 1e-15 * 16 * 8 = 1.28e-13.
        for (std::uint32_t p = 0; p < size / 2; ++p)
        {
            ASSERT_NEAR(wideRe[p], narrowRe[p], tolerance) << "position " << p;
            ASSERT_NEAR(wideIm[p], narrowIm[p], tolerance) << "position " << p;
        }
        std::vector<double> narrowOut(size), wideOut(size);
        // Each inverse gets the spectrum of its own forward transform, so the outputs compare two
        // complete round trips and include the small differences the spectra already had.
        narrow.inverse(narrowRe.get(), narrowIm.get(), narrowOut.data());
        wide.inverse(wideRe.get(), wideIm.get(), wideOut.data());
        for (std::uint32_t n = 0; n < size; ++n)
            ASSERT_NEAR(wideOut[n] / size, narrowOut[n] / size, 1e-15 * std::log2(static_cast<double>(size)))
                << "at " << n;
    }
}

TEST(RealFft, RejectsLengthsItCannotTransform)
{
    // 8 is a power of two but too short; 48 is long enough but not a power of two. 16 is accepted.
    EXPECT_THROW(RealFft(8), std::invalid_argument);
    EXPECT_THROW(RealFft(48), std::invalid_argument);
    EXPECT_NO_THROW(RealFft(16));
}

TEST(PartitionedConvolution, EqualsTheConvolutionSumAcrossBlocksAndClear)
{
    struct Case
    {
        // In taps; it need not be a multiple of the block.
        std::size_t kernelLength;
        std::uint32_t block;
    };
    // One partition, a partly filled last partition, exact multiples, many partitions.
    const Case cases[] = {{1, 8}, {7, 8}, {64, 64}, {304, 128}, {304, 64}, {1000, 32}, {100, 256}};
    for (const FftInstructions instructions : availableInstructions())
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message()
                         << nameOf(instructions) << ", " << c.kernelLength << " taps, blocks of " << c.block);
            const std::vector<double> kernel = randomSignal(c.kernelLength, 5 + static_cast<unsigned>(c.kernelLength));
            // Four kernel lengths rounded down to whole blocks, plus five blocks, since
            // processBlock takes full blocks only. For 304 taps and blocks of 128: 1216 + 640 - 64
            // = 1792, which is 14 blocks. The signal outlasts the kernel, so the last partition
            // contributes as well.
            const std::size_t length = 4 * c.kernelLength + 5 * c.block - (4 * c.kernelLength) % c.block;
            const std::vector<double> signal = randomSignal(length, 17);
            PartitionedConvolution convolution(kernel, c.block, instructions);
            ASSERT_EQ(convolution.instructions(), instructions);
            // The taps divided by the block, rounded up: 304 taps in blocks of 128 need 3
            // partitions, the last one holding 48 taps.
            EXPECT_EQ(convolution.partitionCount(), (c.kernelLength + c.block - 1) / c.block);
            // The second round reuses the object after a full run. Any history that clear() left
            // behind would show up in the first outputs, where the expected sum assumes silence
            // before the signal.
            for (const bool afterClear : {false, true})
            {
                if (afterClear)
                    convolution.clear();
                std::vector<double> output(length);
                // A block's output belongs to the same positions as its input: the convolution
                // itself adds no delay.
                for (std::size_t b = 0; b < length; b += c.block)
                    convolution.processBlock(signal.data() + b, output.data() + b);
                double worst = 0.0;
                for (std::size_t n = 0; n < length; ++n)
                {
                    double expected = 0.0;
                    // The bound j <= n leaves out samples from before the start, which count as
                    // zero.
                    for (std::size_t j = 0; j < kernel.size() && j <= n; ++j)
                        expected += kernel[j] * signal[n - j];
                    worst = std::max(worst, std::abs(output[n] - expected));
                }
                // Random taps and samples of unit size: sums of about sqrt(taps).
                EXPECT_LT(worst, 1e-14 * std::sqrt(static_cast<double>(c.kernelLength)) * std::log2(2.0 * c.block));
            }
        }
}

TEST(PartitionedConvolution, RejectsBlocksItCannotTransform)
{
    // 4 and 24 fail as blocks just as their doubles, 8 and 48, fail as lengths of RealFft. An
    // empty kernel is refused even with a valid block.
    const std::vector<double> kernel(10, 0.1);
    EXPECT_THROW(PartitionedConvolution(kernel, 4), std::invalid_argument);
    EXPECT_THROW(PartitionedConvolution(kernel, 24), std::invalid_argument);
    EXPECT_THROW(PartitionedConvolution(std::vector<double>{}, 16), std::invalid_argument);
    // The partitions' sum is kept in registers for at most kMaxPartitions of them.
    const std::size_t longest = std::size_t{16} * PartitionedConvolution::kMaxPartitions;
    // Exactly kMaxPartitions full partitions are still accepted; one tap more would need another
    // partition and must throw.
    EXPECT_NO_THROW(PartitionedConvolution(std::vector<double>(longest, 1.0), 16));
    EXPECT_THROW(PartitionedConvolution(std::vector<double>(longest + 1, 1.0), 16), std::invalid_argument);
}

namespace
{
// Feeds a stage in calls whose lengths cycle through `pattern` and concatenates what it returns.
template <typename Stage>
std::vector<double> runStage(Stage& stage, const std::vector<double>& input, const std::vector<std::uint32_t>& pattern)
{
    // `pattern` must not be empty and needs at least one non-zero length, or the loop would never
    // advance. A zero among others is fine: it makes an empty call and the next entry moves on.
    std::vector<double> output;
    // Room for two outputs per input at the longest call in use, 4096, and two to spare. A longer
    // pattern entry needs a larger buffer.
    std::vector<double> produced(2 * 4096 + 2);
    std::size_t offset = 0;
    for (std::size_t call = 0; offset < input.size(); ++call)
    {
        // The last call is cut to what is left: 30000 samples in calls of 4096 make seven full
        // calls and one of 1328.
        const auto n =
            static_cast<std::uint32_t>(std::min<std::size_t>(pattern[call % pattern.size()], input.size() - offset));
        // The stage decides how many samples it releases, possibly none while it is still filling
        // its first block, so only `count` values are appended.
        const std::uint32_t count = stage.process(input.data() + offset, n, produced.data());
        output.insert(output.end(), produced.begin(), produced.begin() + count);
        offset += n;
    }
    return output;
}

struct StageComparison
{
    std::size_t shortfall = 0;  // how many fewer samples the fast stage has released
    double worstRelative = 0.0; // largest difference from the direct form, over its largest output
};

// Both streams are compared from index 0 without a shift: the fast stage holds samples back rather
// than emitting zeros first, so its delay appears as missing samples at the end. `direct` must be
// at least as long as `fast`, since the difference is unsigned and `fast` sets the range of the
// loop.
StageComparison compareDelayed(const std::vector<double>& direct, const std::vector<double>& fast)
{
    StageComparison result;
    result.shortfall = direct.size() - fast.size();
    double largest = 0.0;
    double worst = 0.0;
    for (std::size_t i = 0; i < fast.size(); ++i)
    {
        largest = std::max(largest, std::abs(direct[i]));
        worst = std::max(worst, std::abs(fast[i] - direct[i]));
    }
    result.worstRelative = worst / largest;
    return result;
}

// Single samples, tiny calls with an empty one among them, lengths that straddle block boundaries,
// a steady 256, and calls far longer than a block.
const std::vector<std::vector<std::uint32_t>> kCallPatterns{{1}, {2, 3, 0, 5}, {7, 64, 1, 255, 129}, {256}, {4096}};
} // namespace

// The first stage of a 4 % cascade (607 taps) and a shorter one, in blocks from 8 to 256: the fast
// stages release the direct-form stream itself, later by exactly the block length less one.
TEST(FftHalfbandStages, EqualTheDirectFormOnALongRandomSignalInAnyCallLengths)
{
    using namespace sampwise::fir;
    const std::vector<double> signal = randomSignal(30000, 2026);
    for (const double passbandEdge : {0.24, 0.2})
        for (const std::uint32_t block : {8u, 64u, 128u, 256u})
        {
            const HalfbandKernel kernel = designHalfbandKernel(passbandEdge, 180.0);
            SCOPED_TRACE(testing::Message() << kernel.tapCount() << " taps, blocks of " << block);
            // The direct stages run once per kernel and block and serve as reference for all call
            // patterns.
            InterpolatorStage directUp(kernel, 4096);
            DecimatorStage directDown(kernel, 4096);
            const std::vector<double> upReference = runStage(directUp, signal, {4096});
            const std::vector<double> downReference = runStage(directDown, signal, {4096});
            for (const auto& pattern : kCallPatterns)
            {
                // New stages for each pattern, so that the start-up delay occurs, and is counted,
                // each time.
                FftInterpolatorStage up(kernel, block);
                FftDecimatorStage down(kernel, block);
                const StageComparison upFigures = compareDelayed(upReference, runStage(up, signal, pattern));
                const StageComparison downFigures = compareDelayed(downReference, runStage(down, signal, pattern));
                // Counted in output samples: the interpolator makes two per input, so a block of
                // 128 holds back 254 there and 127 in the decimator.
                EXPECT_EQ(upFigures.shortfall, 2 * (block - 1));
                EXPECT_EQ(downFigures.shortfall, block - 1);
                EXPECT_LT(upFigures.worstRelative, 1e-13);
                EXPECT_LT(downFigures.worstRelative, 1e-13);
                // One line per kernel and block is enough, so only the steady pattern of 256
                // prints.
                if (pattern.size() == 1 && pattern[0] == 256)
                    std::printf("[ figures  ] %u taps, blocks of %3u: fast vs direct, up %.1e, down %.1e\n",
                                kernel.tapCount(), block, upFigures.worstRelative, downFigures.worstRelative);
            }
        }
}

TEST(FftHalfbandStages, ClearRestoresTheStateAfterConstruction)
{
    using namespace sampwise::fir;
    const HalfbandKernel kernel = designHalfbandKernel(0.24, 180.0);
    // 999 samples are odd and no multiple of 128, so the used stages stop in the middle of a block
    // and clear() has to drop pending input as well as filter history.
    const std::vector<double> history = randomSignal(999, 1);
    const std::vector<double> probe = randomSignal(2000, 2);
    FftInterpolatorStage freshUp(kernel, 128), usedUp(kernel, 128);
    FftDecimatorStage freshDown(kernel, 128), usedDown(kernel, 128);
    runStage(usedUp, history, {100, 1, 13});
    runStage(usedDown, history, {100, 1, 13});
    usedUp.clear();
    usedDown.clear();
    // Compared bit for bit, lengths included: the same arithmetic on the same input leaves no room
    // for a tolerance, and the start-up delay must come back too.
    EXPECT_EQ(runStage(usedUp, probe, {250}), runStage(freshUp, probe, {250}));
    EXPECT_EQ(runStage(usedDown, probe, {250}), runStage(freshDown, probe, {250}));
}

// At 2x the cascade is its first stage: fast convolution where the stage is long (1.5 % and 4 %
// of transition band), the direct form where it is short (20 %), each with its own start-up delay.
TEST(FftHalfbandStages, TheCascadeRunsLongFirstStagesAsFastConvolution)
{
    using namespace sampwise::fir;
    const std::vector<double> signal = randomSignal(20000, 77);
    for (const double transitionPercent : {1.5, 4.0, 20.0})
    {
        SCOPED_TRACE(testing::Message() << transitionPercent << " %");
        // A ratio of 2 up or 1/2 down takes a single stage, so the whole cascade can be held
        // against one direct-form stage. Calls of 250 stay within the 1024 given here.
        HalfbandCascadeResampler up(1.0, 2.0, 1024, transitionPercent);
        HalfbandCascadeResampler down(1.0, 0.5, 1024, transitionPercent);
        // The kernel of the upward cascade also builds the reference for the downward one, so the
        // two must share the same first-stage design.
        const HalfbandKernel& kernel = up.getStageKernel(0);
        const bool fast = kernel.halfLength() >= HalfbandCascadeResampler::kFftMinHalfLength;
        // Makes sure the three widths really fall on both sides of the threshold; otherwise one of
        // the two paths could go untested without notice.
        EXPECT_EQ(fast, transitionPercent < 10.0) << kernel.tapCount() << " taps";
        const std::size_t extraDelay = fast ? HalfbandCascadeResampler::kFftBlockLength - 1 : 0;

        InterpolatorStage directUp(kernel, 1024);
        DecimatorStage directDown(kernel, 1024);
        std::vector<double> upOutput, downOutput;
        for (std::size_t offset = 0; offset < signal.size(); offset += 250)
        {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(250, signal.size() - offset));
            const auto produced = up.process(signal.data() + offset, n);
            upOutput.insert(upOutput.end(), produced.begin(), produced.end());
            const auto lowered = down.process(signal.data() + offset, n);
            downOutput.insert(downOutput.end(), lowered.begin(), lowered.end());
        }
        // The references run in calls of 1024 and the cascades in calls of 250, so the result must
        // not depend on how the input is divided.
        const StageComparison upFigures = compareDelayed(runStage(directUp, signal, {1024}), upOutput);
        const StageComparison downFigures = compareDelayed(runStage(directDown, signal, {1024}), downOutput);
        // For the 20 % case extraDelay is 0: the cascade must release exactly as many samples as
        // the direct form.
        EXPECT_EQ(upFigures.shortfall, 2 * extraDelay);
        EXPECT_EQ(downFigures.shortfall, extraDelay);
        EXPECT_LT(upFigures.worstRelative, 1e-13);
        EXPECT_LT(downFigures.worstRelative, 1e-13);
    }
}
