#include "telemetry/png.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "telemetry/safe_file.h"
#include "telemetry/write_policy.h"

namespace {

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
// The IDAT's type and data up to the Adler-32 trailer, piece by piece, without
// building anything: visit(bytes, size, stable) gets pointers into the pixels
// and a shared filter byte (stable), and the type and block headers from a
// temporary (not stable).
template <class Visit>
void walkIdat(uint32_t width, uint32_t height, const uint8_t* rgb, Visit&& visit) {
    static constexpr uint8_t TypeAndHeader[] = {'I', 'D', 'A', 'T', 0x78, 0x01};
    static constexpr uint8_t FilterNone = 0;
    visit(TypeAndHeader, sizeof TypeAndHeader, true);
    const size_t rowBytes = size_t(width) * 3;
    size_t row = 0, inRow = 0;
    bool atFilter = true;
    uint64_t remaining = rawImageLength(width, height);
    do {
        size_t len = size_t(std::min<uint64_t>(remaining, StoredBlockMax));
        remaining -= len;
        auto header = storedBlockHeader(len, remaining == 0);
        visit(header.data(), header.size(), false);
        while (len > 0) {
            if (atFilter) {
                visit(&FilterNone, 1, true);
                atFilter = false;
                --len;
                continue;
            }
            size_t k = std::min(len, rowBytes - inRow);
            visit(rgb + row * rowBytes + inRow, k, true);
            inRow += k;
            len -= k;
            if (inRow == rowBytes) {
                ++row;
                inRow = 0;
                atFilter = true;
            }
        }
    } while (remaining > 0);
}

struct IdatChecksums {
    uint32_t adler = 1;  // of the raw image data
    uint32_t crc = 0;    // of the IDAT type and the stream, its Adler-32 trailer included
};

// The CRC of everything before the Adler-32 trailer.
uint32_t idatCrcBeforeTrailer(uint32_t width, uint32_t height, const uint8_t* rgb) {
    uint32_t crc = 0;
    walkIdat(width, height, rgb,
             [&crc](const uint8_t* p, size_t n, bool) { crc = crc32Update(crc, p, n); });
    return crc;
}

uint32_t rawAdler(uint32_t width, uint32_t height, const uint8_t* rgb) {
    static constexpr uint8_t FilterNone = 0;
    const size_t rowBytes = size_t(width) * 3;
    uint32_t adler = 1;
    for (size_t y = 0; y < height; ++y) {
        adler = adler32Update(adler, &FilterNone, 1);
        adler = adler32Update(adler, rgb + y * rowBytes, rowBytes);
    }
    return adler;
}

// The checksums are needed only after the last data byte, so they are worked
// out beside the writing, each on a thread of its own when one can be started.
class ChecksumPass {
public:
    ChecksumPass(uint32_t width, uint32_t height, const uint8_t* rgb) {
        start(crcThread_, [=, this] { crc_ = idatCrcBeforeTrailer(width, height, rgb); });
        start(adlerThread_, [=, this] { adler_ = rawAdler(width, height, rgb); });
    }
    ~ChecksumPass() { result(); }
    IdatChecksums result() {
        if (crcThread_.joinable()) crcThread_.join();
        if (adlerThread_.joinable()) adlerThread_.join();
        uint8_t trailer[4];
        putBe32(trailer, adler_);
        return {adler_, crc32Update(crc_, trailer, 4)};
    }

private:
    template <class Work>
    static void start(std::thread& thread, Work work) {
        try {
            thread = std::thread(work);
        } catch (const std::system_error&) {
            work();
        }
    }
    uint32_t crc_ = 0;
    uint32_t adler_ = 1;
    std::thread crcThread_;
    std::thread adlerThread_;
};

// Receives a batch of pieces to send on in order; may change the entries.
using PieceSink = std::function<bool(iovec* pieces, size_t count)>;

constexpr size_t MaxPieces = 512;          // below IOV_MAX
constexpr size_t BatchBytes = 4 << 20;     // fewer, larger writes

// Collects pieces into batches; what is not stable is copied into small.
struct PieceBatch {
    const PieceSink& out;
    std::array<iovec, MaxPieces> pieces{};
    std::array<std::array<uint8_t, 8>, MaxPieces> small{};  // small[i] backs pieces[i]
    size_t count = 0;
    size_t bytes = 0;
    bool ok = true;

