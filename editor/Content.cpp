/*
 * Builds, lays out and paints the editor's main view. The constructor makes the controls from the
 * processor's parameter views, joins the curve and knot editors, applies the styles and sets the
 * size last. The choice between curve and history lives in a property of the parameter tree's
 * state: the button writes it, the tree listener notices, and showStoredView applies it. Positions
 * in resized and the frames in paint are separate fixed pixel values that have to agree, so a
 * change to one usually needs a change to the other.
 */
#include "editor/PluginEditor.h"

#include "DralvenorBinaryData.h"
#include "shell/EditorStateProperties.h"

#include <cmath>

namespace
{
// Dereferences its argument, so the parameter views used by the constructor must not be null.
juce::String idOf(const juce::RangedAudioParameter* parameter) { return parameter->getParameterID(); }

// A per-channel knob pair with its link switch, as the parameter group names them.
LinkableControl<AttachedSlider> makeLinkable(juce::AudioProcessorValueTreeState& state, const juce::String& caption,
                                             const LinkableParameter<WrappedBoolParameter>& group)
{
    return LinkableControl<AttachedSlider>(state, caption, idOf(group.isLinked.parameter()), idOf(group.channels[0]),
                                           idOf(group.channels[1]), true);
}

void setSuffix(LinkableControl<AttachedSlider>& control, const juce::String& suffix)
{
    for (int channel = 0; channel < 2; ++channel)
        control.getKnob(channel).getControl().setTextValueSuffix(suffix);
}

// The maker's web address without its scheme, as shown in the corner of the editor.
juce::String webAddressText()
{
    // Keeps what follows the first separator. JUCE returns an empty string when the separator is
    // absent, so an address given without a scheme would show nothing.
    return juce::String(JucePlugin_ManufacturerWebsite).fromFirstOccurrenceOf("://", false, false);
}
} // namespace

