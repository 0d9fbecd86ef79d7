// What the built module's edit controller declares of each parameter, as a VST3 host reads it before
// showing the parameter: a choice is a list, which a host offers as a menu of its value texts, and
// nothing else is one.

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
// Loads the built module through its C entry points, walks its controller's parameters and reduces
// each to whether it is flagged as a list and, if so, the text of each step. declaredParameters()
// does all the work with the module and unloads it before returning, so the test compares plain
// copied strings. The order inside is fixed: module entry, factory, instances, initialize,
// connect, read, then the same undone in reverse.
struct DeclaredParameter
{
    bool isList = false;
    std::vector<std::string> texts; // of each step, for a list
};

// The module's texts are ASCII.
std::string toAscii(const Steinberg::Vst::String128 text)
{
    std::string result;
    // Stops at the terminating zero, or after 128 characters, the full size of a String128, if
    // there is none.
    for (int i = 0; i < 128 && text[i] != 0; ++i)
        result += (char) text[i];
    return result;
}

// Loads the module as a host does: its audio component and edit controller, connected, and each
// parameter the controller declares, by title.
std::map<std::string, DeclaredParameter> declaredParameters()
{
    std::map<std::string, DeclaredParameter> declared;
    void* module = dlopen(DRALVENOR_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function with a
    // result; the explicit return below ends the load, and the empty map then fails the test's
    // count.
    EXPECT_NE(module, nullptr) << dlerror();
    if (module == nullptr)
        return declared;
    auto* moduleEntry = reinterpret_cast<bool (*)(void*)>(dlsym(module, "ModuleEntry"));
    auto* moduleExit = reinterpret_cast<bool (*)()>(dlsym(module, "ModuleExit"));
    auto* getFactory = reinterpret_cast<Steinberg::IPluginFactory* (*) ()>(dlsym(module, "GetPluginFactory"));
    // moduleEntry runs inside this condition, last, so it is called only when all three symbols
    // were found, and before the factory is asked for.
    EXPECT_TRUE(moduleEntry != nullptr && moduleExit != nullptr && getFactory != nullptr && moduleEntry(module));

    Steinberg::IPluginFactory* factory = getFactory != nullptr ? getFactory() : nullptr;
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    for (Steinberg::int32 i = 0; factory != nullptr && i < factory->countClasses(); ++i)
    {
        Steinberg::PClassInfo info{};
        factory->getClassInfo(i, &info);
        // The class's category decides which interface to ask for: the audio component and the
        // controller are separate classes here, each created from its own class ID.
        if (std::strcmp(info.category, kVstAudioEffectClass) == 0)
            factory->createInstance(info.cid, Steinberg::Vst::IComponent_iid, (void**) &component);
        else if (std::strcmp(info.category, kVstComponentControllerClass) == 0)
            factory->createInstance(info.cid, Steinberg::Vst::IEditController_iid, (void**) &controller);
    }
    EXPECT_TRUE(component != nullptr && controller != nullptr);
    if (component != nullptr && controller != nullptr)
    {
        EXPECT_EQ(component->initialize(nullptr), Steinberg::kResultOk);
        EXPECT_EQ(controller->initialize(nullptr), Steinberg::kResultOk);
        Steinberg::Vst::IConnectionPoint* componentPoint = nullptr;
        Steinberg::Vst::IConnectionPoint* controllerPoint = nullptr;
        // Each successful query adds a reference of its own, given back by the releases after the
        // parameters are read.
        component->queryInterface(Steinberg::Vst::IConnectionPoint_iid, (void**) &componentPoint);
        controller->queryInterface(Steinberg::Vst::IConnectionPoint_iid, (void**) &controllerPoint);
        EXPECT_TRUE(componentPoint != nullptr && controllerPoint != nullptr);
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->connect(controllerPoint);
            controllerPoint->connect(componentPoint);
        }

        for (Steinberg::int32 index = 0; index < controller->getParameterCount(); ++index)
        {
            Steinberg::Vst::ParameterInfo info{};
            EXPECT_EQ(controller->getParameterInfo(index, info), Steinberg::kResultOk);
            // Keyed by title, so two parameters sharing one would merge into a single entry and
            // lower the count the test checks.
            auto& parameter = declared[toAscii(info.title)];
            parameter.isList = (info.flags & Steinberg::Vst::ParameterInfo::kIsList) != 0;
            // stepCount is one less than the number of choices, hence <=: six choices have a
            // stepCount of 5 and are read at 0, 0.2, 0.4, 0.6, 0.8 and 1.
            for (Steinberg::int32 step = 0; parameter.isList && step <= info.stepCount; ++step)
            {
                Steinberg::Vst::String128 text{};
                // The cast applies before the division; in integers, each step but the last would
                // give 0.
                controller->getParamStringByValue(info.id, (double) step / info.stepCount, text);
                parameter.texts.push_back(toAscii(text));
            }
        }

        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            // The two are unlinked while both are still alive and initialized, before terminate.
            controllerPoint->disconnect(componentPoint);
            componentPoint->disconnect(controllerPoint);
            controllerPoint->release();
            componentPoint->release();
        }
        controller->terminate();
        component->terminate();
    }
    if (controller != nullptr)
        controller->release();
    if (component != nullptr)
        component->release();
    // The factory's code lives in the module, so its release, like those of the instances, must
    // come before moduleExit and dlclose.
    if (factory != nullptr)
        factory->release();
    if (moduleExit != nullptr)
        moduleExit();
    dlclose(module);
    return declared;
}
} // namespace

TEST(Vst3ParameterInfo, TheChoicesAreListsOfTheirLabelsAndNothingElseIs)
{
    const auto declared = declaredParameters();
    // Fatal, so a failed load, which gives an empty map, stops here instead of passing a loop over
    // nothing.
    ASSERT_EQ(declared.size(), 119u) << "the 118 parameters and the wrapper's Bypass";

    // Compared exactly, in step order and letter case.
    const std::map<std::string, std::vector<std::string>> lists{
        {"Oversampling", {"1x", "2x", "4x", "8x", "16x", "32x"}},
        {"High-Pass-Order", {"Disabled", "6dB/Oct", "12db/Oct", "18dB/Oct"}},
    };
    for (const auto& [title, parameter] : declared)
    {
        SCOPED_TRACE(title);
        const auto list = lists.find(title);
        // Checks both directions: a listed title must be a list, and a title not listed here must
        // not be.
        EXPECT_EQ(parameter.isList, list != lists.end());
        if (list != lists.end())
        {
            EXPECT_EQ(parameter.texts, list->second);
        }
    }
}
