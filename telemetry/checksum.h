// The two checksums of the PNG writer: CRC-32 over every chunk and Adler-32
// over the image data in the zlib stream. Both run incrementally; on x86-64
// they use carry-less multiplication and AVX2 when the processor has them.
#pragma once

#include <cstddef>
#include <cstdint>

/* Checksums */
// Running CRC-32 of PNG and zlib (reflected 0xEDB88320). Start with 0; the
// value after each call is the CRC of everything fed so far.
uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size);
// Running Adler-32. Start with 1.
uint32_t adler32Update(uint32_t adler, const uint8_t* data, size_t size);

// The portable versions, which the fast ones must always agree with.
uint32_t crc32Portable(uint32_t crc, const uint8_t* data, size_t size);
uint32_t adler32Portable(uint32_t adler, const uint8_t* data, size_t size);
