/*
 * Keeps a local copy of one parameter's value, runs a callback when it changes and writes edits
 * back. Changes travel from the tree through the listener and relay to update, which stores the
 * value and calls onChange under the lock. Edits go straight to the parameter and return by that
 * same path. The inCallback flag stops an onChange from writing to its own parameter in a loop.
 */
#include "shell/Attachments.h"

AttachmentBase::AttachmentBase(juce::AudioProcessorValueTreeState& tree, const juce::String& identifier)
    : apvts(tree), parameterID(identifier)
{
    apvts.addParameterListener(parameterID, &listener);
}

AttachmentBase::~AttachmentBase() { apvts.removeParameterListener(parameterID, &listener); }

void AttachmentBase::beginGesture()
{
    if (auto* parameter = findParameter())
    {
        // A new transaction makes each gesture its own undo step; a tree may have no undo manager.
        if (apvts.undoManager != nullptr)
            apvts.undoManager->beginNewTransaction();
        parameter->beginChangeGesture();
    }
}

void AttachmentBase::endGesture()
{
    if (auto* parameter = findParameter())
        parameter->endChangeGesture();
}

void AttachmentBase::deliverCurrentValue()
{
    if (const auto* raw = apvts.getRawParameterValue(parameterID))
        relay.post(raw->load());
}

FloatAttachment::FloatAttachment(juce::AudioProcessorValueTreeState& tree, const juce::String& identifier,
                                 std::function<void()> callback)
    : AttachmentBase(tree, identifier), range(tree.getParameterRange(identifier)), onChange(std::move(callback))
{
    // Belongs in the derived constructor: on the message thread it calls update, and so onChange,
    // before returning.
    deliverCurrentValue();
}

void FloatAttachment::update(float newValue)
{
    const juce::ScopedLock held(lock);
    const juce::ScopedValueSetter<bool> marked(inCallback, true);
    value = newValue;
    if (onChange)
        onChange();
}

// The writes below leave `lock` before they reach the parameter: its listener lock is held while
// the change comes back through update, which takes `lock`, so holding both here would take them
// in the opposite order.
void FloatAttachment::setValue(float v)
{
    if (insideOwnCallback())
        return;
    // With a linear range of 0 to 10 in steps of 0.5, 3.3 snaps to 3.5 and becomes 0.35.
    const float normalised = normalisedFor(v);
    auto* parameter = findParameter();
    if (parameter != nullptr && parameter->getValue() != normalised)
        parameter->setValueNotifyingHost(normalised);
}

void FloatAttachment::setValueAsGesture(float v)
{
    auto* parameter = findParameter();
    // Checked before the gesture opens, so an unchanged value starts no undo transaction either.
    if (insideOwnCallback() || parameter == nullptr || parameter->getValue() == normalisedFor(v))
        return;
    beginGesture();
    setValue(v);
    endGesture();
}

bool FloatAttachment::insideOwnCallback() const
{
    // The lock is re-entrant: the callback's own thread gets through and reads true, while other
    // threads wait until update has finished.
    const juce::ScopedLock held(lock);
    return inCallback;
}

BoolAttachment::BoolAttachment(juce::AudioProcessorValueTreeState& tree, const juce::String& identifier,
                               std::function<void()> callback)
    : AttachmentBase(tree, identifier), onChange(std::move(callback))
{
    deliverCurrentValue();
}

void BoolAttachment::update(float newValue)
{
    const juce::ScopedLock held(lock);
    const juce::ScopedValueSetter<bool> marked(inCallback, true);
    value = newValue >= 0.5f;
    if (onChange)
        onChange();
}

void BoolAttachment::toggle()
{
    const bool previous = value;
    if (insideOwnCallback())
        return;
    beginGesture();
    value = !previous;
    const float normalised = value ? 1.0f : 0.0f;
    auto* parameter = findParameter();
    // No lock is held here, as in setValue.
    if (parameter != nullptr && parameter->getValue() != normalised)
        parameter->setValueNotifyingHost(normalised);
    endGesture();
}

bool BoolAttachment::insideOwnCallback() const
{
    const juce::ScopedLock held(lock);
    return inCallback;
}
