/*
 * Shows the spline curves of two channels over a grid, with markers for the live input levels, and
 * turns mouse gestures into parameter changes. Attachments give access to each knot's parameters,
 * and their shared callback marks the curves stale and repaints. Drawing and hit testing place
 * knots through the same pixel conversions, which depend on zoom and panOffset. mouseDown chooses
 * the channel and drag mode that mouseDrag and mouseUp rely on. paint reads the knots afresh each
 * time but re-evaluates the stored curve samples just when needsUpdate is set.
 */
#include "editor/SplineEditor.h"

#include "editor/SplineKnotEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
// An inactive knot is drawn in its channel's colour at two thirds brightness, half transparent.
juce::Colour dimmed(juce::Colour colour)
{
    // The product is computed as int, so it cannot overflow the byte: 255 becomes 510 / 3 = 170.
    const auto third = [](juce::uint8 component) { return static_cast<juce::uint8>(component * 2 / 3); };
    return juce::Colour(third(colour.getRed()), third(colour.getGreen()), third(colour.getBlue()),
                        static_cast<juce::uint8>(128));
}
} // namespace

SplineEditor::SplineEditor(SplineParameters& splineParameters, juce::AudioProcessorValueTreeState& state)
    : spline(splineParameters), xRange(splineParameters.xRange), yRange(splineParameters.yRange),
      tangentRange(splineParameters.tangentRange)
{
    // One callback serves all attachments, since both curves are re-evaluated together whichever
    // parameter changed.
    const auto onChange = [this] { onParameterChanged(); };

    attachments.reserve(spline.knots.size());
    for (const SplineKnotParameters& knot : spline.knots)
    {
        KnotAttachments& entry = attachments.emplace_back();
        for (size_t channel = 0; channel < 2; ++channel)
        {
            const KnotChannelParameters& parameters = knot.channels[channel];
            KnotChannelAttachments& channelAttachments = entry.channels[channel];
            channelAttachments.x = std::make_unique<FloatAttachment>(state, parameters.x->getParameterID(), onChange);
            channelAttachments.y = std::make_unique<FloatAttachment>(state, parameters.y->getParameterID(), onChange);
            channelAttachments.tangent =
                std::make_unique<FloatAttachment>(state, parameters.tangent->getParameterID(), onChange);
            channelAttachments.smoothness =
                std::make_unique<FloatAttachment>(state, parameters.smoothness->getParameterID(), onChange);
        }
        entry.enabled = std::make_unique<BoolAttachment>(state, knot.enabled.parameter()->getParameterID(), onChange);
        entry.linked = std::make_unique<BoolAttachment>(state, knot.linked.parameter()->getParameterID(), onChange);
    }

    // The size change runs resized(), which fills the sample columns for this width.
    setSize(400, 400);
    // Kept in the parent's coordinates, which is why paint adds getPosition() to the mouse
    // position before testing it.
    hoverArea = getBounds();
    startTimer(50);
}

SplineEditor::~SplineEditor() { stopTimer(); }

void SplineEditor::onParameterChanged()
{
    // Set before the repaint request, so the paint that follows finds the flag.
    needsUpdate = true;
    repaint();
}

void SplineEditor::setAxisUnits(const juce::String& newXUnit, const juce::String& newYUnit)
{
    xUnit = newXUnit;
    yUnit = newYUnit;
}

void SplineEditor::setInputLevels(const std::atomic<float>* channel0, const std::atomic<float>* channel1)
{
    // Keeps the pointers, not the values, so both sources must outlive their use here. The markers
    // are drawn only when neither is null.
    inputLevels = {channel0, channel1};
}

float SplineEditor::xToPixel(float x) const
{
    // Snapping first brings the value into the range. With width 400, zoom 2 and offset 100, the
    // middle of the range lands at 400 * 2 * 0.5 - 100 = 300.
    return static_cast<float>(getWidth()) * zoom.x * xRange.convertTo0to1(xRange.snapToLegalValue(x)) - panOffset.x;
}

float SplineEditor::yToPixel(float y) const
{
    const auto h = static_cast<float>(getHeight());
    // Pixels grow downwards and values upwards, so the y offset counts from the bottom edge. With
    // height 400, zoom 2 and offset 100, the middle of the range lands at 400 - (400 - 100) = 100.
    return h - (h * zoom.y * yRange.convertTo0to1(yRange.snapToLegalValue(y)) - panOffset.y);
}

