// What a DAW sees of the built bundle: its identity, its parameters and its bus layouts.

#include "tests/hosting/hosting_fixture.h"

#include "pluginterfaces/base/ipluginbase.h"

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace hosting_test;

namespace
{
// The original parameter identifiers in creation order, written out from the naming rules: the
// globals, the linkable groups (switch, channel 0, channel 1), and ten parameters per knot.
std::vector<std::string> designIdentifiers()
{
    std::vector<std::string> ids{"Mid-Side", "Smoothing-Time", "SideChain", "Oversampling",
                                 "Linear-Phase-Oversampling"};
    // Each linkable parameter takes three consecutive slots, the switch first: "Wet" gives
    // Wet_is_linked, Wet_ch0 and Wet_ch1.
    auto group = [&ids](const std::string& base) {
        for (const char* suffix : {"_is_linked", "_ch0", "_ch1"})
            ids.push_back(base + suffix);
    };
    for (const char* base : {"Input-Gain", "Output-Gain", "Wet", "Feedback-Amount", "Attack", "Release", "Attack-Delay",
                             "Release-Delay", "RMS-Time"})
        group(base);
    ids.push_back("Stereo-Link");
    // Stereo-Link and High-Pass-Order have no switch or channel pair, and the cutoff group sits
    // between them, so it cannot join the loop above without changing the order.
    group("High-Pass-Cutoff");
    ids.push_back("High-Pass-Order");
    for (int knot = 1; knot <= 8; ++knot)
    {
        const std::string suffix = "_k" + std::to_string(knot);
        ids.push_back("enabled" + suffix);
        ids.push_back("linked" + suffix);
        // The channel is the outer loop, so all four values of channel 0 come before those of
        // channel 1; swapping the loops would give the same names in an order the test refuses.
        for (const char* channel : {"_ch0", "_ch1"})
            for (const char* name : {"X", "Y", "Tangent", "Smoothness"})
                ids.push_back(name + suffix + channel);
    }
    return ids;
}

// The extensions follow the original parameters.
std::vector<std::string> expectedIdentifiers()
{
    auto ids = designIdentifiers();
    // Appending keeps the first 117 positions as they were: Look-Ahead lands at index 117, and a
    // further extension goes after it.
    ids.push_back("Look-Ahead");
    return ids;
}
} // namespace

// Checks the identity twice, first in the description obtained for the bundle and then on a loaded
// instance, since a host can ask either.
TEST(BuiltBundle, DescribesItselfAsTheCompressorEffect)
{
    const auto described = hosting::describeBundle(builtBundle());
    ASSERT_TRUE(described.found()) << described.error;
    const auto& description = described.description;
    EXPECT_EQ(description.name, "Dralvenor 2.1");
    EXPECT_EQ(description.manufacturerName, "Orvanti");
    EXPECT_EQ(description.version, DRALVENOR_VERSION);
    EXPECT_EQ(description.category, "Fx");
    EXPECT_EQ(description.pluginFormatName, "VST3");
    EXPECT_FALSE(description.isInstrument);
    EXPECT_EQ(builtBundle().getFileName(), "Dralvenor 2.1.vst3");

    auto plugin = loadBuiltPlugin();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->getName(), "Dralvenor 2.1");
    EXPECT_FALSE(plugin->acceptsMidi());
    EXPECT_FALSE(plugin->producesMidi());
    EXPECT_TRUE(plugin->supportsDoublePrecisionProcessing());
    EXPECT_EQ(plugin->getTailLengthSeconds(), 0.0);
}

