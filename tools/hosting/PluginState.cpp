#include "tools/hosting/PluginState.h"

#include "tools/hosting/OutputFile.h"
#include "tools/hosting/ParameterText.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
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
    // Both fields stay -1 when no literal is found; end is exclusive.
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
    // If the text is :StateString> "abcd", the quotes lie at 14 and 19, so the span is 15 to 19
    // and covers the four characters between them.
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
    // getXmlFromBinary returns null for data without JUCE's binary header, which sends LV2 text to
    // the other reader. Readable XML under another tag is refused below, not tried as LV2.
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
    // MemoryBlock's text form starts with the byte count and a dot, so standard base64 cannot take
    // its place here or in the decoding.
    state.createNewChildElement(componentTag)->addTextElement(componentState.toBase64Encoding());
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary(state, blob);
    return blob;
}

namespace
{
// The document with `componentState` in place of its blob, or empty when it has none.
juce::String withLv2Blob(const juce::String& turtle, const juce::MemoryBlock& componentState)
{
    const auto span = lv2BlobSpan(turtle);
    if (span.start < 0)
        return {};
    return turtle.replaceSection(span.start, span.end - span.start, componentState.toBase64Encoding());
}

// The document with each port's value ("lv2:symbol "S" ; pset:value V") set to the value of the
// parameter whose identifier gives the symbol, as the blob's one element per parameter holds it, and
// with the plug-in's record of the port values it last saw (":PortValues", in port order, the order
// JUCE's LV2 hosting lists the parameters in) saying the same, so that the plug-in takes a port the
// host changes next for a change.
juce::String withLv2PortValuesOf(juce::String turtle, const juce::AudioPluginInstance& plugin,
                                 const juce::MemoryBlock& componentState)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary(componentState.getData(), (int) componentState.getSize());
    if (xml == nullptr)
        return turtle;
    std::map<juce::String, juce::String> values;
    for (const auto* parameter : xml->getChildIterator())
        if (parameter->hasAttribute("id") && parameter->hasAttribute("value"))
            values[parameter->getStringAttribute("id")] = parameter->getStringAttribute("value");
    for (const auto& [identifier, value] : values)
    {
        juce::String symbol;
        for (const auto character : identifier)
            symbol += juce::CharacterFunctions::isLetterOrDigit(character) ? juce::String::charToString(character)
                                                                           : juce::String("_");
        const int port = turtle.indexOf("lv2:symbol \"" + symbol + "\" ;");
        const int literal = port < 0 ? -1 : turtle.indexOf(port, "pset:value ");
        const int end = literal < 0 ? -1 : turtle.indexOfChar(literal, '\n');
        if (end >= 0)
            turtle = turtle.replaceSection(literal, end - literal, "pset:value " + value);
    }
    juce::StringArray seen;
    for (const auto* parameter : plugin.getParameters())
        if (const auto found = values.find(parameter->getName(1024)); found != values.end())
            seen.add(found->second);
    const int record = turtle.indexOf(":PortValues> \"");
    const int open = record < 0 ? -1 : turtle.indexOfChar(record, '"');
    const int close = open < 0 ? -1 : turtle.indexOfChar(open + 1, '"');
    if (close >= 0)
        turtle = turtle.replaceSection(open + 1, close - open - 1, seen.joinIntoString(" "));
    return turtle;
}
} // namespace

juce::MemoryBlock hostStateFor(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& componentState)
{
    if (plugin.getPluginDescription().pluginFormatName != "LV2")
        return hostStateFromComponentState(componentState);
    // The plug-in's own present state gives the document its URIs; the blob is replaced. The host
    // holds the parameters' values in the plug-in's ports, which it restores from the document, so
    // they have to be the blob's: the plug-in reads the blob once and saves each value as it took it.
    juce::MemoryBlock current;
    plugin.getStateInformation(current);
    const auto spliced = withLv2Blob(current.toString(), componentState);
    if (spliced.isEmpty())
        return {};
    plugin.setStateInformation(spliced.toRawUTF8(), (int) spliced.getNumBytesAsUTF8());
    juce::MemoryBlock taken;
    plugin.getStateInformation(taken);
    const auto values = componentStateOf(taken);
    const auto consistent = values ? withLv2PortValuesOf(spliced, plugin, *values) : spliced;
    return {consistent.toRawUTF8(), consistent.getNumBytesAsUTF8()};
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
    const auto tooLarge =
        name + " is larger than a saved state can be (" + juce::String(largestStateFileBytes >> 20) + " MiB)";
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
    // The stream lives in this block, so it is closed before commit, which requires that. The
    // early return inside skips commit, so the temporary file is discarded and the target is not
    // replaced.
    if (auto stream = output.createStream())
    {
        const bool written = stream->write(data.getData(), data.getSize());
        // Flushing first brings a failure to write buffered bytes into the status tested next.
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
    // The first bad assignment ends the loop; the state and the assignments before it stay
    // applied.
    for (const auto& argument : assignments)
    {
        const auto assignment = parseAssignment(argument);
        if (!assignment)
            return "--set needs ID=VALUE, not '" + argument + "'";
        if (const auto error = setParameterFromText(plugin, *assignment); error.isNotEmpty())
            return error;
        // The lookup is not null here, since setParameterFromText has just found the same
        // identifier.
        if (onSet)
            onSet(*findParameter(plugin, assignment->identifier));
    }
    return {};
}
} // namespace hosting
