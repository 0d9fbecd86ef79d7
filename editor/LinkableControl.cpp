/*
 * Builds a column of caption, two knobs and optional link button, and keeps the second knob on the
 * parameter that the link switch calls for. The constructor reads the switch once; later changes
 * arrive in parameterChanged() and pass through the relay to bindSecondKnob(). Layout and painting
 * both take their row count from rowCount(), so the panel and the grid agree.
 */
#include "editor/LinkableControl.h"

namespace
{
std::unique_ptr<AttachedToggleButton> makeLinkButton(bool withLinkButton, juce::Component& parent,
                                                     juce::AudioProcessorValueTreeState& state,
                                                     const juce::String& linkParameterId)
{
    // Leaves out only the button; the control still follows the link parameter through its
    // listener.
    if (!withLinkButton)
        return nullptr;
    return std::make_unique<AttachedToggleButton>(parent, state, linkParameterId);
}
} // namespace

// The knobs are built from the constructor's arguments because the members state and parameterIds
// are declared after them and are not initialised yet. Both start on the first parameter until
// bindSecondKnob() decides.
template <typename Control>
LinkableControl<Control>::LinkableControl(juce::AudioProcessorValueTreeState& parameterTree,
                                          const juce::String& captionText, const juce::String& linkId,
                                          const juce::String& firstParameterId, const juce::String& secondParameterId,
                                          bool withLinkButton)
    : linkButton(makeLinkButton(withLinkButton, *this, parameterTree, linkId)),
      knobs{Control(*this, parameterTree, firstParameterId), Control(*this, parameterTree, firstParameterId)},
      caption({}, captionText), parameterIds{firstParameterId, secondParameterId}, linkParameterId(linkId),
      state(parameterTree)
{
    auto* link = state.getParameter(linkParameterId);
    jassert(link != nullptr);
    // The listener reports changes only, so the starting value has to be read here. A missing
    // parameter counts as unlinked.
    bindSecondKnob(link != nullptr ? link->getValue() : 0.0f);
    state.addParameterListener(linkParameterId, this);

    addAndMakeVisible(caption);
    caption.setJustificationType(juce::Justification::centred);
    setOpaque(false);
    // Runs resized(), so it comes after the children exist. Either height gives 30 pixels a row:
    // 120 / 4 or 90 / 3.
    setSize(90, withLinkButton ? 120 : 90);
}

template <typename Control>
LinkableControl<Control>::~LinkableControl()
{
    // Without this the tree would go on calling a destroyed object.
    state.removeParameterListener(linkParameterId, this);
}

template <typename Control>
void LinkableControl<Control>::parameterChanged(const juce::String&, float newValue)
{
    linkChanges.post(newValue);
}

template <typename Control>
void LinkableControl<Control>::bindSecondKnob(float linkValue)
{
    // A link value of 1 picks index 0, the first channel's parameter, and 0 picks index 1. The
    // first knob is never re-bound.
    knobs[1].attachTo(parameterIds[linkValue >= 0.5f ? 0 : 1]);
}

template <typename Control>
void LinkableControl<Control>::setStyle(const PanelStyle& newStyle)
{
    style = newStyle;
    // The style's margin sets the item width, so a new style needs a new layout as well as a
    // repaint.
    resized();
    repaint();
}

template <typename Control>
void LinkableControl<Control>::paint(juce::Graphics& g)
{
    style.paintPanel(g, getWidth(), getHeight(), rowCount());
}

template <typename Control>
void LinkableControl<Control>::resized()
{
    using Track = juce::Grid::TrackInfo;
    const auto rows = rowCount();
    const auto itemWidth = static_cast<float>(getWidth()) - 2.0f * style.margin;
    // Integer division rounds down: a height of 125 with 4 rows gives knobs 31 high.
    const auto knobHeight = static_cast<float>(getHeight() / rows);
    const auto centred = [](juce::GridItem item) {
        return item.withAlignSelf(juce::GridItem::AlignSelf::center)
            .withJustifySelf(juce::GridItem::JustifySelf::center);
    };

    juce::Grid grid;
    grid.templateColumns = {Track(juce::Grid::Fr(1))};
    for (int row = 0; row < rows; ++row)
        grid.templateRows.add(Track(juce::Grid::Fr(1)));

    // The single-column grid fills its rows in the order items are added, and their number must
    // match rowCount().
    grid.items.add(centred(juce::GridItem(caption).withWidth(itemWidth)));
    for (auto& knob : knobs)
        grid.items.add(centred(juce::GridItem(knob.getControl()).withWidth(itemWidth).withHeight(knobHeight)));
    if (linkButton != nullptr)
        grid.items.add(centred(juce::GridItem(linkButton->getControl()).withWidth(26.0f)));

    grid.performLayout(getLocalBounds());
}

// The member definitions live in this file, so another Control type needs its own instantiation
// here.
template class LinkableControl<AttachedSlider>;
