# shell suites: the processor, its parameters, bridges, state and block processing, in process
function(dralvenor_add_shell_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LABELS" ${ARGN})
    dralvenor_add_test(${name} SOURCES ${ARG_SOURCES} LIBS Dralvenor LABELS shell ${ARG_LABELS})
    target_include_directories(${name} PRIVATE ${JUCE_MODULES_DIR})
endfunction()

dralvenor_add_shell_test(parameters_test SOURCES parameters_test.cpp spline_parameters_test.cpp)
dralvenor_add_shell_test(block_processing_test SOURCES block_processing_test.cpp)
dralvenor_add_shell_test(unused_paths_test SOURCES unused_paths_test.cpp)
dralvenor_add_shell_test(attachments_test SOURCES attachments_test.cpp LABELS threads)
dralvenor_add_shell_test(state_test SOURCES state_test.cpp)
dralvenor_add_shell_test(processor_test SOURCES processor_test.cpp)
dralvenor_add_shell_test(history_view_test SOURCES history_view_test.cpp)

# Replaces the allocation functions and interposes pthread's locks for the whole executable, which
# the sanitizers' own interceptors forbid.
if(NOT (DRALVENOR_SANITIZE OR DRALVENOR_FUZZ OR DRALVENOR_TSAN))
    dralvenor_add_shell_test(realtime_test SOURCES realtime_test.cpp)
    target_link_libraries(realtime_test PRIVATE ${CMAKE_DL_LIBS})
endif()

dralvenor_add_shell_test(block_model_test SOURCES block_model_test.cpp block_model.cpp)
