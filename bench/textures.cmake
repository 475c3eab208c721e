# libsquish is the reference DXT decoder (found directly: its pkg-config file names
# a bad include folder).
find_library(SQUISH_LIBRARY squish REQUIRED)
find_path(SQUISH_INCLUDE_DIR squish.h REQUIRED)
tw_add_benchmark(texture_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture_bench.cpp LIBS ${SQUISH_LIBRARY})
target_include_directories(texture_bench PRIVATE ${SQUISH_INCLUDE_DIR})
