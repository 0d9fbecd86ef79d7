// Every four-lane kernel runs only where lanes/VectorWidth.h chooses four lanes: with the baseline
// forced none of them runs, whatever the processor has. The widths compute the same bits (the FFT's
// to rounding), so outputs cannot tell which ran: the build wraps each four-lane entry point
// (tests/lanes/CMakeLists.txt, the linker's --wrap), and the wrappers count the calls before passing them on.
#include "buffers/AlignedArray.h"
#include "buffers/InterleavedPairBuffer.h"
#include "engine/DetectorFront.h"
#include "engine/EngineState.h"
#include "engine/LevelShaping.h"
#include "lanes/BlockMath.h"
#include "lanes/VectorWidth.h"
#include "sampwise/MinPhaseCascade.h"
#include "sampwise/fir/PartitionedConvolution.h"
#include "sampwise/fir/RealFft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
enum Kernel
{
    LogRun,
    ExpRun,
    DetectorFrames,
    GainPass,
    FftForward,
    FftInverse,
    HalfbandUp,
    HalfbandDown,
    kKernelCount
};
constexpr const char* kKernelNames[kKernelCount] = {
    "logInPlaceAvx2",    "expInPlaceAvx2",    "advanceDetectorFramesAvx2", "shapeGainsWithPreparedCurveAvx2",
    "forwardPassesAvx2", "inversePassesAvx2", "upsampleAllpassPairAvx2",   "downsampleAllpassPairAvx2"};
std::array<int, kKernelCount> fourLaneCalls{};
} // namespace

// The wrappers, under the names the linker gives them: __wrap_ and __real_ before each mangled name.
extern "C"
{
    void __real__Z14logInPlaceAvx2Pdjdd(double*, std::uint32_t, double, double) noexcept;
    void __wrap__Z14logInPlaceAvx2Pdjdd(double* values, std::uint32_t count, double scale0, double scale1) noexcept
    {
        ++fourLaneCalls[LogRun];
        __real__Z14logInPlaceAvx2Pdjdd(values, count, scale0, scale1);
    }
    void __real__Z14expInPlaceAvx2Pdj(double*, std::uint32_t) noexcept;
    void __wrap__Z14expInPlaceAvx2Pdj(double* values, std::uint32_t count) noexcept
    {
        ++fourLaneCalls[ExpRun];
        __real__Z14expInPlaceAvx2Pdj(values, count);
    }
    void __real__Z25advanceDetectorFramesAvx2R13DetectorFrontPKdPDv2_dj(DetectorFront&, const double*, lanes::Pair*,
                                                                        std::uint32_t) noexcept;
    void __wrap__Z25advanceDetectorFramesAvx2R13DetectorFrontPKdPDv2_dj(DetectorFront& front, const double* frames,
                                                                        lanes::Pair* logArguments,
                                                                        std::uint32_t count) noexcept
    {
        ++fourLaneCalls[DetectorFrames];
        __real__Z25advanceDetectorFramesAvx2R13DetectorFrontPKdPDv2_dj(front, frames, logArguments, count);
    }
    std::uint32_t __real__Z31shapeGainsWithPreparedCurveAvx2R12LevelShapingRK13PreparedCurvePDv2_dj(
        LevelShaping&, const PreparedCurve&, lanes::Pair*, std::uint32_t) noexcept;
    std::uint32_t __wrap__Z31shapeGainsWithPreparedCurveAvx2R12LevelShapingRK13PreparedCurvePDv2_dj(
        LevelShaping& shaping, const PreparedCurve& curve, lanes::Pair* values, std::uint32_t count) noexcept
    {
        ++fourLaneCalls[GainPass];
        return __real__Z31shapeGainsWithPreparedCurveAvx2R12LevelShapingRK13PreparedCurvePDv2_dj(shaping, curve, values,
                                                                                                 count);
    }
    void __real__Z17forwardPassesAvx2RKN8sampwise3fir9FftTablesEPdS4_(const sampwise::fir::FftTables&, double*,
                                                                      double*) noexcept;
    void __wrap__Z17forwardPassesAvx2RKN8sampwise3fir9FftTablesEPdS4_(const sampwise::fir::FftTables& tables,
                                                                      double* re, double* im) noexcept
    {
        ++fourLaneCalls[FftForward];
        __real__Z17forwardPassesAvx2RKN8sampwise3fir9FftTablesEPdS4_(tables, re, im);
    }
    void __real__Z17inversePassesAvx2RKN8sampwise3fir9FftTablesEPdS4_(const sampwise::fir::FftTables&, double*,
                                                                      double*) noexcept;
    void __wrap__Z17inversePassesAvx2RKN8sampwise3fir9FftTablesEPdS4_(const sampwise::fir::FftTables& tables,
                                                                      double* re, double* im) noexcept
    {
        ++fourLaneCalls[FftInverse];
        __real__Z17inversePassesAvx2RKN8sampwise3fir9FftTablesEPdS4_(tables, re, im);
    }
    void __real__Z23upsampleAllpassPairAvx2RKN8sampwise21AllpassPairKernelArgsEPKdPdj(
        const sampwise::AllpassPairKernelArgs&, const double*, double*, std::uint32_t) noexcept;
    void __wrap__Z23upsampleAllpassPairAvx2RKN8sampwise21AllpassPairKernelArgsEPKdPdj(
        const sampwise::AllpassPairKernelArgs& args, const double* input, double* output, std::uint32_t frames) noexcept
    {
        ++fourLaneCalls[HalfbandUp];
        __real__Z23upsampleAllpassPairAvx2RKN8sampwise21AllpassPairKernelArgsEPKdPdj(args, input, output, frames);
    }
    void __real__Z25downsampleAllpassPairAvx2RKN8sampwise21AllpassPairKernelArgsEPKdPdj(
        const sampwise::AllpassPairKernelArgs&, const double*, double*, std::uint32_t) noexcept;
    void __wrap__Z25downsampleAllpassPairAvx2RKN8sampwise21AllpassPairKernelArgsEPKdPdj(
        const sampwise::AllpassPairKernelArgs& args, const double* input, double* output, std::uint32_t frames) noexcept
    {
        ++fourLaneCalls[HalfbandDown];
        __real__Z25downsampleAllpassPairAvx2RKN8sampwise21AllpassPairKernelArgsEPKdPdj(args, input, output, frames);
    }
}

