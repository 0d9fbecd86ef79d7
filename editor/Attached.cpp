#include "editor/Attached.h"

AttachedSlider::AttachedSlider(juce::Component& parentComponent, juce::AudioProcessorValueTreeState& parameterTree,
                               const juce::String& parameterId, juce::Slider::SliderStyle style)
    : Attached(parentComponent, parameterTree, parameterId,
               [style](juce::Slider& slider) { slider.setSliderStyle(style); })
{
}

AttachedComboBox::AttachedComboBox(juce::Component& parentComponent, juce::AudioProcessorValueTreeState& parameterTree,
                                   const juce::String& parameterId, const juce::StringArray& choices)
    : Attached(parentComponent, parameterTree, parameterId, [&choices](juce::ComboBox& comboBox) {
          for (int i = 0; i < choices.size(); ++i)
              if (choices[i].isNotEmpty())
                  comboBox.addItem(choices[i], i + 1);
          if (!choices.isEmpty())
              comboBox.setSelectedId(1, juce::dontSendNotification);
      })
{
}
