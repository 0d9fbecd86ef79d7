#pragma once

#include "engine/Spline.h"
#include "shell/Attachments.h"
#include "shell/SplineParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class SplineKnotEditor;

// The curve editor: draws both channels' transfer curves over a labelled grid with the knots and
// their tangent and smoothness handles, marks each channel's current input level on its curve,
// and lets the user move knots, bend tangents, change smoothness, switch knots on and off, link a
// knot's channels, zoom and pan. Every edit goes to the knot parameters inside change gestures.
// Message thread only; parameter changes arrive through attachments, on the message thread.
class SplineEditor : public juce::Component, private juce::Timer
{
public:
    enum class DragMode
    {
        pan = 0,
        moveKnot = 1,
        leftTangent = 2,
        rightTangent = 3,
        smoothness = 4
    };

    // Tangent change per pixel of vertical drag on a tangent handle.
    static constexpr float tangentPerPixel = 0.030625f;
    // Smoothness change per pixel of horizontal drag on the smoothness handle.
    static constexpr float smoothnessPerPixel = 0.005f;

    SplineEditor(SplineParameters& spline, juce::AudioProcessorValueTreeState& state);
    ~SplineEditor() override;

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void mouseMagnify(const juce::MouseEvent& event, float scaleFactor) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    void setAxisUnits(const juce::String& xUnit, const juce::String& yUnit);
    const juce::String& getXUnit() const { return xUnit; }
    const juce::String& getYUnit() const { return yUnit; }
    void setKnotEditor(SplineKnotEditor* editor) { knotEditor = editor; }
    // The processor's published detector levels (dB), channel 0 and channel 1.
    void setInputLevels(const std::atomic<float>* channel0, const std::atomic<float>* channel1);
    // In the parent's coordinates: while the mouse is inside, the knot handles are shown.
    void setHoverArea(juce::Rectangle<int> area) { hoverArea = area; }
    juce::Rectangle<int> getHoverArea() const { return hoverArea; }
    // In the editor's coordinates: an area that a control of the parent covers, which the readout
    // of the values under the mouse keeps clear of.
    void setCoveredArea(juce::Rectangle<int> area) { coveredArea = area; }
    // The readout of the values under the mouse, and where it is drawn, in the editor's coordinates:
    // along the bottom, right-aligned, ending short of a covered area that reaches into that row.
    juce::String hoverText(juce::Point<int> mouse) const;
    juce::Rectangle<int> hoverTextBounds(juce::Point<int> mouse) const;

    int getSelectedKnot() const { return selectedKnot; }
    void setSelectedKnot(int index) { selectedKnot = index; }

    DragMode getDragMode() const { return dragMode; }
    int getEditedChannel() const { return editedChannel; }
    juce::Point<float> getZoom() const { return zoom; }
    juce::Point<float> getPanOffset() const { return panOffset; }

    // The mapping between values and pixels under the current zoom and pan.
    float xToPixel(float x) const;
    float yToPixel(float y) const;
    float pixelToX(float px) const;
    float pixelToY(float py) const;
    // A knot's position in pixels, from its attachment values for one channel.
    juce::Point<float> knotPosition(int knot, int channel) const;

private:
    struct KnotChannelAttachments
    {
        std::unique_ptr<FloatAttachment> x;
        std::unique_ptr<FloatAttachment> y;
        std::unique_ptr<FloatAttachment> tangent;
        std::unique_ptr<FloatAttachment> smoothness;
    };

    struct KnotAttachments
    {
        std::array<KnotChannelAttachments, 2> channels;
        std::unique_ptr<BoolAttachment> enabled;
        std::unique_ptr<BoolAttachment> linked;
    };

    struct Hit
    {
        int knot = -1;
        float distance = 0.0f;
        int channel = 0;
    };

    // Positions of a knot's three handles: along the tangent on either side, and perpendicular.
    struct Handles
    {
        juce::Point<float> left;
        juce::Point<float> right;
        juce::Point<float> smoothness;
    };

    void timerCallback() override { repaint(); }
    void onParameterChanged();

    Hit findNearestKnot(const juce::MouseEvent& event) const;
    Handles handlesOf(juce::Point<float> knot, float tangent) const;
    void selectKnot(int index);
    bool hasSelectedKnot() const;
    void zoomAbout(juce::Point<float> anchor, juce::Point<float> newZoom);
    void sampleXAxis();
    bool isActive(int knot, int channel) const;
    int rebuildLocalSpline();
    double evaluateCurve(int channel, int numKnots, double level) const;
    void evaluateCurves(int numKnots);

    void paintGrid(juce::Graphics& g) const;
    void paintInputMarkers(juce::Graphics& g, int numKnots) const;
    void paintHandles(juce::Graphics& g) const;
    void paintCurves(juce::Graphics& g) const;
    void paintHoverText(juce::Graphics& g, juce::Point<int> mouse) const;

    juce::Rectangle<int> hoverArea;
    juce::Rectangle<int> coveredArea;

    const float handleSize = 20.0f;
    const float knotDiameter = 10.0f;
    const float handleDiameter = 6.0f;
    const int verticalGridLines = 8;
    const int horizontalGridLines = 8;

    std::array<const std::atomic<float>*, 2> inputLevels{};

    const juce::Colour backgroundColour{0xff000000};
    const juce::Colour gridColour{0xff2a2a2a};
    const juce::Colour gridLabelColour{0xff555555};
    const juce::Colour hoverTextColour{0xffffffff};
    const std::array<juce::Colour, 2> glowColours{juce::Colour(0x9920b2aa), juce::Colour(0x99f08080)};
    const std::array<juce::Colour, 2> curveColours{juce::Colour(0xff0000ff), juce::Colour(0xffff0000)};
    const std::array<juce::Colour, 2> knotColours{juce::Colour(0xff4682b4), juce::Colour(0xffff4500)};
    const std::array<juce::Colour, 2> inputMarkerColours{juce::Colour(0xff5f9ea0), juce::Colour(0xffff7f50)};

    const juce::Font font{12.0f};
    const float wheelZoomSensitivity = 0.25f;

    juce::String xUnit;
    juce::String yUnit;

    SplineParameters& spline;
    SplineKnotEditor* knotEditor = nullptr;
    std::vector<KnotAttachments> attachments;

    const juce::NormalisableRange<float> xRange;
    const juce::NormalisableRange<float> yRange;
    const juce::NormalisableRange<float> tangentRange;

    std::atomic<bool> needsUpdate{true};

    int selectedKnot = 0;
    DragMode dragMode = DragMode::pan;
    int editedChannel = 0;
    float dragStartValue = 0.0f;

    juce::Point<float> zoom{1.0f, 1.0f};
    juce::Point<float> panOffset;
    juce::Point<float> panOffsetAtMouseDown;

    // The curve as the parameters give it, per channel, in the engine's slot order.
    std::array<std::array<KnotPoint, kSplineSlots>, 2> localKnots{};

    std::vector<double> xSamples;
    std::array<std::vector<double>, 2> ySamples;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SplineEditor)
};
