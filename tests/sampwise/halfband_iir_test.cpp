#include "buffers/AlignedArray.h"
#include "lanes/VectorWidth.h"
#include "sampwise/AllpassPairFilter.h"
#include "sampwise/HalfbandDesign.h"
#include "sampwise/MinPhaseCascade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <iostream>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace sampwise;

namespace
{
constexpr double kAttenuation = 140.0;
constexpr double kFirstTransition = 0.0443;

struct StageTableRow
{
    double transition;
    std::int32_t count;
    std::vector<double> coefficients;
};

// The design table, to ten decimals.
const std::array<StageTableRow, 5> kStageTable{{
    {0.0443,
     11,
     {0.0212144810, 0.0815076058, 0.1719516650, 0.2808128308, 0.3966316689, 0.5104472605, 0.6167381967, 0.7133237308,
      0.8007429173, 0.8815745316, 0.9599877007}},
    {0.27215, 5, {0.0268287421, 0.1083469336, 0.2491364459, 0.4622932525, 0.7803842962}},
    {0.386075, 3, {0.0552334264, 0.2414946343, 0.6452181076}},
    {0.4430375, 3, {0.0528546361, 0.2342488442, 0.6382414314}},
    {0.47151875, 2, {0.1059155485, 0.5285179636}},
}};

// Response of one stage at f cycles per sample of its higher rate:
// H = (A0(z^2) + z^-1 A1(z^2)) / 2, with path p the allpass sections of coefficients p, p + 2, ...
std::complex<double> stageResponse(const std::vector<double>& coefficients, double f)
{
    const std::complex<double> zInv = std::polar(1.0, -2.0 * std::numbers::pi * f);
    const std::complex<double> zInv2 = zInv * zInv;
    std::array<std::complex<double>, 2> paths{1.0, 1.0};
    for (std::size_t i = 0; i < coefficients.size(); ++i)
        paths[i % 2] *= (coefficients[i] + zInv2) / (1.0 + coefficients[i] * zInv2);
    return 0.5 * (paths[0] + zInv * paths[1]);
}

double decibels(double magnitude) { return 20.0 * std::log10(magnitude); }

// The cascade written out scalar, channel by channel, with every section keeping its own previous
// input and output exactly as the section equations state them.
class ModelCascade
{
public:
    explicit ModelCascade(std::uint32_t channels) : stages(channels)
    {
        for (auto& channel : stages)
            for (std::size_t s = 0; s < kHalfbandStageCount; ++s)
            {
                channel[s].c = kStageTableCoefficients(s);
                channel[s].previousInput.assign(channel[s].c.size(), 0.0);
                channel[s].previousOutput.assign(channel[s].c.size(), 0.0);
            }
    }

    std::vector<double> up(std::uint32_t channel, std::vector<double> signal, std::uint32_t order)
    {
        for (std::uint32_t s = 0; s < order; ++s)
        {
            std::vector<double> out;
            for (double x : signal)
            {
                out.push_back(stages[channel][s].runPath(0, x));
                out.push_back(stages[channel][s].runPath(1, x));
            }
            signal = out;
        }
        return signal;
    }

    std::vector<double> down(std::uint32_t channel, std::vector<double> signal, std::uint32_t order)
    {
        for (std::uint32_t s = order; s-- > 0;)
        {
            std::vector<double> out;
            for (std::size_t n = 0; n + 1 < signal.size(); n += 2)
                out.push_back(
                    0.5 * (stages[channel][s].runPath(0, signal[n + 1]) + stages[channel][s].runPath(1, signal[n])));
            signal = out;
        }
        return signal;
    }

private:
    struct Stage
    {
        std::vector<double> c, previousInput, previousOutput;

        double runPath(std::size_t path, double x)
        {
            for (std::size_t i = path; i < c.size(); i += 2)
            {
                const double y = (x - previousOutput[i]) * c[i] + previousInput[i];
                previousInput[i] = x;
                previousOutput[i] = y;
                x = y;
            }
            return x;
        }
    };

    static std::vector<double> kStageTableCoefficients(std::size_t stage)
    {
        return computeCoefficients(kAttenuation, kStageTable[stage].transition);
    }

