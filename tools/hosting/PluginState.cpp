#include "tools/hosting/PluginState.h"

#include "tools/hosting/OutputFile.h"
#include "tools/hosting/ParameterText.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hosting
{
namespace
{
const juce::Identifier hostStateTag{"VST3PluginState"};
const char* const componentTag = "IComponent";
const char* const lv2StateProperty = ":StateString>";

// Where the base64 text of the blob lies in an LV2 host state: the string literal that follows the
// property (base64 holds no quote, so the literal ends at the next one).
struct TextSpan
{
    int start = -1;
    int end = -1;
};

TextSpan lv2BlobSpan(const juce::String& turtle)
{
    const int property = turtle.indexOf(lv2StateProperty);
    if (property < 0)
        return {};
    const int open = turtle.indexOfChar(property, '"');
    const int close = open < 0 ? -1 : turtle.indexOfChar(open + 1, '"');
    if (close < 0)
        return {};
    return {open + 1, close};
}

std::optional<juce::MemoryBlock> lv2ComponentStateOf(const juce::MemoryBlock& hostState)
{
    const auto turtle = hostState.toString();
    const auto span = lv2BlobSpan(turtle);
    juce::MemoryBlock decoded;
    if (span.start < 0 || !decoded.fromBase64Encoding(turtle.substring(span.start, span.end)))
        return std::nullopt;
    return decoded;
}
} // namespace

std::optional<juce::MemoryBlock> componentStateOf(const juce::MemoryBlock& hostState)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int) hostState.getSize());
    if (xml == nullptr)
        return lv2ComponentStateOf(hostState);
    if (!xml->hasTagName(hostStateTag.toString()))
        return std::nullopt;
    const auto* component = xml->getChildByName(componentTag);
    juce::MemoryBlock decoded;
    if (component == nullptr || !decoded.fromBase64Encoding(component->getAllSubText()))
        return std::nullopt;
    return decoded;
}

juce::String stateRootName(const juce::MemoryBlock& componentState)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary(componentState.getData(), (int) componentState.getSize());
    return xml != nullptr ? xml->getTagName() : juce::String();
}

juce::MemoryBlock hostStateFromComponentState(const juce::MemoryBlock& componentState)
{
    juce::XmlElement state(hostStateTag);
    state.createNewChildElement(componentTag)->addTextElement(componentState.toBase64Encoding());
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary(state, blob);
    return blob;
}

juce::MemoryBlock hostStateFor(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& componentState)
{
    if (plugin.getPluginDescription().pluginFormatName != "LV2")
        return hostStateFromComponentState(componentState);
    // The plug-in's own present state gives the document its URIs; only the blob is replaced.
    juce::MemoryBlock current;
    plugin.getStateInformation(current);
    const auto turtle = current.toString();
    const auto span = lv2BlobSpan(turtle);
    if (span.start < 0)
        return {};
    const auto replaced = turtle.replaceSection(span.start, span.end - span.start, componentState.toBase64Encoding());
    return {replaced.toRawUTF8(), replaced.getNumBytesAsUTF8()};
}

juce::String readStateFile(const juce::File& file, juce::MemoryBlock& data)
{
    const auto name = file.getFullPathName();
    // Non-blocking, so that a FIFO is seen for what it is instead of waiting for a writer; a
    // regular file reads the same either way.
    const int descriptor = open(name.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return errno == ENOENT ? "no such state file: " + name
                               : "cannot read the state file " + name + ": " + juce::String(std::strerror(errno));
    const auto tooLarge = name + " is larger than a saved state can be ("
                          + juce::String(largestStateFileBytes >> 20) + " MiB)";
    struct stat status = {};
    juce::String refusal;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        refusal = "the state file must be a regular file: " + name;
    else if (status.st_size > largestStateFileBytes)
        refusal = tooLarge;
    std::vector<char> bytes;
    std::array<char, 1 << 16> chunk;
    while (refusal.isEmpty())
    {
        const auto length = read(descriptor, chunk.data(), chunk.size());
        if (length == 0)
            break;
        if (length < 0 && errno != EINTR)
            refusal = "cannot read the state file " + name + ": " + juce::String(std::strerror(errno));
        if (length <= 0)
            continue;
        bytes.insert(bytes.end(), chunk.data(), chunk.data() + length);
        if ((juce::int64) bytes.size() > largestStateFileBytes) // it grew while it was read
            refusal = tooLarge;
    }
    close(descriptor);
    if (refusal.isEmpty())
        data.replaceAll(bytes.data(), bytes.size());
    return refusal;
}

juce::String loadStateFile(juce::AudioPluginInstance& plugin, const juce::File& file)
{
    juce::MemoryBlock data;
    if (const auto refusal = readStateFile(file, data); refusal.isNotEmpty())
        return refusal;

    const auto component = componentStateOf(data);
    if (!component)
        return file.getFullPathName() + " is not a saved plug-in state";

    juce::MemoryBlock current;
    plugin.getStateInformation(current);
    const auto ownComponent = componentStateOf(current);
    const auto ownRoot = ownComponent ? stateRootName(*ownComponent) : juce::String();
    const auto fileRoot = stateRootName(*component);
    if (fileRoot.isEmpty() || fileRoot != ownRoot)
        return file.getFullPathName() + " holds the state of another plug-in ("
               + (fileRoot.isEmpty() ? juce::String("unreadable") : fileRoot) + ")";

    const auto hostState = hostStateFor(plugin, *component);
    plugin.setStateInformation(hostState.getData(), (int) hostState.getSize());
    return {};
}

juce::String writeStateFile(juce::AudioPluginInstance& plugin, const juce::File& file)
{
    juce::MemoryBlock data;
    plugin.getStateInformation(data);
    OutputFile output(file);
    if (auto stream = output.createStream())
    {
        const bool written = stream->write(data.getData(), data.getSize());
        stream->flush();
        if (!written || stream->getStatus().failed())
            return "cannot write the state file " + file.getFullPathName();
    }
    if (!output.commit())
        return output.error();
    return {};
}

juce::String applySettings(juce::AudioPluginInstance& plugin, const juce::File& stateFile,
                           const juce::StringArray& assignments,
                           const std::function<void(const juce::AudioProcessorParameter&)>& onSet)
{
    if (stateFile != juce::File())
        if (const auto error = loadStateFile(plugin, stateFile); error.isNotEmpty())
            return error;
    for (const auto& argument : assignments)
    {
        const auto assignment = parseAssignment(argument);
        if (!assignment)
            return "--set needs ID=VALUE, not '" + argument + "'";
        if (const auto error = setParameterFromText(plugin, *assignment); error.isNotEmpty())
            return error;
        if (onSet)
            onSet(*findParameter(plugin, assignment->identifier));
    }
    return {};
}
} // namespace hosting
