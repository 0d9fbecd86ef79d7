// The built LV2 binary driven through the plain LV2 interface, as Ardour or jalv drive it: every
// parameter is a control port whose value the host holds, applied when the host changes it; for
// hosts and sessions that used them the plug-in still takes patch:Set and announces every value in
// its first block, after a restore and when asked with a patch:Get. The figures expected come from
// the plug-in's own parameter table, read in process from the shared code.

#include "shell/PluginProcessor.h"
#include "tests/hosting/lv2_plain_host.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace
{
using namespace lv2_plain_host;

// The plug-in's parameters by identifier, at their defaults in their own units.
Announcements defaultsFromTheParameterTable()
{
    juce::ScopedJuceInitialiser_GUI juce;
    DralvenorAudioProcessor processor;
    Announcements defaults;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            defaults[ranged->getParameterID().toStdString()] = ranged->convertFrom0to1(ranged->getDefaultValue());
    return defaults;
}

const Announcements& defaults()
{
    static const Announcements table = defaultsFromTheParameterTable();
    return table;
}

// For each parameter a value of its own units other than its default: its maximum, or its minimum
// where the default is the maximum.
Announcements otherValuesFromTheParameterTable()
{
    juce::ScopedJuceInitialiser_GUI juce;
    DralvenorAudioProcessor processor;
    Announcements values;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            values[ranged->getParameterID().toStdString()] =
                ranged->convertFrom0to1(ranged->getDefaultValue() == 1.0f ? 0.0f : 1.0f);
    return values;
}

void expectAnnouncedValues(const Announcements& announced, const Announcements& expected)
{
    EXPECT_EQ(announced.size(), expected.size());
    for (const auto& [identifier, value] : expected)
    {
        SCOPED_TRACE(identifier);
        const auto found = announced.find(identifier);
        if (found == announced.end())
            ADD_FAILURE() << identifier << " was not announced";
        else
            EXPECT_NEAR(found->second, value, 1e-4f * std::max(1.0f, std::abs(value))) << identifier;
    }
}
} // namespace

TEST(Lv2Instance, FirstBlockAnnouncesEveryParameterAtItsDefaultAndTheNextBlockNothing)
{
    ASSERT_EQ(defaults().size(), 118u); // the first 117 and Look-Ahead
    UridMap urids;
    Lv2Instance plugin(urids);
    ASSERT_TRUE(plugin.ready());
    expectAnnouncedValues(plugin.runBlock(), defaults());
    EXPECT_TRUE(plugin.runBlock().empty()) << "values announced again unasked";
}

TEST(Lv2Instance, RestoredStateIsAnnouncedInFull)
{
    UridMap urids;
    SavedState state;
    auto expected = defaults();
    {
        // Settings sent as hosts send them, in the atom type of each range.
        Lv2Instance source(urids);
        ASSERT_TRUE(source.ready());
        source.runBlock();
        source.queueSet("Attack_ch0", source.forge.Float, 3.0f);
        source.queueSet("Mid-Side", source.forge.Bool, 1.0f);
        source.queueSet("Oversampling", source.forge.Int, 2.0f);
        source.runBlock();
        state = source.save();
        expected["Attack_ch0"] = 3.0f;
        expected["Mid-Side"] = 1.0f;
        expected["Oversampling"] = 2.0f;
    }
    Lv2Instance target(urids);
    ASSERT_TRUE(target.ready());
    target.runBlock();
    target.restore(state);
    expectAnnouncedValues(target.runBlock(), expected);
}

TEST(Lv2Instance, PatchGetIsAnsweredForTheOnePropertyAskedOrForAll)
{
    struct Case
    {
        const char* name;
        const char* property; // empty: all
        std::string subject;  // empty: the plug-in
        std::size_t announced;
    };
    const Case cases[] = {
        {"all properties", "", {}, defaults().size()},
        {"all properties of the plug-in named as subject", "", pluginUri, defaults().size()},
        {"one property", "Release_ch1", {}, 1},
        {"another subject", "", "https://orvanti.example/another", 0},
    };
    UridMap urids;
    Lv2Instance plugin(urids);
    ASSERT_TRUE(plugin.ready());
    plugin.runBlock();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        plugin.queueGet(c.property, c.subject);
        const auto announced = plugin.runBlock();
        EXPECT_EQ(announced.size(), c.announced);
        for (const auto& [identifier, value] : announced)
            EXPECT_NEAR(value, defaults().at(identifier), 1e-4f * std::max(1.0f, std::abs(value))) << identifier;
        if (c.announced == 1)
        {
            EXPECT_EQ(announced.count(c.property), 1u);
        }
    }
}