    std::vector<std::array<Stage, kHalfbandStageCount>> stages;
};

template <typename Cascade>
Cascade makeCascade(std::uint32_t channels, std::uint32_t blockSize)
{
    Cascade cascade(designStageSpecs(kAttenuation, kFirstTransition));
    cascade.setChannelCount(channels);
    cascade.setHighestOrder(5);
    cascade.prepareForBlocks(blockSize);
    return cascade;
}

std::vector<std::vector<double>> randomChannels(std::mt19937& rng, std::uint32_t channels, std::uint32_t samples)
{
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<std::vector<double>> result(channels, std::vector<double>(samples));
    for (auto& channel : result)
        for (double& x : channel)
            x = uniform(rng);
    return result;
}

std::vector<const double*> pointersTo(const std::vector<std::vector<double>>& channels)
{
    std::vector<const double*> pointers;
    for (const auto& channel : channels)
        pointers.push_back(channel.data());
    return pointers;
}

double laneSample(const InterleavedPairBuffer& buffer, std::uint32_t channel, std::uint32_t frame)
{
    return buffer.getPair(channel / 2)[2 * frame + channel % 2];
}

void fillInterleaved(InterleavedPairBuffer& buffer, const std::vector<std::vector<double>>& channels)
{
    buffer.setNumFrames(static_cast<std::uint32_t>(channels[0].size()));
    ASSERT_TRUE(buffer.interleave(pointersTo(channels).data(), static_cast<std::uint32_t>(channels.size()),
                                  buffer.getNumFrames()));
}

constexpr double kModelTolerance = 1e-14;
} // namespace

TEST(HalfbandDesign, ReproducesTheStageTableFromAttenuationAndTransition)
{
    const HalfbandStageSpecs specs = designStageSpecs(kAttenuation, kFirstTransition);
    for (std::size_t s = 0; s < kHalfbandStageCount; ++s)
    {
        SCOPED_TRACE("stage " + std::to_string(s + 1));
        const StageTableRow& row = kStageTable[s];
        EXPECT_EQ(specs[s].attenuation, kAttenuation);
        EXPECT_NEAR(specs[s].transition, row.transition, 1e-15);
        EXPECT_EQ(specs[s].coefficientCount, row.count);
        EXPECT_EQ(computeCoefficientCount(kAttenuation, row.transition), row.count);
        EXPECT_EQ(specs[s].coefficientCount, kStageCoefficientCounts[s]);

        const std::vector<double> coefficients = computeCoefficients(kAttenuation, specs[s].transition);
        ASSERT_EQ(coefficients.size(), row.coefficients.size());
        for (std::size_t i = 0; i < coefficients.size(); ++i)
            EXPECT_NEAR(coefficients[i], row.coefficients[i], 0.5e-10) << "coefficient " << i;
    }
}

// The cascade's five stages and a few other designs: the response computed from the coefficients
// must reach the attenuation asked for over the whole stop band.
TEST(HalfbandDesign, DesignsMeetTheirAttenuationAndAreThreeDecibelsDownAtAQuarterOfTheRate)
{
    std::vector<HalfbandStageSpec> designs;
    for (const HalfbandStageSpec& stage : designStageSpecs(kAttenuation, kFirstTransition))
        designs.push_back(stage);
    for (const auto& [attenuation, transition] :
         {std::pair{100.0, 0.0443}, std::pair{140.0, 0.01}, std::pair{60.0, 0.2}, std::pair{180.0, 0.1}})
        designs.push_back({attenuation, transition, computeCoefficientCount(attenuation, transition)});

    for (const HalfbandStageSpec& stage : designs)
    {
        SCOPED_TRACE(std::to_string(stage.attenuation) + " dB, transition " + std::to_string(stage.transition));
        const std::vector<double> coefficients = computeCoefficients(stage.attenuation, stage.transition);
        ASSERT_EQ(coefficients.size(), static_cast<std::size_t>(stage.coefficientCount));
        for (std::size_t i = 0; i < coefficients.size(); ++i)
        {
            EXPECT_GT(coefficients[i], i == 0 ? 0.0 : coefficients[i - 1]);
            EXPECT_LT(coefficients[i], 1.0);
        }
        const double stopEdge = 0.25 + stage.transition / 2.0;
        const double passEdge = 0.25 - stage.transition / 2.0;
        double worstStop = -400.0;
        double worstPass = 0.0;
        constexpr int kPoints = 4000;
        for (int i = 0; i <= kPoints; ++i)
        {
            const double stopF = stopEdge + (0.5 - stopEdge) * i / kPoints;
            worstStop = std::max(worstStop, decibels(std::abs(stageResponse(coefficients, stopF))));
            const double passF = passEdge * i / kPoints;
            worstPass = std::max(worstPass, std::abs(decibels(std::abs(stageResponse(coefficients, passF)))));
        }
        EXPECT_LE(worstStop, -stage.attenuation);
        // A half-band pair is power complementary: |H(f)|^2 + |H(0.5 - f)|^2 = 1, so the pass-band
        // deviation follows from the stop-band attenuation.
        EXPECT_LE(worstPass, -10.0 * std::log10(1.0 - std::pow(10.0, -stage.attenuation / 10.0)) + 1e-12);
        EXPECT_NEAR(decibels(std::abs(stageResponse(coefficients, 0.25))), 10.0 * std::log10(0.5), 1e-9);
    }
}