float SplineEditor::pixelToX(float px) const
{
    // Inverse of xToPixel: pixel 300 at width 400, zoom 2 and offset 100 gives (300 + 100) / 800 =
    // 0.5. The limit below maps pixels beyond the range to its ends.
    const float proportion = (px + panOffset.x) / (static_cast<float>(getWidth()) * zoom.x);
    return xRange.convertFrom0to1(juce::jlimit(0.0f, 1.0f, proportion));
}

float SplineEditor::pixelToY(float py) const
{
    const auto h = static_cast<float>(getHeight());
    const float proportion = (h - py + panOffset.y) / (h * zoom.y);
    return yRange.convertFrom0to1(juce::jlimit(0.0f, 1.0f, proportion));
}

juce::Point<float> SplineEditor::knotPosition(int knot, int channel) const
{
    // Neither index is checked here, so callers must pass an existing knot and channel 0 or 1.
    const KnotChannelAttachments& knotAttachments =
        attachments[static_cast<size_t>(knot)].channels[static_cast<size_t>(channel)];
    return {xToPixel(knotAttachments.x->value), yToPixel(knotAttachments.y->value)};
}

SplineEditor::Handles SplineEditor::handlesOf(juce::Point<float> knot, float tangent) const
{
    // Each handle lies one handle size away from the knot: the tangent handles along the tangent,
    // the smoothness handle perpendicular to it.
    const float d = handleSize / std::sqrt(tangent * tangent + 1.0f);
    // With tangent 0 the side handles are level with the knot and the smoothness handle is
    // straight below it. A positive tangent lowers the left handle and raises the right one. The
    // tangent is taken as a slope in pixels, whatever the zoom.
    return {{knot.x - d, knot.y + d * tangent}, {knot.x + d, knot.y - d * tangent}, {knot.x + d * tangent, knot.y + d}};
}

bool SplineEditor::isActive(int knot, int channel) const
{
    const KnotAttachments& entry = attachments[static_cast<size_t>(knot)];
    // A disabled knot is inactive on both channels, a linked one on channel 1 alone.
    return entry.enabled->value && (channel == 0 || !entry.linked->value);
}

SplineEditor::Hit SplineEditor::findNearestKnot(const juce::MouseEvent& event) const
{
    std::array<Hit, 2> nearest;
    for (int channel = 0; channel < 2; ++channel)
    {
        // Width plus height serves as the starting distance, 800 for a 400 x 400 view. With no
        // knots, or none nearer than that, the knot stays -1.
        nearest[static_cast<size_t>(channel)] = {-1, static_cast<float>(getWidth() + getHeight()), channel};
        for (int knot = 0; knot < static_cast<int>(attachments.size()); ++knot)
        {
            const float distance = event.position.getDistanceFrom(knotPosition(knot, channel));
            // The strict comparison lets the lower index win when two knots are equally far away.
            if (distance < nearest[static_cast<size_t>(channel)].distance)
                nearest[static_cast<size_t>(channel)] = {knot, distance, channel};
        }
    }
    // Alt or the right button reaches channel 1's knots where they hide under channel 0's.
    const bool secondChannel =
        event.mods.isAltDown() || event.mods.isRightButtonDown() || nearest[1].distance < nearest[0].distance;
    // Without a modifier, equal distances go to channel 0. With one, channel 1's nearest knot is
    // returned even if channel 0 has a closer one.
    return nearest[secondChannel ? 1 : 0];
}

void SplineEditor::selectKnot(int index)
{
    selectedKnot = index;
    if (knotEditor != nullptr)
    {
        knotEditor->selectKnot(index, false);
        // Selector ids are one above the knot index, because a combo box uses id 0 for no
        // selection.
        knotEditor->getKnotSelector().setSelectedId(index + 1, juce::sendNotification);
    }
    repaint();
}

bool SplineEditor::hasSelectedKnot() const
{
    return selectedKnot >= 0 && selectedKnot < static_cast<int>(attachments.size());
}

