#pragma once

namespace hosting
{
// For a tool that shows no window: keeps the whole process, the plug-ins it hosts included, off
// every X server. A JUCE plug-in on Linux connects to one as it loads (its message thread opens the
// display DISPLAY names, or :0 when it is unset), and Xlib ends the process when that server goes
// away. DISPLAY is set to a name that cannot be parsed, so each such attempt fails before it reaches
// a socket. Call it first in main, before any thread starts: changing the environment is not
// thread-safe.
void keepOffAnyDisplay();
} // namespace hosting