TEST(MinPhaseCascade, RefusesStageDesignsItsFiltersAreNotWrittenFor)
{
    EXPECT_THROW(MinPhaseUpSampler{designStageSpecs(100.0, kFirstTransition)}, std::invalid_argument);
    EXPECT_THROW(MinPhaseDownSampler{designStageSpecs(kAttenuation, 0.1)}, std::invalid_argument);
}

// Up- and down-sampling across order changes and block sizes, against the scalar model. The model
// runs only the active stages, so a match after an order change shows that every stage resumed from
// the state it had when it was last used, and that a zero-length block changed nothing.
TEST(MinPhaseCascade, MatchesTheSectionModelAcrossOrderChangesAndBlockSizes)
{
    struct Step
    {
        std::uint32_t order;
        std::uint32_t upSamples;  // base-rate samples up-sampled
        std::uint32_t downFrames; // frames of an independent high-rate signal down-sampled
    };
    const std::vector<Step> steps{
        {1, 64, 128}, {3, 64, 512},  {1, 64, 128}, // 1 -> 3 -> 1: stage 1 runs on, stages 2 and 3 pause
        {3, 17, 136}, {2, 0, 0},     {2, 1, 4},    // a zero-length block, then a one-sample block
        {5, 1, 32},   {5, 1, 32},    {5, 0, 0},
        {5, 3, 96},   {4, 64, 37},   {2, 64, 11}, // odd frame counts: each stage drops its last odd frame
        {1, 64, 128}, {5, 64, 2048},
    };
    constexpr std::uint32_t kChannels = 2;
    auto up = makeCascade<MinPhaseUpSampler>(kChannels, 64);
    auto down = makeCascade<MinPhaseDownSampler>(kChannels, 64);
    ModelCascade upModel(kChannels), downModel(kChannels);
    InterleavedPairBuffer downInput(kChannels, 0);
    std::mt19937 rng(7);

    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        const Step& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ", order " + std::to_string(step.order));
        up.setOrder(step.order);
        down.setOrder(step.order);

        const auto input = randomChannels(rng, kChannels, step.upSamples);
        const std::uint32_t upFrames = up.process(pointersTo(input).data(), step.upSamples);
        ASSERT_EQ(upFrames, step.upSamples << step.order);
        ASSERT_EQ(up.workBufferB().getNumFrames(), upFrames);

        const auto highRate = randomChannels(rng, kChannels, step.downFrames);
        fillInterleaved(downInput, highRate);
        const std::uint32_t downFrames = down.process(downInput);
        ASSERT_EQ(downFrames, step.downFrames >> step.order);

        for (std::uint32_t c = 0; c < kChannels; ++c)
        {
            const std::vector<double> expectedUp = upModel.up(c, input[c], step.order);
            for (std::uint32_t n = 0; n < upFrames; ++n)
                ASSERT_NEAR(laneSample(up.workBufferB(), c, n), expectedUp[n], kModelTolerance) << "up, frame " << n;

            const std::vector<double> expectedDown = downModel.down(c, highRate[c], step.order);
            ASSERT_EQ(expectedDown.size(), downFrames);
            for (std::uint32_t n = 0; n < downFrames; ++n)
                ASSERT_NEAR(laneSample(down.workBufferA(), c, n), expectedDown[n], kModelTolerance)
                    << "down, frame " << n;
        }
    }
}