void SplineEditor::mouseDown(const juce::MouseEvent& event)
{
    const Hit hit = findNearestKnot(event);
    editedChannel = hit.channel;
    // Panning is computed from this starting offset plus the whole drag distance, so steps do not
    // add up rounding errors.
    panOffsetAtMouseDown = panOffset;
    // Pan is the fallback: a press that reaches neither the nearest knot nor its handles returns
    // early with this mode and leaves the selection alone.
    dragMode = DragMode::pan;
    if (hit.knot < 0)
        return;

    KnotChannelAttachments& knot =
        attachments[static_cast<size_t>(hit.knot)].channels[static_cast<size_t>(editedChannel)];
    const float reach = handleSize / 2.0f;
    // The knot is tested before its handles, so it wins where they are equally in reach. Gestures
    // begun here are ended in mouseUp, which picks them by the same drag mode.
    if (hit.distance <= reach)
    {
        dragMode = DragMode::moveKnot;
        knot.x->beginGesture();
        knot.y->beginGesture();
    }
    else
    {
        // Only the handles of the nearest knot are tested, and the first one in reach is taken in
        // the order right, left, smoothness.
        const Handles handles = handlesOf(knotPosition(hit.knot, editedChannel), knot.tangent->value);
        if (event.position.getDistanceFrom(handles.right) <= reach)
            dragMode = DragMode::rightTangent;
        else if (event.position.getDistanceFrom(handles.left) <= reach)
            dragMode = DragMode::leftTangent;
        else if (event.position.getDistanceFrom(handles.smoothness) <= reach)
            dragMode = DragMode::smoothness;
        else
            return;

        FloatAttachment& edited = dragMode == DragMode::smoothness ? *knot.smoothness : *knot.tangent;
        // mouseDrag adds the total drag distance to this value rather than changing the current
        // one step by step.
        dragStartValue = edited.value;
        edited.beginGesture();
    }
    // Sets the selectedKnot that mouseDrag and mouseUp use to find the attachments of the gesture
    // just begun.
    selectKnot(hit.knot);
}

void SplineEditor::mouseDrag(const juce::MouseEvent& event)
{
    const auto dx = static_cast<float>(event.getDistanceFromDragStartX());
    const auto dy = static_cast<float>(event.getDistanceFromDragStartY());

    if (dragMode == DragMode::pan)
    {
        const auto w = static_cast<float>(getWidth());
        const auto h = static_cast<float>(getHeight());
        // The design at zoom 2 is twice the view, so a 400 pixel wide view can pan from 0 to 400;
        // at zoom 1 both limits are 0. The signs of dx and dy differ because the y offset counts
        // from the bottom.
        panOffset = {juce::jlimit(0.0f, w * (zoom.x - 1.0f), panOffsetAtMouseDown.x - dx),
                     juce::jlimit(0.0f, h * (zoom.y - 1.0f), panOffsetAtMouseDown.y + dy)};
        // Each column now stands for another x value, so the samples must be taken again.
        sampleXAxis();
        return;
    }

    if (!hasSelectedKnot())
        return;
    KnotChannelAttachments& knot =
        attachments[static_cast<size_t>(selectedKnot)].channels[static_cast<size_t>(editedChannel)];
    switch (dragMode)
    {
    case DragMode::moveKnot:
        // The knot follows the pointer itself, not the distance dragged, and the conversion keeps
        // it inside both ranges.
        knot.x->setValue(pixelToX(static_cast<float>(event.x)));
        knot.y->setValue(pixelToY(static_cast<float>(event.y)));
        break;
    // The signs mirror handlesOf: pulling the left handle down or the right handle up steepens the
    // curve in the positive direction.
    case DragMode::leftTangent: knot.tangent->setValue(dragStartValue + dy * tangentPerPixel); break;
    case DragMode::rightTangent: knot.tangent->setValue(dragStartValue - dy * tangentPerPixel); break;
    case DragMode::smoothness: knot.smoothness->setValue(dragStartValue + dx * smoothnessPerPixel); break;
    // Panning has returned above; the case just completes the switch.
    case DragMode::pan: break;
    }
}

void SplineEditor::mouseUp(const juce::MouseEvent&)
{
    // A pan began no gesture, so there is none to end.
    if (dragMode == DragMode::pan || !hasSelectedKnot())
        return;
    KnotChannelAttachments& knot =
        attachments[static_cast<size_t>(selectedKnot)].channels[static_cast<size_t>(editedChannel)];
    switch (dragMode)
    {
    case DragMode::moveKnot:
        knot.x->endGesture();
        knot.y->endGesture();
        break;
    case DragMode::leftTangent:
    case DragMode::rightTangent: knot.tangent->endGesture(); break;
    case DragMode::smoothness: knot.smoothness->endGesture(); break;
    case DragMode::pan: break;
    }
}

void SplineEditor::mouseDoubleClick(const juce::MouseEvent& event)
{
    const Hit hit = findNearestKnot(event);
    editedChannel = hit.channel;
    // The reach is a full handleSize here, twice the distance at which mouseDown grabs a knot.
    if (hit.knot < 0 || hit.distance > handleSize)
        return;

    // On channel 0 a double click toggles whether the knot is enabled, on channel 1 whether it is
    // linked.
    KnotAttachments& knot = attachments[static_cast<size_t>(hit.knot)];
    (editedChannel == 0 ? knot.enabled : knot.linked)->toggle();
    selectKnot(hit.knot);
}

