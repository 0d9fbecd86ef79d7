// The built LV2 binary's editor in a plain LV2 host on an X server of its own (tools/with-xvfb): the
// host learns a parameter's value only from its port, so with the editor open a value the plug-in
// took otherwise (a state restored alone, an edit) is written to the port, and a port the host has
// just changed is never written back.

#include "tests/hosting/lv2_plain_host.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
using namespace lv2_plain_host;

// The editor of an instance, in a window of the test's own, with what it wrote to the host's ports.
class Lv2Editor
{
public:
    Lv2Editor(Lv2Instance& instance, UridMap& urids)
    {
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
        {
            ADD_FAILURE() << "no X server: run the test through tools/with-xvfb";
            return;
        }
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 800, 600, 0, 0, 0);
        XFlush(display);
        library = dlopen(DRALVENOR_TEST_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
        const auto entry = library != nullptr
                               ? reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library, "lv2ui_descriptor"))
                               : nullptr;
        descriptor = entry != nullptr ? entry(0) : nullptr;
        if (descriptor == nullptr)
        {
            ADD_FAILURE() << "no UI descriptor";
            return;
        }
        const LV2_Feature map{LV2_URID__map, &urids.feature};
        const LV2_Feature parent{LV2_UI__parent, (void*) window};
        const LV2_Feature access{LV2_INSTANCE_ACCESS_URI, instance.instanceHandle()};
        const LV2_Feature idle{LV2_UI__idleInterface, nullptr};
        const LV2_Feature* const features[] = {&map, &parent, &access, &idle, nullptr};
        LV2UI_Widget widget = nullptr;
        handle = descriptor->instantiate(
            descriptor, pluginUri.c_str(), DRALVENOR_TEST_LV2_BUNDLE "/",
            [](LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
                if (protocol == 0 && size == sizeof(float))
                    static_cast<Lv2Editor*>(controller)->written.emplace_back(port, *static_cast<const float*>(buffer));
            },
            this, &widget, features);
        EXPECT_NE(handle, nullptr) << "the editor refused to open";
    }

    ~Lv2Editor()
    {
        if (handle != nullptr)
            descriptor->cleanup(handle);
        if (library != nullptr)
            dlclose(library);
        if (display != nullptr)
        {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }

    bool ready() const { return handle != nullptr; }

    // As a host tells the editor a port's value.
    void portEvent(uint32_t port, float value) { descriptor->port_event(handle, port, sizeof(float), 0, &value); }

    // A few of the host's idle calls; returns what the editor wrote meanwhile.
    std::vector<std::pair<uint32_t, float>> idle()
    {
        const auto* interface =
            static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
        written.clear();
        for (int call = 0; interface != nullptr && call < 5; ++call)
            interface->idle(handle);
        return written;
    }

private:
    Display* display = nullptr;
    Window window = 0;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle handle = nullptr;
    std::vector<std::pair<uint32_t, float>> written;
};

using Writes = std::vector<std::pair<uint32_t, float>>;
} // namespace

TEST(Lv2Editor, WritesAChoicesPortWhenThePlugInTookAnotherValueAndNeverUndoesTheHosts)
{
    UridMap urids;
    SavedState atOrder3;
    {
        Lv2Instance source(urids);
        ASSERT_TRUE(source.ready());
        source.port(oversamplingPort) = 3;
        source.runBlock();
        atOrder3 = source.save();
    }
    Lv2Instance plugin(urids);
    ASSERT_TRUE(plugin.ready());
    plugin.port(oversamplingPort) = 1;
    plugin.runBlock();
    Lv2Editor editor(plugin, urids);
    ASSERT_TRUE(editor.ready());
    editor.portEvent(oversamplingPort, 1);
    editor.portEvent(highPassOrderPort, 0);
    EXPECT_EQ(editor.idle(), Writes{}) << "the editor wrote what the host holds";

    // A state restored alone (the host keeps its port at 1): the plug-in runs at order 3, and the
    // editor moves the host's port there.
    atOrder3.erase(urids.map((pluginUri + ":PortValues").c_str()));
    plugin.restore(atOrder3);
    plugin.runBlock();
    EXPECT_EQ(editor.idle(), (Writes{{oversamplingPort, 3.0f}}));

    // The host changes the port: before and after the plug-in applies it, nothing is written back.
    plugin.port(oversamplingPort) = 5;
    editor.portEvent(oversamplingPort, 5);
    EXPECT_EQ(editor.idle(), Writes{});
    plugin.runBlock();
    EXPECT_EQ(editor.idle(), Writes{});

    // An edit (a patch:Set, as the editor's own controls set the parameter) reaches the port.
    plugin.queueSet("High-Pass-Order", plugin.forge.Int, 2.0f);
    plugin.runBlock();
    EXPECT_EQ(editor.idle(), (Writes{{highPassOrderPort, 2.0f}}));
}

// The same for a number, whose port the host may set between the parameter's steps: the plug-in
// holds the nearest step, which the editor does not take for a move of its own.
TEST(Lv2Editor, WritesANumbersPortWhenThePlugInTookAnotherValueAndNotTheStepItMadeOfTheHosts)
{
    UridMap urids;
    SavedState atSeven;
    {
        Lv2Instance source(urids);
        ASSERT_TRUE(source.ready());
        source.port("Attack_ch0") = 7.0f;
        source.runBlock();
        atSeven = source.save();
    }
    Lv2Instance plugin(urids);
    ASSERT_TRUE(plugin.ready());
    plugin.runBlock();
    Lv2Editor editor(plugin, urids);
    ASSERT_TRUE(editor.ready());
    const auto attack = plugin.portIndexOf("Attack_ch0");
    editor.portEvent(attack, plugin.port(attack));
    EXPECT_EQ(editor.idle(), Writes{}) << "the editor wrote what the host holds";

    plugin.port(attack) = 3.004f; // the plug-in holds 3.00, its nearest step
    editor.portEvent(attack, 3.004f);
    EXPECT_EQ(editor.idle(), Writes{});
    plugin.runBlock();
    EXPECT_EQ(editor.idle(), Writes{}) << "the host's value written back as the plug-in's step";

    atSeven.erase(urids.map((pluginUri + ":PortValues").c_str()));
    plugin.restore(atSeven);
    plugin.runBlock();
    EXPECT_EQ(editor.idle(), (Writes{{attack, 7.0f}}));
}