TEST(MinPhaseCascade, OneSampleAtOrderFiveGoesToThirtyTwoFramesAndBack)
{
    auto up = makeCascade<MinPhaseUpSampler>(2, 16);
    auto down = makeCascade<MinPhaseDownSampler>(2, 16);
    auto wholeUp = makeCascade<MinPhaseUpSampler>(2, 16);
    auto wholeDown = makeCascade<MinPhaseDownSampler>(2, 16);
    for (auto* cascade : std::initializer_list<MinPhaseCascade*>{&up, &down, &wholeUp, &wholeDown})
        cascade->setOrder(5);

    std::mt19937 rng(3);
    const auto input = randomChannels(rng, 2, 16);
    ASSERT_EQ(wholeUp.process(pointersTo(input).data(), 16), 512u);
    ASSERT_EQ(wholeDown.process(wholeUp.workBufferB()), 16u);

    // Sample by sample, the stream must be the same as in one block.
    for (std::uint32_t n = 0; n < 16; ++n)
    {
        const std::array<const double*, 2> one{input[0].data() + n, input[1].data() + n};
        ASSERT_EQ(up.process(one.data(), 1), 32u);
        ASSERT_EQ(down.process(up.workBufferB()), 1u);
        for (std::uint32_t c = 0; c < 2; ++c)
        {
            for (std::uint32_t f = 0; f < 32; ++f)
                EXPECT_EQ(laneSample(up.workBufferB(), c, f), laneSample(wholeUp.workBufferB(), c, 32 * n + f));
            EXPECT_EQ(laneSample(down.workBufferA(), c, 0), laneSample(wholeDown.workBufferA(), c, n));
        }
    }
}

TEST(MinPhaseCascade, ThreeChannelsKeepTheFourthLaneZeroAndApart)
{
    constexpr std::uint32_t kChannels = 3;
    auto up = makeCascade<MinPhaseUpSampler>(kChannels, 100);
    auto down = makeCascade<MinPhaseDownSampler>(kChannels, 100);
    ModelCascade upModel(kChannels), downModel(kChannels);
    std::mt19937 rng(11);

    for (std::uint32_t order = 1; order <= 5; ++order)
    {
        SCOPED_TRACE("order " + std::to_string(order));
        up.setOrder(order);
        down.setOrder(order);
        const auto input = randomChannels(rng, kChannels, 100);
        const std::uint32_t frames = up.process(pointersTo(input).data(), 100);
        ASSERT_EQ(frames, 100u << order);
        // Both work buffers carried stages; neither may hold anything in the lane without a channel.
        for (const InterleavedPairBuffer* work : {&up.workBufferA(), &up.workBufferB()})
            for (std::uint32_t f = 0; f < work->getNumFrames(); ++f)
                ASSERT_EQ(laneSample(*work, 3, f), 0.0) << "frame " << f;

        ASSERT_EQ(down.process(up.workBufferB()), 100u);
        for (std::uint32_t f = 0; f < 100; ++f)
            ASSERT_EQ(laneSample(down.workBufferA(), 3, f), 0.0);

        const std::vector<double> expected = downModel.down(2, upModel.up(2, input[2], order), order);
        for (std::uint32_t f = 0; f < 100; ++f)
            ASSERT_NEAR(laneSample(down.workBufferA(), 2, f), expected[f], kModelTolerance);
    }

    // A caller may leave anything in that lane of the high-rate buffer; the third channel never sees it.
    const auto highRate = randomChannels(rng, 4, 320);
    InterleavedPairBuffer input(3, 320);
    ASSERT_TRUE(input.interleave(pointersTo(highRate).data(), 3, 320));
    for (std::uint32_t f = 0; f < 320; ++f)
        input.getPair(1)[2 * f + 1] = 1e6 * highRate[3][f];
    ASSERT_EQ(down.process(input), 10u);
    const std::vector<double> expected = downModel.down(2, highRate[2], 5);
    for (std::uint32_t f = 0; f < 10; ++f)
        ASSERT_NEAR(laneSample(down.workBufferA(), 2, f), expected[f], kModelTolerance);
}

