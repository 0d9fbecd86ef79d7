// libFuzzer target for the saved-state parser: whatever bytes a host hands to
// setStateInformation, the plug-in must not crash, hang or trip a sanitizer, and must keep the
// promises of tests/fuzz/state_checks.h.

#include "tests/fuzz/state_checks.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static StateChecks checks;
    if (checks.check(data, size) != StateCheckResult::passed)
        std::abort();
    return 0;
}
