# Telemetry: our CRC-32 and Adler-32 against zlib's, writePng of the largest
# window against a plain write of as many bytes, and the encode's peak memory.
find_package(ZLIB REQUIRED)
fs_add_bench(telemetry_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/telemetry_bench.cpp
  LIBS fs_telemetry ZLIB::ZLIB)
