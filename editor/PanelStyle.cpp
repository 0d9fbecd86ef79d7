#include "editor/PanelStyle.h"

void PanelStyle::paintPanel(juce::Graphics& g, int width, int height, int rows) const
{
    if (!background.isTransparent())
        g.fillAll(background);

    g.setColour(line);
    g.drawRect(0, 0, width, height, 1);
    if (!rowLines)
        return;

    // Each row's divider is the bottom edge of a frame from the top down to that row.
    const auto pitch = static_cast<int>(static_cast<float>(height) / static_cast<float>(rows));
    for (int row = 1; row < rows; ++row)
        g.drawRect(0, 0, width, row * pitch, 1);
}
