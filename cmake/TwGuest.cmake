# tw_add_guest_program(<target> SOURCES ... [OVERRIDE_SOURCES ...] ENTRY <hex> [SHA256 <hex> | SHA256_FILE <file>])
#
# Builds translated guest code together with the dispatch table that the generator
# collects from the GUEST_* markers in the sources: the table rows, stubs for
# functions that are called but not translated yet, forwarders to host overrides,
# and the expected entry point and XBE digest. <target> is what a program links:
# the table's object file and the objects of the named units.
# The game uses it once; test programs use it with their own small guest code
# (SHA256_FILE: the expected digest is that of a file made at build time).
#
# Each translated unit is compiled once, into an object library of its own
# (tw_guest_unit_target), whose object file every program naming that unit links:
# the game, the test programs and the benchmarks. Only the table is per program.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# The generator runs once per program. Where python3 is a version manager's shim (a
# shell script that finds the interpreter on every run), starting it costs far more
# than the generator's work: run the interpreter the shim stands for.
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
  OUTPUT_VARIABLE TW_PYTHON_INTERPRETER OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _python_status)
if(NOT _python_status EQUAL 0 OR NOT EXISTS "${TW_PYTHON_INTERPRETER}")
  set(TW_PYTHON_INTERPRETER ${Python3_EXECUTABLE})
endif()

# Sets <out> to the object library that compiles the translated unit <src> (an
# absolute path), making it on first use. The units are compiled with the
# runtime's flags alone, so the same object serves every program.
function(tw_guest_unit_target out src)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
  string(MAKE_C_IDENTIFIER "tw_unit_${rel}" name)
  if(TARGET ${name})
    get_target_property(known ${name} TW_UNIT_SOURCE)
    if(NOT known STREQUAL src)
      # Two paths that make the same identifier (a/b_c.cpp and a_b/c.cpp).
      string(MD5 digest ${src})
      string(SUBSTRING ${digest} 0 8 digest)
      string(APPEND name _${digest})
    endif()
  endif()
  if(NOT TARGET ${name})
    add_library(${name} OBJECT ${src})
    set_target_properties(${name} PROPERTIES TW_UNIT_SOURCE ${src})
    target_link_libraries(${name} PRIVATE tw_runtime)
    target_compile_options(${name} PRIVATE ${TW_CHECK_COMPILE_OPTIONS})
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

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
  set(_normal)
  foreach(src ${ARG_SOURCES})
    cmake_path(NORMAL_PATH src)
    list(APPEND _normal ${src})
  endforeach()
  set(ARG_SOURCES ${_normal})
  list(REMOVE_DUPLICATES ARG_SOURCES)
  set(gen_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_generated)
  set(table ${gen_dir}/dispatch_table.cpp)
  set(list_file ${gen_dir}/sources.txt)
  string(REPLACE ";" "\n" _lines "${ARG_SOURCES}")
  string(REPLACE ";" "\n" _olines "${ARG_OVERRIDE_SOURCES}")
  file(CONFIGURE OUTPUT ${list_file} CONTENT "[sources]\n${_lines}\n[overrides]\n${_olines}\n")
  add_custom_command(
    OUTPUT ${table}
    COMMAND ${TW_PYTHON_INTERPRETER} ${CMAKE_SOURCE_DIR}/tools/gen_dispatch.py
            --list ${list_file} --out ${table}
            --entry ${ARG_ENTRY} ${digest_args} --name ${target}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_dispatch.py ${list_file} ${ARG_SOURCES} ${ARG_OVERRIDE_SOURCES}
            ${ARG_SHA256_FILE}
    COMMENT "Collecting the dispatch table of ${target}"
    VERBATIM)
  add_library(${target}_table OBJECT ${table})
  target_link_libraries(${target}_table PRIVATE tw_runtime)
  set(objects $<TARGET_OBJECTS:${target}_table>)
  foreach(src ${ARG_SOURCES})
    tw_guest_unit_target(unit ${src})
    list(APPEND objects $<TARGET_OBJECTS:${unit}>)
  endforeach()
  add_library(${target} INTERFACE)
  target_sources(${target} INTERFACE ${objects})
  target_link_libraries(${target} INTERFACE tw_runtime)
endfunction()
