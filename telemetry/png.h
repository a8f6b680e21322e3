// The program's own PNG writer: 8-bit RGB, no filtering, one IDAT chunk that
// holds a zlib stream of stored (uncompressed) blocks. The encoder is pure and
// streams its bytes, straight from the pixels, to a sink: beside the pixels it
// holds only a few KiB. Its two checksums are worked out on threads of their
// own while the bytes go out; writePng wraps it around a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "telemetry/checksum.h"

/* Sizes of the raw image data and of its zlib stream of stored blocks */
constexpr size_t StoredBlockMax = 65535;  // data bytes of a full stored block

// H × (1 + 3W): one filter byte 0 in front of every row.
uint64_t rawImageLength(uint32_t width, uint32_t height);
// Bytes of the zlib stream around rawLength bytes: the 2-byte header, 5 bytes
// per stored block, the data and the 4-byte Adler-32.
uint64_t zlibStoredLength(uint64_t rawLength);

/* Chunks */
// Receives encoded bytes in order; answers false when it could not take them.
using ByteSink = std::function<bool(const uint8_t* data, size_t size)>;

// One chunk: length (big-endian), type, data, CRC of type and data.
std::vector<uint8_t> pngChunk(const char type[4], const uint8_t* data, size_t size);
// Sends pngChunk's bytes to out; false as soon as out refuses.
bool writeChunk(const ByteSink& out, const char type[4], const uint8_t* data, size_t size);

/* Whole images */
// rgb holds width × height × 3 bytes, rows from the top, pixels as R, G, B.
// Sends the PNG to out in order, in pieces (many of them point into rgb).
// False when out refuses a piece, or when the image has no pixels or its IDAT
// would not fit a chunk's 31-bit length.
bool encodePng(uint32_t width, uint32_t height, const uint8_t* rgb, const ByteSink& out);
std::vector<uint8_t> encodePngToMemory(uint32_t width, uint32_t height, const uint8_t* rgb);

// Creates the parent directories and writes the PNG to path. A regular file
// at path (or a symlink, or nothing) is replaced only by a complete image:
// written to a temporary file in the same directory and renamed over path
// once closed, so a failure keeps the old file and a symlink's target is left
// alone. A pipe or a device, and any path under /dev or /proc (/dev/stdout
// onto a file included), is written directly, never created or removed; it is opened without blocking, so a FIFO with no reader fails
// at once, and while it takes no more bytes the write waits, giving up when
// one of cancelFds becomes readable. Every open, write, rename and
// close error is detected: error is then "cannot write screenshot " + path.
// Writing to a pipe whose reader has gone raises SIGPIPE: callers that must
// survive it block SIGPIPE first (the sampling worker does), and then get the
// error.
bool writePng(const std::string& path, uint32_t width, uint32_t height, const uint8_t* rgb,
              std::string& error, const std::vector<int>& cancelFds = {});
