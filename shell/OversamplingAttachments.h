#pragma once

#include "sampwise/Oversampling.h"
#include "shell/Attachments.h"
#include "shell/ParameterGroups.h"

#include <memory>
#include <mutex>
#include <vector>

// Applies "Oversampling" and "Linear-Phase-Oversampling" to the processor's oversamplers on the
// message thread, with processing suspended and the mutex held, and reports the resulting latency.
// A switch makes the new setting's buffers and frees the old ones here, never on the audio thread.
// A change from the audio thread costs it two atomic writes in the attachment's relay; the message
// thread's poll then applies it.
template <typename Mutex>
class OversamplingAttachments
{
public:
    // oversamplers: main, dry and detector, in that order; the first decides the reported latency.
    OversamplingAttachments(OversamplingParameters& parameters, juce::AudioProcessorValueTreeState& apvts,
                            juce::AudioProcessor* processor, sampwise::OversamplingSettings* settings, Mutex* mutex,
                            std::vector<sampwise::TOversampling<double>*> oversamplerList)
        : oversamplers(std::move(oversamplerList))
    {
        // Each attachment delivers its first value from inside its own constructor, before the
        // field holds it; the callback ignores that delivery and the settings are applied once below.
        // Either attachment's delivery applies both parameters' latest values: the two relays poll
        // independently, and a host that automates both ends with both applied, whichever arrives first.
        const auto applyLatest = [this, processor, settings, mutex] {
            if (orderAttachment == nullptr || linearPhaseAttachment == nullptr)
                return;
            settings->activeOrder = orderFrom(orderAttachment->lastValue());
            settings->linearPhaseMode = linearPhaseAttachment->lastValue() >= 0.5f;
            apply(*processor, *settings, *mutex);
        };
        linearPhaseAttachment = std::make_unique<BoolAttachment>(
            apvts, parameters.linearPhase.parameter()->getParameterID(), applyLatest);
        orderAttachment = std::make_unique<FloatAttachment>(apvts, parameters.order->getParameterID(), applyLatest);

        settings->activeOrder = orderFrom(orderAttachment->value);
        settings->linearPhaseMode = linearPhaseAttachment->value;
        apply(*processor, *settings, *mutex);
    }

    // The callbacks hold this object's address.
    OversamplingAttachments(const OversamplingAttachments&) = delete;
    OversamplingAttachments& operator=(const OversamplingAttachments&) = delete;

    std::unique_ptr<FloatAttachment> orderAttachment;
    std::unique_ptr<BoolAttachment> linearPhaseAttachment;
    std::vector<sampwise::TOversampling<double>*> oversamplers;

private:
    static std::uint32_t orderFrom(float value) { return static_cast<std::uint32_t>(static_cast<int>(value)); }

    void apply(juce::AudioProcessor& processor, const sampwise::OversamplingSettings& settings, Mutex& mutex)
    {
        const std::lock_guard<Mutex> held(mutex);
        // Waits for a block in progress; the wrapper then calls no block until processing resumes.
        processor.suspendProcessing(true);
        for (auto* oversampler : oversamplers)
        {
            oversampler->setLinearPhaseMode(settings.linearPhaseMode);
            oversampler->setOrder(settings.activeOrder);
        }
        const int latency = oversamplers.front()->latencySamples();
        if (latency != processor.getLatencySamples())
            processor.setLatencySamples(latency);
        processor.suspendProcessing(false);
    }
};
