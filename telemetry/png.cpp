#include "telemetry/png.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "telemetry/paths.h"

namespace {

/* Checksum tables */
// Slicing by 16: table k advances a byte that is followed by k more bytes.
using CrcTables = std::array<std::array<uint32_t, 256>, 16>;

constexpr CrcTables makeCrcTables() {
    CrcTables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
        for (size_t k = 1; k < t.size(); ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}

constexpr CrcTables CrcTable = makeCrcTables();

constexpr uint32_t AdlerBase = 65521;
// Most bytes that can be summed before s2 could overflow 32 bits.
constexpr size_t AdlerNmax = 5552;

inline uint32_t loadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void putBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// The five header bytes of a stored block of len bytes.
std::array<uint8_t, 5> storedBlockHeader(size_t len, bool last) {
    uint16_t n = uint16_t(len), complement = uint16_t(~n);
    return {uint8_t(last ? 1 : 0), uint8_t(n & 0xFF), uint8_t(n >> 8), uint8_t(complement & 0xFF),
            uint8_t(complement >> 8)};
}

bool encodable(uint32_t width, uint32_t height) {
    return width > 0 && height > 0 &&
           zlibStoredLength(rawImageLength(width, height)) <= 0x7FFFFFFFu;
}

/* Streaming the IDAT */
constexpr size_t StagingBytes = 256 * 1024;

// Gathers the IDAT's type and data and hands them on in large pieces, keeping
// the chunk's running CRC.
struct IdatStager {
    const ByteSink& out;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(StagingBytes);
    size_t used = 0;
    uint32_t crc = 0;
    bool ok = true;

    void put(const uint8_t* p, size_t n) {
        while (n > 0 && ok) {
            size_t k = std::min(n, buffer.size() - used);
            std::memcpy(buffer.data() + used, p, k);
            used += k;
            p += k;
            n -= k;
            if (used == buffer.size()) flush();
        }
    }
    void flush() {
        if (used == 0 || !ok) return;
        crc = crc32Update(crc, buffer.data(), used);
        ok = out(buffer.data(), used);
        used = 0;
    }
};

// Walks the raw image data (filter byte, row, filter byte, row, ...) without
// building it, keeping its Adler-32.
struct RawCursor {
    const uint8_t* rgb;
    size_t rowBytes;
    size_t row = 0;
    size_t inRow = 0;
    bool atFilter = true;
    uint32_t adler = 1;

    void take(size_t n, IdatStager& stager) {
        static constexpr uint8_t FilterNone = 0;
        while (n > 0) {
            if (atFilter) {
                stager.put(&FilterNone, 1);
                adler = adler32Update(adler, &FilterNone, 1);
                atFilter = false;
                --n;
                continue;
            }
            size_t k = std::min(n, rowBytes - inRow);
            const uint8_t* src = rgb + row * rowBytes + inRow;
            adler = adler32Update(adler, src, k);
            stager.put(src, k);
            inRow += k;
            n -= k;
            if (inRow == rowBytes) {
                ++row;
                inRow = 0;
                atFilter = true;
            }
        }
    }
};

bool writeIdat(uint32_t width, uint32_t height, const uint8_t* rgb, const ByteSink& out) {
    uint64_t remaining = rawImageLength(width, height);
    uint8_t length[4];
    putBe32(length, uint32_t(zlibStoredLength(remaining)));
    if (!out(length, 4)) return false;

    IdatStager stager{out};
    static constexpr uint8_t TypeAndHeader[] = {'I', 'D', 'A', 'T', 0x78, 0x01};
    stager.put(TypeAndHeader, sizeof TypeAndHeader);
    RawCursor cursor{rgb, size_t(width) * 3};
    do {
        size_t len = size_t(std::min<uint64_t>(remaining, StoredBlockMax));
        remaining -= len;
        auto header = storedBlockHeader(len, remaining == 0);
        stager.put(header.data(), header.size());
        cursor.take(len, stager);
    } while (remaining > 0 && stager.ok);
    uint8_t trailer[4];
    putBe32(trailer, cursor.adler);
    stager.put(trailer, 4);
    stager.flush();
    if (!stager.ok) return false;
    putBe32(trailer, stager.crc);
    return out(trailer, 4);
}

/* File output */
bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

// Removes a partial screenshot, but only when path still names the regular
// file that was written: never a pipe, a device or what a symlink points to.
void removePartial(const std::string& path, const struct stat& written) {
    struct stat now;
    if (!S_ISREG(written.st_mode) || lstat(path.c_str(), &now) != 0) return;
    if (S_ISREG(now.st_mode) && now.st_dev == written.st_dev && now.st_ino == written.st_ino)
        unlink(path.c_str());
}

}  // namespace

uint32_t crc32Update(uint32_t crc, const uint8_t* p, size_t n) {
    const auto& t = CrcTable;
    uint32_t c = ~crc;
    for (; n >= 16; p += 16, n -= 16) {
        uint32_t a = loadLe32(p) ^ c, b = loadLe32(p + 4), d = loadLe32(p + 8), e = loadLe32(p + 12);
        c = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
            t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
            t[7][d & 0xFF] ^ t[6][(d >> 8) & 0xFF] ^ t[5][(d >> 16) & 0xFF] ^ t[4][d >> 24] ^
            t[3][e & 0xFF] ^ t[2][(e >> 8) & 0xFF] ^ t[1][(e >> 16) & 0xFF] ^ t[0][e >> 24];
    }
    for (; n > 0; --n) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

uint32_t adler32Update(uint32_t adler, const uint8_t* p, size_t n) {
    uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    while (n > 0) {
        size_t k = std::min(n, AdlerNmax);
        n -= k;
        for (; k >= 16; k -= 16, p += 16) {
            for (int i = 0; i < 16; ++i) {
                s1 += p[i];
                s2 += s1;
            }
        }
        for (; k > 0; --k) {
            s1 += *p++;
            s2 += s1;
        }
        s1 %= AdlerBase;
        s2 %= AdlerBase;
    }
    return s2 << 16 | s1;
}

uint64_t rawImageLength(uint32_t width, uint32_t height) {
    return uint64_t(height) * (1 + 3 * uint64_t(width));
}

std::vector<uint8_t> rawImageData(uint32_t width, uint32_t height, const uint8_t* rgb) {
    std::vector<uint8_t> raw;
    raw.reserve(size_t(rawImageLength(width, height)));
    size_t rowBytes = size_t(width) * 3;
    for (size_t y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgb + y * rowBytes, rgb + (y + 1) * rowBytes);
    }
    return raw;
}

uint64_t zlibStoredLength(uint64_t rawLength) {
    uint64_t blocks = rawLength == 0 ? 1 : (rawLength + StoredBlockMax - 1) / StoredBlockMax;
    return 2 + 5 * blocks + rawLength + 4;
}

std::vector<uint8_t> zlibStoredStream(const uint8_t* raw, size_t size) {
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t at = 0;
    do {
        size_t len = std::min(size - at, StoredBlockMax);
        auto header = storedBlockHeader(len, at + len == size);
        z.insert(z.end(), header.begin(), header.end());
        z.insert(z.end(), raw + at, raw + at + len);
        at += len;
    } while (at < size);
    uint8_t adler[4];
    putBe32(adler, adler32Update(1, raw, size));
    z.insert(z.end(), adler, adler + 4);
    return z;
}

std::vector<uint8_t> pngChunk(const char type[4], const uint8_t* data, size_t size) {
    std::vector<uint8_t> chunk(12 + size);
    putBe32(chunk.data(), uint32_t(size));
    std::memcpy(chunk.data() + 4, type, 4);
    if (size > 0) std::memcpy(chunk.data() + 8, data, size);
    putBe32(chunk.data() + 8 + size, crc32Update(0, chunk.data() + 4, 4 + size));
    return chunk;
}

bool writeChunk(const ByteSink& out, const char type[4], const uint8_t* data, size_t size) {
    std::vector<uint8_t> chunk = pngChunk(type, data, size);
    return out(chunk.data(), chunk.size());
}

bool encodePng(uint32_t width, uint32_t height, const uint8_t* rgb, const ByteSink& out) {
    if (!encodable(width, height)) return false;
    static constexpr uint8_t Signature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t ihdr[13] = {};
    putBe32(ihdr, width);
    putBe32(ihdr + 4, height);
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 2;  // truecolour RGB; compression, filter and interlace stay 0
    return out(Signature, sizeof Signature) && writeChunk(out, "IHDR", ihdr, sizeof ihdr) &&
           writeIdat(width, height, rgb, out) && writeChunk(out, "IEND", nullptr, 0);
}

std::vector<uint8_t> encodePngToMemory(uint32_t width, uint32_t height, const uint8_t* rgb) {
    std::vector<uint8_t> png;
    encodePng(width, height, rgb, [&png](const uint8_t* p, size_t n) {
        png.insert(png.end(), p, p + n);
        return true;
    });
    return png;
}

bool writePng(const std::string& path, uint32_t width, uint32_t height, const uint8_t* rgb,
              std::string& error) {
    error = "cannot write screenshot " + path;
    if (!encodable(width, height)) return false;
    createParentDirectories(path);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat written{};
    bool ok = fstat(fd, &written) == 0;
    ok = ok && encodePng(width, height, rgb,
                         [fd](const uint8_t* p, size_t n) { return writeAll(fd, p, n); });
    if (::close(fd) != 0 && errno != EINTR) ok = false;
    if (!ok) {
        removePartial(path, written);
        return false;
    }
    error.clear();
    return true;
}