    void add(const uint8_t* p, size_t n, bool stable) {
        if (!ok) return;
        if (!stable) p = static_cast<uint8_t*>(std::memcpy(small[count].data(), p, n));
        pieces[count++] = {const_cast<uint8_t*>(p), n};
        bytes += n;
        if (count == MaxPieces || bytes >= BatchBytes) flush();
    }
    void flush() {
        if (count > 0 && ok) ok = out(pieces.data(), count);
        count = bytes = 0;
    }
};

// The IDAT's type, data and CRC.
bool gatherIdat(uint32_t width, uint32_t height, const uint8_t* rgb, const PieceSink& out) {
    ChecksumPass checksums(width, height, rgb);
    PieceBatch batch{out};
    walkIdat(width, height, rgb,
             [&batch](const uint8_t* p, size_t n, bool stable) { batch.add(p, n, stable); });
    IdatChecksums sums = checksums.result();
    uint8_t trailer[8];
    putBe32(trailer, sums.adler);
    putBe32(trailer + 4, sums.crc);
    batch.add(trailer, 8, false);
    batch.flush();
    return batch.ok;
}

ByteSink appendTo(std::vector<uint8_t>& bytes) {
    return [&bytes](const uint8_t* p, size_t n) {
        bytes.insert(bytes.end(), p, p + n);
        return true;
    };
}

bool sendBytes(const PieceSink& out, std::vector<uint8_t>& bytes) {
    iovec piece{bytes.data(), bytes.size()};
    return out(&piece, 1);
}

// The whole file as batches of pieces; the pixels are never copied.
bool gatherPng(uint32_t width, uint32_t height, const uint8_t* rgb, const PieceSink& out) {
    if (!encodable(width, height)) return false;
    std::vector<uint8_t> head = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t ihdr[13] = {};
    putBe32(ihdr, width);
    putBe32(ihdr + 4, height);
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 2;  // truecolour RGB; compression, filter and interlace stay 0
    writeChunk(appendTo(head), "IHDR", ihdr, sizeof ihdr);
    head.resize(head.size() + 4);
    putBe32(&head[head.size() - 4], uint32_t(zlibStoredLength(rawImageLength(width, height))));
    if (!sendBytes(out, head) || !gatherIdat(width, height, rgb, out)) return false;
    std::vector<uint8_t> tail;
    writeChunk(appendTo(tail), "IEND", nullptr, 0);
    return sendBytes(out, tail);
}

/* File output */
// Waits until fd takes more bytes; false when one of cancelFds became
// readable first or the wait failed.
bool waitWritable(int fd, const std::vector<int>& cancelFds) {
    std::vector<pollfd> fds{{fd, POLLOUT, 0}};
    for (int cancel : cancelFds) fds.push_back({cancel, POLLIN, 0});
    for (;;) {
        int n = poll(fds.data(), nfds_t(fds.size()), -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents) return false;
        return true;  // POLLERR and POLLHUP show up as the next write's error
    }
}

bool writeAllPieces(int fd, iovec* pieces, size_t count, const std::vector<int>& cancelFds) {
    while (count > 0) {
        ssize_t k = ::writev(fd, pieces, int(count));
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && errno == EAGAIN) {
            if (!waitWritable(fd, cancelFds)) return false;
            continue;
        }
        if (k <= 0) return false;
        for (size_t done = size_t(k); done > 0;) {
            size_t step = std::min(done, pieces->iov_len);
            pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + step;
            pieces->iov_len -= step;
            done -= step;
            if (pieces->iov_len == 0) {
                ++pieces;
                --count;
            }
        }
        while (count > 0 && pieces->iov_len == 0) {
            ++pieces;
            --count;
        }
    }
    return true;
}