// Opens the binary with dlopen and calls its exported functions directly, without JUCE's hosting,
// to compare the raw class identifiers. The calls must keep this order: ModuleEntry,
// GetPluginFactory, release of the factory, ModuleExit, dlclose.
TEST(BuiltBundle, FactoryRegistersTheClassesUnderIdentifiersDerivedFromTheCodes)
{
    // What a DAW stores in its projects to find the plug-in again: the component and controller
    // class identifiers, (0xABCDEF01, 0x9182FAEB, 'Orvn', 'Drlx') and (0xABCDEF01, 0x1234ABCD,
    // 'Orvn', 'Drlx'), each 32-bit word written most significant byte first.
    using Uid = std::array<unsigned char, 16>;
    const Uid component{0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB, 'O', 'r', 'v', 'n', 'D', 'r', 'l', 'x'};
    const Uid controller{0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD, 'O', 'r', 'v', 'n', 'D', 'r', 'l', 'x'};

    const auto binary = builtBundle().getChildFile("Contents/x86_64-linux/Dralvenor 2.1.so");
    // RTLD_NOW resolves undefined symbols at load, so a missing one shows up here through dlerror
    // and not at a later call; RTLD_LOCAL keeps the module's symbols from serving libraries loaded
    // after it.
    void* module = dlopen(binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto* moduleEntry = reinterpret_cast<bool (*)(void*)>(dlsym(module, "ModuleEntry"));
    auto* moduleExit = reinterpret_cast<bool (*)()>(dlsym(module, "ModuleExit"));
    auto* getFactory = reinterpret_cast<Steinberg::IPluginFactory* (*) ()>(dlsym(module, "GetPluginFactory"));
    // dlsym gives null for a name the module does not export, so all three pointers are checked
    // before the first call.
    ASSERT_TRUE(moduleEntry != nullptr && moduleExit != nullptr && getFactory != nullptr);
    ASSERT_TRUE(moduleEntry(module));
    Steinberg::IPluginFactory* factory = getFactory();
    ASSERT_NE(factory, nullptr);

    Steinberg::PFactoryInfo factoryInfo{};
    ASSERT_EQ(factory->getFactoryInfo(&factoryInfo), Steinberg::kResultOk);
    EXPECT_STREQ(factoryInfo.vendor, "Orvanti");

    std::vector<std::pair<Uid, std::string>> classes;
    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        Steinberg::PClassInfo info{};
        ASSERT_EQ(factory->getClassInfo(i, &info), Steinberg::kResultOk);
        Uid uid{};
        // cid is a 16-byte array without a terminator, so it is copied by size into an unsigned
        // array that compares byte for byte with the expected ones.
        std::memcpy(uid.data(), info.cid, uid.size());
        classes.emplace_back(uid, info.category);
        EXPECT_STREQ(info.name, "Dralvenor 2.1");
    }
    const std::vector<std::pair<Uid, std::string>> expected{{component, "Audio Module Class"},
                                                            {controller, "Component Controller Class"}};
    // One comparison covers the number of classes, their order, and the identifier and category of
    // each: a third class or swapped entries fail it.
    EXPECT_EQ(classes, expected);

    // The factory's code lives in the module, so its reference goes back before ModuleExit and the
    // unloading.
    factory->release();
    EXPECT_TRUE(moduleExit());
    dlclose(module);
}

TEST(BuiltBundle, HasTheStereoBusesWithTheSideChainActive)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE(plugin, nullptr);
    // The counts are asserted because the lines below dereference the buses at these indices.
    ASSERT_EQ(plugin->getBusCount(true), 2);
    ASSERT_EQ(plugin->getBusCount(false), 1);
    EXPECT_EQ(plugin->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(plugin->getBus(true, 1)->getName(), "Sidechain");
    EXPECT_EQ(plugin->getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(plugin->getBusesLayout(), hosting::stereoLayout(true));
}

TEST(BuiltBundle, AcceptsStereoLayoutsAndRefusesMonoOnes)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* name;
        Set main, sideChain, output;
        bool accepted;
    };
    const Case cases[] = {
        {"stereo with side-chain", Set::stereo(), Set::stereo(), Set::stereo(), true},
        {"side-chain disabled", Set::stereo(), Set::disabled(), Set::stereo(), true},
        {"mono main input", Set::mono(), Set::stereo(), Set::stereo(), false},
        {"mono side-chain", Set::stereo(), Set::mono(), Set::stereo(), false},
        {"mono output", Set::stereo(), Set::stereo(), Set::mono(), false},
        {"mono everywhere", Set::mono(), Set::mono(), Set::mono(), false},
    };
    for (const auto& layoutCase : cases)
    {
        // A fresh instance for each case starts from the default layout, so no result depends on
        // the case before it.
        auto plugin = loadBuiltPlugin();
        ASSERT_NE(plugin, nullptr);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = {layoutCase.main, layoutCase.sideChain};
        layout.outputBuses = {layoutCase.output};
        EXPECT_EQ(plugin->setBusesLayout(layout), layoutCase.accepted) << layoutCase.name;
        if (layoutCase.accepted)
        {
            // A refused case is judged by the return value alone; an accepted one must also read
            // back exactly as requested, a disabled side-chain included.
            EXPECT_EQ(plugin->getBusesLayout(), layout) << layoutCase.name;
        }
    }
}

