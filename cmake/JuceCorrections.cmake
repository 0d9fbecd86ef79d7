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

    # LV2 defines port properties (enumeration, toggled) on ports only, and a parameter's kind by its
    # rdfs:range; its bounds, default and scale points are plain values of that type. JUCE wrote
    # atom:Float for every parameter, integer literals for float bounds, and a choice's scale points
    # as normalised values under bounds in indices, so hosts showed switches and choices as sliders
    # and labelled the choices' values wrongly. A two-state 0/1 parameter is an atom:Bool switch, a
    # discrete parameter in whole steps (a choice) an atom:Int, the rest atom:Float.
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
    static Result writeDspTtl (AudioProcessor& proc, const File& libraryPath)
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

    static Result writeDspTtl (AudioProcessor& proc, const File& libraryPath)
    {
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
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
]=] [=[
            const auto kind = getValueKind (param);
            const auto* rangedParam = dynamic_cast<const RangedAudioParameter*> (&param);

            const auto plainLiteral = [&] (float normalised) -> String
            {
                const auto plain = rangedParam != nullptr ? rangedParam->convertFrom0to1 (normalised) : normalised;

                if (kind != ValueKind::real)
                    return String (roundToInt (plain));

                const String decimal (plain);
                return decimal.containsAnyOf (".eE") ? decimal : decimal + ".0";
            };

            os << "\trdfs:range atom:" << (kind == ValueKind::boolean   ? "Bool"
                                           : kind == ValueKind::integer ? "Int"
                                                                                          : "Float") << " ;\n"
                  "\tlv2:default " << plainLiteral (param.getDefaultValue()) << " ;\n"
                  "\tlv2:minimum " << plainLiteral (0.0f) << " ;\n"
                  "\tlv2:maximum " << plainLiteral (1.0f);

            // Avoid writing out loads of scale points for parameters with lots of steps
            constexpr auto stepLimit = 1000;
            const auto numSteps = param.getNumSteps();

            if (kind == ValueKind::integer && 2 <= numSteps && numSteps < stepLimit)
            {
                os << " ;\n"
                      "\tlv2:scalePoint ";

                const auto maxIndex = numSteps - 1;

                for (int i = 0; i < numSteps; ++i)
                {
                    const auto value = (float) i / (float) maxIndex;

                    os << (i != 0 ? ", " : "") << "[\n"
                          "\t\trdfs:label \"" << param.getText (value, 1024) << "\" ;\n"
                          "\t\trdf:value " << plainLiteral (value) << " ;\n"
                          "\t]";
                }
            }
]=])

    # Hosts show a menu of labels for a control port's scale points only (Ardour 7 reads none of a
    # property's): each choice is a control input port of its own after the wrapper's ports, and no
    # patch property. The port's value is the host's, and the plug-in applies it when it differs from
    # the value it last saw there (at first the default). The editor and a restored state set a
    # choice without touching the port, so the port wins only once the host changes it. A state keeps
    # the port values last seen beside the plug-in's own state: a host that restores the state with
    # the port values it saved (lilv's states, JUCE's new instance at prepare) gets its ports' values
    # where they changed after the plug-in last saw them, one that restores the state alone gets the
    # state's values.
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
class ParameterStorage : private AudioProcessorListener
{
]=] [=[
static bool isChoicePort (const AudioProcessorParameter& param)
{
    return dynamic_cast<const AudioParameterChoice*> (&param) != nullptr;
}

class ParameterStorage : private AudioProcessorListener
{
]=])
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
    size_t getNumChoicePorts() const noexcept { return choicePortParameters.size(); }

    void connectChoicePort (size_t choice, const void* data) noexcept
    {
        choicePortValues[choice] = static_cast<const float*> (data);
    }

    void applyChangedChoicePorts() noexcept
    {
        for (size_t choice = 0; choice < choicePortParameters.size(); ++choice)
        {
            const auto* value = choicePortValues[choice];

            if (value == nullptr || ! std::isfinite (*value) || *value == lastSeenChoicePortValues[choice])
                continue;

            lastSeenChoicePortValues[choice] = *value;
            setPlainValue (choicePortParameters[choice], std::round (*value));
        }
    }

    String getLastSeenChoicePortValues() const
    {
        StringArray values;

        for (const auto& value : lastSeenChoicePortValues)
            values.add (String (value.load()));

        return values.joinIntoString (" ");
    }

    void setLastSeenChoicePortValues (const String& text) noexcept
    {
        const auto values = StringArray::fromTokens (text, " ", "");

        if (values.size() != (int) lastSeenChoicePortValues.size())
            return;

        for (size_t choice = 0; choice < lastSeenChoicePortValues.size(); ++choice)
            lastSeenChoicePortValues[choice] = values[(int) choice].getFloatValue();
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
    const std::vector<size_t> choicePortParameters = [&]
    {
        std::vector<size_t> result;

        for (auto* param : legacyParameters)
            if (isChoicePort (*param))
                result.push_back ((size_t) param->getParameterIndex());

        return result;
    }();
    std::vector<const float*> choicePortValues = std::vector<const float*> (choicePortParameters.size(), nullptr);
    std::vector<std::atomic<float>> lastSeenChoicePortValues = [&]
    {
        std::vector<std::atomic<float>> result (choicePortParameters.size());

        for (size_t choice = 0; choice < result.size(); ++choice)
        {
            const auto& param = *legacyParameters.getParamForIndex ((int) choicePortParameters[choice]);
            const auto& ranged = dynamic_cast<const RangedAudioParameter&> (param);
            result[choice] = ranged.convertFrom0to1 (param.getDefaultValue());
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

        const auto seen = parameters.getLastSeenChoicePortValues();
        storeFn (handle,
                 mDralvenorChoicePortValues,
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

        const auto* seen = retrieveFn (handle, mDralvenorChoicePortValues, &size, &type, &dataFlags);

        if (seen != nullptr && type == mLV2_ATOM__String)
            parameters.setLastSeenChoicePortValues (String (static_cast<const char*> (seen), size));
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
    X (JucePluginLV2UriState)
]=] [=[
    X (JucePluginLV2UriState)
    const LV2_URID mDralvenorChoicePortValues = map (JucePlugin_LV2URI ":ChoicePortValues");
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
enum class PortKind { seqInput, seqOutput, latencyOutput, freeWheelingInput, enabledInput };
]=] [=[
enum class PortKind { seqInput, seqOutput, latencyOutput, freeWheelingInput, enabledInput, firstChoiceInput };
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
        ports.connect ((int) port, data);
]=] [=[
        const auto choice = (int) port - ports.indices.getPortIndexFor (PortKind::firstChoiceInput);

        if (isPositiveAndBelow (choice, (int) parameters.getNumChoicePorts()))
            parameters.connectChoicePort ((size_t) choice, data);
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
        parameters.applyChangedChoicePorts();
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
        const auto parameterVisitor = [&] (const String& symbol,
                                           const AudioProcessorParameter& param)
        {
]=] [=[
        const auto parameterVisitor = [&] (const String& symbol,
                                           const AudioProcessorParameter& param)
        {
            if (isChoicePort (param))
                return;

]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
                for (const auto* param : legacyParameters)
                {
                    os << (isFirst ? "" : " ,") << "\n\t\tplug:" << ParameterStorage::getIri (*param);
]=] [=[
                for (const auto* param : legacyParameters)
                {
                    if (isChoicePort (*param))
                        continue;

                    os << (isFirst ? "" : " ,") << "\n\t\tplug:" << ParameterStorage::getIri (*param);
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
              "\t\tlv2:index " << indices.getPortIndexFor (PortKind::enabledInput) << " ;\n"
              "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n"
              "\t] ;\n"
]=] [=[
              "\t\tlv2:index " << indices.getPortIndexFor (PortKind::enabledInput) << " ;\n"
              "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n";

        const auto decimal = [] (int value) { return String (value) + ".0"; };
        auto choiceIndex = indices.getPortIndexFor (PortKind::firstChoiceInput);

        for (const auto* param : legacyParameters)
        {
            const auto* choice = dynamic_cast<const AudioParameterChoice*> (param);

            if (choice == nullptr)
                continue;

            String portSymbol;

            for (const auto character : choice->getParameterID())
                portSymbol += String::charToString (CharacterFunctions::isLetterOrDigit (character) ? character : '_');

            os << "\t] , [\n"
                  "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
                  "\t\tlv2:index " << choiceIndex++ << " ;\n"
                  "\t\tlv2:symbol \"" << portSymbol << "\" ;\n"
                  "\t\tlv2:name \"" << choice->getName (1024) << "\" ;\n"
                  "\t\tlv2:default "
                      << decimal (roundToInt (choice->convertFrom0to1 (param->getDefaultValue()))) << " ;\n"
                  "\t\tlv2:minimum " << decimal (0) << " ;\n"
                  "\t\tlv2:maximum " << decimal (choice->choices.size() - 1) << " ;\n"
                  "\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n"
                  "\t\tlv2:scalePoint ";

            for (int index = 0; index < choice->choices.size(); ++index)
                os << (index != 0 ? " , " : "") << "[\n"
                      "\t\t\trdfs:label \"" << choice->choices[index] << "\" ;\n"
                      "\t\t\trdf:value " << decimal (index) << " ;\n"
                      "\t\t]";

            os << " ;\n";
        }

        os << "\t] ;\n"
]=])

    # A host learns a port's value only from the host side, so the editor (which sets the processor's
    # parameters directly) writes a choice's port when the plug-in's choice has moved away from what
    # the host holds: after an edit, or after a state restored alone, the host's control follows.
    # It writes only when the choice changed since the editor last looked, so a port the host has
    # just changed, which the plug-in applies with its next block, is never written back.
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

    size_t getNumChoicePorts() const noexcept { return parameters.getNumChoicePorts(); }

    uint32_t getChoicePortIndex (size_t choice) const noexcept
    {
        return (uint32_t) (ports.indices.getPortIndexFor (PortKind::firstChoiceInput) + (int) choice);
    }

    float getChoiceValue (size_t choice) const noexcept { return parameters.getChoiceValue (choice); }
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
    void setValueFromHost (LV2_URID urid, float value) noexcept
    {
]=] [=[
    float getChoiceValue (size_t choice) const noexcept
    {
        const auto& param = *legacyParameters.getParamForIndex ((int) choicePortParameters[choice]);
        const auto& ranged = dynamic_cast<const RangedAudioParameter&> (param);
        return (float) roundToInt (ranged.convertFrom0to1 (param.getValue()));
    }

    void setValueFromHost (LV2_URID urid, float value) noexcept
    {
]=])
    dralvenor_correct_juce_text(lv2 ${client}
        [=[
    // This is called by the host when a parameter changes.
    // We don't care, our UI will listen to the processor directly.
    void portEvent (uint32_t, uint32_t, uint32_t, const void*) {}
]=] [=[
    void portEvent (uint32_t portIndex, uint32_t bufferSize, uint32_t format, const void* buffer)
    {
        for (size_t choice = 0; choice < hostChoicePorts.size(); ++choice)
            if (format == 0 && bufferSize == sizeof (float) && portIndex == plugin->getChoicePortIndex (choice))
                hostChoicePorts[choice] = readUnaligned<float> (buffer);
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

        for (size_t choice = 0; choice < editorChoices.size(); ++choice)
        {
            const auto value = plugin->getChoiceValue (choice);

            if (value == editorChoices[choice])
                continue;

            editorChoices[choice] = value;

            if (value != hostChoicePorts[choice])
            {
                hostChoicePorts[choice] = value;
                write (plugin->getChoicePortIndex (choice), sizeof (float), 0, &value);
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
    std::vector<float> editorChoices = [this]
    {
        std::vector<float> result;

        for (size_t choice = 0; choice < plugin->getNumChoicePorts(); ++choice)
            result.push_back (plugin->getChoiceValue (choice));

        return result;
    }();
    std::vector<float> hostChoicePorts = std::vector<float> (editorChoices.size(),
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
