tw_add_benchmark(audio_mix_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/audio_mix_bench.cpp)