// A choice is a port, whose value is the host's: the plug-in applies it when it differs from the value
// it last saw there. A restored state, or a setting made otherwise (the editor, a patch:Set), holds
// until the host changes the port; a state keeps the port values last seen, so a port the host
// changed after that, and restores with the state, wins over the state's choice.
TEST(Lv2Instance, AChoicePortAppliesWhenTheHostChangesItAndNeverUndoesARestoreOrAnEdit)
{
    struct Case
    {
        const char* name;
        float portBefore;       // the target's port in its first block
        bool restores;          // the state is restored after that block
        bool stateKeepsPorts;   // the state holds the port values its instance last saw
        float portAfterRestore; // the target's port once the state is restored
        float expected;         // the order the target runs with
    };
    // The state comes from an instance that ran at order 3 through its port.
    const Case cases[] = {
        {"a port set before the first block", 2, false, false, 2, 2},
        {"a state alone keeps its choice against the port as it was", 1, true, false, 1, 3},
        {"a state with the port values saved beside it", 1, true, true, 3, 3},
        {"the host changes the port after the restore", 1, true, false, 4, 4},
        {"a port changed after the state was saved wins", 0, true, true, 5, 5},
    };
    UridMap urids;
    SavedState saved;
    {
        Lv2Instance source(urids);
        ASSERT_TRUE(source.ready());
        source.port(oversamplingPort) = 3;
        source.runBlock();
        saved = source.save();
    }
    const auto seenPortsKey = urids.map((pluginUri + ":PortValues").c_str());
    ASSERT_EQ(saved.count(seenPortsKey), 1u);
    const auto orderNow = [](Lv2Instance& plugin) {
        plugin.queueGet("Oversampling");
        const auto announced = plugin.runBlock();
        return announced.count("Oversampling") != 0 ? announced.at("Oversampling") : -1.0f;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Lv2Instance target(urids);
        ASSERT_TRUE(target.ready());
        target.port(oversamplingPort) = c.portBefore;
        target.runBlock();
        auto state = saved;
        if (!c.stateKeepsPorts)
            state.erase(seenPortsKey);
        if (c.restores)
            target.restore(state);
        target.port(oversamplingPort) = c.portAfterRestore;
        EXPECT_EQ(orderNow(target), c.expected);
        EXPECT_EQ(orderNow(target), c.expected) << "a block later";
    }

    // A session saved while the port was behind the plug-in (after an edit, or a state restored
    // alone) loads as it was saved: the host restores its port as it saved it, and the state.
    {
        Lv2Instance source(urids);
        ASSERT_TRUE(source.ready());
        source.port(oversamplingPort) = 3;
        source.runBlock();
        source.queueSet("Oversampling", source.forge.Int, 4.0f);
        source.runBlock();
        auto session = source.save();
        Lv2Instance loaded(urids);
        ASSERT_TRUE(loaded.ready());
        loaded.port(oversamplingPort) = 3;
        loaded.restore(session);
        EXPECT_EQ(orderNow(loaded), 4.0f) << "a session saved with the port behind";
    }

    // An edit (here a patch:Set, as the editor sets the parameter) holds while the port stays.
    Lv2Instance edited(urids);
    ASSERT_TRUE(edited.ready());
    edited.port(oversamplingPort) = 1;
    edited.runBlock();
    edited.queueSet("Oversampling", edited.forge.Int, 4.0f);
    edited.runBlock();
    EXPECT_EQ(orderNow(edited), 4.0f);
    edited.port(oversamplingPort) = 2;
    EXPECT_EQ(orderNow(edited), 2.0f) << "the host's change of the port";
}