TEST(MinPhaseCascade, CallsItCannotServeProduceNothingAndChangeNothing)
{
    auto up = makeCascade<MinPhaseUpSampler>(2, 32);
    auto reference = makeCascade<MinPhaseUpSampler>(2, 32);
    up.setHighestOrder(3);
    reference.setHighestOrder(3);
    std::mt19937 rng(5);
    const auto input = randomChannels(rng, 2, 33);

    up.setOrder(0);
    EXPECT_EQ(up.process(pointersTo(input).data(), 32), 0u);
    up.setOrder(4); // above the highest order the buffers are sized for
    EXPECT_EQ(up.process(pointersTo(input).data(), 32), 0u);
    up.setOrder(2);
    EXPECT_EQ(up.process(pointersTo(input).data(), 33), 0u); // longer than prepared

    reference.setOrder(2);
    ASSERT_EQ(up.process(pointersTo(input).data(), 32), 128u);
    ASSERT_EQ(reference.process(pointersTo(input).data(), 32), 128u);
    for (std::uint32_t f = 0; f < 128; ++f)
        ASSERT_EQ(laneSample(up.workBufferB(), 1, f), laneSample(reference.workBufferB(), 1, f));

    auto down = makeCascade<MinPhaseDownSampler>(4, 32);
    InterleavedPairBuffer twoChannels(2, 64);
    EXPECT_EQ(down.process(twoChannels), 0u); // fewer pairs than the cascade's channels
}

TEST(MinPhaseCascade, ResetZeroesTheStateButKeepsTheCoefficients)
{
    auto up = makeCascade<MinPhaseUpSampler>(2, 64);
    auto fresh = makeCascade<MinPhaseUpSampler>(2, 64);
    up.setOrder(5);
    fresh.setOrder(5);
    std::mt19937 rng(9);
    const auto noise = randomChannels(rng, 2, 64);
    up.process(pointersTo(noise).data(), 64);
    up.reset();

    const auto input = randomChannels(rng, 2, 64);
    ASSERT_EQ(up.process(pointersTo(input).data(), 64), 2048u);
    ASSERT_EQ(fresh.process(pointersTo(input).data(), 64), 2048u);
    for (std::uint32_t f = 0; f < 2048; ++f)
        ASSERT_EQ(laneSample(up.workBufferB(), 0, f), laneSample(fresh.workBufferB(), 0, f));
}

namespace
{
// Restores the processor's choice of width when a test ends, whatever it forced.
struct WidthGuard
{
    ~WidthGuard() { vectorWidth::forceBaseline(false); }
};

template <std::size_t Stage>
using StageFilter =
    AllpassPairFilter<static_cast<std::size_t>(kStageCoefficientCounts[Stage]), kStageGroupFrames[Stage]>;

// One stage for two channels written out scalar, channel by channel and path by path, with the
// kernels' arithmetic: whole groups of `group` frames in the grouped form of
// sampwise/AllpassSections.h (group > 1), every other frame by the section equation.
class ScalarStageModel
{
public:
    ScalarStageModel(std::vector<double> coefficientsToUse, std::size_t groupToUse)
        : c(std::move(coefficientsToUse)), group(groupToUse), outputs(2, std::vector<double>(c.size(), 0.0))
    {
        powers.assign(c.size(), std::vector<double>(group));
        for (std::size_t i = 0; i < c.size(); ++i)
        {
            double power = 1.0;
            for (double& p : powers[i])
                p = power *= -c[i];
        }
    }

    // Interleaved frames of two channels, as the filters take them.
    void upsample(const double* input, double* output, std::uint32_t frames)
    {
        forEachGroup(frames, [&](std::uint32_t channel, std::uint32_t n, std::size_t count) {
            std::vector<double> x0(count), x1(count);
            for (std::size_t j = 0; j < count; ++j)
                x0[j] = x1[j] = input[2 * (n + j) + channel];
            runPath(channel, 0, x0);
            runPath(channel, 1, x1);
            for (std::size_t j = 0; j < count; ++j)
            {
                output[4 * (n + j) + channel] = x0[j];
                output[4 * (n + j) + 2 + channel] = x1[j];
            }
        });
    }