TEST(BuiltBundle, ExposesEveryParameterInOrderNamedByItsIdentifierThenTheWrappersBypass)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE(plugin, nullptr);
    // Checks the list itself before the plug-in is measured against it: 5 globals + 9 × 3 linkable
    // + 1 for the stereo link + 3 + 1 for the high-pass + 8 × 10 for the knots = 117.
    ASSERT_EQ(designIdentifiers().size(), 117u);
    const auto expected = expectedIdentifiers();

    const auto& parameters = plugin->getParameters();
    // 118 identifiers plus the bypass make 119. The assertion also keeps the indexing below within
    // the array.
    ASSERT_EQ(parameters.size(), (int) expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(parameters[(int) i]->getName(1024).toStdString(), expected[i]) << "parameter " << i;
    // The bypass must be the very object at index 118, the last one, so this compares pointers and
    // not names.
    EXPECT_EQ(plugin->getBypassParameter(), parameters[(int) expected.size()]);
}

// The host reads the VST3 flag "can automate": only the look-ahead, which sets the latency, lacks it.
TEST(BuiltBundle, OffersEveryParameterButTheLookAheadForAutomation)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE(plugin, nullptr);
    const auto& parameters = plugin->getParameters();
    ASSERT_EQ(parameters.size(), (int) expectedIdentifiers().size() + 1);
    // The right-hand side is the expected flag: false for Look-Ahead and true for the others, the
    // bypass included.
    for (auto* parameter : parameters)
        EXPECT_EQ(parameter->isAutomatable(), parameter->getName(1024) != "Look-Ahead") << parameter->getName(1024);
}

TEST(BuiltBundle, ShowsItsDefaultsInTheParametersOwnUnits)
{
    auto plugin = loadBuiltPlugin();
    ASSERT_NE(plugin, nullptr);
    // Texts as the host shows them: decimals follow the step, choices show their names, and the
    // knots sit evenly on the identity line (-96 + 102 n / 9 dB).
    const std::pair<const char*, const char*> defaults[] = {
        {"Mid-Side", "Off"},
        {"Smoothing-Time", "50"},
        {"Oversampling", "1x"},
        {"Linear-Phase-Oversampling", "0"},
        {"Input-Gain_is_linked", "1"},
        {"Input-Gain_ch1", "0.00"},
        {"Wet_ch0", "100"},
        {"Attack_ch0", "20.00"},
        {"Release_ch1", "200.00"},
        {"RMS-Time_ch0", "0.00"},
        {"Stereo-Link", "50"},
        {"High-Pass-Cutoff_ch0", "100.00"},
        {"High-Pass-Order", "Disabled"},
        {"enabled_k3", "0"},
        {"enabled_k4", "1"},
        {"enabled_k7", "1"},
        {"enabled_k8", "0"},
        {"X_k1_ch0", "-84.67"},
        {"Y_k4_ch1", "-50.67"},
        {"X_k8_ch1", "-5.33"},
        {"Tangent_k6_ch0", "1.00"},
        {"Smoothness_k2_ch1", "1.00"},
    };
    // Each text must match exactly, trailing zeros included. For knot 4 the formula gives -96 +
    // 102 × 4 / 9 = -50.67, for knot 8 it gives -5.33.
    for (const auto& [identifier, text] : defaults)
    {
        auto* parameter = hosting::findParameter(*plugin, identifier);
        ASSERT_NE(parameter, nullptr) << identifier;
        EXPECT_EQ(parameter->getCurrentValueAsText(), text) << identifier;
    }

    auto* order = hosting::findParameter(*plugin, "High-Pass-Order");
    ASSERT_NE(order, nullptr);
    // Four choices lie at the normalised values 0, 1/3, 2/3 and 1, so the text at 2/3 is that of
    // the third.
    EXPECT_EQ(order->getNumSteps(), 4);
    EXPECT_EQ(order->getText(2.0f / 3.0f, 64), "12db/Oct");
    auto* oversampling = hosting::findParameter(*plugin, "Oversampling");
    ASSERT_NE(oversampling, nullptr);
    EXPECT_EQ(oversampling->getText(1.0f, 64), "32x");
}
