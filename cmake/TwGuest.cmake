# tw_add_guest_program(<target> SOURCES ... [OVERRIDE_SOURCES ...] ENTRY <hex> [SHA256 <hex>])
#
# Builds translated guest code as an object library together with the dispatch
# table that the generator collects from the GUEST_* markers in the sources:
# the table rows, stubs for functions that are called but not translated yet,
# forwarders to host overrides, and the expected entry point and XBE digest.
# The game uses it once; test programs use it with their own small guest code.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(tw_add_guest_program target)
  cmake_parse_arguments(ARG "" "ENTRY;SHA256" "SOURCES;OVERRIDE_SOURCES" ${ARGN})
  set(gen_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_generated)
  set(table ${gen_dir}/dispatch_table.cpp)
  set(list_file ${gen_dir}/sources.txt)
  string(REPLACE ";" "\n" _lines "${ARG_SOURCES}")
  string(REPLACE ";" "\n" _olines "${ARG_OVERRIDE_SOURCES}")
  file(CONFIGURE OUTPUT ${list_file} CONTENT "[sources]\n${_lines}\n[overrides]\n${_olines}\n")
  add_custom_command(
    OUTPUT ${table}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_dispatch.py
            --list ${list_file} --out ${table}
            --entry ${ARG_ENTRY} --sha256 "${ARG_SHA256}" --name ${target}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_dispatch.py ${list_file} ${ARG_SOURCES} ${ARG_OVERRIDE_SOURCES}
    COMMENT "Collecting the dispatch table of ${target}"
    VERBATIM)
  add_library(${target} OBJECT ${ARG_SOURCES} ${table})
  target_link_libraries(${target} PUBLIC tw_runtime)
endfunction()
