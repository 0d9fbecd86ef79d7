/*
 * Shows one knot's parameters at a time by binding controls to that knot's parameter IDs. A choice
 * in the selector goes through showSelectedKnot to selectKnot, which rebinds the toggles, replaces
 * the four knob pairs and gives the new ones their units, style and bounds. The curve editor, if
 * one is set, is then told of the choice. The pairs stay null until a first selection succeeds, so
 * layout, styling and painting test for that.
 */
#include "editor/SplineKnotEditor.h"

#include "editor/SplineEditor.h"

#include <cmath>

SplineKnotEditor::SplineKnotEditor(SplineParameters& splineParameters, juce::AudioProcessorValueTreeState& tree,
                                   const juce::String& channelLabelParameterId)
    : spline(splineParameters), state(tree), activeToggle(*this, tree, {}), linkedToggle(*this, tree, {}),
      channelLabels(tree, channelLabelParameterId, false)
{
    activeToggle.getControl().setButtonText("Knot is Active");
    linkedToggle.getControl().setButtonText("Knot is Linked");

    addAndMakeVisible(selectedKnotLabel);
    addAndMakeVisible(channelLabels);
    addAndMakeVisible(knotSelector);

    // Item ids start at 1 because a combo box reports 0 when nothing is selected.
    for (int id = 1; id <= static_cast<int>(spline.knots.size()); ++id)
        knotSelector.addItem(juce::String(id), id);

    knotSelector.onChange = [this] { showSelectedKnot(); };

    setSize(360, 120);
    // selectedKnot starts at -1, so knot 0 passes the same-knot test without force. No curve
    // editor is set yet, so these knobs get no unit suffixes.
    selectKnot(0, false);
    startTimer(50);
}

SplineKnotEditor::~SplineKnotEditor() = default;

void SplineKnotEditor::showSelectedKnot()
{
    const auto id = knotSelector.getSelectedId();
    if (id == 0)
        return;
    selectKnot(id - 1, false);
    if (splineEditor != nullptr)
    {
        splineEditor->setSelectedKnot(id - 1);
        splineEditor->repaint();
    }
}

void SplineKnotEditor::selectKnot(int index, bool force)
{
    if (!juce::isPositiveAndBelow(index, static_cast<int>(spline.knots.size())))
        return;
    // With force the same knot is built again, which also picks up units changed in the curve
    // editor since the last build.
    if (!force && index == selectedKnot)
        return;
    selectedKnot = index;
    const auto& knot = spline.knots[static_cast<size_t>(index)];
    const auto linkedId = knot.linked.parameter()->getParameterID();

    linkedToggle.attachTo(linkedId);
    activeToggle.attachTo(knot.enabled.parameter()->getParameterID());

    const std::array<juce::String, 4> captions{xCaption, yCaption, "Tangent", "Smoothness"};
    // The order here, in captions and in KnotControl must agree, since one index picks from each:
    // 2 gives the "Tangent" caption and the tangent parameter.
    const auto idOf = [&knot](int channel, KnotControl which) {
        const auto& parameters = knot.channels[static_cast<size_t>(channel)];
        const std::array<juce::AudioParameterFloat*, 4> byControl{parameters.x, parameters.y, parameters.tangent,
                                                                  parameters.smoothness};
        return byControl[static_cast<size_t>(which)]->getParameterID();
    };

    for (int i = 0; i < 4; ++i)
    {
        auto& control = knotControls[static_cast<size_t>(i)];
        if (control != nullptr)
            removeChildComponent(control.get());
        const auto which = static_cast<KnotControl>(i);
        control = std::make_unique<LinkableControl<AttachedSlider>>(state, captions[static_cast<size_t>(i)], linkedId,
                                                                    idOf(0, which), idOf(1, which), false);
        addAndMakeVisible(*control);
    }

    // The new pairs have none of these settings yet. resized is called directly because the
    // strip's own size has not changed.
    applyUnits();
    applyStyle();
    resized();
}

