// Replays every blob in tests/fuzz/state_regressions (inputs that once made a restore hang, trip a
// sanitizer or save differently from what it read) and the fuzzer's seeds through the checks the
// fuzzer applies, and states as large as a restore reads in the shapes that cost the parser most.
// A restore that hangs ends the run with the name of its input.

#include "tests/fuzz/state_checks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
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
    std::atomic<bool> finished{false};
    std::atomic<const char*> current{""};
    std::atomic<std::chrono::steady_clock::time_point> started{std::chrono::steady_clock::now()};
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
    for (const char* folder : {DRALVENOR_STATE_REGRESSIONS, DRALVENOR_STATE_SEEDS})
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

// A blob of exactly the largest size a restore reads: after `head`, units (unit(0), unit(1), ...)
// as long as they fit, then spaces (text the parser drops, or space inside a tag) up to `tail`.
template <typename Unit>
std::string blobAtTheBound(const std::string& head, Unit unit, const std::string& tail)
{
    const std::size_t textBytes = static_cast<std::size_t>(maximumStateBytes) - 9;
    std::string text = head;
    for (int i = 0;; ++i)
    {
        const std::string next = unit(i);
        if (text.size() + next.size() + tail.size() > textBytes)
            break;
        text += next;
    }
    text.append(textBytes - text.size() - tail.size(), ' ');
    text += tail;
    std::string bytes = "VC2!";
    for (int shift = 0; shift < 32; shift += 8)
        bytes += static_cast<char>((text.size() >> shift) & 0xff);
    return bytes + text + '\0';
}

std::string attribute(int i) { return " b" + std::to_string(i) + "=\"\""; }

TEST(StateRegressions, StatesAsLargeAsARestoreReadsKeepTheRestorePromises)
{
    const std::string root = "DRALVENOR2-PARAMETERS", open = "<" + root + ">", close = "</" + root + ">";
    std::string sixteenAttributes = "<a", nested;
    for (int i = 0; i < 16; ++i)
        sixteenAttributes += attribute(i);
    sixteenAttributes += "/>";
    for (int level = 1; level < 32; ++level)
        nested = "<a>" + nested + "</a>";
    const auto repeated = [](std::string unit) { return [unit](int) { return unit; }; };
    struct Shape
    {
        const char* what;
        std::string blob;
    };
    const Shape shapes[] = {
        {"unknown empty children", blobAtTheBound(open, repeated("<a/>"), close)},
        {"children with the most attributes allowed", blobAtTheBound(open, repeated(sixteenAttributes), close)},
        // Found while bounding the size: reading an element's attributes cost the square of their
        // number, a minute for a megabyte of them. Refused for their number.
        {"one element with every attribute that fits", blobAtTheBound("<" + root, attribute, "/>")},
        {"references in one value", blobAtTheBound(open + "<a b=\"", repeated("&amp;"), "\"/>" + close)},
        {"children nested to the depth allowed", blobAtTheBound(open, repeated(nested), close)},
        {"one parameter named over and over",
         blobAtTheBound(open, repeated("<PARAM id=\"Wet_ch0\" value=\"25\"/>"), close)},
    };
    StateChecks checks;
    HangWatch watch;
    for (const auto& shape : shapes)
    {
        ASSERT_EQ(shape.blob.size(), static_cast<std::size_t>(maximumStateBytes)) << shape.what;
        watch.startCase(shape.what);
        EXPECT_EQ(checks.check(reinterpret_cast<const std::uint8_t*>(shape.blob.data()), shape.blob.size()),
                  StateCheckResult::passed)
            << shape.what;
    }
    watch.startCase("");
}
} // namespace
