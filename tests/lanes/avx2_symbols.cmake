# Fails when an AVX2 unit (of lanes/, engine/, the IIR stages or the FFT) defines an external symbol other than its
# own *Avx2 entry points. An inline function or template instance (ours or the standard library's)
# that such a unit emits would hold AVX2 instructions, and the linker could pick that copy for the SSE2
# callers too. Unoptimised units emit every inline function they call, so both forms are checked.
# Run with -DNM=<nm> -DOBJECTS=<those libraries' object files joined by |>
# -DUNOPTIMISED_OBJECTS=<the AVX2 units compiled at -O0, joined by |>.
function(check_avx2_units form joined_objects)
    string(REPLACE "|" ";" objects "${joined_objects}")
    set(checked 0)
    foreach(object IN LISTS objects)
        if(NOT object MATCHES "Avx2\\.cpp\\.o$")
            continue()
        endif()
        math(EXPR checked "${checked} + 1")
        execute_process(COMMAND ${NM} -g --defined-only -C ${object} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "${NM} failed on ${object}")
        endif()
        string(REPLACE "\n" ";" lines "${symbols}")
        foreach(line IN LISTS lines)
            # The personality routine's reference is a shared data word, not code.
            if(line STREQUAL "" OR line MATCHES " DW\\.ref\\.__gxx_personality_v0$")
                continue()
            endif()
            if(NOT line MATCHES "^[0-9a-f]+ T [A-Za-z0-9_]+Avx2\\(")
                message(SEND_ERROR "${object} (${form}) defines ${line}")
            endif()
        endforeach()
    endforeach()
    if(checked EQUAL 0)
        message(FATAL_ERROR "no ${form} AVX2 unit among the objects")
    endif()
    message(STATUS "${checked} ${form} AVX2 units checked")
endfunction()

check_avx2_units("as built" "${OBJECTS}")
check_avx2_units("unoptimised" "${UNOPTIMISED_OBJECTS}")
