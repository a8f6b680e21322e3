// Decoding PNG files with libpng in the tests, to check the writer against an
// independent reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct DecodedPng {
    uint32_t width = 0;
    uint32_t height = 0;
    bool rgb8 = false;         // stored as 8-bit truecolour without alpha
    std::vector<uint8_t> rgb;  // converted to R G B bytes, rows from the top
};

// None when libpng rejects the data (bad signature, CRC, zlib stream, ...).
std::optional<DecodedPng> decodePng(const std::vector<uint8_t>& bytes);
std::optional<DecodedPng> decodePngFile(const std::string& path);
std::vector<uint8_t> readFileBytes(const std::string& path);
