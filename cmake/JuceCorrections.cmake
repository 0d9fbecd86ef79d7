# Corrections of JUCE 7.0.5's VST3 and LV2 wrappers, made at configure time on copies of Debian's files
# in the build tree; Debian's JUCE stays as installed. Each correction replaces one exact text, which
# must occur exactly once: when it does not (another JUCE), the configure step stops, and the
# correction has to be looked at again. tests/wrapper_state_test, tests/wrapper_realtime_test and
# tests/vst3_parameter_info_test show the VST3 faults; tests/lv2_ttl_test, tests/lv2_instance_test
# and the Ardour suite the LV2 ones.

set(DRALVENOR_CORRECTED_JUCE_DIR ${CMAKE_BINARY_DIR}/juce_corrected)

# Reads a JUCE file (relative to the modules folder) into `variable`.
function(dralvenor_read_juce_file variable relative_path)
    set(original ${JUCE_MODULES_DIR}/${relative_path})
    if(NOT EXISTS ${original})
        message(FATAL_ERROR "JUCE correction: ${original} is missing")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${original})
    file(READ ${original} text)
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# Replaces `original` by `replacement` in the text held by `variable`; `original` must occur once.
function(dralvenor_correct_juce_text variable relative_path original replacement)
    string(FIND "${${variable}}" "${original}" first)
    if(first EQUAL -1)
        message(FATAL_ERROR "JUCE correction: the text to correct is not in ${relative_path}:\n${original}")
    endif()
    string(LENGTH "${original}" length)
    math(EXPR after "${first} + ${length}")
    string(SUBSTRING "${${variable}}" ${after} -1 rest)
    string(FIND "${rest}" "${original}" second)
    if(NOT second EQUAL -1)
        message(FATAL_ERROR "JUCE correction: the text to correct occurs more than once in ${relative_path}:\n${original}")
    endif()
    string(REPLACE "${original}" "${replacement}" corrected "${${variable}}")
    set(${variable} "${corrected}" PARENT_SCOPE)
endfunction()

# Writes the text to the same place under the corrected folder, touching the file only when it changes.
function(dralvenor_write_corrected_juce_file text relative_path)
    set(copy ${DRALVENOR_CORRECTED_JUCE_DIR}/${relative_path})
    file(WRITE ${copy}.new "${text}")
    file(COPY_FILE ${copy}.new ${copy} ONLY_IF_DIFFERENT)
    file(REMOVE ${copy}.new)
endfunction()

# The format's interface library hands its units to the wrapper target: the corrected copy of `unit`
# (relative to the modules folder) takes the place of the original.
function(dralvenor_build_corrected_juce_unit format_library unit)
    get_target_property(sources ${format_library} INTERFACE_SOURCES)
    list(FIND sources ${JUCE_MODULES_DIR}/${unit} position)
    if(position EQUAL -1)
        message(FATAL_ERROR "JUCE correction: ${format_library} no longer builds ${unit}")
    endif()
    list(REMOVE_AT sources ${position})
    list(INSERT sources ${position} ${DRALVENOR_CORRECTED_JUCE_DIR}/${unit})
    set_target_properties(${format_library} PROPERTIES INTERFACE_SOURCES "${sources}")
endfunction()

