/*
 * Ties sliders, combo boxes and buttons to parameters of the tree in both directions. A binding's
 * constructor calls follow with a function that shows a value on its control, and only afterwards
 * registers as the control's listener. From then on a parameter change travels through the
 * attachment to the control, while a user's edit travels from the listener callback through
 * mayWrite to the attachment. With an unknown identifier no attachment is made, and the callbacks
 * have nothing to write to.
 */
#include "editor/Attached.h"

ParameterBinding::ParameterBinding(juce::AudioProcessorValueTreeState& parameterTree, const juce::String& identifier)
    : state(parameterTree), parameterId(identifier), parameter(parameterTree.getParameter(identifier))
{
}

void ParameterBinding::follow(std::function<void(float value)> show)
{
    if (parameter == nullptr)
        return;
    // The attachment's first delivery runs inside its constructor, before this field holds it; the
    // value it took is shown right after, before the control's listener is added.
    attachment = std::make_unique<FloatAttachment>(state, parameterId, [this, show] {
        if (attachment != nullptr)
            show(attachment->value);
    });
    show(attachment->value);
}

SliderBinding::SliderBinding(juce::AudioProcessorValueTreeState& parameterTree, const juce::String& identifier,
                             juce::Slider& boundSlider)
    : ParameterBinding(parameterTree, identifier), slider(boundSlider)
{
    if (parameter == nullptr)
        return;
    // The slider maps, snaps and clamps through the parameter's own single-precision range, so a
    // value it shows is exactly one the parameter can hold.
    const juce::NormalisableRange<float> range = parameter->getNormalisableRange();
    const auto asFloat = [](double value) { return static_cast<float>(value); };
    // JUCE passes the range's start and end as the first two arguments; they go unused because the
    // captured copy of the parameter's range already holds them. The copy also keeps the functions
    // valid after this constructor returns.
    juce::NormalisableRange<double> sliderRange(
        range.start, range.end,
        [range, asFloat](double, double, double proportion) {
            return static_cast<double>(range.convertFrom0to1(asFloat(proportion)));
        },
        [range, asFloat](double, double, double value) {
            return static_cast<double>(range.convertTo0to1(asFloat(value)));
        },
        [range, asFloat](double, double, double value) {
            return static_cast<double>(range.snapToLegalValue(asFloat(value)));
        });
    // With conversion functions set, the range no longer maps through these fields. They are
    // copied so that a query for the slider's interval or skew still gives the parameter's
    // figures.
    sliderRange.interval = range.interval;
    sliderRange.skew = range.skew;
    sliderRange.symmetricSkew = range.symmetricSkew;
    slider.setNormalisableRange(sliderRange);
    // The text functions stay on the slider after this binding is destroyed, so they capture the
    // parameter pointer and not the binding.
    juce::RangedAudioParameter* const shown = parameter;
    // The slider works in the parameter's own units, but getText and getValueForText work from 0
    // to 1, hence the conversion in each direction.
    slider.textFromValueFunction = [shown](double value) {
        return shown->getText(shown->convertTo0to1(static_cast<float>(value)), 0);
    };
    slider.valueFromTextFunction = [shown](const juce::String& text) {
        return static_cast<double>(shown->convertFrom0to1(shown->getValueForText(text)));
    };
    slider.setDoubleClickReturnValue(true, shown->convertFrom0to1(shown->getDefaultValue()));

    // The notification must be synchronous: sliderValueChanged then runs while the attachment is
    // still delivering, and mayWrite refuses the echo. An asynchronous one would arrive later and
    // be written back as an edit.
    follow([this](float value) { slider.setValue(value, juce::sendNotificationSync); });
    // The text box shows the parameter's own text even when the value did not move.
    slider.updateText();
    slider.addListener(this);
}

// Also runs for an unbound slider, where removing a listener that was never added does nothing.
// The slider must still exist here, so the binding has to go before its control.
SliderBinding::~SliderBinding() { slider.removeListener(this); }