    void downsample(const double* input, double* output, std::uint32_t outputFrames)
    {
        forEachGroup(outputFrames, [&](std::uint32_t channel, std::uint32_t n, std::size_t count) {
            std::vector<double> x0(count), x1(count);
            for (std::size_t j = 0; j < count; ++j)
            {
                x1[j] = input[4 * (n + j) + channel];
                x0[j] = input[4 * (n + j) + 2 + channel];
            }
            runPath(channel, 0, x0);
            runPath(channel, 1, x1);
            for (std::size_t j = 0; j < count; ++j)
                output[2 * (n + j) + channel] = 0.5 * (x0[j] + x1[j]);
        });
    }

private:
    template <typename Run>
    void forEachGroup(std::uint32_t frames, Run&& run)
    {
        for (std::uint32_t channel = 0; channel < 2; ++channel)
            for (std::uint32_t n = 0; n < frames;)
            {
                const std::size_t count = group > 1 && n + group <= frames ? group : 1;
                run(channel, n, count);
                n += static_cast<std::uint32_t>(count);
            }
    }

    void runPath(std::uint32_t channel, std::size_t path, std::vector<double>& x)
    {
        const std::size_t count = x.size();
        double previousX = inputs[channel][path];
        inputs[channel][path] = x[count - 1];
        for (std::size_t i = path; i < c.size(); i += 2)
        {
            const double previousY = outputs[channel][i];
            if (count == 1)
                x[0] = (x[0] - previousY) * c[i] + previousX;
            else
            {
                std::vector<double> b(count);
                for (std::size_t j = 0; j < count; ++j)
                    b[j] = c[i] * x[j] + (j == 0 ? previousX : x[j - 1]);
                double partial = b[0];
                x[0] = partial + powers[i][0] * previousY;
                for (std::size_t j = 1; j < count; ++j)
                {
                    partial = b[j] - c[i] * partial;
                    x[j] = partial + powers[i][j] * previousY;
                }
            }
            outputs[channel][i] = x[count - 1];
            previousX = previousY;
        }
    }

    std::vector<double> c;
    std::size_t group;
    std::vector<std::vector<double>> powers;
    std::array<std::array<double, 2>, 2> inputs{};
    std::vector<std::vector<double>> outputs;
};

// Block lengths around every group size and its remainders, and long runs.
constexpr std::array<std::uint32_t, 16> kBlockLengths{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 16, 31, 64, 100, 257};

// Runs one stage's filter at the two-lane width, at the processor's width and as the scalar model on
// the same stream, cut into the blocks above, each placed at another frame offset into its buffers:
// the outputs, and so the states they leave, must be the same to the bit.
template <std::size_t Stage>
void expectWidthsAgreeWithTheScalarModel(bool up)
{
    SCOPED_TRACE(std::string(up ? "up" : "down") + "-sampling stage " + std::to_string(Stage + 1));
    const WidthGuard guard;
    const std::vector<double> coefficients = computeCoefficients(kAttenuation, kStageTable[Stage].transition);
    StageFilter<Stage> baseline, fast;
    baseline.setCoefficients(coefficients.data());
    fast.setCoefficients(coefficients.data());
    ScalarStageModel model(coefficients, kStageGroupFrames[Stage]);

    constexpr std::uint32_t kLongest = 257, kOffsets = 4;
    AlignedArray input = makeAlignedArray(4 * (kLongest + kOffsets));
    AlignedArray baselineOutput = makeAlignedArray(4 * (kLongest + kOffsets));
    AlignedArray fastOutput = makeAlignedArray(4 * (kLongest + kOffsets));
    std::vector<double> modelOutput(4 * kLongest);
    std::mt19937 rng(static_cast<unsigned>(17 + Stage));
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int round = 0; round < 3; ++round)
        for (std::size_t b = 0; b < kBlockLengths.size(); ++b)
        {
            const std::size_t pick = (b * 7 + static_cast<std::size_t>(round)) % kBlockLengths.size();
            const std::uint32_t frames = kBlockLengths[pick];
            const std::uint32_t inOffset = static_cast<std::uint32_t>(b) % kOffsets;
            const std::uint32_t outOffset = static_cast<std::uint32_t>(b + 1 + round) % kOffsets;
            const std::uint32_t inputFrames = up ? frames : 2 * frames, outputFrames = up ? 2 * frames : frames;
            double* in = input.get() + 2 * inOffset;
            std::generate(in, in + 2 * std::size_t{inputFrames}, [&] { return uniform(rng); });
            double* expected = baselineOutput.get() + 2 * outOffset;
            double* actual = fastOutput.get() + 2 * outOffset;

            vectorWidth::forceBaseline(true);
            up ? baseline.upsample(in, expected, frames) : baseline.downsample(in, expected, frames);
            vectorWidth::forceBaseline(false);
            up ? fast.upsample(in, actual, frames) : fast.downsample(in, actual, frames);
            up ? model.upsample(in, modelOutput.data(), frames) : model.downsample(in, modelOutput.data(), frames);
            for (std::uint32_t i = 0; i < 2 * outputFrames; ++i)
            {
                ASSERT_EQ(expected[i], modelOutput[i]) << "round " << round << ", block of " << frames << ", at " << i;
                ASSERT_EQ(actual[i], expected[i]) << "round " << round << ", block of " << frames << ", at " << i;
            }
        }
}