namespace
{
constexpr std::uint32_t kFrames = 256;

// Restores the processor's choice of width when a test ends, whatever it forced.
struct WidthGuard
{
    ~WidthGuard() { vectorWidth::forceBaseline(false); }
};

// One block through the engine (detector front, logarithm, gain pass, exponential), the kernels on
// their own, a real FFT and a partitioned convolution made and run now, and the block up- and
// down-sampled through every minimum-phase stage.
void runEveryDispatchedKernel()
{
    fourLaneCalls.fill(0);
    InterleavedPairBuffer block(2, kFrames);
    for (std::uint32_t n = 0; n < 2 * kFrames; ++n)
        block.getPair(0)[n] = 0.5 * std::sin(0.01 * n);
    createEngineState()->process(block, nullptr);

    alignas(32) lanes::Pair values[8];
    for (lanes::Pair& value : values)
        value = lanes::make(0.5, 2.0);
    lanes::logInPlace(values, 8, lanes::splat(1.0));
    lanes::expInPlace(values, 8);

    const sampwise::fir::RealFft fft(kFrames);
    AlignedArray signal = makeAlignedArray(kFrames);
    AlignedArray re = makeAlignedArray(kFrames / 2), im = makeAlignedArray(kFrames / 2);
    std::copy_n(block.getPair(0), kFrames, signal.get());
    fft.forward(signal.get(), re.get(), im.get());
    fft.inverse(re.get(), im.get(), signal.get());

    const std::vector<double> kernel(100, 0.01);
    sampwise::fir::PartitionedConvolution convolution(kernel, 64);
    std::vector<double> output(64);
    convolution.processBlock(signal.get(), output.data());

    const sampwise::HalfbandStageSpecs specs = sampwise::designStageSpecs(140.0, 0.0443);
    sampwise::MinPhaseUpSampler up(specs);
    sampwise::MinPhaseDownSampler down(specs);
    for (sampwise::MinPhaseCascade* cascade :
         {static_cast<sampwise::MinPhaseCascade*>(&up), static_cast<sampwise::MinPhaseCascade*>(&down)})
    {
        cascade->setChannelCount(2);
        cascade->setHighestOrder(sampwise::kHighestCascadeOrder);
        cascade->prepareForBlocks(kFrames);
        cascade->setOrder(sampwise::kHighestCascadeOrder);
    }
    const double* channels[2] = {signal.get(), signal.get()};
    up.process(channels, kFrames);
    down.process(up.workBufferB());
}
} // namespace

// With the baseline forced, the engine's block, the kernels, the FFT and the convolution run no
// four-lane entry point, and the transforms made choose the baseline.
TEST(VectorWidthDispatch, ForcedBaselineRunsNoFourLaneKernel)
{
    const WidthGuard guard;
    vectorWidth::forceBaseline(true);
    EXPECT_FALSE(vectorWidth::useQuads());
    EXPECT_FALSE(vectorWidth::useFusedQuads());
    EXPECT_EQ(sampwise::fir::fastestFftInstructions(), sampwise::fir::FftInstructions::Sse2);
    EXPECT_EQ(sampwise::fir::RealFft(64, sampwise::fir::FftInstructions::Avx2Fma).instructions(),
              sampwise::fir::FftInstructions::Sse2);
    runEveryDispatchedKernel();
    for (int kernel = 0; kernel < kKernelCount; ++kernel)
        EXPECT_EQ(fourLaneCalls[kernel], 0) << kKernelNames[kernel] << " ran with the baseline forced";
}

// The same run at the processor's choice reaches every four-lane entry point it has, so the check
// above looks where the kernels are.
TEST(VectorWidthDispatch, ProcessorsChoiceRunsEveryFourLaneKernel)
{
    const WidthGuard guard;
    vectorWidth::forceBaseline(false);
    if (!vectorWidth::useQuads())
        GTEST_SKIP() << "no AVX2 here: no four-lane kernel runs";
    runEveryDispatchedKernel();
    for (int kernel = 0; kernel < kKernelCount; ++kernel)
    {
        const bool fused = kernel == FftForward || kernel == FftInverse;
        if (!fused || vectorWidth::useFusedQuads())
        {
            EXPECT_GT(fourLaneCalls[kernel], 0) << kKernelNames[kernel] << " did not run";
        }
    }
}