void SliderBinding::sliderValueChanged(juce::Slider*)
{
    // Plain setValue suffices during a drag, because sliderDragStarted has already opened the
    // gesture.
    if (mayWrite())
        attachment->setValue(static_cast<float>(slider.getValue()));
}

void SliderBinding::sliderDragStarted(juce::Slider*)
{
    // Tests the attachment alone, as sliderDragEnded does. Asking mayWrite could skip one half of
    // the pair during a delivery and leave the gesture unbalanced.
    if (attachment != nullptr)
        attachment->beginGesture();
}

void SliderBinding::sliderDragEnded(juce::Slider*)
{
    if (attachment != nullptr)
        attachment->endGesture();
}

ComboBoxBinding::ComboBoxBinding(juce::AudioProcessorValueTreeState& parameterTree, const juce::String& identifier,
                                 juce::ComboBox& boundComboBox)
    : ParameterBinding(parameterTree, identifier), comboBox(boundComboBox)
{
    follow([this](float value) {
        // The index depends on the item count, so the items must be added before binding. With
        // five items the last index is 4, and a normalised 0.5 gives index 2.
        const int lastIndex = comboBox.getNumItems() - 1;
        const int index = juce::roundToInt(parameter->convertTo0to1(value) * static_cast<float>(lastIndex));
        if (index != comboBox.getSelectedItemIndex())
            comboBox.setSelectedItemIndex(index, juce::sendNotificationSync);
    });
    if (parameter != nullptr)
        comboBox.addListener(this);
}

ComboBoxBinding::~ComboBoxBinding() { comboBox.removeListener(this); }

void ComboBoxBinding::comboBoxChanged(juce::ComboBox*)
{
    if (!mayWrite())
        return;
    const int lastIndex = comboBox.getNumItems() - 1;
    // Index 3 of five items gives 3 / 4 = 0.75. A single item would divide by zero, so it maps to
    // 0.
    const float normalised =
        lastIndex > 0 ? static_cast<float>(comboBox.getSelectedItemIndex()) / static_cast<float>(lastIndex) : 0.0f;
    attachment->setValueAsGesture(parameter->convertFrom0to1(normalised));
}

ToggleButtonBinding::ToggleButtonBinding(juce::AudioProcessorValueTreeState& parameterTree,
                                         const juce::String& identifier, juce::Button& boundButton)
    : ParameterBinding(parameterTree, identifier), button(boundButton)
{
    // JUCE sends a click message for this change too, so buttonClicked runs inside the delivery
    // and relies on mayWrite to stop there.
    follow([this](float value) { button.setToggleState(value >= 0.5f, juce::sendNotificationSync); });
    if (parameter != nullptr)
        button.addListener(this);
}

ToggleButtonBinding::~ToggleButtonBinding() { button.removeListener(this); }

void ToggleButtonBinding::buttonClicked(juce::Button*)
{
    if (mayWrite())
        attachment->setValueAsGesture(button.getToggleState() ? 1.0f : 0.0f);
}

AttachedSlider::AttachedSlider(juce::Component& parentComponent, juce::AudioProcessorValueTreeState& parameterTree,
                               const juce::String& parameterId, juce::Slider::SliderStyle style)
    : Attached(parentComponent, parameterTree, parameterId,
               [style](juce::Slider& slider) { slider.setSliderStyle(style); })
{
}

AttachedComboBox::AttachedComboBox(juce::Component& parentComponent, juce::AudioProcessorValueTreeState& parameterTree,
                                   const juce::String& parameterId, const juce::StringArray& choices)
    : Attached(parentComponent, parameterTree, parameterId, [&choices](juce::ComboBox& comboBox) {
          // Ids start at 1 because JUCE keeps 0 for no selection. Choices "A", "", "C" give ids 1
          // and 3 at indexes 0 and 1; the binding converts the index, not the id.
          for (int i = 0; i < choices.size(); ++i)
              if (choices[i].isNotEmpty())
                  comboBox.addItem(choices[i], i + 1);
          if (!choices.isEmpty())
              comboBox.setSelectedId(1, juce::dontSendNotification);
      })
{
}