template <std::size_t... Stage>
void expectWidthsAgreeWithTheScalarModelOnEveryStage(std::index_sequence<Stage...>)
{
    (expectWidthsAgreeWithTheScalarModel<Stage>(true), ...);
    (expectWidthsAgreeWithTheScalarModel<Stage>(false), ...);
}
} // namespace

// The two-lane kernels compute what the scalar model does, and the four-lane kernels are the
// two-lane ones with both paths side by side: the same bits for every block length (whole groups,
// remainders, none) and position in memory, with the state carried on. Without AVX2 both filters
// run the two-lane kernels.
TEST(MinPhaseCascade, BothWidthsGiveTheScalarModelsBitsOverLengthsAndOffsets)
{
    expectWidthsAgreeWithTheScalarModelOnEveryStage(std::make_index_sequence<kHalfbandStageCount>{});
}

// The grouped form rounds differently from the section equations the model states (the form the
// stages used to run frame by frame). On a full-scale stream at order 5, up and back down, at both
// widths, the difference stays within a few ulps of full scale: far inside the 1e-12 the plug-in's
// output may move.
TEST(MinPhaseCascade, GroupedFramesStayWithinAFewUlpsOfTheSectionEquations)
{
    const WidthGuard guard;
    constexpr std::uint32_t kSamples = 4096, kBlock = 256;
    std::mt19937 rng(23);
    auto input = randomChannels(rng, 2, kSamples);
    for (std::uint32_t n = 0; n < kSamples; ++n)
    {
        // Channel 1: a full-scale sweep from near DC to near the top of the pass band.
        const double phase = std::numbers::pi * 0.45 * n * n / kSamples;
        input[1][n] = std::sin(phase);
    }
    for (const bool forceBaseline : {true, false})
    {
        SCOPED_TRACE(forceBaseline ? "two lanes" : "processor's width");
        vectorWidth::forceBaseline(forceBaseline);
        auto up = makeCascade<MinPhaseUpSampler>(2, kBlock);
        auto down = makeCascade<MinPhaseDownSampler>(2, kBlock);
        up.setOrder(5);
        down.setOrder(5);
        ModelCascade upModel(2), downModel(2);
        double worstUp = 0.0, worstRoundTrip = 0.0;
        for (std::uint32_t start = 0; start < kSamples; start += kBlock)
        {
            std::vector<std::vector<double>> block;
            for (const auto& channel : input)
                block.emplace_back(channel.begin() + start, channel.begin() + start + kBlock);
            ASSERT_EQ(up.process(pointersTo(block).data(), kBlock), kBlock << 5);
            ASSERT_EQ(down.process(up.workBufferB()), kBlock);
            for (std::uint32_t c = 0; c < 2; ++c)
            {
                const std::vector<double> expectedUp = upModel.up(c, block[c], 5);
                const std::vector<double> expectedRoundTrip = downModel.down(c, expectedUp, 5);
                for (std::uint32_t f = 0; f < (kBlock << 5); ++f)
                    worstUp = std::max(worstUp, std::abs(laneSample(up.workBufferB(), c, f) - expectedUp[f]));
                for (std::uint32_t f = 0; f < kBlock; ++f)
                    worstRoundTrip =
                        std::max(worstRoundTrip, std::abs(laneSample(down.workBufferA(), c, f) - expectedRoundTrip[f]));
            }
        }
        std::cout << (forceBaseline ? "two lanes" : "processor's width") << ": worst difference up " << worstUp
                  << ", round trip " << worstRoundTrip << '\n';
        EXPECT_LE(worstUp, 4e-15);
        EXPECT_LE(worstRoundTrip, 4e-15);
    }
}