// Identifiers and choice lists come from the parameters themselves, so the controls cannot drift
// from what the processor defines.
DralvenorAudioProcessorEditor::Content::Content(DralvenorAudioProcessor& owner)
    : processor(owner), splineEditor(*owner.parameterViews().spline, owner.parameterTree()),
      historyView(owner.blockLevelHistory()),
      knotEditor(*owner.parameterViews().spline, owner.parameterTree(), idOf(owner.parameterViews().midSide)),
      envelopeEditor(owner.parameterTree(), owner.parameterViews().envelope, idOf(owner.parameterViews().midSide)),
      meter(
          &owner.publishedGainDb(0), &owner.publishedGainDb(1), 36.0f,
          [](float magnitude) { return std::sqrt(magnitude); }, juce::Colour(0xff008000), juce::Colour(0xffff0000)),
      midSide(*this, owner.parameterTree(), idOf(owner.parameterViews().midSide)),
      sideChain(*this, owner.parameterTree(), idOf(owner.parameterViews().sideChain)),
      oversampling(*this, owner.parameterTree(), idOf(owner.parameterViews().oversampling.order),
                   owner.parameterViews().oversampling.order->choices),
      linearPhase(*this, owner.parameterTree(), idOf(owner.parameterViews().oversampling.linearPhase.parameter())),
      oversamplingLabel({}, "Oversampling"),
      stereoLink(*this, owner.parameterTree(), idOf(owner.parameterViews().stereoLink)),
      stereoLinkLabel({}, "Stereo Link"),
      smoothingTime(*this, owner.parameterTree(), idOf(owner.parameterViews().smoothingTime)),
      smoothingTimeLabel({}, "Smoothing Time"),
      inputGain(makeLinkable(owner.parameterTree(), "Input Gain", owner.parameterViews().inputGain)),
      outputGain(makeLinkable(owner.parameterTree(), "Output Gain", owner.parameterViews().outputGain)),
      wet(makeLinkable(owner.parameterTree(), "Wet", owner.parameterViews().wet)),
      feedback(makeLinkable(owner.parameterTree(), "Feedback", owner.parameterViews().feedbackAmount)),
      cutoff(makeLinkable(owner.parameterTree(), "Cutoff", owner.parameterViews().highPassCutoff)),
      highPassOrder(*this, owner.parameterTree(), idOf(owner.parameterViews().highPassOrder),
                    owner.parameterViews().highPassOrder->choices),
      gainChannelLabels(owner.parameterTree(), idOf(owner.parameterViews().midSide), true),
      cutoffChannelLabels(owner.parameterTree(), idOf(owner.parameterViews().midSide), true),
      detectorLabel({}, "Detector"), highPassLabel({}, "High Pass")
{
    for (juce::Label* label :
         {&oversamplingLabel, &stereoLinkLabel, &smoothingTimeLabel, &detectorLabel, &highPassLabel})
        label->setJustificationType(juce::Justification::centred);

    // The image comes from JUCE's shared cache, which can return an already decoded copy. It is
    // invalid if decoding fails, which paint checks before drawing.
    background =
        juce::ImageCache::getFromMemory(DralvenorBinaryData::background_png, DralvenorBinaryData::background_pngSize);

    // The alpha 0x99 is 153 of 255, so this black is 60 percent opaque and the background shows
    // through the panels.
    panelColour = juce::Colour(0x99000000);
    const juce::Colour text = desktopLookAndFeel->textColour;
    // Halves each colour component and cuts the fraction, so 255 becomes 127. Only the colour is
    // dimmed; the alpha of the text colour is kept.
    const auto half = [](juce::uint8 component) { return static_cast<juce::uint8>(component * 0.5); };
    lineColour = juce::Colour(half(text.getRed()), half(text.getGreen()), half(text.getBlue()), text.getAlpha());

    for (juce::Component* child : std::initializer_list<juce::Component*>{
             &splineEditor, &knotEditor, &inputGain, &outputGain, &wet, &feedback, &envelopeEditor, &meter,
             &stereoLinkLabel, &oversamplingLabel, &gainChannelLabels, &cutoffChannelLabels, &smoothingTimeLabel,
             &cutoff, &detectorLabel, &highPassLabel, &webAddress})
        addAndMakeVisible(child);

    // Added hidden, since showStoredView decides which view appears. Later children lie in front
    // in JUCE, so the button, added after both views, stays visible and clickable over their
    // shared corner.
    addChildComponent(historyView);
    addAndMakeVisible(historyButton);
    historyButton.onClick = [this] {
        // Only the property is written here; the view changes through valueTreePropertyChanged, so
        // a change to the property from elsewhere has the same effect. The null undo manager keeps
        // the switch out of any undo history.
        processor.parameterTree().state.setProperty(editor_state::historyProperty, isShowingHistory() ? 0 : 1, nullptr);
    };
    processor.parameterTree().state.addListener(this);
    // The listener hears only later changes, so the value already stored has to be applied once by
    // hand.
    showStoredView();

    splineEditor.setAxisUnits("dB", "dB");
    // The two editors are joined in both directions before the first knot is selected below.
    splineEditor.setKnotEditor(&knotEditor);
    knotEditor.setSplineEditor(&splineEditor);
    knotEditor.selectKnot(3, true);
    knotEditor.getKnotSelector().setSelectedId(4, juce::sendNotification);

    midSide.getControl().setButtonText("Mid Side");
    sideChain.getControl().setButtonText("SideChain");
    linearPhase.getControl().setButtonText("Linear Phase");
    stereoLink.getControl().setTextValueSuffix("%");
    smoothingTime.getControl().setTextValueSuffix("ms");
    setSuffix(inputGain, "dB");
    setSuffix(outputGain, "dB");
    setSuffix(wet, "%");
    setSuffix(feedback, "%");
    setSuffix(cutoff, "hz");

    // Passes the addresses of the processor's published levels, not their current values, so the
    // processor must outlive the curve editor.
    splineEditor.setInputLevels(&owner.publishedDetectorLevelDb(0), &owner.publishedDetectorLevelDb(1));

    meter.setBackgroundColour(panelColour);
    // Every framed panel: translucent black with grey lines, row dividers and the default margin.
    PanelStyle style;
    style.background = panelColour;
    style.line = lineColour;
    style.rowLines = true;
    style.margin = 8.0f;
    for (auto* control : {&inputGain, &outputGain, &wet, &feedback, &cutoff})
        control->setStyle(style);
    for (auto* labels : {&gainChannelLabels, &cutoffChannelLabels})
        labels->setStyle(style);
    envelopeEditor.setStyle(style);
    knotEditor.setStyle(style);

    webAddress.setFont(juce::Font(11.2f, juce::Font::bold));
    // A read-only text editor still lets the user select and copy the text, which is why the
    // highlight colours below matter.
    webAddress.setReadOnly(true);
    webAddress.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::white);
    webAddress.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    webAddress.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    // White at 0x33, or 51 of 255, is 20 percent opaque. Selected text turns fully white on black
    // instead.
    webAddress.setColour(juce::TextEditor::textColourId, juce::Colour(0x33ffffff));
    webAddress.setColour(juce::TextEditor::highlightedTextColourId, juce::Colours::white);
    webAddress.setColour(juce::TextEditor::highlightColourId, juce::Colours::black);
    webAddress.setText(webAddressText(), false);
    webAddress.setJustification(juce::Justification::left);
    // No inner indent or border: the 11.2-high text fills the 12-pixel field without being cut.
    webAddress.setIndents(0, 0);
    webAddress.setBorder({});

    // Setting the size calls resized at once, so it comes after the children have been added and
    // configured.
    setSize(designWidth, designHeight);
}

