#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// A JUCE control shown in a parent component and bound to one parameter of the tree through a
// JUCE attachment, which keeps the control and the parameter in step on the message thread.
template <typename Control, typename Attachment>
class Attached
{
public:
    using Setup = std::function<void(Control&)>;

    // An empty parameterId or one that names no parameter leaves the control unbound.
    Attached(juce::Component& parentComponent, juce::AudioProcessorValueTreeState& parameterTree,
             const juce::String& parameterId, const Setup& setup = {})
        : control(std::make_unique<Control>()), state(parameterTree), parent(parentComponent)
    {
        if (setup)
            setup(*control);
        attachTo(parameterId);
        parent.addAndMakeVisible(*control);
    }

    // The control leaves its parent and loses its attachment before it is destroyed.
    virtual ~Attached()
    {
        parent.removeChildComponent(control.get());
        attachment.reset();
        control.reset();
    }

    // Binds the control to another parameter; an empty identifier keeps the current binding.
    void attachTo(const juce::String& parameterId)
    {
        if (parameterId.isEmpty())
            return;
        attachment.reset();
        attachment = std::make_unique<Attachment>(state, parameterId, *control);
    }

    Control& getControl() noexcept { return *control; }
    const Control& getControl() const noexcept { return *control; }

private:
    std::unique_ptr<Control> control;
    std::unique_ptr<Attachment> attachment;
    juce::AudioProcessorValueTreeState& state;
    juce::Component& parent;

    JUCE_DECLARE_NON_COPYABLE(Attached)
};

using AttachedToggleButton = Attached<juce::ToggleButton, juce::AudioProcessorValueTreeState::ButtonAttachment>;

// A knob bound to a parameter; every knob of the editor is a rotary dragged either way.
class AttachedSlider : public Attached<juce::Slider, juce::AudioProcessorValueTreeState::SliderAttachment>
{
public:
    AttachedSlider(juce::Component& parent, juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                   juce::Slider::SliderStyle style = juce::Slider::RotaryHorizontalVerticalDrag);
};

// A combo box bound to a choice parameter. Entry i of the choices becomes item id i + 1; an empty
// entry adds no item but still uses up its id. Until the attachment moves it, item id 1 is shown.
class AttachedComboBox : public Attached<juce::ComboBox, juce::AudioProcessorValueTreeState::ComboBoxAttachment>
{
public:
    AttachedComboBox(juce::Component& parent, juce::AudioProcessorValueTreeState& state,
                     const juce::String& parameterId, const juce::StringArray& choices);
};
