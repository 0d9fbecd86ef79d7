#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's appearance: white text on black boxes, bold fonts, rotary knobs drawn as a blue
// value arc over a blue-violet track with a magenta thumb, and toggles with a rounded tick box.
// The editor uses it at the sizes of DesktopLookAndFeel.
class SimpleLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // Where the parts of a rotary knob go, in the slider's coordinates.
    struct RotaryGeometry
    {
        juce::Rectangle<float> bounds;
        float radius = 0.0f;
        float lineWidth = 0.0f;
        float arcRadius = 0.0f;
        float thumbDiameter = 0.0f;
        juce::Point<float> thumbCentre;
    };

    // Where the parts of a toggle button go, in the button's coordinates.
    struct ToggleGeometry
    {
        juce::Rectangle<float> tickBox;
        juce::Rectangle<float> tick;
        juce::Rectangle<int> textArea;
    };

    SimpleLookAndFeel();
    ~SimpleLookAndFeel() override;

    juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;
    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) override;
    juce::Font getLabelFont(juce::Label& label) override;
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float startAngle,
                          float endAngle, juce::Slider& slider) override;

    // angle: the value's angle in radians, clockwise from twelve o'clock.
    RotaryGeometry rotaryGeometry(int x, int y, int width, int height, float angle) const;
    ToggleGeometry toggleGeometry(int width, int height) const;

    float fontSize = 18.0f;
    float sliderLabelFontSize = 15.0f;
    int fontStyle = juce::Font::bold;
    float tickBoxSize = 18.0f;
    float rotaryMargin = 10.0f;
    juce::Colour textColour{0xffffffff};
    juce::Colour rotaryFillColour{0xff0000ff};
    juce::Colour rotaryOutlineColour{0xff8a2be2};
    juce::Colour thumbColour{0xffff00ff};

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SimpleLookAndFeel)
};

// The look and feel at the sizes the editor's design uses, installed as the desktop default for as
// long as it lives: so every window of the plug-in draws with it, the standalone application's own
// window, its dialogs and pop-up menus included, not only the editor's controls. Held through
// juce::SharedResourcePointer by each editor, all of which share the one instance; the default
// returns to the framework's when the last editor closes.
class DesktopLookAndFeel : public SimpleLookAndFeel
{
public:
    DesktopLookAndFeel();
    ~DesktopLookAndFeel() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DesktopLookAndFeel)
};
