# tw_add_guest_program(<target> SOURCES ... [OVERRIDE_SOURCES ...] ENTRY <hex> [SHA256 <hex> | SHA256_FILE <file>])
#
# Builds translated guest code as an object library together with the dispatch
# table that the generator collects from the GUEST_* markers in the sources:
# the table rows, stubs for functions that are called but not translated yet,
# forwarders to host overrides, and the expected entry point and XBE digest.
# The game uses it once; test programs use it with their own small guest code
# (SHA256_FILE: the expected digest is that of a file made at build time).
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(tw_add_guest_program target)
  cmake_parse_arguments(ARG "" "ENTRY;SHA256;SHA256_FILE" "SOURCES;OVERRIDE_SOURCES" ${ARGN})
  set(digest_args)
  if(ARG_SHA256)
    set(digest_args --sha256 ${ARG_SHA256})
  elseif(ARG_SHA256_FILE)
    set(digest_args --sha256-file ${ARG_SHA256_FILE})
  endif()
  # The generator runs in the build folder: give it absolute paths.
  list(TRANSFORM ARG_SOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" REGEX "^[^/]")
  list(TRANSFORM ARG_OVERRIDE_SOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" REGEX "^[^/]")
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
            --entry ${ARG_ENTRY} ${digest_args} --name ${target}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_dispatch.py ${list_file} ${ARG_SOURCES} ${ARG_OVERRIDE_SOURCES}
            ${ARG_SHA256_FILE}
    COMMENT "Collecting the dispatch table of ${target}"
    VERBATIM)
  add_library(${target} OBJECT ${ARG_SOURCES} ${table})
  target_link_libraries(${target} PUBLIC tw_runtime)
endfunction()
