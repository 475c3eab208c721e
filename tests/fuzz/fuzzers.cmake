# Every tests/fuzz/<name>_fuzz.cpp defines LLVMFuzzerTestOneInput and becomes the
# libFuzzer target <name>_fuzz in <build>/fuzz/, linked with the runtime and an
# empty dispatch table (the translated game is not built with the sanitizers) and
# with quiet_log.cpp, which silences the program's log. Seeds, when present, lie in
# tests/fuzz/<name>_corpus/.
# scripts/fuzz configures a clang build with the sanitizer flags, builds the
# target tw_fuzzers and runs each target for a bounded time.
file(GLOB _fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
add_custom_target(tw_fuzzers)
tw_add_guest_program(tw_fuzz_guest ENTRY 0x00011000)
foreach(src ${_fuzz_sources})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src} ${CMAKE_SOURCE_DIR}/tests/fuzz/quiet_log.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE tw_fuzz_guest tw_runtime)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(tw_fuzzers ${name})
endforeach()
