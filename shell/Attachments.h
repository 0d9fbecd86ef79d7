#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

// Bridges from one parameter of the tree to a callback on the message thread. A change made on
// the message thread is delivered at once; a change from any other thread (host automation on the
// audio thread) only records the value and is delivered later by juce::AsyncUpdater, so several
// quick changes collapse into one delivery of the latest value.
struct AttachmentBase : public juce::AudioProcessorValueTreeState::Listener, public juce::AsyncUpdater
{
    AttachmentBase(juce::AudioProcessorValueTreeState& apvts, const juce::String& parameterID);
    ~AttachmentBase() override;

    void parameterChanged(const juce::String& parameterID, float newValue) override;
    virtual void update(float newValue) = 0;
    void handleAsyncUpdate() override;

    // Bracket a series of edits of the parameter; nothing happens when the parameter does not exist.
    void beginGesture();
    void endGesture();

    juce::AudioProcessorValueTreeState& apvts;
    juce::String parameterID;
    // Written by whichever thread changed the parameter, read on the message thread.
    std::atomic<float> lastValue { 0.0f };

protected:
    juce::RangedAudioParameter* findParameter() const { return apvts.getParameter(parameterID); }
    // The first delivery, with the parameter's current value, once the derived attachment is complete.
    void deliverCurrentValue();

    JUCE_DECLARE_NON_COPYABLE(AttachmentBase)
};

class FloatAttachment : public AttachmentBase
{
public:
    FloatAttachment(juce::AudioProcessorValueTreeState& apvts, const juce::String& parameterID,
                    std::function<void()> onChange, juce::NormalisableRange<float> range);

    void update(float newValue) override;

    // Writes v, snapped to the range's step and clamped, from the editor. A write from inside this
    // attachment's own callback is dropped, and an unchanged value does not notify the host.
    void setValue(float v);

    juce::NormalisableRange<float> range;
    float value = 0.0f;
    std::function<void()> onChange;
    bool inCallback = false;
    juce::CriticalSection lock;
};

class BoolAttachment : public AttachmentBase
{
public:
    BoolAttachment(juce::AudioProcessorValueTreeState& apvts, const juce::String& parameterID,
                   std::function<void()> onChange);

    void update(float newValue) override;

    // Flips the switch inside its own change gesture; dropped from inside the attachment's callback.
    void toggle();

    bool value = false;
    std::function<void()> onChange;
    bool inCallback = false;
    juce::CriticalSection lock;
};
