// libFuzzer target for JUCE's VST3 component state entry in the built module: whatever bytes a host
// hands to the component's setState (through JUCE's VST3 hosting, as a DAW restores a session), the
// wrapper must not crash, hang or trip a sanitizer, and must keep the promises of
// tests/fuzz/wrapper_state_checks.h.

#include "tests/fuzz/wrapper_state_checks.h"
#include "tools/hosting/PluginLoading.h"

#include <cstdio>
#include <cstdlib>

namespace
{
struct HostedModule
{
    HostedModule()
    {
        juce::String error;
        plugin = hosting::loadBundle(juce::File(DRALVENOR_TEST_BUNDLE), 48000.0, 256, error);
        if (plugin == nullptr)
        {
            std::fprintf(stderr, "cannot load the module: %s\n", error.toRawUTF8());
            std::abort();
        }
        checks = std::make_unique<wrapper_state::Checks>(*plugin);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<wrapper_state::Checks> checks;
};

// Made on first use, after the module's own statics: so it goes at exit before they do.
HostedModule& hosted()
{
    static HostedModule module;
    return module;
}
} // namespace

// The module is loaded before fuzzing starts, so that libFuzzer sees its coverage counters from the
// first input on.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hosted();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return -1; // a component state is a few kilobytes; larger inputs only slow the search down
    const auto result = hosted().checks->check(data, size);
    if (result != wrapper_state::CheckResult::passed)
    {
        std::fprintf(stderr, "%s\n",
                     result == wrapper_state::CheckResult::bypassNotAsWritten
                         ? "the bypass is not what the private tree says"
                         : "the plug-in's settings differ from those its part alone restores");
        std::abort();
    }
    return 0;
}
