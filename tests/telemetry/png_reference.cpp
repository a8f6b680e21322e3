/*
 * Builds the raw rows and the zlib stream, each in one growing vector. The Adler-32 comes from
 * telemetry/checksum.h, so a comparison with this stream relies on that function.
 */
#include "tests/telemetry/png_reference.h"

#include <algorithm>

#include "telemetry/checksum.h"

std::vector<uint8_t> rawImageData(uint32_t width, uint32_t height, const uint8_t* rgb) {
    std::vector<uint8_t> raw;
    size_t rowBytes = size_t(width) * 3;
    for (size_t y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgb + y * rowBytes, rgb + (y + 1) * rowBytes);
    }
    return raw;
}

std::vector<uint8_t> zlibStoredStream(const uint8_t* raw, size_t size) {
    constexpr size_t BlockMax = 65535;
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t at = 0;
    // A do loop, so that empty data still yields one final block of length 0.
    do {
        size_t len = std::min(size - at, BlockMax);
        // For 4 bytes the block header is 01 04 00 FB FF.
        uint16_t n = uint16_t(len), complement = uint16_t(~n);
        z.insert(z.end(), {uint8_t(at + len == size ? 1 : 0), uint8_t(n & 0xFF), uint8_t(n >> 8),
                           uint8_t(complement & 0xFF), uint8_t(complement >> 8)});
        z.insert(z.end(), raw + at, raw + at + len);
        at += len;
    } while (at < size);
    uint32_t adler = adler32Update(1, raw, size);
    z.insert(z.end(),
             {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)});
    return z;
}
