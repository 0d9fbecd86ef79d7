// Damaged and hostile saved states through the built LV2 bundle's state interface. JUCE's LV2
// wrapper decodes the host's state string and hands the blob to the plug-in unchecked, so the
// plug-in's own refusals have to hold there: a refused blob leaves every setting as it was, and an
// accepted one saves what it loads.

#include "tools/hosting/PluginLoading.h"
#include "tools/hosting/PluginState.h"

#include <gtest/gtest.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
const juce::File lv2Bundle{DRALVENOR_TEST_LV2_BUNDLE};
// The largest blob a restore reads; one byte more is refused unread.
constexpr size_t largestBlob = 1 << 20;

std::unique_ptr<juce::AudioPluginInstance> loadLv2()
{
    juce::String error;
    auto plugin = hosting::loadBundle(lv2Bundle, sampleRate, blockSize, error);
    EXPECT_NE(plugin, nullptr) << error;
    return plugin;
}

juce::MemoryBlock savedBlob(juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation(hostState);
    return hosting::componentStateOf(hostState).value_or(juce::MemoryBlock());
}

void restore(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& blob)
{
    const auto hostState = hosting::hostStateFor(plugin, blob);
    plugin.setStateInformation(hostState.getData(), (int) hostState.getSize());
}

juce::MemoryBlock fileBytes(const juce::File& file)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE(file.loadFileAsData(bytes)) << file.getFullPathName();
    return bytes;
}

// A blob in the plug-in's own form (magic, length, text, a zero) around `xml`.
juce::MemoryBlock blobOf(const juce::String& xml)
{
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(xml), blob);
    return blob;
}
} // namespace

TEST(Lv2BundleState, RefusedBlobsLeaveEverySettingAsItWas)
{
    auto plugin = loadLv2();
    ASSERT_NE(plugin, nullptr);
    // A preset away from the defaults, so that a refused blob that reset anything would show.
    ASSERT_EQ(hosting::loadStateFile(*plugin, juce::File(DRALVENOR_PRESETS_DIR).getChildFile("classic-4to1.state")),
              "");
    const auto before = savedBlob(*plugin);
    ASSERT_GT(before.getSize(), 9u);

    // Settings that would change Attack, then zeros up to one byte more than a restore reads.
    const juce::String otherSettings = "<PARAM id=\"Attack_ch0\" value=\"7\"/>";
    auto oversized = blobOf("<DRALVENOR2-PARAMETERS>" + otherSettings + "</DRALVENOR2-PARAMETERS>");
    oversized.setSize(largestBlob + 1, true);
    const char trailer[] = "\x0f\0\0\0\0\0\0\0JUCEPrivateData"; // a trailer whose size runs past the start
    juce::MemoryBlock garbage;
    for (int i = 0; i < 4096; ++i)
        garbage.append("\xff\x3c\x00\x21", 4);

    const struct
    {
        const char* name;
        juce::MemoryBlock blob;
    } cases[] = {
        {"empty", {}},
        {"a trailer alone, its size past the start", juce::MemoryBlock(trailer, sizeof(trailer) - 1)},
        {"bytes that are no blob", garbage},
        {"other settings padded past the largest size read", oversized},
        {"another plug-in's root", blobOf("<OTHER-PLUGIN>" + otherSettings + "</OTHER-PLUGIN>")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        restore(*plugin, c.blob);
        EXPECT_EQ(savedBlob(*plugin), before);
    }
}

TEST(Lv2BundleState, EveryKnownDamagedStateSavesWhatItLoads)
{
    // The saved-state fuzzer's findings, as the LV2 wrapper passes them on: whatever a restore makes
    // of one, the state saved then loads into a fresh instance and saves the same bytes again.
    const auto findings = juce::File(DRALVENOR_STATE_REGRESSIONS)
                              .findChildFiles(juce::File::findFiles, false, "*.bin", juce::File::FollowSymlinks::no);
    ASSERT_FALSE(findings.isEmpty());
    auto first = loadLv2();
    auto second = loadLv2();
    ASSERT_TRUE(first != nullptr && second != nullptr);
    for (const auto& finding : findings)
    {
        SCOPED_TRACE(finding.getFileName());
        restore(*first, fileBytes(finding));
        const auto saved = savedBlob(*first);
        ASSERT_GT(saved.getSize(), 9u);
        restore(*second, saved);
        EXPECT_EQ(savedBlob(*second), saved);
    }
}
