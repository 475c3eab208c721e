tw_add_benchmark(texture_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture_bench.cpp)
