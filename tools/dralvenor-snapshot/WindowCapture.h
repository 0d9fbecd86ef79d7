#pragma once

#include <juce_graphics/juce_graphics.h>

namespace snapshot
{
// The pixels of a window on the X server, as they are on screen, including the windows embedded in
// it (a hosted plug-in's editor lives in a window of the plug-in's own). The window must be mapped
// and lie wholly on the screen. Returns an invalid image when the window cannot be read.
juce::Image captureXWindow(unsigned long window);
} // namespace snapshot