// Every parameter is a port: a value the host sets there is the plug-in's from the next block, and
// stays while the port does.
TEST(Lv2Instance, EveryParameterTakesTheValueTheHostSetsOnItsPort)
{
    const auto others = otherValuesFromTheParameterTable();
    UridMap urids;
    Lv2Instance plugin(urids);
    ASSERT_TRUE(plugin.ready());
    plugin.runBlock();
    for (const auto& [identifier, value] : others)
        plugin.port(identifier) = value;
    plugin.runBlock();
    plugin.queueGet("");
    expectAnnouncedValues(plugin.runBlock(), others);
    plugin.queueGet("");
    expectAnnouncedValues(plugin.runBlock(), others);
}

// A state keeps every port value the plug-in last saw. A host that restores its ports as it saved
// them gets the state's values, also where the plug-in had moved away from the port (an edit); a
// port the host changed after the save wins.
TEST(Lv2Instance, AStateKeepsTheLastSeenValueOfEveryPort)
{
    struct Case
    {
        const char* name;
        const char* identifier;
        float portAtSave;
        std::optional<float> edit; // a patch:Set after the port, as the editor sets a parameter
        float portAtRestore;
        float expected;
    };
    const Case cases[] = {
        {"a number edited away from its port", "Attack_ch0", 5.0f, 7.0f, 5.0f, 7.0f},
        {"a number's port changed after the save", "Attack_ch0", 5.0f, 7.0f, 9.0f, 9.0f},
        {"a switch edited away from its port", "Mid-Side", 1.0f, 0.0f, 1.0f, 0.0f},
        {"a switch's port changed after the save", "Mid-Side", 0.0f, std::nullopt, 1.0f, 1.0f},
        {"a choice edited away from its port", "High-Pass-Order", 1.0f, 3.0f, 1.0f, 3.0f},
    };
    UridMap urids;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Lv2Instance source(urids);
        ASSERT_TRUE(source.ready());
        source.port(c.identifier) = c.portAtSave;
        source.runBlock();
        if (c.edit)
        {
            source.queueSet(c.identifier, source.forge.Float, *c.edit);
            source.runBlock();
        }
        auto state = source.save();
        Lv2Instance loaded(urids);
        ASSERT_TRUE(loaded.ready());
        loaded.port(c.identifier) = c.portAtRestore;
        loaded.restore(state);
        loaded.runBlock();
        loaded.queueGet(c.identifier);
        const auto announced = loaded.runBlock();
        ASSERT_EQ(announced.count(c.identifier), 1u);
        EXPECT_EQ(announced.at(c.identifier), c.expected);
    }
}

// States saved before every parameter was a port hold no port values, or the choices' only: a new
// instance, whose ports are at their defaults, takes every value from the state, as before.
TEST(Lv2Instance, AStateOfAnEarlierBundleIsNotOverriddenByPortsAtTheirDefaults)
{
    const auto others = otherValuesFromTheParameterTable();
    UridMap urids;
    SavedState earlier;
    {
        // Set as the hosts of earlier bundles set them, through patch:Set.
        Lv2Instance source(urids);
        ASSERT_TRUE(source.ready());
        source.runBlock();
        for (const auto& [identifier, value] : others)
            source.queueSet(identifier, source.forge.Float, value);
        source.runBlock();
        earlier = source.save();
        earlier.erase(urids.map((pluginUri + ":PortValues").c_str()));
    }
    struct Case
    {
        const char* name;
        const char* choicePortValues; // as the bundle with ports for the choices only saved them
    };
    for (const auto& c : {Case{"no port values", nullptr}, Case{"the choices' port values", "0 0"}})
    {
        SCOPED_TRACE(c.name);
        auto state = earlier;
        if (c.choicePortValues != nullptr)
        {
            const std::string text = c.choicePortValues;
            state[urids.map((pluginUri + ":ChoicePortValues").c_str())] = {
                {text.c_str(), text.c_str() + text.size() + 1}, urids.map(LV2_ATOM__String)};
        }
        Lv2Instance loaded(urids);
        ASSERT_TRUE(loaded.ready());
        loaded.restore(state);
        loaded.runBlock();
        loaded.queueGet("");
        expectAnnouncedValues(loaded.runBlock(), others);
    }
}
