tw_add_benchmark(gpu_pushbuffer_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/gpu/pushbuffer_bench.cpp)
