# Every tests/fuzz/<name>_fuzz.cpp defines LLVMFuzzerTestOneInput and becomes the
# libFuzzer target <name>_fuzz in <build>/fuzz/, linked with the runtime and the
# translated game. Seeds, when present, lie in tests/fuzz/<name>_corpus/.
# scripts/fuzz configures a clang build with the sanitizer flags, builds the
# target tw_fuzzers and runs each target for a bounded time.
file(GLOB _fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
add_custom_target(tw_fuzzers)
foreach(src ${_fuzz_sources})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE tw_game tw_runtime)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(tw_fuzzers ${name})
endforeach()