// Needs all four pairs to exist, so selectKnot calls it only after building them. With x in dB and
// y in %, the tangent suffix is "%/dB".
void SplineKnotEditor::applyUnits()
{
    if (splineEditor == nullptr)
        return;
    const auto& xUnit = splineEditor->getXUnit();
    const auto& yUnit = splineEditor->getYUnit();
    for (int channel = 0; channel < 2; ++channel)
    {
        knotControls[xControl]->getKnob(channel).getControl().setTextValueSuffix(xUnit);
        knotControls[yControl]->getKnob(channel).getControl().setTextValueSuffix(yUnit);
        // A slope in dB per dB has no unit of its own.
        if (xUnit != yUnit)
            knotControls[tangentControl]->getKnob(channel).getControl().setTextValueSuffix(yUnit + "/" + xUnit);
    }
}

void SplineKnotEditor::setStyle(const PanelStyle& newStyle)
{
    style = newStyle;
    applyStyle();
    repaint();
}

void SplineKnotEditor::applyStyle()
{
    channelLabels.setStyle(style);
    for (auto& control : knotControls)
        if (control != nullptr)
            control->setStyle(style);
}

void SplineKnotEditor::resized()
{
    // At the initial 360 by 120, scale is about 0.602 and a row is 30 high, so the label is 78
    // wide and the toggles start at 156.
    const auto width = getWidth();
    const auto scale = static_cast<float>(width) / 598.0f;
    const auto rowHeight = getHeight() / 4;
    const auto labelWidth = static_cast<int>(scale * 130.0f);

    selectedKnotLabel.setBounds(0, 0, labelWidth, rowHeight);
    knotSelector.setBounds(labelWidth, rowHeight / 10, 60, static_cast<int>(static_cast<float>(rowHeight) * 0.8f));

    const auto togglesLeft = static_cast<int>(scale * 130.0f + 60.0f + scale * 30.0f);
    juce::Grid toggles;
    toggles.templateRows = {juce::Grid::TrackInfo(juce::Grid::Fr(1))};
    toggles.templateColumns = {juce::Grid::TrackInfo(juce::Grid::Fr(1)), juce::Grid::TrackInfo(juce::Grid::Fr(1))};
    toggles.items = {juce::GridItem(activeToggle.getControl()), juce::GridItem(linkedToggle.getControl())};
    toggles.performLayout({togglesLeft, 0, width - togglesLeft, rowHeight});

    const auto captionsWidth = static_cast<int>(scale * 50.0f);
    channelLabels.setBounds(0, rowHeight, captionsWidth, 3 * rowHeight);

    // Neighbouring knob pairs overlap by one pixel so that their frames share a line.
    const auto controlWidth = static_cast<int>(std::floor((static_cast<float>(width) - scale * 50.0f + 4.0f) * 0.25f));
    // At width 360 controlWidth is 83 and the pairs start at 29, 111, 193 and 275. The 4 added
    // above makes up for the leftward shifts.
    for (int i = 0; i < 4; ++i)
        if (auto* control = knotControls[static_cast<size_t>(i)].get())
            control->setBounds(captionsWidth + i * controlWidth - (i + 1), rowHeight, controlWidth, 3 * rowHeight);
}

void SplineKnotEditor::paint(juce::Graphics& g)
{
    const auto rowHeight = getHeight() / 4;
    // Rounding can end the last pair short of the full width, at 358 of 360, so the band stops
    // there too.
    const auto* smoothness = knotControls[smoothnessControl].get();
    const auto right = smoothness != nullptr ? smoothness->getRight() : getWidth();

    // The header band behind the label, the selector and the toggles.
    g.setColour(style.background);
    g.fillRect(0, 0, right, rowHeight);
    g.setColour(style.line);
    // One pixel taller than the fill, which puts the bottom line on the knobs' top row.
    g.drawRect(0, 0, right, rowHeight + 1, 1);
}
