#include "sampwise/MinPhaseCascade.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace sampwise
{
MinPhaseCascade::MinPhaseCascade(const HalfbandStageSpecs& specs, bool fullRateBToUse)
    : workA(0, 0), workB(0, 0), stageSpecs(specs), fullRateB(fullRateBToUse)
{
    for (std::size_t stage = 0; stage < kHalfbandStageCount; ++stage)
        if (specs[stage].coefficientCount != kStageCoefficientCounts[stage])
            throw std::invalid_argument("half-band stage " + std::to_string(stage + 1) + " is written for "
                                        + std::to_string(kStageCoefficientCounts[stage]) + " coefficients, not "
                                        + std::to_string(specs[stage].coefficientCount));
    // A stage's all-pass sections decay by their coefficient per sample of the stage's lower rate,
    // which is 2^stage times the base rate.
    double baseSamples = 0.0;
    for (std::size_t stage = 0; stage < kHalfbandStageCount; ++stage)
    {
        double slowest = 0.0;
        for (const double coefficient : computeCoefficients(specs[stage].attenuation, specs[stage].transition))
            slowest = std::max(slowest, std::abs(coefficient));
        if (slowest > 0.0)
            baseSamples += std::log(1.0e-16) / std::log(slowest) / static_cast<double>(1u << stage);
    }
    settling = static_cast<std::uint32_t>(std::ceil(baseSamples));
}

template <typename Visitor>
void MinPhaseCascade::visitStage(std::uint32_t stage, Visitor&& visitor) noexcept
{
    switch (stage)
    {
    case 0: visitor(std::get<0>(stageFilters)); break;
    case 1: visitor(std::get<1>(stageFilters)); break;
    case 2: visitor(std::get<2>(stageFilters)); break;
    case 3: visitor(std::get<3>(stageFilters)); break;
    case 4: visitor(std::get<4>(stageFilters)); break;
    default: break;
    }
}

void MinPhaseCascade::setChannelCount(std::uint32_t numChannels)
{
    channelCount = numChannels;
    for (std::uint32_t stage = 0; stage < kHalfbandStageCount; ++stage)
    {
        const HalfbandStageSpec& spec = stageSpecs[stage];
        const std::vector<double> coefficients = computeCoefficients(spec.attenuation, spec.transition);
        visitStage(stage, [&](auto& filters) {
            filters.assign(pairCount(), {});
            for (auto& filter : filters)
            {
                filter.setCoefficients(coefficients.data());
                filter.reset();
            }
        });
    }
    workA.setNumChannels(channelCount);
    workB.setNumChannels(channelCount);
    resizeWorkBuffers();
}

void MinPhaseCascade::setHighestOrder(std::uint32_t k)
{
    highestOrder = k;
    resizeWorkBuffers();
}

void MinPhaseCascade::prepareForBlocks(std::uint32_t numSamples)
{
    maxInputSamples = numSamples;
    resizeWorkBuffers();
}

void MinPhaseCascade::resizeWorkBuffers()
{
    // The stages alternate between the buffers, each writing twice (up) or half (down) the frames
    // of the one before: up-sampling ends in B at the full rate, and no other write exceeds half of it.
    const std::uint32_t full = highestOrder == 0 ? 0 : maxInputSamples << highestOrder;
    for (const auto& [buffer, frames] : {std::pair{&workA, full / 2}, std::pair{&workB, fullRateB ? full : full / 2}})
    {
        // The buffers never shrink by themselves; their contents live for one block only.
        if (buffer->getCapacity() > frames)
            *buffer = InterleavedPairBuffer(channelCount, 0);
        buffer->reserve(frames);
        buffer->setNumFrames(0);
    }
}

void MinPhaseCascade::reset() noexcept
{
    for (std::uint32_t stage = 0; stage < kHalfbandStageCount; ++stage)
        visitStage(stage, [](auto& filters) {
            for (auto& filter : filters)
                filter.reset();
        });
}

void MinPhaseCascade::upsampleStage(std::uint32_t stage, const InterleavedPairBuffer& source,
                                    InterleavedPairBuffer& destination, std::uint32_t frames) noexcept
{
    visitStage(stage, [&](auto& filters) {
        for (std::uint32_t p = 0; p < pairCount(); ++p)
            filters[p].upsample(source.getPair(p), destination.getPair(p), frames);
    });
}

void MinPhaseCascade::downsampleStage(std::uint32_t stage, const InterleavedPairBuffer& source,
                                      InterleavedPairBuffer& destination, std::uint32_t outputFrames) noexcept
{
    visitStage(stage, [&](auto& filters) {
        for (std::uint32_t p = 0; p < pairCount(); ++p)
            filters[p].downsample(source.getPair(p), destination.getPair(p), outputFrames);
    });
}

std::uint32_t MinPhaseUpSampler::process(const double* const* channels, std::uint32_t numSamples) noexcept
{
    if (!orderIsRunnable() || numSamples > getMaxInputSamples())
        return 0;

    const std::uint32_t total = numSamples << getOrder();
    // Lengths stay within what prepareForBlocks reserved, so nothing is allocated.
    workA.setNumFrames(total / 2);
    workB.setNumFrames(total);

    // Start in the buffer that makes the last stage write B.
    InterleavedPairBuffer* source = (getOrder() % 2 != 0) ? &workA : &workB;
    InterleavedPairBuffer* destination = (source == &workA) ? &workB : &workA;
    source->interleave(channels, getChannelCount(), numSamples);

    std::uint32_t frames = numSamples;
    for (std::uint32_t stage = 0; stage < getOrder(); ++stage)
    {
        upsampleStage(stage, *source, *destination, frames);
        frames *= 2;
        std::swap(source, destination);
    }
    return total;
}

std::uint32_t MinPhaseDownSampler::process(const InterleavedPairBuffer& input) noexcept
{
    const std::uint32_t inputFrames = input.getNumFrames();
    if (!orderIsRunnable() || input.getNumPairs() < pairCount() || inputFrames / 2 > workA.getCapacity())
        return 0;

    // Set before the stages write: growing a buffer zero-fills its new frames.
    const std::uint32_t outputFrames = inputFrames >> getOrder();
    workA.setNumFrames(outputFrames);

    // The stage of the highest rate writes A when the order is odd, so that stage 1 always writes A.
    const InterleavedPairBuffer* source = &input;
    InterleavedPairBuffer* destination = (getOrder() % 2 != 0) ? &workA : &workB;
    std::uint32_t frames = inputFrames;
    for (std::uint32_t stage = getOrder(); stage-- > 0;)
    {
        frames /= 2; // an odd count drops its last frame
        downsampleStage(stage, *source, *destination, frames);
        source = destination;
        destination = (destination == &workA) ? &workB : &workA;
    }
    return outputFrames;
}
} // namespace sampwise
