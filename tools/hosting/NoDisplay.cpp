#include "tools/hosting/NoDisplay.h"

#include <cstdlib>

namespace hosting
{
void keepOffAnyDisplay()
{
    // A display name has a colon before its number; without one Xlib gives up at once.
    setenv("DISPLAY", "none", 1);
}
} // namespace hosting
