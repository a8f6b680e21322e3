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

// Creates the parent directories, writes the PNG to path (replacing the file)
// and closes it. Every open, write and close error is detected: error is then
// "cannot write screenshot " + path and, when path is a regular file, the
// partial file is removed; nothing that is not a regular file (a pipe,
// /dev/stdout) is ever removed or replaced. Writing to a pipe whose reader has
// gone raises SIGPIPE: callers that must survive it block SIGPIPE first (the
// sampling worker does), and then get the error.
bool writePng(const std::string& path, uint32_t width, uint32_t height, const uint8_t* rgb,
              std::string& error);
