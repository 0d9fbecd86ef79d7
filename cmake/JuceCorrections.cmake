# Corrections of JUCE 7.0.5's VST3 wrapper, made at configure time on copies of Debian's files in the
# build tree; Debian's JUCE stays as installed. Each correction replaces one exact text, which must
# occur exactly once: when it does not (another JUCE), the configure step stops, and the correction
# has to be looked at again. tests/wrapper_state_test and tests/wrapper_realtime_test show the faults.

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
    dralvenor_write_corrected_juce_file("${wrapper}" ${wrapper_source})

    # The wrapper's unit includes "VST3/juce_VST3_Wrapper.cpp" beside it: the corrected copy.
    set(unit juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp)
    dralvenor_read_juce_file(unit_text ${unit})
    dralvenor_write_corrected_juce_file("${unit_text}" ${unit})

    # The format's interface library hands its units to the wrapper target: the corrected unit
    # takes the place of the original.
    get_target_property(sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    list(FIND sources ${JUCE_MODULES_DIR}/${unit} position)
    if(position EQUAL -1)
        message(FATAL_ERROR "JUCE correction: juce_audio_plugin_client_VST3 no longer builds ${unit}")
    endif()
    list(REMOVE_AT sources ${position})
    list(INSERT sources ${position} ${DRALVENOR_CORRECTED_JUCE_DIR}/${unit})
    set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${sources}")

    # The corrected header is found before Debian's; the copied wrapper's own relative includes
    # ("../utility/...") resolve in Debian's module folder.
    target_include_directories(${target} BEFORE PRIVATE ${DRALVENOR_CORRECTED_JUCE_DIR})
    target_compile_options(${target} PRIVATE "SHELL:-iquote ${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3")
endfunction()
