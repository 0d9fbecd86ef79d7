// Component states through JUCE's VST3 wrapper in the built module, as a DAW hands them to the
// component's setState: damaged and hostile trailers and private trees neither crash, hang nor
// change a setting the wrapper refuses, and a genuine saved state still loads with its bypass.
// Each case runs in a process of its own (CTest runs every case as a program).

#include "tests/fuzz/wrapper_state_checks.h"
#include "tests/hosting/hosting_fixture.h"

#include <cctype>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

using namespace hosting_test;

namespace
{
// Every parameter, the wrapper's bypass too, one per line (so that a failure shows which differ).
std::string settingsOf(juce::AudioProcessor& plugin)
{
    std::string texts;
    for (const auto* parameter : plugin.getParameters())
        texts += (parameter->getName(64) + "=" + parameter->getCurrentValueAsText() + "\n").toStdString();
    return texts;
}

bool bypassed(juce::AudioProcessor& plugin) { return hosting::findParameter(plugin, "Bypass")->getValue() >= 0.5f; }

void setBypass(juce::AudioProcessor& plugin, bool on)
{
    set(plugin, "Bypass", on ? "On" : "Off");
    ASSERT_EQ(bypassed(plugin), on);
}

// Settings away from the defaults, without the oversampling, whose change the plug-in applies later.
void setNonDefaults(juce::AudioProcessor& plugin, const char* wet)
{
    set(plugin, "Wet_ch0", wet);
    set(plugin, "Attack_ch0", "7");
    set(plugin, "Input-Gain_ch0", "-3");
    set(plugin, "enabled_k6", "0");
}

juce::MemoryBlock componentStateOf(juce::AudioPluginInstance& plugin) { return wrapper_state::Checks(plugin).saved(); }

void restoreComponentState(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& component)
{
    wrapper_state::Checks(plugin).restore(component);
}

// The plug-in's own blob of an instance with non-default settings.
juce::MemoryBlock genuinePluginPart()
{
    auto source = loadBuiltPlugin();
    setNonDefaults(*source, "37");
    const auto saved = componentStateOf(*source);
    return wrapper_state::split(saved.getData(), saved.getSize()).plugin;
}

juce::MemoryBlock bytes(std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (const int value : values)
    {
        const auto byte = static_cast<char>(value);
        block.append(&byte, 1);
    }
    return block;
}

// ValueTree's binary form: a type name, a count of properties, then a count of children. Counts
// are JUCE's compressed integers (a byte count, then the bytes, least significant first).
juce::MemoryBlock treeClaiming(const char* type, std::initializer_list<int> properties,
                               std::initializer_list<int> children)
{
    juce::MemoryBlock tree(type, std::strlen(type) + 1);
    tree.append(bytes(properties).getData(), properties.size());
    tree.append(bytes(children).getData(), children.size());
    return tree;
}

const auto mostCount = {4, 0xff, 0xff, 0xff, 0x7f}; // 2^31 - 1

// 200,000 levels of one child each, about 1 MB.
juce::MemoryBlock deeplyNestedTree()
{
    juce::MemoryOutputStream out;
    for (int level = 0; level < 200000; ++level)
    {
        out.writeString("t");
        out.writeCompressedInt(0);
        out.writeCompressedInt(1);
    }
    out.writeString("t");
    out.writeCompressedInt(0);
    out.writeCompressedInt(0);
    return out.getMemoryBlock();
}

// JUCE's markers of a var's type in its binary form.
constexpr int arrayMarker = 7;
constexpr int binaryMarker = 8;

// A tree with one property whose value is a var of the given type claiming 2^31 - 1 items.
juce::MemoryBlock treeWithHugeValue(int varMarker)
{
    juce::MemoryBlock tree = treeClaiming(wrapper_state::identifier, {1, 1}, {}); // the children's count after it
    tree.append("Bypass", 7);
    tree.append(bytes(mostCount).getData(), 5); // the value's size
    tree.append(bytes({varMarker}).getData(), 1);
    tree.append(bytes(mostCount).getData(), 5); // an array's length
    return tree;
}

struct HostileState
{
    const char* name;
    std::function<juce::MemoryBlock(const juce::MemoryBlock& genuine)> make;
    // Whether the plug-in's part is genuine (the plug-in then loads it and only the private part is
    // refused) or there is none (nothing may change).
    bool pluginPartLoads;
};

void PrintTo(const HostileState& state, std::ostream* os) { *os << state.name; }

constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t trailerBytes = wrapper_state::identifierSize + wrapper_state::sizeFieldBytes;

const HostileState hostileStates[] = {
    {"the trailer alone, its size pointing 256 MB before the data",
     [](const auto&) {
         juce::MemoryOutputStream out;
         out.writeInt64(1 << 28);
         out.write(wrapper_state::identifier, wrapper_state::identifierSize);
         return out.getMemoryBlock();
     },
     false},
    {"a private tree nested 200,000 deep",
     [](const auto&) { return wrapper_state::withTrailer({}, deeplyNestedTree()); }, false},
    {"a size that overflows to the blob's own end",
     [](const auto& genuine) { return wrapper_state::withTrailer(genuine, {}, largest - trailerBytes + 1); }, true},
    {"the largest size", [](const auto& genuine) { return wrapper_state::withTrailer(genuine, {}, largest); }, true},
    {"a size of 2^62", [](const auto& genuine) { return wrapper_state::withTrailer(genuine, {}, 1ull << 62); }, true},
    {"a size of exactly the blob",
     [](const auto& genuine) {
         return wrapper_state::withTrailer(genuine, {},
                                           genuine.getSize() + trailerBytes + wrapper_state::sizeFieldBytes);
     },
     true},
    {"a size that leaves no room for the zero before the tree",
     [](const auto& genuine) {
         return wrapper_state::withTrailer(genuine, {}, genuine.getSize() + wrapper_state::sizeFieldBytes);
     },
     true},
    {"a private tree claiming 2^31 - 1 properties",
     [](const auto& genuine) {
         return wrapper_state::withTrailer(genuine, treeClaiming("JUCEPrivateData", mostCount, {}));
     },
     true},
    {"a private tree claiming 2^31 - 1 children",
     [](const auto& genuine) {
         return wrapper_state::withTrailer(genuine, treeClaiming("JUCEPrivateData", {0}, mostCount));
     },
     true},
    {"a bypass holding an array of 2^31 - 1 items",
     [](const auto& genuine) { return wrapper_state::withTrailer(genuine, treeWithHugeValue(arrayMarker)); }, true},
    {"a bypass holding 2 GB of binary data",
     [](const auto& genuine) { return wrapper_state::withTrailer(genuine, treeWithHugeValue(binaryMarker)); }, true},
};

class HostileComponentState : public ::testing::TestWithParam<HostileState>
{
};
} // namespace