void SplineEditor::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // A wheel step acts as a pinch with a factor near 1; a deltaY of 0 gives exactly 1 and leaves
    // the zoom as it is.
    mouseMagnify(event, 1.0f + wheelZoomSensitivity * wheel.deltaY);
}

void SplineEditor::mouseMagnify(const juce::MouseEvent& event, float scaleFactor)
{
    // Zoom must not fall below 1, as the pan limits zoom - 1 would turn negative.
    zoomAbout(event.position, {std::max(1.0f, zoom.x * scaleFactor), std::max(1.0f, zoom.y * scaleFactor)});
}

void SplineEditor::resized()
{
    // Zoom 1 leaves no room to pan, so a new size also resets the offset to 0 and samples the new
    // number of columns.
    zoomAbout({static_cast<float>(getWidth()) / 2.0f, static_cast<float>(getHeight()) / 2.0f}, {1.0f, 1.0f});
}

void SplineEditor::zoomAbout(juce::Point<float> anchor, juce::Point<float> newZoom)
{
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    // Keeps the value under the anchor in place. Going from zoom 1 to 2 at anchor 100 with offset
    // 0 gives 100 * 2 - 100 = 100. Both offsets need the old zoom, so they are computed before it
    // is replaced.
    const float ox = (anchor.x + panOffset.x) * (newZoom.x / zoom.x) - anchor.x;
    const float oy = (h - anchor.y + panOffset.y) * (newZoom.y / zoom.y) - h + anchor.y;
    zoom = newZoom;
    // Near the ends of the range this limit wins over the anchor, so the view never shows space
    // outside the range.
    panOffset = {ox < 0.0f ? 0.0f : std::min(ox, w * (zoom.x - 1.0f)),
                 oy < 0.0f ? 0.0f : std::min(oy, h * (zoom.y - 1.0f))};
    sampleXAxis();
}

void SplineEditor::sampleXAxis()
{
    const auto columns = static_cast<size_t>(std::max(0, getWidth()));
    // One sample per pixel column. The y arrays get the same length, which evaluateCurves and
    // paintCurves count on.
    xSamples.resize(columns);
    for (auto& channel : ySamples)
        channel.resize(columns);
    for (size_t i = 0; i < columns; ++i)
        xSamples[i] = pixelToX(static_cast<float>(i));
    // The y samples are stale until the next paint evaluates them.
    needsUpdate = true;
    repaint();
}

// The returned count says how many entries at the front of localKnots evaluateCurve may use, so
// this has to run before any evaluation.
int SplineEditor::rebuildLocalSpline() { return spline.readCurve(spline.readSwitches(), localKnots[0], localKnots[1]); }

// The engine's own evaluation for one channel, so the drawn curve is exactly the one applied.
double SplineEditor::evaluateCurve(int channel, int numKnots, double level) const
{
    const auto& knots = localKnots[static_cast<size_t>(channel)];
    return evaluateKnotsLane(std::span<const KnotPoint>(knots.data(), static_cast<size_t>(numKnots)), level);
}