# dralvenor_correct_juce_vst3_wrapper(<VST3 wrapper target>)
function(dralvenor_correct_juce_vst3_wrapper target)
    set(common_header juce_audio_processors/format_types/juce_VST3Common.h)
    dralvenor_read_juce_file(common ${common_header})
    # JUCE copies each input bus's channel mapping, which holds a std::vector, for every block:
    # an allocation and a free on the audio thread per bus and block. A reference reads the same.
    dralvenor_correct_juce_text(common ${common_header}
        [=[
            const auto mapping = map[busIndex];
]=] [=[
            const auto& mapping = map[busIndex];
]=])
    dralvenor_write_corrected_juce_file("${common}" ${common_header})

    set(wrapper_source juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp)
    dralvenor_read_juce_file(wrapper ${wrapper_source})
    # The trailer's size is trusted: a size larger than the blob steps back past the start of the
    # data and reads through a wild pointer. The trailer counts only when the private data and the
    # zero before it fit in the blob; otherwise the blob has no private section and all of it goes
    # to the plug-in, which refuses what is not its own.
    dralvenor_correct_juce_text(wrapper ${wrapper_source}
        [=[
                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);

                if (privateDataSize > 0)
                    setJucePrivateStateInformation (buffer + size, static_cast<int> (privateDataSize));

                size -= sizeof (uint64);
]=] [=[
                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
                const auto trailerSize = jucePrivDataIdentifierSize + 2 * sizeof (uint64);

                if (size >= trailerSize && privateDataSize <= size - trailerSize)
                {
                    size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);

                    if (privateDataSize > 0)
                        setJucePrivateStateInformation (buffer + size, static_cast<int> (privateDataSize));

                    size -= sizeof (uint64);
                }
]=])
    # ValueTree's reader trusts every count and nesting it reads: deep nesting overflows the stack, a
    # count of 2^31 properties spins for minutes, of children or array items it allocates gigabytes.
    # The wrapper writes one tree, "JUCEPrivateData" with a bool "Bypass" (29 bytes), so the private
    # data is compared with that tree for either value instead of being read; anything else leaves
    # the bypass as it is.
    dralvenor_correct_juce_text(wrapper ${wrapper_source}
        [=[
                auto privateData = ValueTree::readFromData (data, static_cast<size_t> (sizeInBytes));
                setBypassed (static_cast<bool> (privateData.getProperty ("Bypass", var (false))));
]=] [=[
                for (const auto bypassed : { false, true })
                {
                    ValueTree privateData (kJucePrivateDataIdentifier);
                    privateData.setProperty ("Bypass", var (bypassed), nullptr);
                    MemoryOutputStream written;
                    privateData.writeToStream (written);

                    if (written.getDataSize() == static_cast<size_t> (sizeInBytes)
                        && std::memcmp (written.getData(), data, written.getDataSize()) == 0)
                        setBypassed (bypassed);
                }
]=])
    # A host offers a parameter as a menu of its value texts only when it is flagged as a list: JUCE
    # flags none, so such hosts showed each choice as a slider of steps.
    dralvenor_correct_juce_text(wrapper ${wrapper_source}
        [=[
            if (isBypassParameter)
                info.flags |= Vst::ParameterInfo::kIsBypass;
]=] [=[
            if (isBypassParameter)
                info.flags |= Vst::ParameterInfo::kIsBypass;

            if (dynamic_cast<const AudioParameterChoice*> (&param) != nullptr)
                info.flags |= Vst::ParameterInfo::kIsList;
]=])
    dralvenor_write_corrected_juce_file("${wrapper}" ${wrapper_source})

    # The wrapper's unit includes "VST3/juce_VST3_Wrapper.cpp" beside it: the corrected copy.
    set(unit juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp)
    dralvenor_read_juce_file(unit_text ${unit})
    dralvenor_write_corrected_juce_file("${unit_text}" ${unit})

    dralvenor_build_corrected_juce_unit(juce_audio_plugin_client_VST3 ${unit})

    # The corrected header is found before Debian's; the copied wrapper's own relative includes
    # ("../utility/...") resolve in Debian's module folder.
    target_include_directories(${target} BEFORE PRIVATE ${DRALVENOR_CORRECTED_JUCE_DIR})
    target_compile_options(${target} PRIVATE "SHELL:-iquote ${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3")
endfunction()

