# The test material: real drums, music and voices made at test time from Debian's recordings into
# the build tree (tests/material/make_material.sh); the suites that need it require the fixture.
add_executable(dralvenor-material material/MaterialMain.cpp)
target_link_libraries(dralvenor-material PRIVATE dralvenor_hosting dralvenor_warnings)
set(DRALVENOR_MATERIAL_DIR ${CMAKE_CURRENT_BINARY_DIR}/material)
add_test(NAME material COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/material/make_material.sh
    $<TARGET_FILE:dralvenor-material> ${DRALVENOR_MATERIAL_DIR})
set_tests_properties(material PROPERTIES FIXTURES_SETUP material SKIP_RETURN_CODE 77 LABELS hosting)

# The presets and the guide's figures on that material, through the built render tool.
dralvenor_add_test(presets_test
    SOURCES render_tool_presets_test.cpp
    LIBS dralvenor_hosting
    LABELS hosting
    PROPERTIES FIXTURES_REQUIRED material)
add_dependencies(presets_test Dralvenor_VST3 dralvenor-render dralvenor-material)
target_compile_definitions(presets_test PRIVATE
    "DRALVENOR_TEST_BUNDLE=\"${DRALVENOR_VST3_BUNDLE}\""
    "DRALVENOR_RENDER_TOOL=\"$<TARGET_FILE:dralvenor-render>\""
    "DRALVENOR_PRESETS_DIR=\"${PROJECT_SOURCE_DIR}/presets\""
    "DRALVENOR_DOCS_DIR=\"${PROJECT_SOURCE_DIR}/docs\""
    "DRALVENOR_MATERIAL_DIR=\"${DRALVENOR_MATERIAL_DIR}\""
    "DRALVENOR_BUILD_DIR=\"${PROJECT_BINARY_DIR}\"")