bool writeImage(int fd, uint32_t width, uint32_t height, const uint8_t* rgb, const std::vector<int>& cancelFds) {
    return gatherPng(width, height, rgb, [fd, &cancelFds](iovec* pieces, size_t count) {
        return writeAllPieces(fd, pieces, count, cancelFds);
    });
}

// A pipe, a terminal or another device at the place, or whatever a /dev or
// /proc path leads to, is written as it is: never created, replaced or
// removed. Opened without blocking, so a FIFO with no reader fails at once.
bool writeDirectly(const OutputPlace& place, uint32_t width, uint32_t height, const uint8_t* rgb,
                   const std::vector<int>& cancelFds) {
    int follow = place.descriptor ? 0 : O_NOFOLLOW;
    int fd = openat(place.dirFd, place.name.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | follow);
    if (fd < 0) return false;
    bool ok = writeImage(fd, width, height, rgb, cancelFds);
    if (::close(fd) != 0 && errno != EINTR) ok = false;
    return ok;
}

// A file (or nothing, or a symlink) at the place is replaced only by a
// complete image: written to a temporary file beside it, closed, then
// renamed over it. A failure leaves the old file, and a symlink's target is
// never written.
bool writeReplacing(const OutputPlace& place, uint32_t width, uint32_t height, const uint8_t* rgb,
                    const std::vector<int>& cancelFds) {
    NewFile made = createBesideAt(place.dirFd, place.name, umaskedMode(0666));
    if (made.fd < 0) return false;
    bool ok = writeImage(made.fd, width, height, rgb, cancelFds);
    if (::close(made.fd) != 0 && errno != EINTR) ok = false;
    ok = ok && renameat(place.dirFd, made.path.c_str(), place.dirFd, place.name.c_str()) == 0;
    if (!ok) unlinkat(place.dirFd, made.path.c_str(), 0);
    return ok;
}

}  // namespace

uint64_t rawImageLength(uint32_t width, uint32_t height) {
    return uint64_t(height) * (1 + 3 * uint64_t(width));
}

uint64_t zlibStoredLength(uint64_t rawLength) {
    uint64_t blocks = rawLength == 0 ? 1 : (rawLength + StoredBlockMax - 1) / StoredBlockMax;
    return 2 + 5 * blocks + rawLength + 4;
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
    return gatherPng(width, height, rgb, [&out](iovec* pieces, size_t count) {
        for (size_t i = 0; i < count; ++i)
            if (!out(static_cast<const uint8_t*>(pieces[i].iov_base), pieces[i].iov_len)) return false;
        return true;
    });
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
              std::string& error, const std::vector<int>& cancelFds) {
    error = "cannot write screenshot " + path;
    if (!encodable(width, height)) return false;
    // /dev/stdout and /proc/self/fd/N name a descriptor, whatever it is open
    // on: replacing the link would take it from the system, so it is
    // followed, as far as that is safe.
    bool descriptor = underDeviceTree(path);
    OutputPlace place = placeOutput(path, descriptor ? OutputUse::Append : OutputUse::Replace, true);
    if (!place.problem.empty()) error += ": " + place.problem;
    if (!place.problem.empty() || place.dirFd < 0) return false;
    mode_t kind = place.entry.st_mode;
    bool device = place.exists && !S_ISREG(kind) && !S_ISDIR(kind) && !S_ISLNK(kind);
    bool ok = device || descriptor ? writeDirectly(place, width, height, rgb, cancelFds)
                                   : writeReplacing(place, width, height, rgb, cancelFds);
    if (ok) error.clear();
    return ok;
}
