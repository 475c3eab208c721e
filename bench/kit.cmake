# Calls of translated code: a direct call, an indirect call through the dispatch
# array, and dyn_array_add in a loop.
tw_add_benchmark(kit_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/kit_bench.cpp
  GUEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/kit_bench_guest.cpp
                ${CMAKE_SOURCE_DIR}/guest/engine/containers/dyn_array.cpp
                ${CMAKE_SOURCE_DIR}/guest/engine/containers/dyn_array_storage.cpp
                ${CMAKE_SOURCE_DIR}/guest/engine/memory/memory_blocks.cpp)
# Indirect calls over 4096 targets spread across the game's range against direct ones.
tw_add_benchmark(dispatch_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dispatch_bench.cpp
  GUEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/kit_bench_guest.cpp)
# Each call site is one term of a fold over 4096 targets; clang's default nesting limit
# for such an expression is 256.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(dispatch_bench PRIVATE -fbracket-depth=4200)
endif()
