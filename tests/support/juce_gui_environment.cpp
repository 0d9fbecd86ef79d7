// Linked into every test program that needs JUCE's message manager and GUI: they are set up once
// for the program, and the test's main thread is the message thread.

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <memory>

namespace
{
class JuceGuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

[[maybe_unused]] const auto* const juceGui = ::testing::AddGlobalTestEnvironment(new JuceGuiEnvironment);
} // namespace
