# Compiler settings shared by every target of the project.

find_program(DRALVENOR_CCACHE ccache)
if(DRALVENOR_CCACHE)
    # juce_core expands __DATE__/__TIME__; without time_macros every JUCE unit misses the cache.
    set(launcher ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=time_macros CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} ${DRALVENOR_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

# Sanitizer trees are built with Clang. In the address-sanitizer tree the module is a shared library
# loaded by an instrumented host, so every binary uses the shared runtime, found through an rpath.
if(DRALVENOR_SANITIZE OR DRALVENOR_FUZZ OR DRALVENOR_TSAN)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "Sanitizer and fuzzer builds need Clang (CC=clang CXX=clang++)")
    endif()
    if(DRALVENOR_TSAN)
        set(sanitizers thread)
    else()
        set(sanitizers address,undefined)
    endif()
    add_compile_options(-fsanitize=${sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    if(DRALVENOR_FUZZ)
        # Coverage feedback for the fuzzer from all of the project's code.
        add_compile_options(-fsanitize=fuzzer-no-link)
    endif()
    add_link_options(-fsanitize=${sanitizers})
    if(NOT DRALVENOR_TSAN)
        # Clang 14's shared ThreadSanitizer runtime crashes at start-up on this platform; the
        # thread tests run in process, so that tree keeps the static runtime.
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
                        OUTPUT_VARIABLE sanitizer_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
        add_link_options(-shared-libsan -Wl,-rpath,${sanitizer_runtime_dir})
    endif()
endif()

# Warnings for the project's own code; JUCE's sources get their own, quieter settings.
set(DRALVENOR_WARNING_OPTIONS -Wall -Wextra -Wshadow)
add_library(dralvenor_warnings INTERFACE)
target_compile_options(dralvenor_warnings INTERFACE ${DRALVENOR_WARNING_OPTIONS})

# dralvenor_own_sources(<target> <files...>)
# Adds the project's own files to a target that also compiles JUCE's modules (the plug-in's shared
# code): the warnings go on these files alone, so JUCE's sources keep their quieter settings.
function(dralvenor_own_sources target)
    target_sources(${target} PRIVATE ${ARGN})
    set_property(SOURCE ${ARGN} TARGET_DIRECTORY ${target}
                 APPEND PROPERTY COMPILE_OPTIONS ${DRALVENOR_WARNING_OPTIONS})
endfunction()

# The DSP code is written for two-lane SSE2 vectors.
add_library(dralvenor_simd INTERFACE)
target_compile_options(dralvenor_simd INTERFACE -msse2)
