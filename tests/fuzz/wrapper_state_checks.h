#pragma once

// The promises JUCE's VST3 wrapper in the built module keeps for any component state a host hands
// it, checked by the wrapper-state fuzzer and by the test that replays its findings. The wrapper
// saves the plug-in's blob followed by a trailer of its own,
//     [plug-in blob] [int64 0] [private tree] [int64 size of the private tree] "JUCEPrivateData"
// and on a restore
//  - hands the plug-in everything before the trailer when the private tree and the zero before it
//    fit in the blob, and the whole blob otherwise (it then has no private section);
//  - sets its bypass only from a private tree exactly as it writes one, and leaves it as it was for
//    any other.
// So restoring any bytes leaves the plug-in's settings as restoring its part alone does, and the
// bypass as the private tree says or untouched. (That nothing crashes, hangs or trips a sanitizer
// is watched by the fuzzer and the test runner.)

#include "tools/hosting/ParameterText.h"
#include "tools/hosting/PluginState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <cstring>
#include <optional>

namespace wrapper_state
{
inline constexpr char identifier[] = "JUCEPrivateData";
inline constexpr std::size_t identifierSize = sizeof(identifier) - 1;
inline constexpr std::size_t sizeFieldBytes = sizeof(std::uint64_t);

struct Parts
{
    juce::MemoryBlock plugin;
    std::optional<juce::MemoryBlock> privateTree;
};

// The component state as the wrapper reads it.
inline Parts split(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    const std::size_t trailerSize = identifierSize + 2 * sizeFieldBytes;
    if (size >= trailerSize && std::memcmp(bytes + size - identifierSize, identifier, identifierSize) == 0)
    {
        std::uint64_t treeSize = 0;
        std::memcpy(&treeSize, bytes + size - identifierSize - sizeFieldBytes, sizeFieldBytes);
        treeSize = juce::ByteOrder::swapIfBigEndian(treeSize);
        if (treeSize <= size - trailerSize)
        {
            const std::size_t treeStart = size - identifierSize - sizeFieldBytes - treeSize;
            return {juce::MemoryBlock(bytes, treeStart - sizeFieldBytes),
                    juce::MemoryBlock(bytes + treeStart, treeSize)};
        }
    }
    return {juce::MemoryBlock(data, size), std::nullopt};
}

// A component state with a trailer that declares `declaredSize` for the private tree.
inline juce::MemoryBlock withTrailer(const juce::MemoryBlock& plugin, const juce::MemoryBlock& privateTree,
                                     std::uint64_t declaredSize)
{
    juce::MemoryOutputStream out;
    out.write(plugin.getData(), plugin.getSize());
    out.writeInt64(0);
    out.write(privateTree.getData(), privateTree.getSize());
    out.writeInt64(static_cast<juce::int64>(declaredSize));
    out.write(identifier, identifierSize);
    return out.getMemoryBlock();
}

inline juce::MemoryBlock withTrailer(const juce::MemoryBlock& plugin, const juce::MemoryBlock& privateTree)
{
    return withTrailer(plugin, privateTree, privateTree.getSize());
}

// The private tree the wrapper writes: a "JUCEPrivateData" tree whose one property is the bypass.
inline juce::MemoryBlock writtenPrivateTree(bool bypassed)
{
    juce::ValueTree tree(identifier);
    tree.setProperty("Bypass", bypassed, nullptr);
    juce::MemoryOutputStream out;
    tree.writeToStream(out);
    return out.getMemoryBlock();
}

// The bypass a private tree sets, or nothing for a tree the wrapper leaves its bypass alone for.
inline std::optional<bool> bypassWrittenIn(const juce::MemoryBlock& privateTree)
{
    for (const bool bypassed : {false, true})
        if (privateTree == writtenPrivateTree(bypassed))
            return bypassed;
    return std::nullopt;
}

enum class CheckResult
{
    passed,
    bypassNotAsWritten,
    pluginPartMisread,
};

// Restores states into one hosted instance of the module through JUCE's VST3 hosting, as a DAW
// restores a session; each check starts from the settings the instance had when the checks were made.
class Checks
{
public:
    explicit Checks(juce::AudioPluginInstance& hosted)
        : plugin(hosted), bypass(hosting::findParameter(hosted, "Bypass")), defaults(saved())
    {
        jassert(bypass != nullptr);
    }

    CheckResult check(const void* data, std::size_t size)
    {
        const auto parts = split(data, size);
        // The plug-in's part alone, behind an empty trailer so that the wrapper hands over exactly
        // that part (the part may itself end in what reads as a trailer).
        const auto pluginPartAlone = restoredFromDefaults(withTrailer(parts.plugin, {}));
        const auto restored = restoredFromDefaults(juce::MemoryBlock(data, size));
        // Deliver what the restores posted to the host's message thread, as a DAW's event loop would.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(0);

        const auto written = parts.privateTree ? bypassWrittenIn(*parts.privateTree) : std::nullopt;
        if (restored.bypassed != written.value_or(false))
            return CheckResult::bypassNotAsWritten;
        return restored.pluginPart == pluginPartAlone.pluginPart ? CheckResult::passed : CheckResult::pluginPartMisread;
    }

    void restore(const juce::MemoryBlock& component)
    {
        const auto hostState = hosting::hostStateFromComponentState(component);
        plugin.setStateInformation(hostState.getData(), (int) hostState.getSize());
    }

    juce::MemoryBlock saved()
    {
        juce::MemoryBlock hostState;
        plugin.getStateInformation(hostState);
        return hosting::componentStateOf(hostState).value_or(juce::MemoryBlock());
    }

    bool bypassed() const { return bypass->getValue() >= 0.5f; }

private:
    struct Restored
    {
        juce::MemoryBlock pluginPart;
        bool bypassed;
    };

    // The instance after restoring `component` into it at its defaults. Most inputs leave the
    // defaults as they were; while they do, there is nothing to restore before the next one.
    Restored restoredFromDefaults(const juce::MemoryBlock& component)
    {
        if (!atDefaults)
            restore(defaults);
        restore(component);
        const auto after = saved();
        atDefaults = after == defaults;
        return {split(after.getData(), after.getSize()).plugin, bypassed()};
    }

    juce::AudioPluginInstance& plugin;
    juce::AudioProcessorParameter* bypass;
    const juce::MemoryBlock defaults;
    bool atDefaults = true;
};
} // namespace wrapper_state