// The tree belongs to the processor and would otherwise keep a pointer to this destroyed
// component.
DralvenorAudioProcessorEditor::Content::~Content() { processor.parameterTree().state.removeListener(this); }

void DralvenorAudioProcessorEditor::Content::valueTreePropertyChanged(juce::ValueTree& tree,
                                                                      const juce::Identifier& property)
{
    // A value tree listener also hears property changes in child trees, so the tree is compared as
    // well as the property name.
    if (property == editor_state::historyProperty && tree == processor.parameterTree().state)
        showStoredView();
}

void DralvenorAudioProcessorEditor::Content::showStoredView()
{
    const auto& state = processor.parameterTree().state;
    // A missing property reads as 0 and shows the curve; exactly 1 selects the history.
    const bool history = static_cast<int>(state.getProperty(editor_state::historyProperty, 0)) == 1;
    splineEditor.setVisible(!history);
    historyView.setVisible(history);
    historyButton.setButtonText(history ? "Curve" : "History");
}

void DralvenorAudioProcessorEditor::Content::resized()
{
    splineEditor.setBounds(9, 9, 455, 455);
    // Both views share one rectangle, so switching between them moves nothing.
    historyView.setBounds(splineEditor.getBounds());
    // The curve ends at 464 on both axes, so the button starts at (402, 442) and ends at (460,
    // 460), four pixels inside the corner.
    historyButton.setBounds(splineEditor.getRight() - 62, splineEditor.getBottom() - 22, 58, 18);
    // Subtracting the editor's position turns the button's bounds into the editor's own
    // coordinates: (402, 442) becomes (393, 433). This needs both bounds to be set already.
    splineEditor.setCoveredArea(historyButton.getBounds() - splineEditor.getPosition());
    meter.setBounds(473, 8, 71, 457);
    knotEditor.setBounds(8, 473, 538, 128);
    envelopeEditor.setBounds(8, 609, 584, 128);
    // The two 32-pixel labels overlap on purpose of layout: with tops at 345 and 361, their
    // centred texts sit 16 pixels apart. Together they span 345 to 393, the height of the box that
    // paint draws around them.
    detectorLabel.setBounds(552, 345, 108, 32);
    highPassLabel.setBounds(552, 361, 108, 32);
    highPassOrder.getControl().setBounds(560, 417, 92, 32);
    cutoffChannelLabels.setBounds(659, 337, 44, 128);
    // Neighbouring panels overlap slightly so that no gap opens between them: the labels end at
    // 659 + 44 = 703 and this panel starts at 701. The gain, feedback and wet panels are placed in
    // the same way.
    cutoff.setBounds(cutoffChannelLabels.getRight() - 2, 337, 108, 128);
    gainChannelLabels.setBounds(552, 473, 44, 128);
    inputGain.setBounds(595, 473, 108, 128);
    outputGain.setBounds(inputGain.getRight() - 2, 473, 108, 128);
    feedback.setBounds(inputGain.getX(), 609, 108, 128);
    wet.setBounds(feedback.getRight() - 2, 609, 109, 128);
    // Measured from the bottom edge and truncated: a height of 750 would give 735.6 and so 735.
    webAddress.setBounds(8, static_cast<int>(getHeight() - 14.4), 128, 12);

    using Track = juce::Grid::TrackInfo;
    using Item = juce::GridItem;
    juce::Grid column;
    column.templateColumns = {Track(juce::Grid::Fr(1))};
    // The nine rows add up to 313.6 pixels, which fits the 320-pixel area; centring splits the
    // remaining 6.4 between top and bottom.
    for (const float row : {35.2f, 35.2f, 35.2f, 35.2f, 35.2f, 35.2f, 38.4f, 32.0f, 32.0f})
        column.templateRows.add(Track(juce::Grid::Px(row)));
    column.justifyContent = juce::Grid::JustifyContent::center;
    column.alignContent = juce::Grid::AlignContent::center;
    // The items name no cell, so the grid fills its rows in list order. Their order and number
    // must match the row heights above.
    column.items = {
        Item(sideChain.getControl())
            .withWidth(96)
            .withAlignSelf(Item::AlignSelf::center)
            .withJustifySelf(Item::JustifySelf::center),
        Item(midSide.getControl())
            .withWidth(96)
            .withAlignSelf(Item::AlignSelf::center)
            .withJustifySelf(Item::JustifySelf::center),
        Item(stereoLinkLabel).withAlignSelf(Item::AlignSelf::start).withJustifySelf(Item::JustifySelf::center),
        Item(stereoLink.getControl())
            .withWidth(108)
            .withAlignSelf(Item::AlignSelf::center)
            .withJustifySelf(Item::JustifySelf::center),
        Item(smoothingTimeLabel).withAlignSelf(Item::AlignSelf::start).withJustifySelf(Item::JustifySelf::center),
        Item(smoothingTime.getControl())
            .withWidth(108)
            .withAlignSelf(Item::AlignSelf::start)
            .withJustifySelf(Item::JustifySelf::center),
        Item(oversamplingLabel).withAlignSelf(Item::AlignSelf::start),
        Item(oversampling.getControl())
            .withWidth(60)
            .withHeight(24)
            .withAlignSelf(Item::AlignSelf::start)
            .withJustifySelf(Item::JustifySelf::center),
        Item(linearPhase.getControl())
            .withWidth(104)
            .withAlignSelf(Item::AlignSelf::start)
            .withJustifySelf(Item::JustifySelf::center),
    };
    // The 120-pixel column sits inside the 128-pixel panel that paint starts 4 pixels further
    // left, leaving about 4 pixels on each side.
    column.performLayout({static_cast<int>(columnLeft()), 6, 120, 320});

    // The curve editor shows its handles while the mouse is over it or over the knot strip below.
    const juce::Rectangle<int> curve = splineEditor.getBounds();
    const juce::Rectangle<int> knots = knotEditor.getBounds();
    // The area starts at the curve's corner (9, 9), takes the wider of the two widths, 538, and
    // reaches the bottom of the knot strip: 601 - 9 = 592 high. It is computed after both bounds
    // are set.
    splineEditor.setHoverArea(
        {curve.getX(), curve.getY(), std::max(curve.getWidth(), knots.getWidth()), knots.getBottom() - curve.getY()});
}