void SplineEditor::evaluateCurves(int numKnots)
{
    for (size_t i = 0; i < xSamples.size(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            ySamples[static_cast<size_t>(channel)][i] = evaluateCurve(channel, numKnots, xSamples[i]);
}

void SplineEditor::paint(juce::Graphics& g)
{
    const juce::ScopedNoDenormals noDenormals;
    const bool mouseOver = isMouseOver(false);
    const juce::Point<int> mouse = getMouseXYRelative();

    g.fillAll(backgroundColour);
    g.setFont(font);
    paintGrid(g);

    // Needed at every paint, even with unchanged curve samples, because the input markers evaluate
    // the curve themselves.
    const int numKnots = rebuildLocalSpline();
    if (inputLevels[0] != nullptr && inputLevels[1] != nullptr)
        paintInputMarkers(g, numKnots);
    // The handles also appear while the mouse is over hoverArea but outside this component.
    if (mouseOver || hoverArea.contains(mouse + getPosition()))
        paintHandles(g);

    // Reads and clears the flag in one step before the work, so a change flagged during the
    // evaluation is kept for the next paint.
    if (needsUpdate.exchange(false))
        evaluateCurves(numKnots);
    paintCurves(g);

    if (mouseOver)
        paintHoverText(g, mouse);
}

void SplineEditor::paintGrid(juce::Graphics& g) const
{
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    const juce::Rectangle<float> bounds = getLocalBounds().toFloat();
    // + 0.0 turns a -0 grid value into 0, so the label never reads "-0.00".
    const auto label = [](float value) { return juce::String(value + 0.0f, 2); };

    const float left = pixelToX(0.0f);
    const float xStep = (pixelToX(w) - left) / static_cast<float>(verticalGridLines);
    // Starts at the first multiple of the step inside the view. If -25 to 15 is visible with 4
    // lines, the step is 10 and the lines are -20, -10, 0 and 10.
    float x = std::ceil(left / xStep) * xStep;
    for (int line = 0; line < verticalGridLines; ++line, x += xStep)
    {
        const float px = xToPixel(x);
        if (px >= w)
            break;
        // A line on the left edge is skipped, but the ones after it may still be visible.
        if (px <= 0.0f)
            continue;
        g.setColour(gridColour);
        g.drawLine(px, 0.0f, px, h);
        const juce::Rectangle<float> area(px + 4.0f, 4.0f, w / static_cast<float>(verticalGridLines) - 6.0f, 20.0f);
        // A label that would be cut off by the edge is left out, while its line stays.
        if (bounds.contains(area))
        {
            g.setColour(gridLabelColour);
            g.drawText(label(x), area, juce::Justification::left, true);
        }
    }

    const float bottom = pixelToY(h);
    const float yStep = (pixelToY(0.0f) - bottom) / static_cast<float>(horizontalGridLines);
    // Values rise from the bottom edge, so here passing the top ends the loop and a line at the
    // bottom is skipped.
    float y = std::ceil(bottom / yStep) * yStep;
    for (int line = 0; line < horizontalGridLines; ++line, y += yStep)
    {
        const float py = yToPixel(y);
        if (py <= 0.0f)
            break;
        if (py >= h)
            continue;
        g.setColour(gridColour);
        g.drawLine(0.0f, py, w, py);
        const juce::Rectangle<float> area(4.0f, py - 4.0f, 50.0f, 20.0f);
        if (bounds.contains(area))
        {
            g.setColour(gridLabelColour);
            g.drawText(label(y), area, juce::Justification::left, true);
        }
    }
}

void SplineEditor::paintInputMarkers(juce::Graphics& g, int numKnots) const
{
    // A level outside the x range sits at its edge; a NaN level (from broken input) at the left.
    const auto levelOf = [this](const std::atomic<float>* source) {
        const float level = source->load(std::memory_order_relaxed);
        // NaN needs its own test, because it fails every comparison in jlimit and would pass
        // through unchanged.
        return std::isnan(level) ? xRange.start : juce::jlimit(xRange.start, xRange.end, level);
    };
    const std::array<float, 2> levels{levelOf(inputLevels[0]), levelOf(inputLevels[1])};

    const auto h = static_cast<float>(getHeight());
    // Channel 1 goes first so that channel 0 is drawn on top.
    for (int channel : {1, 0})
    {
        const float px = std::round(xToPixel(levels[static_cast<size_t>(channel)]));
        // Evaluated at the level itself rather than looked up in the column samples, so the marker
        // is exact between columns and when zoomed.
        const double output = evaluateCurve(channel, numKnots, levels[static_cast<size_t>(channel)]);
        const float py = std::round(yToPixel(static_cast<float>(output)));
        g.setColour(inputMarkerColours[static_cast<size_t>(channel)]);
        g.drawLine(px, py, px, h);
        g.drawLine(0.0f, py, px, py);
    }
}

void SplineEditor::paintHandles(juce::Graphics& g) const
{
    if (hasSelectedKnot())
    {
        for (int channel : {0, 1})
        {
            const juce::Point<float> centre = knotPosition(selectedKnot, channel);
            // An inactive channel still gets a glow, at half the radius.
            const float radius = isActive(selectedKnot, channel) ? handleSize : handleSize / 2.0f;
            g.setGradientFill(juce::ColourGradient(glowColours[static_cast<size_t>(channel)], centre,
                                                   juce::Colours::transparentBlack, centre.translated(radius, 0.0f),
                                                   true));
            g.fillEllipse(centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius);
        }
    }

    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    const auto circle = [&g](juce::Point<float> centre, float diameter) {
        g.drawEllipse(centre.x - diameter / 2.0f, centre.y - diameter / 2.0f, diameter, diameter, 1.0f);
    };
    for (int channel : {1, 0})
    {
        for (int knot = 0; knot < static_cast<int>(attachments.size()); ++knot)
        {
            const juce::Point<float> position = knotPosition(knot, channel);
            // Zooming can move knots out of view; such a knot is skipped together with its
            // handles, even if one of those would still show.
            if (position.x < 0.0f || position.y < 0.0f || position.x >= w || position.y >= h)
                continue;
            const juce::Colour colour = knotColours[static_cast<size_t>(channel)];
            g.setColour(isActive(knot, channel) ? colour : dimmed(colour));
            const float tangent =
                attachments[static_cast<size_t>(knot)].channels[static_cast<size_t>(channel)].tangent->value;
            // The same positions that mouseDown tests, so a circle is drawn where it can be
            // grabbed.
            const Handles handles = handlesOf(position, tangent);
            circle(position, knotDiameter);
            circle(handles.left, handleDiameter);
            circle(handles.right, handleDiameter);
            circle(handles.smoothness, handleDiameter);
            g.drawLine({handles.left, handles.right}, 1.0f);
            g.drawLine({position, handles.smoothness}, 1.0f);
        }
    }
}

void SplineEditor::paintCurves(juce::Graphics& g) const
{
    const auto h = static_cast<float>(getHeight());
    const float yStart = yRange.start;
    const float ySpan = yRange.end - yRange.start;
    // Unlike yToPixel this does not limit the value to the range, so a curve leaving it runs off
    // the view instead of along the edge. The result is held within 10 pixels of the view. At
    // height 400, zoom 1 and offset 0, a value halfway up the range gives 200.
    const auto pixelOf = [&](double value) {
        const float py = h - ((static_cast<float>(value) - yStart) / ySpan * h * zoom.y - panOffset.y);
        return juce::jlimit(-10.0f, h + 10.0f, py);
    };
    const juce::PathStrokeType stroke(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    for (int channel : {1, 0})
    {
        const std::vector<double>& samples = ySamples[static_cast<size_t>(channel)];
        juce::Path path;
        // Each column's segment is a thin closed band, so steep parts of the curve stay solid.
        for (size_t i = 1; i < samples.size(); ++i)
        {
            // Neighbouring bands meet at the shared column. With fewer than two samples the loop
            // does not run and nothing is drawn.
            const auto x0 = static_cast<float>(i - 1);
            const auto x1 = static_cast<float>(i);
            const float y0 = pixelOf(samples[i - 1]);
            const float y1 = pixelOf(samples[i]);
            path.startNewSubPath(x0, y0 - 0.5f);
            path.lineTo(x1, y1 - 0.5f);
            path.lineTo(x1, y1 + 0.5f);
            path.lineTo(x0, y0 + 0.5f);
            path.closeSubPath();
        }
        g.setColour(curveColours[static_cast<size_t>(channel)]);
        g.strokePath(path, stroke);
    }
}

juce::String SplineEditor::hoverText(juce::Point<int> mouse) const
{
    // Both values come from the limited conversions, so the text stays within the ranges even for
    // a mouse position outside them.
    return "x=" + juce::String(pixelToX(static_cast<float>(mouse.x)), 2) + xUnit
           + ", y=" + juce::String(pixelToY(static_cast<float>(mouse.y)), 2) + yUnit;
}

juce::Rectangle<int> SplineEditor::hoverTextBounds(juce::Point<int> mouse) const
{
    constexpr int margin = 10;
    // In a 400 x 400 view the row spans x 0 to 390 and y 375 to 395.
    juce::Rectangle<int> row(0, getHeight() - 25, getWidth() - margin, 20);
    // If coveredArea starts at x = 300, the row ends at 290 instead. The max keeps the right edge
    // from going negative.
    if (row.intersects(coveredArea))
        row.setRight(std::max(0, coveredArea.getX() - margin));
    // Rounding up leaves room for the whole text, and the row width caps it where space is short.
    const int width = std::min(row.getWidth(), static_cast<int>(std::ceil(font.getStringWidthFloat(hoverText(mouse)))));
    // withLeft keeps the right edge, so a 120 pixel text in a row ending at 390 starts at 270.
    return row.withLeft(row.getRight() - width);
}

void SplineEditor::paintHoverText(juce::Graphics& g, juce::Point<int> mouse) const
{
    g.setColour(hoverTextColour);
    g.drawText(hoverText(mouse), hoverTextBounds(mouse), juce::Justification::right, true);
}
