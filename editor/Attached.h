#pragma once

#include "shell/Attachments.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// Keeps a control and one parameter of the tree in step. The control learns of parameter changes
// through a FloatAttachment, on the message thread, so a host automating the parameter on the audio
// thread costs that thread two atomic writes and nothing else. A drag or a click on the control is
// one change gesture, and an edit that the binding itself caused while showing a parameter change
// is not written back. An identifier that names no parameter leaves the control
// unbound. Message thread only.
class ParameterBinding
{
protected:
    ParameterBinding(juce::AudioProcessorValueTreeState& state, const juce::String& parameterId);

    // Creates the attachment, whose first delivery shows the parameter's current value.
    void follow(std::function<void(float value)> show);
    // False while the attachment shows a parameter change, and when unbound.
    bool mayWrite() const { return attachment != nullptr && !attachment->inCallback; }

    juce::AudioProcessorValueTreeState& state;
    juce::String parameterId;
    // Null when the identifier names no parameter.
    juce::RangedAudioParameter* const parameter;
    std::unique_ptr<FloatAttachment> attachment;
};

// A slider with the parameter's range, skew, step, text and default (for a double click); a drag
// is one gesture.
class SliderBinding : private ParameterBinding, private juce::Slider::Listener
{
public:
    SliderBinding(juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, juce::Slider& slider);
    ~SliderBinding() override;

private:
    void sliderValueChanged(juce::Slider*) override;
    void sliderDragStarted(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;

    juce::Slider& slider;
};

// A combo box whose item index i stands for the normalised value i / (items - 1).
class ComboBoxBinding : private ParameterBinding, private juce::ComboBox::Listener
{
public:
    ComboBoxBinding(juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                    juce::ComboBox& comboBox);
    ~ComboBoxBinding() override;

private:
    void comboBoxChanged(juce::ComboBox*) override;

    juce::ComboBox& comboBox;
};

// A button's toggle state for a switch: on from 0.5 up; a click is one gesture.
class ToggleButtonBinding : private ParameterBinding, private juce::Button::Listener
{
public:
    ToggleButtonBinding(juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                        juce::Button& button);
    ~ToggleButtonBinding() override;

private:
    void buttonClicked(juce::Button*) override;

    juce::Button& button;
};

// A JUCE control shown in a parent component and bound to one parameter of the tree.
template <typename Control, typename Binding>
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

    // The control leaves its parent and loses its binding before it is destroyed.
    virtual ~Attached()
    {
        parent.removeChildComponent(control.get());
        binding.reset();
        control.reset();
    }

    // Binds the control to another parameter; an empty identifier keeps the current binding.
    void attachTo(const juce::String& parameterId)
    {
        if (parameterId.isEmpty())
            return;
        binding.reset();
        binding = std::make_unique<Binding>(state, parameterId, *control);
    }

    Control& getControl() noexcept { return *control; }
    const Control& getControl() const noexcept { return *control; }

private:
    std::unique_ptr<Control> control;
    std::unique_ptr<Binding> binding;
    juce::AudioProcessorValueTreeState& state;
    juce::Component& parent;

    JUCE_DECLARE_NON_COPYABLE(Attached)
};

using AttachedToggleButton = Attached<juce::ToggleButton, ToggleButtonBinding>;

// A knob bound to a parameter; every knob of the editor is a rotary dragged either way.
class AttachedSlider : public Attached<juce::Slider, SliderBinding>
{
public:
    AttachedSlider(juce::Component& parent, juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                   juce::Slider::SliderStyle style = juce::Slider::RotaryHorizontalVerticalDrag);
};

// A combo box bound to a choice parameter. Entry i of the choices becomes item id i + 1; an empty
// entry adds no item but still uses up its id. Until the binding moves it, item id 1 is shown.
class AttachedComboBox : public Attached<juce::ComboBox, ComboBoxBinding>
{
public:
    AttachedComboBox(juce::Component& parent, juce::AudioProcessorValueTreeState& state,
                     const juce::String& parameterId, const juce::StringArray& choices);
};
