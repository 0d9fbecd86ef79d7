#include "editor_controls_support.h"

// Every editor control suite in this program runs with JUCE's GUI initialised once.
const auto* const juceGui = ::testing::AddGlobalTestEnvironment(new editor_controls_test::JuceGuiEnvironment);
