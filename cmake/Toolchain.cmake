# Compiler settings shared by every target of the project.

find_program(DRALVENOR_CCACHE ccache)
if(DRALVENOR_CCACHE)
    # juce_core expands __DATE__/__TIME__; without time_macros every JUCE unit misses the cache.
    set(launcher ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=time_macros CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} ${DRALVENOR_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

if(DRALVENOR_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# Warnings for the project's own code; JUCE's sources get their own, quieter settings.
add_library(dralvenor_warnings INTERFACE)
target_compile_options(dralvenor_warnings INTERFACE -Wall -Wextra -Wshadow)

# The DSP code is written for two-lane SSE2 vectors.
add_library(dralvenor_simd INTERFACE)
target_compile_options(dralvenor_simd INTERFACE -msse2)
