# JUCE settings shared by the plug-in and by the hosting configuration (tools and end-to-end tests).
# Two JUCE configurations exist in the build: the plug-in's and the host's; each compiles the
# modules once, so nothing else should create a third.

set(DRALVENOR_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    # Debian strips JUCE's bundled FLAC/Ogg sources without linking the system libraries.
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# JUCE's own headers trip GCC 12's -Wdangling-pointer (juce_ListenerList.h): never an error there.
set(DRALVENOR_JUCE_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)
