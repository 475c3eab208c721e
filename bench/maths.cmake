# The translated MD5 over 1 MiB of guest memory against OpenSSL's MD5 over the same bytes.
tw_add_benchmark(maths_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/maths_bench.cpp
  GUEST_SOURCES ${CMAKE_SOURCE_DIR}/guest/engine/text/md5.cpp
                ${CMAKE_SOURCE_DIR}/guest/engine/memory/memory_blocks.cpp
  LIBS OpenSSL::Crypto)
