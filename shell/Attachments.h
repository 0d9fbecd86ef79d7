#pragma once

#include "shell/MessageThreadRelay.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// Bridges from one parameter of the tree to a callback on the message thread. A change made on
// the message thread is delivered at once; a change from any other thread (host automation on the
// audio thread) only records the value and is picked up by the message thread's poll, so several
// quick changes collapse into one delivery of the latest value (MessageThreadRelay). Destroy an
// attachment on the message thread, where its deliveries run.
struct AttachmentBase
{
    AttachmentBase(juce::AudioProcessorValueTreeState& apvts, const juce::String& parameterID);
    virtual ~AttachmentBase();

    // Message thread.
    virtual void update(float newValue) = 0;

    // Bracket a series of edits of the parameter; nothing happens when the parameter does not exist.
    void beginGesture();
    void endGesture();

    // The value the tree reported last, from whichever thread changed the parameter; 0 before that.
    float lastValue() const noexcept { return relay.latest(); }

    juce::AudioProcessorValueTreeState& apvts;
    juce::String parameterID;

protected:
    juce::RangedAudioParameter* findParameter() const { return apvts.getParameter(parameterID); }
    // The first delivery, with the parameter's current value, once the derived attachment is complete.
    void deliverCurrentValue();

private:
    // What the tree calls, on any thread. A member of its own rather than a base: the tree may call
    // it while a derived attachment is still being built or already being destroyed, and so it
    // touches only itself and the relay, which are complete for as long as it is registered.
    struct TreeListener : public juce::AudioProcessorValueTreeState::Listener
    {
        explicit TreeListener(MessageThreadRelay& target) : relay(target) {}
        void parameterChanged(const juce::String&, float newValue) override { relay.post(newValue); }
        MessageThreadRelay& relay;
    };

    MessageThreadRelay relay{[this](float newValue) { update(newValue); }};
    TreeListener listener{relay};

    JUCE_DECLARE_NON_COPYABLE(AttachmentBase)
};

class FloatAttachment : public AttachmentBase
{
public:
    // The range is the parameter's own (an identifier that names no parameter gets JUCE's default).
    FloatAttachment(juce::AudioProcessorValueTreeState& apvts, const juce::String& parameterID,
                    std::function<void()> onChange);

    void update(float newValue) override;

    // Writes v, snapped to the range's step and clamped, from the editor. A write from inside this
    // attachment's own callback is dropped, and an unchanged value does not notify the host.
    void setValue(float v);
    // The same inside a change gesture of its own; an unchanged value sends no gesture either.
    void setValueAsGesture(float v);

    juce::NormalisableRange<float> range;
    float value = 0.0f;
    std::function<void()> onChange;
    bool inCallback = false;
    juce::CriticalSection lock;

private:
    // v snapped and clamped to the range, normalised.
    float normalisedFor(float v) const { return range.convertTo0to1(range.snapToLegalValue(v)); }
    bool insideOwnCallback() const;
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

private:
    bool insideOwnCallback() const;
};