void DralvenorAudioProcessorEditor::Content::paint(juce::Graphics& g)
{
    if (background.isValid())
        g.drawImage(background, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);

    // Uses the same columnLeft as the grid in resized, so the panel and its controls move
    // together.
    const double panelLeft = columnLeft() - 4.0;
    g.setColour(panelColour);
    g.fillRect(juce::Rectangle<double>(panelLeft, 8.0, 128.0, 320.0).toFloat());
    g.fillRect(juce::Rectangle<float>(552.8f, 337.6f, 108.8f, 128.0f));

    // Lines are drawn after the fills so that they stay on top. The rectangles in the loop share
    // one top left corner: the bottom edges of the shorter ones act as dividers, and the 320-pixel
    // one frames the whole column.
    g.setColour(lineColour);
    // The frame of the right-hand column, with dividers under the two toggles and the two knob pairs.
    for (const int height : {36, 72, 144, 216, 320})
        g.drawRect(static_cast<int>(panelLeft), 8, 128, height, 1);
    // Children are painted over their parent, so the frame is drawn one pixel outside the curve,
    // from (8, 8) and 457 pixels square, where the curve cannot cover it.
    g.drawRect(splineEditor.getBounds().expanded(1), 1);
    g.drawRect(552, 337, 108, 128, 1);
    g.drawRect(560, 345, 92, 48, 1);
    // A short rule in the gap between the label box, which ends at 393, and the high-pass order
    // box, which starts at 417.
    g.drawLine(576.8f, 401.6f, 637.6f, 401.6f, 1.0f);
}