TEST_P(HostileComponentState, IsRefusedWithoutHarm)
{
    const auto& hostile = GetParam();
    const auto genuine = genuinePluginPart();
    auto plugin = loadBuiltPlugin();
    ASSERT_NE(plugin, nullptr);
    setNonDefaults(*plugin, "80");
    setBypass(*plugin, true);
    const auto before = settingsOf(*plugin);

    restoreComponentState(*plugin, hostile.make(genuine));

    EXPECT_TRUE(bypassed(*plugin)) << "the bypass is the wrapper's to keep";
    if (!hostile.pluginPartLoads)
    {
        EXPECT_EQ(settingsOf(*plugin), before);
        return;
    }
    auto reference = loadBuiltPlugin();
    restoreComponentState(*reference, genuine);
    setBypass(*reference, true);
    EXPECT_EQ(settingsOf(*plugin), settingsOf(*reference)) << "the plug-in's own part loads";
}

INSTANTIATE_TEST_SUITE_P(BuiltModule, HostileComponentState, ::testing::ValuesIn(hostileStates),
                         [](const auto& testInfo) {
                             std::string result;
                             for (const char* ch = testInfo.param.name; *ch != '\0'; ++ch)
                                 if (std::isalnum(static_cast<unsigned char>(*ch)))
                                     result += *ch;
                             return result;
                         });

TEST(WrapperState, GenuineStatesLoadWithTheirBypass)
{
    for (const bool savedBypassed : {true, false})
    {
        SCOPED_TRACE(savedBypassed ? "saved bypassed" : "saved active");
        auto source = loadBuiltPlugin();
        ASSERT_NE(source, nullptr);
        setNonDefaults(*source, "37");
        setBypass(*source, savedBypassed);
        const auto saved = componentStateOf(*source);
        // The wrapper saves its trailer as the checks read it: the plug-in's part, then the tree.
        const auto parts = wrapper_state::split(saved.getData(), saved.getSize());
        ASSERT_TRUE(parts.privateTree.has_value());
        EXPECT_EQ(*parts.privateTree, wrapper_state::writtenPrivateTree(savedBypassed));

        auto target = loadBuiltPlugin();
        ASSERT_NE(target, nullptr);
        setBypass(*target, !savedBypassed);
        restoreComponentState(*target, saved);
        EXPECT_EQ(settingsOf(*target), settingsOf(*source));
        EXPECT_EQ(bypassed(*target), savedBypassed);
    }
}

TEST(WrapperState, FindingsAndSeedsKeepTheFuzzersPromises)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE(plugin, nullptr);
    wrapper_state::Checks checks(*plugin);
    int replayed = 0;
    for (const char* folder : {DRALVENOR_WRAPPER_STATE_REGRESSIONS, DRALVENOR_WRAPPER_STATE_SEEDS})
    {
        auto files = juce::File(folder).findChildFiles(juce::File::findFiles, false, "*.bin");
        files.sort();
        for (const auto& file : files)
        {
            juce::MemoryBlock blob;
            ASSERT_TRUE(file.loadFileAsData(blob));
            EXPECT_EQ(checks.check(blob.getData(), blob.getSize()), wrapper_state::CheckResult::passed)
                << file.getFileName();
            ++replayed;
        }
    }
    EXPECT_GE(replayed, 4) << "the findings and the seeds are missing";
}
