// Replays every blob in tests/fuzz/state_regressions (inputs that once made a restore hang, trip a
// sanitizer or save differently from what it read) and the fuzzer's seeds through the checks the
// fuzzer applies. A restore that hangs ends the run with the name of its input.

#include "tests/fuzz/state_checks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
// Aborts the process when one restore takes longer than any restore may.
class HangWatch
{
public:
    HangWatch()
        : thread([this] {
              while (!finished)
              {
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  if (std::chrono::steady_clock::now() - started.load() > std::chrono::seconds(20))
                  {
                      std::fprintf(stderr, "restoring %s did not finish within 20 s\n", current.load());
                      std::_Exit(1);
                  }
              }
          })
    {
    }

    ~HangWatch()
    {
        finished = true;
        thread.join();
    }

    void startCase(const char* name)
    {
        current = name;
        started = std::chrono::steady_clock::now();
    }

private:
    std::atomic<bool> finished { false };
    std::atomic<const char*> current { "" };
    std::atomic<std::chrono::steady_clock::time_point> started { std::chrono::steady_clock::now() };
    std::thread thread;
};

juce::Array<juce::File> blobsIn(const char* folder)
{
    auto files = juce::File(folder).findChildFiles(juce::File::findFiles, false, "*.bin");
    files.sort();
    return files;
}

TEST(StateRegressions, EveryKnownInputKeepsTheRestorePromises)
{
    StateChecks checks;
    HangWatch watch;
    int replayed = 0;
    for (const char* folder : { DRALVENOR_STATE_REGRESSIONS, DRALVENOR_STATE_SEEDS })
        for (const auto& file : blobsIn(folder))
        {
            juce::MemoryBlock blob;
            ASSERT_TRUE(file.loadFileAsData(blob)) << file.getFullPathName();
            const juce::String name = file.getFileName();
            watch.startCase(name.toRawUTF8());
            EXPECT_EQ(checks.check(static_cast<const std::uint8_t*>(blob.getData()), blob.getSize()),
                      StateCheckResult::passed)
                << name;
            ++replayed;
        }
    watch.startCase("");
    // The corpus is in the sources: an empty replay means the folders were not found.
    EXPECT_GE(replayed, 20);
}
} // namespace