# dralvenor_correct_juce_lv2_wrapper(): the LV2 wrapper, and the TTL files it writes after the build.
function(dralvenor_correct_juce_lv2_wrapper)
    set(client juce_audio_plugin_client/LV2/juce_LV2_Client.cpp)
    dralvenor_read_juce_file(lv2 ${client})

    # A host learns a parameter's value only from the wrapper's patch:Set messages, and the wrapper
    # sent one only for a value changed since the block before: not at start-up, not for what a
    # restored state left as it was, and not when asked (patch:Get). Hosts that keep no value of
    # their own (Ardour, jalv) showed 0 for every parameter. The wrapper now announces all of them
    # in its first block, after each restore and in answer to a patch:Get.
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
    struct Options
    {
        bool parameterValue, gestureBegin, gestureEnd;
    };
]=] [=[
    void announceAll() noexcept
    {
        for (size_t index = 0; index < indexToUridMap.size(); ++index)
            stateCache.setBits (index, newClientValue);
    }

    void announce (LV2_URID urid) noexcept
    {
        const auto it = uridToIndexMap.find (urid);

        if (it != uridToIndexMap.end())
            stateCache.setBits (it->second, newClientValue);
    }

    struct Options
    {
        bool parameterValue, gestureBegin, gestureEnd;
    };
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
        prepare (sampleRate, (int) maxBlockSize);
]=] [=[
        prepare (sampleRate, (int) maxBlockSize);
        parameters.announceAll();
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
            patchSetHelper.processPatchSet (event, Callback { *this });
]=] [=[
            patchSetHelper.processPatchSet (event, Callback { *this });
            answerPatchGet (event);
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
            processor->setCurrentProgram (programIndex);
            return LV2_STATE_SUCCESS;
]=] [=[
            processor->setCurrentProgram (programIndex);
            parameters.announceAll();
            return LV2_STATE_SUCCESS;
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
        processor->setStateInformation (block.getData(), (int) block.getSize());

        return LV2_STATE_SUCCESS;
]=] [=[
        processor->setStateInformation (block.getData(), (int) block.getSize());
        parameters.announceAll();

        return LV2_STATE_SUCCESS;
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
    LV2_URID map (StringRef uri) const { return mapFeature.map (mapFeature.handle, uri); }
]=] [=[
    // A patch:Get for the plug-in asks for one property, or for all of them when it names none.
    void answerPatchGet (const LV2_Atom_Event* event)
    {
        if (event->body.type != patchSetHelper.mLV2_ATOM__Object)
            return;

        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

        if (object->body.otype != mLV2_PATCH__Get)
            return;

        const LV2_Atom* subject  = nullptr;
        const LV2_Atom* property = nullptr;

        LV2_Atom_Object_Query query[] { { patchSetHelper.mLV2_PATCH__subject,  &subject },
                                        { patchSetHelper.mLV2_PATCH__property, &property },
                                        LV2_ATOM_OBJECT_QUERY_END };

        lv2_atom_object_query (object, query);

        if (! patchSetHelper.isPlugin (subject))
            return;

        if (property == nullptr)
            parameters.announceAll();
        else if (property->type == patchSetHelper.mLV2_ATOM__URID)
            parameters.announce (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
    }

    LV2_URID map (StringRef uri) const { return mapFeature.map (mapFeature.handle, uri); }
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
    X (LV2_PATCH__Set)
    X (LV2_STATE__StateChanged)
]=] [=[
    X (LV2_PATCH__Get)
    X (LV2_PATCH__Set)
    X (LV2_STATE__StateChanged)
]=])

    # A host offers what a program preset holds, and its label: the one unnamed program JUCE counts for
    # a plug-in without programs is no preset (lv2_validate: an unlabelled preset of an undefined
    # property).
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
        for (auto i = 0, end = proc.getNumPrograms(); i < end; ++i)
        {
]=] [=[
        for (auto i = 0, end = proc.getNumPrograms(); i < end; ++i)
        {
            if (proc.getProgramName (i).isEmpty())
                continue;

]=])

    # The port values below are read and written exactly, whatever the host's locale.
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
#include <fstream>
]=] [=[
#include <charconv>
#include <fstream>
]=])
    # Every parameter is a control input port after the wrapper's own ports, and no patch property.
    # Hosts hold a port's value themselves and show it from the moment the plug-in is added; a
    # property they showed only as they set it (Ardour 7 reads patch:Set only while the plug-in's
    # window is open, so every value read 0), and they show a property's scale points and kind not at
    # all (switches and choices were sliders). Properties beside the ports would give each parameter
    # two controls that fight, so the TTL declares none; patch:Set is still taken and sent, for hosts
    # and sessions that used it. A port is a switch (lv2:toggled) for a two-state 0/1 parameter, an
    # integer enumeration with a labelled scale point per choice for a choice, a number with its
    # range (logarithmic when it is skewed towards a start above 0) for the rest; a parameter hosts
    # may not automate says so. Port values are floats; the plug-in reads its defaults back from the
    # TTL's text, so that it compares the host's values with the very floats the host starts from.
    # The choices keep the places they had before (hosts store a port's index with its automation),
    # the rest follow in the parameters' order; a port's symbol is its parameter's identifier with
    # '_' for what a symbol may not hold.
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
class ParameterStorage : private AudioProcessorListener
{
]=] [=[
enum class ValueKind { boolean, integer, real };

static ValueKind getValueKind (const AudioProcessorParameter& param)
{
    const auto* ranged = dynamic_cast<const RangedAudioParameter*> (&param);
    const auto range = ranged != nullptr ? ranged->getNormalisableRange() : NormalisableRange<float>();

    if (param.isBoolean() || (range.start == 0.0f && range.end == 1.0f && range.interval == 1.0f))
        return ValueKind::boolean;

    if (param.isDiscrete() && range.interval == 1.0f && range.start == std::round (range.start))
        return ValueKind::integer;

    return ValueKind::real;
}

static float toPlainValue (const AudioProcessorParameter& param, float normalised)
{
    const auto* ranged = dynamic_cast<const RangedAudioParameter*> (&param);
    return ranged != nullptr ? ranged->convertFrom0to1 (normalised) : normalised;
}

// A port's default, bound or scale point as the TTL gives it; the plug-in reads the default back
// from this text, so that it is the very float the host reads.
static String getPortLiteral (const AudioProcessorParameter& param, float normalised)
{
    const auto plain = toPlainValue (param, normalised);
    const auto text = getValueKind (param) == ValueKind::real ? String (plain) : String (roundToInt (plain));
    return text.containsAnyOf (".eE") ? text : text + ".0";
}

// Port values in a saved state: text that reads back as the same float, whatever the locale.
static String getExactText (float value)
{
    std::array<char, 32> text {};
    const auto written = std::to_chars (text.data(), text.data() + text.size(), value);
    return String (text.data(), (size_t) (written.ptr - text.data()));
}

static std::optional<float> readExactText (const String& text)
{
    const auto utf8 = text.toStdString();
    auto value = 0.0f;
    const auto read = std::from_chars (utf8.data(), utf8.data() + utf8.size(), value);

    if (read.ec != std::errc() || read.ptr != utf8.data() + utf8.size() || ! std::isfinite (value))
        return {};

    return value;
}

static std::vector<AudioProcessorParameter*> getPortParameters (const LegacyAudioParametersWrapper& parameters)
{
    std::vector<AudioProcessorParameter*> result (parameters.begin(), parameters.end());
    std::stable_partition (result.begin(), result.end(), [] (const AudioProcessorParameter* param)
    {
        return dynamic_cast<const AudioParameterChoice*> (param) != nullptr;
    });
    return result;
}

class ParameterStorage : private AudioProcessorListener
{
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
        const auto parameterVisitor = [&] (const String& symbol,
                                           const AudioProcessorParameter& param)
        {
            os << "plug:" << ParameterStorage::getIri (param) << "\n"
                  "\ta lv2:Parameter ;\n"
                  "\trdfs:label \"" << param.getName (1024) << "\" ;\n";

            if (symbol.isNotEmpty())
                os << "\tpg:group plug:" << symbol << " ;\n";

            os << "\trdfs:range atom:Float ;\n";

            if (auto* rangedParam = dynamic_cast<const RangedAudioParameter*> (&param))
            {
                os << "\tlv2:default " << rangedParam->convertFrom0to1 (rangedParam->getDefaultValue()) << " ;\n"
                      "\tlv2:minimum " << rangedParam->getNormalisableRange().start << " ;\n"
                      "\tlv2:maximum " << rangedParam->getNormalisableRange().end;
            }
            else
            {
                os << "\tlv2:default " << param.getDefaultValue() << " ;\n"
                      "\tlv2:minimum 0.0 ;\n"
                      "\tlv2:maximum 1.0";
            }

            // Avoid writing out loads of scale points for parameters with lots of steps
            constexpr auto stepLimit = 1000;
            const auto numSteps = param.getNumSteps();

            if (param.isDiscrete() && 2 <= numSteps && numSteps < stepLimit)
            {
                os << "\t ;\n"
                      "\tlv2:portProperty lv2:enumeration " << (param.isBoolean() ? ", lv2:toggled " : "") << ";\n"
                      "\tlv2:scalePoint ";

                const auto maxIndex = numSteps - 1;

                for (int i = 0; i < numSteps; ++i)
                {
                    const auto value = (float) i / (float) maxIndex;
                    const auto text = param.getText (value, 1024);

                    os << (i != 0 ? ", " : "") << "[\n"
                          "\t\trdfs:label \"" << text << "\" ;\n"
                          "\t\trdf:value " << value << " ;\n"
                          "\t]";
                }
            }

            os << " .\n\n";
        };

        visitAllParameters (groupsAndSymbols, parameterVisitor);
]=] [=[
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
        if (legacyParameters.size() != 0)
        {
            for (const auto header : { "writable", "readable" })
            {
                os << "\tpatch:" << header;

                bool isFirst = true;

                for (const auto* param : legacyParameters)
                {
                    os << (isFirst ? "" : " ,") << "\n\t\tplug:" << ParameterStorage::getIri (*param);
                    isFirst = false;
                }

                os << " ;\n";
            }
        }

]=] [=[
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
              "\t\tlv2:index " << indices.getPortIndexFor (PortKind::enabledInput) << " ;\n"
              "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n"
              "\t] ;\n"
]=] [=[
              "\t\tlv2:index " << indices.getPortIndexFor (PortKind::enabledInput) << " ;\n"
              "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n";

        auto portIndex = indices.getPortIndexFor (PortKind::firstParameterInput);

        for (const auto* param : getPortParameters (legacyParameters))
        {
            const auto kind = getValueKind (*param);
            const auto* choice = dynamic_cast<const AudioParameterChoice*> (param);
            const auto* ranged = dynamic_cast<const RangedAudioParameter*> (param);

            String portSymbol;

            for (const auto character : LegacyAudioParameter::getParamID (param, false))
                portSymbol += String::charToString (CharacterFunctions::isLetterOrDigit (character) ? character : '_');

            StringArray properties;

            if (kind == ValueKind::boolean)
                properties.add ("lv2:toggled");

            if (kind == ValueKind::integer)
                properties.add ("lv2:integer");

            if (choice != nullptr)
                properties.add ("lv2:enumeration");

            if (ranged != nullptr && ranged->getNormalisableRange().start > 0.0f
                && ranged->getNormalisableRange().skew < 1.0f && ! ranged->getNormalisableRange().symmetricSkew)
                properties.add ("pprop:logarithmic");

            if (! param->isAutomatable())
                properties.add ("pprop:notAutomatic");

            os << "\t] , [\n"
                  "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
                  "\t\tlv2:index " << portIndex++ << " ;\n"
                  "\t\tlv2:symbol \"" << portSymbol << "\" ;\n"
                  "\t\tlv2:name \"" << param->getName (1024) << "\" ;\n"
                  "\t\tlv2:default " << getPortLiteral (*param, param->getDefaultValue()) << " ;\n"
                  "\t\tlv2:minimum " << getPortLiteral (*param, 0.0f) << " ;\n"
                  "\t\tlv2:maximum " << getPortLiteral (*param, 1.0f) << " ;\n";

            if (! properties.isEmpty())
                os << "\t\tlv2:portProperty " << properties.joinIntoString (" , ") << " ;\n";

            if (choice != nullptr)
            {
                os << "\t\tlv2:scalePoint ";

                for (int index = 0; index < choice->choices.size(); ++index)
                    os << (index != 0 ? " , " : "") << "[\n"
                          "\t\t\trdfs:label \"" << choice->choices[index] << "\" ;\n"
                          "\t\t\trdf:value " << index << ".0 ;\n"
                          "\t\t]";

                os << " ;\n";
            }
        }

        os << "\t] ;\n"
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
enum class PortKind { seqInput, seqOutput, latencyOutput, freeWheelingInput, enabledInput };
]=] [=[
enum class PortKind { seqInput, seqOutput, latencyOutput, freeWheelingInput, enabledInput, firstParameterInput };
]=])

    # The port's value is the host's: the plug-in applies it when it differs from the value it last
    # saw there (at first the default), so the editor, a patch:Set and a restored state hold until
    # the host changes the port. A state keeps the port values last seen beside the plug-in's own
    # state: a host that restores the state with the port values it saved (Ardour's sessions and
    # presets, lilv's states) gets its ports' values where they changed after the plug-in last saw
    # them, one that restores the state alone gets the state's values. A state without them, or with
    # the choices' only (earlier bundles), leaves the rest as the plug-in saw them: a new instance's
    # ports at their defaults do not override the state.
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
    void setValueFromHost (LV2_URID urid, float value) noexcept
    {
        const auto it = uridToIndexMap.find (urid);

        if (it == uridToIndexMap.end())
        {
            // No such parameter.
            jassertfalse;
            return;
        }

        if (auto* param = legacyParameters.getParamForIndex ((int) it->second))
        {
]=] [=[
    size_t getNumPorts() const noexcept { return portParameters.size(); }

    void connectPort (size_t port, const void* data) noexcept
    {
        portValues[port] = static_cast<const float*> (data);
    }

    void applyChangedPorts() noexcept
    {
        for (size_t port = 0; port < portParameters.size(); ++port)
        {
            const auto* value = portValues[port];

            if (value == nullptr || ! std::isfinite (*value) || *value == lastSeenPortValues[port])
                continue;

            lastSeenPortValues[port] = *value;
            setPlainValue (portParameters[port], portKinds[port] == ValueKind::real ? *value : std::round (*value));
        }
    }

    String getLastSeenPortValues() const
    {
        StringArray values;

        for (const auto& value : lastSeenPortValues)
            values.add (getExactText (value.load()));

        return values.joinIntoString (" ");
    }

    // The first values, as many as the text holds; a text with anything but numbers changes none.
    void setLastSeenPortValues (const String& text)
    {
        const auto tokens = StringArray::fromTokens (text, " ", "");
        std::vector<float> values;

        for (const auto& token : tokens)
            if (const auto value = readExactText (token))
                values.push_back (*value);

        if (values.size() != (size_t) tokens.size() || values.size() > lastSeenPortValues.size())
            return;

        for (size_t port = 0; port < values.size(); ++port)
            lastSeenPortValues[port] = values[port];
    }

    // The parameter's value in the port's terms.
    float getPortValue (size_t port) const noexcept
    {
        const auto& param = *legacyParameters.getParamForIndex ((int) portParameters[port]);
        const auto plain = toPlainValue (param, param.getValue());
        return portKinds[port] == ValueKind::real ? plain : std::round (plain);
    }

    // The value getPortValue gives once the plug-in has applied `portValue`.
    float getAppliedPortValue (size_t port, float portValue) const noexcept
    {
        const auto& param = *legacyParameters.getParamForIndex ((int) portParameters[port]);

        if (portKinds[port] != ValueKind::real)
            return std::round (portValue);

        const auto* ranged = dynamic_cast<const RangedAudioParameter*> (&param);

        if (ranged == nullptr)
            return portValue;

        // As setPlainValue hands it over, a number parameter holds it, and getPortValue reads it.
        const auto held = ranged->convertFrom0to1 (ranged->convertTo0to1 (portValue));
        return ranged->convertFrom0to1 (ranged->convertTo0to1 (held));
    }

    void setValueFromHost (LV2_URID urid, float value) noexcept
    {
        const auto it = uridToIndexMap.find (urid);

        if (it == uridToIndexMap.end())
        {
            // No such parameter.
            jassertfalse;
            return;
        }

        setPlainValue (it->second, value);
    }

    void setPlainValue (size_t index, float value) noexcept
    {
        if (auto* param = legacyParameters.getParamForIndex ((int) index))
        {
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
    JUCE_LEAK_DETECTOR (ParameterStorage)
]=] [=[
    const std::vector<size_t> portParameters = [&]
    {
        std::vector<size_t> result;

        for (const auto* param : getPortParameters (legacyParameters))
            result.push_back ((size_t) param->getParameterIndex());

        return result;
    }();
    const std::vector<ValueKind> portKinds = [&]
    {
        std::vector<ValueKind> result;

        for (const auto index : portParameters)
            result.push_back (getValueKind (*legacyParameters.getParamForIndex ((int) index)));

        return result;
    }();
    std::vector<const float*> portValues = std::vector<const float*> (portParameters.size(), nullptr);
    std::vector<std::atomic<float>> lastSeenPortValues = [&]
    {
        std::vector<std::atomic<float>> result (portParameters.size());

        for (size_t port = 0; port < result.size(); ++port)
        {
            const auto& param = *legacyParameters.getParamForIndex ((int) portParameters[port]);
            const auto declared = readExactText (getPortLiteral (param, param.getDefaultValue()));
            result[port] = declared.value_or (toPlainValue (param, param.getDefaultValue()));
        }

        return result;
    }();

    JUCE_LEAK_DETECTOR (ParameterStorage)
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);

        return LV2_STATE_SUCCESS;
]=] [=[
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);

        const auto seen = parameters.getLastSeenPortValues();
        storeFn (handle,
                 mDralvenorPortValues,
                 seen.toRawUTF8(),
                 seen.getNumBytesAsUTF8() + 1,
                 mLV2_ATOM__String,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);

        return LV2_STATE_SUCCESS;
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
        processor->setStateInformation (block.getData(), (int) block.getSize());
]=] [=[
        processor->setStateInformation (block.getData(), (int) block.getSize());

        for (const auto key : { mDralvenorPortValues, mDralvenorChoicePortValues })
        {
            const auto* seen = retrieveFn (handle, key, &size, &type, &dataFlags);

            if (seen != nullptr && type == mLV2_ATOM__String)
            {
                parameters.setLastSeenPortValues (String (static_cast<const char*> (seen), size));
                break;
            }
        }
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
    X (JucePluginLV2UriState)
]=] [=[
    X (JucePluginLV2UriState)
    const LV2_URID mDralvenorPortValues = map (JucePlugin_LV2URI ":PortValues");
    const LV2_URID mDralvenorChoicePortValues = map (JucePlugin_LV2URI ":ChoicePortValues");
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
        ports.connect ((int) port, data);
]=] [=[
        const auto parameterPort = (int) port - ports.indices.getPortIndexFor (PortKind::firstParameterInput);

        if (isPositiveAndBelow (parameterPort, (int) parameters.getNumPorts()))
            parameters.connectPort ((size_t) parameterPort, data);
        else
            ports.connect ((int) port, data);
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
        midi.clear();
        playHead.invalidate();
]=] [=[
        midi.clear();
        playHead.invalidate();
        parameters.applyChangedPorts();
]=])

    # A host learns a port's value only from the host side, so the editor (which sets the processor's
    # parameters directly) writes a parameter's port when the plug-in's value has moved away from
    # what the host holds: after an edit, or after a state restored alone, the host's control follows.
    # It writes only when the value changed since the editor last looked, and compares with what the
    # plug-in makes of the host's value (a number snaps to its steps), so a port the host has just
    # changed, which the plug-in applies with its next block, is never written back.
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
    void editorBeingDeleted (AudioProcessorEditor* editor)
    {
        processor->editorBeingDeleted (editor);
    }
]=] [=[
    void editorBeingDeleted (AudioProcessorEditor* editor)
    {
        processor->editorBeingDeleted (editor);
    }

    size_t getNumParameterPorts() const noexcept { return parameters.getNumPorts(); }

    uint32_t getParameterPortIndex (size_t port) const noexcept
    {
        return (uint32_t) (ports.indices.getPortIndexFor (PortKind::firstParameterInput) + (int) port);
    }

    float getPortValue (size_t port) const noexcept { return parameters.getPortValue (port); }

    float getAppliedPortValue (size_t port, float value) const noexcept
    {
        return parameters.getAppliedPortValue (port, value);
    }
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
    // This is called by the host when a parameter changes.
    // We don't care, our UI will listen to the processor directly.
    void portEvent (uint32_t, uint32_t, uint32_t, const void*) {}
]=] [=[
    void portEvent (uint32_t portIndex, uint32_t bufferSize, uint32_t format, const void* buffer)
    {
        const auto port = (int) portIndex - (int) plugin->getParameterPortIndex (0);

        if (format == 0 && bufferSize == sizeof (float) && isPositiveAndBelow (port, (int) hostPortValues.size()))
            hostPortValues[(size_t) port] = plugin->getAppliedPortValue ((size_t) port, readUnaligned<float> (buffer));
    }
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
        messageThread->processPendingEvents();
       #endif
    }
]=] [=[
        messageThread->processPendingEvents();
       #endif

        for (size_t port = 0; port < editorPortValues.size(); ++port)
        {
            const auto value = plugin->getPortValue (port);

            if (value == editorPortValues[port])
                continue;

            editorPortValues[port] = value;

            if (value != hostPortValues[port])
            {
                hostPortValues[port] = value;
                write (plugin->getParameterPortIndex (port), sizeof (float), 0, &value);
            }
        }
    }
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
    bool hostRequestedResize = false;

    JUCE_LEAK_DETECTOR (LV2UIInstance)
]=] [=[
    bool hostRequestedResize = false;
    std::vector<float> editorPortValues = [this]
    {
        std::vector<float> result;

        for (size_t port = 0; port < plugin->getNumParameterPorts(); ++port)
            result.push_back (plugin->getPortValue (port));

        return result;
    }();
    std::vector<float> hostPortValues = std::vector<float> (editorPortValues.size(),
                                                            std::numeric_limits<float>::quiet_NaN());

    JUCE_LEAK_DETECTOR (LV2UIInstance)
]=])

    # Ports of an input bus after the main one carry the side-chain: without lv2:isSideChain a host
    # takes them for more main inputs (Ardour counted four, and its own side-chain input reached none).
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
                        if (optionalBus)
                            os << "\t\tlv2:portProperty lv2:connectionOptional ;\n";
]=] [=[
                        if (optionalBus)
                            os << "\t\tlv2:portProperty lv2:connectionOptional ;\n";

                        if (isInput && busIndex > 0)
                            os << "\t\tlv2:portProperty lv2:isSideChain ;\n";
]=])

    # The plug-in's doap properties (maintainer, release) belong to a doap:Project; an e-mail address
    # is a mailto: URI (a bare one reads as a file beside the TTL); and LV2 reads an odd minor or
    # micro version, or a minor version of zero, as a development build: the release's numbers count
    # in even steps, the major version in hundreds of minor versions.
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
        const auto minorVersion = getVersionOrZero (2);
        const auto microVersion = getVersionOrZero (1);
]=] [=[
        const auto minorVersion = 2 * (100 * getVersionOrZero (3) + getVersionOrZero (2));
        const auto microVersion = 2 * getVersionOrZero (1);
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
              " ;\n"
              "\tdoap:name \"" JucePlugin_Name "\" ;\n"
]=] [=[
              " , doap:Project ;\n"
              "\tdoap:name \"" JucePlugin_Name "\" ;\n"
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
              "\t\tfoaf:mbox <" JucePlugin_ManufacturerEmail "> ;\n"
]=] [=[
              "\t\tfoaf:mbox <mailto:" JucePlugin_ManufacturerEmail "> ;\n"
]=])

    # The editor's ui:noUserResize is a feature, not extension data, and opts:interface is extension
    # data, not a feature: the UI's TTL listed each under the other.
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
              "\t\topts:interface ,\n"
              "\t\tui:noUserResize ,\n" // resize and noUserResize are always present in the extension data array
              "\t\tui:resize ;\n"
]=] [=[
              "\t\topts:interface ,\n"
              "\t\tui:resize ;\n"
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
              "\t\t" << resizeFeatureString << " ,\n"
              "\t\topts:interface ,\n"
              "\t\topts:options ;\n\n"
]=] [=[
              "\t\t" << resizeFeatureString << " ,\n"
              "\t\topts:options ;\n\n"
]=])
    # The host deletes an instance on a thread of its own while the wrapper's message thread may be
    # running the parameter tree's timer, which then reads parameters the deletion has freed (UBSan
    # saw it in the render tool). As JUCE's VST3 wrapper does on Linux, the deletion holds the
    # message manager's lock; this thread keeps JUCE and the message thread alive meanwhile, so
    # neither is shut down with the lock held.
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
            JUCE_AUTORELEASEPOOL
            {
                delete static_cast<LV2PluginInstance*> (instance);
            }
]=] [=[
            JUCE_AUTORELEASEPOOL
            {
               #if JUCE_LINUX || JUCE_BSD
                const ScopedJuceInitialiser_GUI keepsJuce;
                const SharedResourcePointer<MessageThread> keepsMessageThread;
                const MessageManagerLock lock;
               #endif
                delete static_cast<LV2PluginInstance*> (instance);
            }
]=])
    dralvenor_write_corrected_juce_file("${lv2}" ${client})

    # The format's unit includes "LV2/juce_LV2_Client.cpp" beside it: the corrected copy.
    set(unit juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp)
    dralvenor_read_juce_file(unit_text ${unit})
    dralvenor_write_corrected_juce_file("${unit_text}" ${unit})
    dralvenor_build_corrected_juce_unit(juce_audio_plugin_client_LV2 ${unit})
endfunction()
