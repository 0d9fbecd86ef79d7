#include "tools/dralvenor-snapshot/WindowCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <memory>

namespace snapshot
{
namespace
{
// One 8-bit component out of a pixel value, from the visual's mask for it.
juce::uint8 component(unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    const int shift = std::countr_zero(mask);
    const unsigned long maximum = mask >> shift;
    return static_cast<juce::uint8>(((pixel & mask) >> shift) * 255 / maximum);
}
} // namespace

juce::Image captureXWindow(unsigned long window)
{
    // A connection of our own: the pixels are read from the server, whoever drew them.
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (display == nullptr)
        return {};

    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display.get(), window, &attributes) == 0 || attributes.map_state != IsViewable)
        return {};

    // XDestroyImage is a macro, so it is wrapped to serve as the deleter.
    const auto destroy = [](XImage* image) { XDestroyImage(image); };
    const std::unique_ptr<XImage, decltype(destroy)> pixels(
        XGetImage(display.get(), window, 0, 0, static_cast<unsigned>(attributes.width),
                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap),
        destroy);
    if (pixels == nullptr)
        return {};

    juce::Image image(juce::Image::ARGB, attributes.width, attributes.height, false);
    const juce::Image::BitmapData out(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < attributes.height; ++y)
    {
        for (int x = 0; x < attributes.width; ++x)
        {
            const unsigned long pixel = XGetPixel(pixels.get(), x, y);
            out.setPixelColour(x, y,
                               juce::Colour(component(pixel, pixels->red_mask), component(pixel, pixels->green_mask),
                                            component(pixel, pixels->blue_mask), static_cast<juce::uint8>(255)));
        }
    }
    return image;
}
} // namespace snapshot
