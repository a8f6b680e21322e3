// A plain in-memory builder of what the streaming PNG encoder sends: the raw
// image data and its zlib stream of stored blocks, each built whole, so the
// tests can compare the encoder's pieces with bytes made another way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One filter byte 0 in front of every row of width × 3 bytes.
std::vector<uint8_t> rawImageData(uint32_t width, uint32_t height, const uint8_t* rgb);
// Header 78 01, stored blocks of at most 65535 bytes (the last one flagged),
// and the Adler-32 of the data, big-endian.
std::vector<uint8_t> zlibStoredStream(const uint8_t* raw, size_t size);
