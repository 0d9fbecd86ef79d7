/*
 * Loads the plug-in binary, plays the host's part for one instance of it, and gives a test three
 * ways in: port memory, queued patch messages and saved state. Building an Lv2Instance reads the
 * parameter ports from dsp.ttl, instantiates the plug-in and connects every port to memory the
 * instance owns. A test then writes ports or queues messages, and runBlock hands both to the
 * plug-in and collects the values it announces. Port values persist from block to block, while
 * queued messages are delivered once. One UridMap supplies the numbers used in messages and state
 * keys, so instances that exchange a state must share it.
 */
#pragma once

// A host of the built LV2 binary through the plain LV2 interface, with no JUCE hosting: one instance
// with every port connected (the parameters' ports at the defaults the bundle's dsp.ttl gives), blocks
// of silence with queued patch messages, and the state interface.

#include <gtest/gtest.h>

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lv2_plain_host
{
constexpr double sampleRate = 48000.0;
constexpr int32_t blockSize = 256;
// Bounds in bytes each of the two atom buffers. A queued patch:Set with a float takes 72 bytes (8
// for the time, 16 for the object's head, 24 for each of its two properties), so setting all 118
// parameters in one block takes 8496 bytes plus the 16 of the sequence's head.
constexpr std::size_t atomCapacity = 32768;
const std::string pluginUri = DRALVENOR_LV2_URI;

// The port indices the bundle's dsp.ttl gives (hosts store them in their sessions): main and
// side-chain input pairs, the output pair, the control atom ports, then latency, free-wheeling,
// enabled, and a port per parameter: the choices (Oversampling, High-Pass-Order) first, where
// earlier bundles had them, then the rest.
enum PortIndex : uint32_t
{
    firstAudioInput = 0,
    firstAudioOutput = 4,
    controlIn = 6,
    controlOut = 7,
    latency = 8,
    freeWheeling = 9,
    enabled = 10,
    oversamplingPort = 11,
    highPassOrderPort = 12,
    // Shares 11 with oversamplingPort, the first parameter port. A parameter's slot in
    // parameterPorts is its index minus this value, so highPassOrderPort, 12, is slot 1.
    firstParameterPort = 11,
};

// A parameter port as dsp.ttl declares it.
struct ParameterPort
{
    uint32_t index;
    std::string symbol;
    float defaultValue;
};

// The parameter ports in index order, read from dsp.ttl as the wrapper writes it: one port per
// "[ ... ]" with its lv2:index, lv2:symbol and lv2:default.
inline std::vector<ParameterPort> parameterPortsOfTheTtl()
{
    // A file that cannot be opened leaves the text empty and the result without ports; looking up
    // a parameter's port then throws std::out_of_range.
    std::ifstream file(DRALVENOR_TEST_LV2_BUNDLE "/dsp.ttl");
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Returns the text between a key and the next " ;", so "lv2:index 11 ;" gives "11". A key
    // found only beyond `to`, in a later port, or not at all gives an empty string, since npos is
    // never below `to`.
    const auto valueAfter = [&](const std::string& key, std::size_t from, std::size_t to) {
        const auto at = text.find(key, from);
        return at < to ? text.substr(at + key.size(), text.find(" ;", at) - at - key.size()) : std::string();
    };
    std::vector<ParameterPort> ports;
    // Each step starts at the separator between two ports, so the list's first port is not
    // visited; this costs nothing as long as that port is not a parameter's.
    for (auto start = text.find("\t] , ["); start != std::string::npos;)
    {
        // The search starts one past `start` because `start` itself is at a separator. A port ends
        // at the next separator or, for the last one, at the "] ;" that closes the list.
        const auto end = std::min(text.find("\t] , [", start + 1), text.find("\t] ;", start + 1));
        const auto index = valueAfter("lv2:index ", start, end);
        const auto symbol = valueAfter("lv2:symbol \"", start, end);
        const auto defaultValue = valueAfter("lv2:default ", start, end);
        // Drops the audio, atom and other ports below 11, and ports that declare no default. The
        // symbol was cut out from after its opening quote, so its last character is the closing
        // quote, removed here.
        if (!index.empty() && std::stoul(index) >= firstParameterPort && !defaultValue.empty())
            ports.push_back(
                {(uint32_t) std::stoul(index), symbol.substr(0, symbol.size() - 1), std::stof(defaultValue)});
        start = text.find("\t] , [", start + 1);
    }
    return ports;
}

// A parameter's port symbol: its identifier with '_' for each character a symbol may not hold.
inline std::string portSymbolOf(std::string identifier)
{
    // "High-Pass-Order" becomes "High_Pass_Order", while "Attack_ch0" stays as it is. The cast
    // matters because std::isalnum is undefined for negative char values.
    for (auto& character : identifier)
        if (!std::isalnum((unsigned char) character))
            character = '_';
    return identifier;
}

// Gives each URI a number on first sight and the same number from then on. The feature carries
// this object's address as its handle, so the map must stay in place and outlive every instance
// that was given it.
class UridMap
{
public:
    LV2_URID map(const char* uri)
    {
        // Numbers start at 1, as LV2 keeps 0 for "no URID": the first URI gets 0 + 1 and sits at
        // uris[0], which is why unmap subtracts one. A URI already known keeps its entry, and
        // `added` is false.
        const auto [entry, added] = ids.emplace(uri, (LV2_URID) uris.size() + 1);
        if (added)
            uris.push_back(uri);
        return entry->second;
    }
    // Throws std::out_of_range for a number never given out, 0 included. The reference lasts only
    // until a new URI is mapped, as the vector may then move its strings.
    const std::string& unmap(LV2_URID urid) const { return uris.at(urid - 1); }

    LV2_URID_Map feature{
        this, [](LV2_URID_Map_Handle handle, const char* uri) { return static_cast<UridMap*>(handle)->map(uri); }};

private:
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
};

using Announcements = std::map<std::string, float>; // parameter identifier -> plain value
// The value is kept as raw bytes with the URID of its type. Keys and types are numbers of one
// UridMap, so a state means nothing to an instance built on another map.
struct StateEntry
{
    std::vector<char> value;
    uint32_t type;
};
using SavedState = std::map<LV2_URID, StateEntry>;

// One instance of the built binary with every port connected, as a host holds it.
class Lv2Instance
{
public:
    // Each failure is reported to the test and returns early with `handle` still null. The other
    // methods use the handle or descriptor without a check, so callers must see ready() return
    // true first.
    explicit Lv2Instance(UridMap& uridMap) : urids(uridMap)
    {
        // Several instances, and an editor, may open the same binary in one process. dlopen counts
        // these openings, so the dlclose in each destructor gives back only its own.
        library = dlopen(DRALVENOR_TEST_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
        {
            ADD_FAILURE() << dlerror();
            return;
        }
        const auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
        descriptor = entry != nullptr ? entry(0) : nullptr;
        if (descriptor == nullptr || descriptor->URI != pluginUri)
        {
            ADD_FAILURE() << "no descriptor for " << pluginUri;
            return;
        }
        // The plug-in is handed pointers to `options` and `maxBlock`, which are members and so
        // outlast the constructor. The zeroed second entry marks the end of the list, as the null
        // pointer does for the features.
        options = {LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                                      urids.map(LV2_ATOM__Int), &maxBlock},
                   LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
        const std::array<LV2_Feature, 3> featureList{LV2_Feature{LV2_URID__map, &urids.feature},
                                                     LV2_Feature{LV2_OPTIONS__options, options.data()},
                                                     LV2_Feature{LV2_BUF_SIZE__boundedBlockLength, nullptr}};
        const LV2_Feature* const features[] = {&featureList[0], &featureList[1], &featureList[2], nullptr};
        handle = descriptor->instantiate(descriptor, sampleRate, DRALVENOR_TEST_LV2_BUNDLE "/", features);
        if (handle == nullptr)
        {
            ADD_FAILURE() << "the plug-in refused to instantiate";
            return;
        }
        for (uint32_t port = 0; port < 4; ++port)
            descriptor->connect_port(handle, firstAudioInput + port, audio[port].data());
        for (uint32_t port = 0; port < 2; ++port)
            descriptor->connect_port(handle, firstAudioOutput + port, audio[4 + port].data());
        descriptor->connect_port(handle, controlIn, input.data());
        descriptor->connect_port(handle, controlOut, output.data());
        descriptor->connect_port(handle, latency, &latencyValue);
        descriptor->connect_port(handle, freeWheeling, &freeWheelingValue);
        descriptor->connect_port(handle, enabled, &enabledValue);
        for (const auto& port : portsOfTheTtl)
        {
            parameterPorts.push_back(port.defaultValue);
            portIndices[port.symbol] = port.index;
        }
        // port() finds a value by subtracting 11 from its index, which is right only if the ports
        // in dsp.ttl run on without a gap or a change of order.
        for (std::size_t port = 0; port < parameterPorts.size(); ++port)
            EXPECT_EQ(portsOfTheTtl[port].index, firstParameterPort + port) << "the ports are not consecutive";
        for (std::size_t port = 0; port < parameterPorts.size(); ++port)
            descriptor->connect_port(handle, firstParameterPort + (uint32_t) port, &parameterPorts[port]);
        if (descriptor->activate != nullptr)
            descriptor->activate(handle);
        // Must come before startInput, because initialising the forge also clears its buffer. It
        // takes its type numbers from the map the plug-in was given, so both sides agree on what
        // forge.Float or forge.Object is.
        lv2_atom_forge_init(&forge, &urids.feature);
        startInput();
    }

    // The plug-in's own code does the cleanup, so the library may be closed only afterwards. The
    // members that the ports point to are destroyed later still, once this body has ended.
    ~Lv2Instance()
    {
        if (handle != nullptr)
        {
            if (descriptor->deactivate != nullptr)
                descriptor->deactivate(handle);
            descriptor->cleanup(handle);
        }
        if (library != nullptr)
            dlclose(library);
    }

    bool ready() const { return handle != nullptr; }
    LV2_Handle instanceHandle() const { return handle; }

    // Queues a patch:Set of a parameter for the next block, in the atom type its range gives.
    void queueSet(const std::string& identifier, LV2_URID valueType, float value)
    {
        // Every message is stamped with frame 0, the start of the block. Messages queued for one
        // block therefore share a time and stand in the order they were queued.
        lv2_atom_forge_frame_time(&forge, 0);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_object(&forge, &frame, 0, urids.map(LV2_PATCH__Set));
        lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, urids.map(parameterUri(identifier).c_str()));
        lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__value));
        if (valueType == forge.Bool)
            lv2_atom_forge_bool(&forge, value != 0.0f);
        else if (valueType == forge.Int)
            lv2_atom_forge_int(&forge, (int32_t) value);
        else
            lv2_atom_forge_float(&forge, value);
        // Closes only this object; the sequence around it stays open for the next message.
        lv2_atom_forge_pop(&forge, &frame);
    }

    // Queues a patch:Get: of one property, of all when `identifier` is empty, for `subject` (none:
    // the plug-in itself).
    void queueGet(const std::string& identifier, const std::string& subject = {})
    {
        lv2_atom_forge_frame_time(&forge, 0);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_object(&forge, &frame, 0, urids.map(LV2_PATCH__Get));
        // An empty argument leaves its key out of the message altogether, so the plug-in sees no
        // subject or no property rather than an empty one.
        if (!subject.empty())
        {
            lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__subject));
            lv2_atom_forge_urid(&forge, urids.map(subject.c_str()));
        }
        if (!identifier.empty())
        {
            lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__property));
            lv2_atom_forge_urid(&forge, urids.map(parameterUri(identifier).c_str()));
        }
        lv2_atom_forge_pop(&forge, &frame);
    }

    // Runs one block of silence with the queued messages and returns what the plug-in announced.
    Announcements runBlock()
    {
        // Before each run the output atom states the room behind its header, 32768 - 8 = 32760
        // bytes, and the plug-in replaces it with its sequence. This must be done again for each
        // block, since the last run left its own type and size there.
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(output.data());
        sequence->atom.type = urids.map(LV2_ATOM__Chunk);
        sequence->atom.size = (uint32_t) (atomCapacity - sizeof(LV2_Atom));
        descriptor->run(handle, (uint32_t) blockSize);
        startInput();

        Announcements announced;
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event)
        {
            if (event->body.type != forge.Object)
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            if (object->body.otype != urids.map(LV2_PATCH__Set))
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            // Leaves a pointer null when the object lacks that key; the 0 ends the list of keys.
            // The expectations below do not stop the test, so the check after them skips what
            // cannot be read.
            lv2_atom_object_get(object, urids.map(LV2_PATCH__property), &property, urids.map(LV2_PATCH__value), &value,
                                0);
            EXPECT_TRUE(property != nullptr && property->type == forge.URID);
            EXPECT_TRUE(value != nullptr && value->type == forge.Float) << "hosts read the value as an atom:Float";
            if (property == nullptr || value == nullptr || value->type != forge.Float)
                continue;
            const auto& uri = urids.unmap(reinterpret_cast<const LV2_Atom_URID*>(property)->body);
            // Undoes parameterUri: the plug-in's URI and the ':' are cut off, which leaves the
            // bare identifier.
            const auto identifier = uri.substr(pluginUri.size() + 1);
            EXPECT_EQ(announced.count(identifier), 0u) << identifier << " announced twice in one block";
            announced[identifier] = reinterpret_cast<const LV2_Atom_Float*>(value)->body;
        }
        return announced;
    }

    SavedState save()
    {
        SavedState state;
        const auto status = stateInterface()->save(
            handle,
            [](LV2_State_Handle target, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t) {
                // The bytes are copied because the plug-in's pointer need hold only during this
                // call. A key stored twice keeps its last value.
                const auto* bytes = static_cast<const char*>(value);
                (*static_cast<SavedState*>(target))[key] = {{bytes, bytes + size}, type};
                return (LV2_State_Status) LV2_STATE_SUCCESS;
            },
            &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
        EXPECT_EQ(status, LV2_STATE_SUCCESS);
        return state;
    }

    void restore(SavedState& state)
    {
        const auto status = stateInterface()->restore(
            handle,
            [](LV2_State_Handle source, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
                auto& entries = *static_cast<SavedState*>(source);
                const auto found = entries.find(key);
                // A missing key is answered with null, so a test that erases an entry from the
                // state shows the plug-in a state saved without it.
                if (found == entries.end())
                    return nullptr;
                *size = found->second.value.size();
                *type = found->second.type;
                *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                // Points into the caller's state without a copy, so the state must not change
                // while the plug-in's restore runs.
                return found->second.value.data();
            },
            &state, 0, nullptr);
        EXPECT_EQ(status, LV2_STATE_SUCCESS);
    }

    // The host's value of a parameter's port, by index or by the parameter's identifier.
    float& port(uint32_t index) { return parameterPorts.at(index - firstParameterPort); }
    // Gives the very memory the plug-in reads, so an assignment counts from the next runBlock. An
    // identifier without a port throws std::out_of_range.
    float& port(const std::string& identifier) { return port(portIndexOf(identifier)); }
    uint32_t portIndexOf(const std::string& identifier) const { return portIndices.at(portSymbolOf(identifier)); }

    LV2_Atom_Forge forge{};

private:
    static std::string parameterUri(const std::string& identifier) { return pluginUri + ":" + identifier; }

    const LV2_State_Interface* stateInterface() const
    {
        return static_cast<const LV2_State_Interface*>(descriptor->extension_data(LV2_STATE__interface));
    }

    // Empties the input and opens a new sequence. runBlock calls it after the run, so the plug-in
    // has read the queued messages by then and the next block does not repeat them.
    void startInput()
    {
        // The sequence stays open: each queued event extends it.
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(input.data()), atomCapacity);
        lv2_atom_forge_sequence_head(&forge, &inputSequence, 0);
    }

    UridMap& urids;
    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    int32_t maxBlock = blockSize;
    std::array<LV2_Options_Option, 2> options{};
    // The forge keeps this frame on its stack while the sequence is open and adds to the
    // sequence's size with each write, so it has to live as long as the forge uses it.
    LV2_Atom_Forge_Frame inputSequence{};
    // Slots 0 to 3 are the inputs, which nothing here writes, so they stay silent; 4 and 5 take
    // the output. The plug-in holds the addresses of these and the other port members, so an
    // instance must not be copied or moved.
    std::array<std::array<float, blockSize>, 6> audio{};
    // Made of 64-bit words, 32768 / 8 = 4096 of them, because atoms must start on 8-byte
    // boundaries.
    std::vector<uint64_t> input = std::vector<uint64_t>(atomCapacity / sizeof(uint64_t));
    std::vector<uint64_t> output = std::vector<uint64_t>(atomCapacity / sizeof(uint64_t));
    float latencyValue = 0.0f, freeWheelingValue = 0.0f, enabledValue = 1.0f;
    const std::vector<ParameterPort> portsOfTheTtl = parameterPortsOfTheTtl();
    // The plug-in holds a pointer to each element, and growing the vector could move them all.
    std::vector<float> parameterPorts; // sized once, before the ports are connected
    std::map<std::string, uint32_t> portIndices;
};
} // namespace lv2_plain_host
