// The PNG writer: checksums against the definitions, the exact bytes of small
// files, stored-block boundaries, decoding with libpng, and write failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "telemetry/png.h"
#include "tests/telemetry/png_decode.h"
#include "tests/telemetry/png_reference.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TempDir;

// Bit by bit, straight from the definitions.
uint32_t referenceCrc(const std::vector<uint8_t>& data) {
    // The register starts at all ones and is inverted at the end, so empty data gives 0. Bits are
    // taken lowest first, which is why the register shifts right and the polynomial is written
    // bit-reversed.
    uint32_t c = 0xFFFFFFFF;
    for (uint8_t b : data) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320 ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

// s1 is 1 plus the sum of the bytes and s2 the sum of s1 after each byte, both modulo 65521. For
// 00 FF FF FF, s1 runs 1, 256, 511, 766 and s2 runs 1, 257, 768, 1534, giving 05 FE 02 FE, the
// Adler-32 in the one-pixel file below.
uint32_t referenceAdler(const std::vector<uint8_t>& data) {
    uint32_t s1 = 1, s2 = 0;
    for (uint8_t b : data) {
        s1 = (s1 + b) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    return s2 * 65536 + s1;
}

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(gen());
    return v;
}

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

// Splits a PNG into chunks, checking the signature, lengths and CRCs.
std::vector<Chunk> parseChunks(const std::vector<uint8_t>& png) {
    static const std::vector<uint8_t> Signature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_TRUE(png.size() >= 8 && std::equal(Signature.begin(), Signature.end(), png.begin()));
    std::vector<Chunk> chunks;
    size_t at = 8;
    // A chunk takes 12 bytes besides its data: length, type and CRC, 4 each. A chunk running past
    // the end stops the loop early, and the check after the loop reports it.
    while (at + 12 <= png.size()) {
        uint32_t len = be32(&png[at]);
        if (at + 12 + len > png.size()) break;
        std::vector<uint8_t> typed(png.begin() + at + 4, png.begin() + at + 8 + len);
        EXPECT_EQ(be32(&png[at + 8 + len]), referenceCrc(typed));
        chunks.push_back({std::string(typed.begin(), typed.begin() + 4), {typed.begin() + 4, typed.end()}});
        at += 12 + len;
    }
    EXPECT_EQ(at, png.size()) << "trailing bytes";
    return chunks;
}

struct StoredBlock {
    bool last;
    size_t length;
};

// Walks a zlib stream of stored blocks; returns the blocks and the data.
std::vector<StoredBlock> parseStored(const std::vector<uint8_t>& z, std::vector<uint8_t>& raw) {
    std::vector<StoredBlock> blocks;
    EXPECT_GE(z.size(), 2u + 5 + 4);
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0x01);
    size_t at = 2;
    bool last = false;
    while (!last && at + 5 <= z.size()) {
        // A stored block starts on a byte boundary here, so the final flag, two zero type bits and
        // the padding fill one byte: 1 for the last block, 0 for the others.
        last = z[at] == 1;
        EXPECT_TRUE(z[at] == 0 || z[at] == 1);
        // Both lengths are little-endian, unlike the numbers in PNG chunks. The check uses XOR
        // because ~ on a size_t would set the upper bits too: 95 is stored as 5F 00 A0 FF, and
        // 0x005F ^ 0xFFFF is 0xFFA0.
        size_t len = z[at + 1] | z[at + 2] << 8, nlen = z[at + 3] | z[at + 4] << 8;
        EXPECT_EQ(len ^ 0xFFFF, nlen);
        raw.insert(raw.end(), z.begin() + at + 5, z.begin() + at + 5 + len);
        blocks.push_back({last, len});
        at += 5 + len;
    }
    // After the last block just the Adler-32 may remain. It covers the data of all blocks without
    // their headers, so raw must come in empty.
    EXPECT_EQ(at + 4, z.size());
    EXPECT_EQ(be32(&z[at]), referenceAdler(raw));
    return blocks;
}

// 6 x 5, a red "F" on blue: no symmetry, so flips and channel swaps show.
std::vector<uint8_t> letterF() {
    static const char* rows[] = {"######", "#.....", "####..", "#.....", "#....."};
    std::vector<uint8_t> rgb;
    for (const char* row : rows)
        for (int x = 0; x < 6; ++x) {
            bool ink = row[x] == '#';
            // Green is the same everywhere; red and blue trade high and low values between ink and
            // background, so swapping those channels changes every pixel.
            rgb.insert(rgb.end(), {uint8_t(ink ? 0xE0 : 0x10), 0x20, uint8_t(ink ? 0x08 : 0xC0)});
        }
    return rgb;
}

}  // namespace

TEST(Checksums, KnownValues) {
    EXPECT_EQ(crc32Update(0, nullptr, 0), 0u);
    auto digits = bytesOf("123456789");
    EXPECT_EQ(crc32Update(0, digits.data(), digits.size()), 0xCBF43926u);
    auto iend = bytesOf("IEND");
    EXPECT_EQ(crc32Update(0, iend.data(), 4), 0xAE426082u);
    EXPECT_EQ(adler32Update(1, nullptr, 0), 1u);
    auto wiki = bytesOf("Wikipedia");
    EXPECT_EQ(adler32Update(1, wiki.data(), wiki.size()), 0x11E60398u);
}

TEST(Checksums, MatchTheDefinitionsAtEveryLengthAndSplit) {
    std::vector<uint8_t> data = randomBytes(40000, 7);
    // All 0xFF makes the Adler sums as large as they get between reductions.
    std::vector<uint8_t> ones(20000, 0xFF);
    // The longest case, 19997 bytes at offset 3, ends exactly at byte 20000, the end of ones. 5552
    // is the most 0xFF bytes that 32-bit Adler sums can take before a reduction, so its neighbours
    // and its double are tried too.
    for (const auto* source : {&data, &ones}) {
        // Around the 16-, 32- and 64-byte steps of the fast paths, unaligned too.
        for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 79, 80, 127, 128, 129, 1000,
                         5551, 5552, 5553, 11104, 19997}) {
            for (size_t offset : {0, 3}) {
                std::vector<uint8_t> part(source->begin() + offset, source->begin() + offset + n);
                const uint8_t* p = source->data() + offset;
                EXPECT_EQ(crc32Update(0, p, n), referenceCrc(part)) << n;
                EXPECT_EQ(crc32Portable(0, p, n), referenceCrc(part)) << n;
                EXPECT_EQ(adler32Update(1, p, n), referenceAdler(part)) << n;
                EXPECT_EQ(adler32Portable(1, p, n), referenceAdler(part)) << n;
            }
        }
    }
    // The result of one call is the starting value of the next, so two pieces must give the
    // checksum of the whole 20000 bytes, whatever the split.
    for (size_t split : {1, 7, 16, 5552, 19999}) {
        uint32_t crc = crc32Update(crc32Update(0, data.data(), split), data.data() + split, 20000 - split);
        uint32_t adler = adler32Update(adler32Update(1, ones.data(), split), ones.data() + split, 20000 - split);
        std::vector<uint8_t> head(data.begin(), data.begin() + 20000);
        EXPECT_EQ(crc, referenceCrc(head)) << split;
        EXPECT_EQ(adler, referenceAdler(ones)) << split;
    }
}

// A stream has 6 bytes of header and Adler-32 plus 5 for each started block of 65535. For 65536
// raw bytes that is 65536 + 6 + 2 × 5 = 65552; for none, one empty block still counts, giving 11.
TEST(ZlibStream, LengthFollowsTheRawLength) {
    struct Case {
        uint64_t raw, stream;
    } cases[] = {{0, 11}, {1, 12}, {4, 15}, {65535, 65546}, {65536, 65552}, {131070, 131086},
                 {131071, 131092}, {uint64_t(4320) * (1 + 3 * 7680), 99544721}};
    for (const Case& c : cases) EXPECT_EQ(zlibStoredLength(c.raw), c.stream) << c.raw;
    EXPECT_EQ(rawImageLength(21845, 1), 65536u);
    EXPECT_EQ(rawImageLength(1456, 15), 65535u);
}

TEST(Png, OneWhitePixelByteForByte) {
    const uint8_t white[] = {0xFF, 0xFF, 0xFF};
    const std::vector<uint8_t> expected = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,                          // signature
        0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0,  // IHDR
        0x90, 0x77, 0x53, 0xDE,                                                  //
        0, 0, 0, 15, 'I', 'D', 'A', 'T', 0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF,  // IDAT
        0x00, 0xFF, 0xFF, 0xFF, 0x05, 0xFE, 0x02, 0xFE,                              //
        0x49, 0x66, 0x6E, 0x2B,                                                      //
        0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};                     // IEND
    EXPECT_EQ(encodePngToMemory(1, 1, white), expected);
    const std::vector<uint8_t> raw = {0, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(rawImageData(1, 1, white), raw);
}

TEST(Png, IendIsAlwaysTheSameTwelveBytes) {
    const std::vector<uint8_t> iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    EXPECT_EQ(pngChunk("IEND", nullptr, 0), iend);
    auto png = encodePngToMemory(6, 5, letterF().data());
    EXPECT_EQ(std::vector<uint8_t>(png.end() - 12, png.end()), iend);
}

// The streaming encoder against the same file built piece by piece in memory,
// and the stored blocks at and around the 65535-byte boundary.
TEST(Png, StoredBlocksAndStreamedBytes) {
    // The raw length is h × (1 + 3 × w), cut into blocks of 65535: 28 x 771 gives 771 × 85 =
    // 65535, and 100 x 700 gives 700 × 301 = 210700, three full blocks and 14095 over.
    struct Case {
        uint32_t w, h;
        std::vector<size_t> blocks;
    } cases[] = {
        {1, 1, {4}},
        {6, 5, {95}},
        {1456, 15, {65535}},         // exactly one full block, flagged last
        {28, 771, {65535}},          // the same with many rows
        {21845, 1, {65535, 1}},      // one byte over: a second block of 1
        {100, 700, {65535, 65535, 65535, 14095}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        std::vector<uint8_t> rgb = randomBytes(size_t(c.w) * c.h * 3, c.w);
        std::vector<uint8_t> png = encodePngToMemory(c.w, c.h, rgb.data());
        std::vector<Chunk> chunks = parseChunks(png);
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[0].type, "IHDR");
        EXPECT_EQ(chunks[1].type, "IDAT");
        EXPECT_EQ(chunks[2].type, "IEND");
        EXPECT_EQ(chunks[1].data.size(), zlibStoredLength(rawImageLength(c.w, c.h)));
        std::vector<uint8_t> raw;
        std::vector<StoredBlock> blocks = parseStored(chunks[1].data, raw);
        ASSERT_EQ(blocks.size(), c.blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].length, c.blocks[i]) << i;
            EXPECT_EQ(blocks[i].last, i + 1 == blocks.size()) << i;
        }
        std::vector<uint8_t> expectedRaw = rawImageData(c.w, c.h, rgb.data());
        EXPECT_EQ(raw, expectedRaw);
        EXPECT_EQ(chunks[1].data, zlibStoredStream(expectedRaw.data(), expectedRaw.size()));
        auto decoded = decodePng(png);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->rgb, rgb);
    }
}

TEST(Png, DecodesWithLibpngToTheSamePixels) {
    TempDir dir;
    std::vector<uint8_t> f = letterF();
    std::string error;
    std::string path = dir / "shots/2024/f.png";  // parent directories are created
    ASSERT_TRUE(writePng(path, 6, 5, f.data(), error)) << error;
    EXPECT_EQ(error, "");
    auto decoded = decodePngFile(path);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 6u);
    EXPECT_EQ(decoded->height, 5u);
    EXPECT_TRUE(decoded->rgb8);
    EXPECT_EQ(decoded->rgb, f);
    // Pixel (1, 2) is blue background, (3, 2) the end of the middle bar.
    EXPECT_EQ(decoded->rgb[(2 * 6 + 3) * 3], 0xE0);
    // The index is (row × width + x) × 3 + channel. Row 2 is ####.., so x = 3 is its last ink
    // pixel, checked in red above, and x = 4 its first background pixel, checked here in blue.
    EXPECT_EQ(decoded->rgb[(2 * 6 + 4) * 3 + 2], 0xC0);
}

TEST(WritePng, ReplacesAnExistingFile) {
    TempDir dir;
    std::string path = dir / "shot.png";
    {
        // The inner scope closes the stream, which puts the 5000 bytes in the file before writePng
        // runs. The new image takes just 163 bytes, so old contents left behind it would show in
        // the comparison.
        std::ofstream old(path);
        old << std::string(5000, 'x');
    }
    std::vector<uint8_t> f = letterF();
    std::string error;
    ASSERT_TRUE(writePng(path, 6, 5, f.data(), error));
    EXPECT_EQ(readFileBytes(path), encodePngToMemory(6, 5, f.data()));
}

TEST(WritePng, UnwritablePathsReportTheExactText) {
    TempDir dir;
    std::ofstream(dir / "plain") << "not a directory";
    fs::create_directory(dir / "adir");
    std::vector<uint8_t> f = letterF();
    // Three ways to fail: a directory that cannot be made under /proc, a regular file used as a
    // parent, and a directory at the path itself.
    for (std::string path : {std::string("/proc/flapscan-no-such-dir/x.png"), dir / "plain/x.png",
                             dir / "adir"}) {
        std::string error;
        EXPECT_FALSE(writePng(path, 6, 5, f.data(), error));
        EXPECT_EQ(error, "cannot write screenshot " + path);
    }
    EXPECT_TRUE(fs::is_directory(dir / "adir"));
}

TEST(WritePng, FullDeviceIsAnErrorAndStaysADevice) {
    // /dev/full opens normally but fails writes with ENOSPC, so the error comes from writing
    // rather than opening.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full here";
    std::vector<uint8_t> f = letterF();
    std::string error;
    EXPECT_FALSE(writePng("/dev/full", 6, 5, f.data(), error));
    EXPECT_EQ(error, "cannot write screenshot /dev/full");
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(WritePng, FullFilesystemLeavesNoPartialFile) {
    TempDir dir;
    std::string mnt = dir / "small";
    fs::create_directory(mnt);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "); needs root with CAP_SYS_ADMIN";
    std::vector<uint8_t> big = randomBytes(200 * 200 * 3, 3);  // 120 KB: does not fit
    std::string error;
    EXPECT_FALSE(writePng(mnt + "/big.png", 200, 200, big.data(), error));
    EXPECT_EQ(error, "cannot write screenshot " + mnt + "/big.png");
    EXPECT_FALSE(fs::exists(mnt + "/big.png"));
    // A failed shot keeps the one that was there.
    std::vector<uint8_t> f = letterF();
    ASSERT_TRUE(writePng(mnt + "/old.png", 6, 5, f.data(), error)) << error;
    // The big image fails again, now over an existing file, whose bytes must survive the attempt.
    // The single directory entry counted below is old.png.
    EXPECT_FALSE(writePng(mnt + "/old.png", 200, 200, big.data(), error));
    EXPECT_EQ(readFileBytes(mnt + "/old.png"), encodePngToMemory(6, 5, f.data()));
    EXPECT_EQ(std::distance(fs::directory_iterator(mnt), fs::directory_iterator()), 1)
        << "a temporary file was left";
    fs::remove(mnt + "/old.png");
    // The space is free again: a small shot still fits.
    std::vector<uint8_t> small = randomBytes(60 * 60 * 3, 4);
    EXPECT_TRUE(writePng(mnt + "/small.png", 60, 60, small.data(), error)) << error;
    EXPECT_EQ(decodePngFile(mnt + "/small.png")->rgb, small);
    // The mount has to go before dir is destroyed, since a mount point cannot be removed. umount
    // fails as busy while a file in it is open, so success also shows that no descriptor was left
    // open there.
    EXPECT_EQ(umount(mnt.c_str()), 0);
}

// A read end opened without blocking, and a spare write end that keeps it from
// seeing the end of the stream before the writer under test comes.
struct FifoReader {
    explicit FifoReader(const std::string& fifo) {
        // The order matters: opening a FIFO for writing blocks until a reader exists, while a
        // non-blocking open for reading returns at once without a writer.
        readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        spareWriter = open(fifo.c_str(), O_WRONLY);
        // Blocking mode is restored so that readAll waits for data; otherwise an empty pipe would
        // fail with EAGAIN and end its loop early.
        fcntl(readEnd, F_SETFL, 0);
    }
    ~FifoReader() {
        closeSpare();
        close(readEnd);
    }
    void closeSpare() {
        if (spareWriter >= 0) close(spareWriter);
        spareWriter = -1;
    }
    // The end of the stream comes once every write end is closed, the spare one included, so
    // without closeSpare this waits forever.
    std::vector<uint8_t> readAll() {
        std::vector<uint8_t> bytes;
        uint8_t buffer[65536];
        for (ssize_t n; (n = read(readEnd, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
        return bytes;
    }
    int readEnd = -1, spareWriter = -1;
};

TEST(WritePng, PipesGetTheBytesAndAreNeverRemoved) {
    TempDir dir;
    std::string fifo = dir / "shot.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> rgb = randomBytes(300 * 200 * 3, 5);  // more than the pipe holds
    std::string error;
    {
        FifoReader reader(fifo);
        std::vector<uint8_t> received;
        std::thread reading([&] { received = reader.readAll(); });
        EXPECT_TRUE(writePng(fifo, 300, 200, rgb.data(), error)) << error;
        // The spare end is closed after writePng has returned; then the reader sees the end of the
        // stream and the join can finish. received is looked at after the join, when the thread no
        // longer writes it.
        reader.closeSpare();
        reading.join();
        EXPECT_EQ(received, encodePngToMemory(300, 200, rgb.data()));
    }

    // A reader that goes away early: an error (SIGPIPE blocked, as the worker
    // does), and the pipe is still there.
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // With SIGPIPE blocked, a write to a pipe without readers returns EPIPE instead of killing the
    // process.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    {
        auto reader = std::make_unique<FifoReader>(fifo);
        std::thread quitter([&] {
            uint8_t some[100];
            // This read waits for the first bytes, so the reader vanishes in the middle of the
            // image and not before the writer has opened the pipe.
            [[maybe_unused]] ssize_t n = read(reader->readEnd, some, sizeof some);
            reader.reset();
        });
        EXPECT_FALSE(writePng(fifo, 300, 200, rgb.data(), error));
        EXPECT_EQ(error, "cannot write screenshot " + fifo);
        quitter.join();
    }
    timespec none{0, 0};
    // A signal still pending would kill the process as soon as the old mask returns, so it is
    // taken here first. The zero timeout keeps this from waiting if there is none.
    sigtimedwait(&pipeSignal, nullptr, &none);  // drop the pending SIGPIPE
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A FIFO nobody reads fails at once instead of waiting for a reader; one
// whose reader stops reading is given up when the cancel descriptor fires.
TEST(WritePng, PipesNeverHoldTheWriter) {
    TempDir dir;
    std::string fifo = dir / "shot.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> rgb = randomBytes(300 * 200 * 3, 6);
    std::string error;
    // No read end is open yet: stalled is created after this call because its descriptors would
    // give the FIFO a reader.
    EXPECT_FALSE(writePng(fifo, 300, 200, rgb.data(), error));
    EXPECT_EQ(error, "cannot write screenshot " + fifo);

    FifoReader stalled(fifo);  // never reads
    int cancel[2];
    ASSERT_EQ(pipe(cancel), 0);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const char one = 1;
        [[maybe_unused]] ssize_t n = write(cancel[1], &one, 1);
    });
    // The pipe fills and the writer has to wait, as stalled keeps the read end open and takes
    // nothing. The byte sent after 200 ms makes cancel[0] readable, which ends the wait with the
    // usual error.
    EXPECT_FALSE(writePng(fifo, 300, 200, rgb.data(), error, {cancel[0]}));
    EXPECT_EQ(error, "cannot write screenshot " + fifo);
    canceller.join();
    close(cancel[0]);
    close(cancel[1]);
}

// /dev/stdout onto a file: the file gets the image, the link stays a link.
TEST(WritePng, StandardOutputOntoAFileIsWrittenThrough) {
    TempDir dir;
    std::string out = dir / "out.png";
    std::vector<uint8_t> f = letterF();
    // A child process does the write so that its descriptor 1 can point at the file while the
    // test's own output stays where it is.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) != 1) _exit(3);
        std::string error;
        // _exit skips the flush of stdio buffers copied by fork, which would otherwise land in
        // out.png through descriptor 1. Status 3 marks a failed setup, 1 a failed write.
        _exit(writePng("/dev/stdout", 6, 5, f.data(), error) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFileBytes(out), encodePngToMemory(6, 5, f.data()));
    EXPECT_TRUE(fs::is_symlink("/dev/stdout"));
}

// A symlink at the path is replaced by the new file; what it pointed to is
// not written. A new file gets the usual permissions, not a temporary's.
TEST(WritePng, SymlinkIsReplacedAndItsTargetLeftAlone) {
    TempDir dir;
    std::string target = dir / "precious.txt", link = dir / "shot.png";
    std::ofstream(target) << "keep me";
    fs::create_symlink(target, link);
    std::vector<uint8_t> f = letterF();
    std::string error;
    // The umask is process-wide, so it is set to a known value and restored. With 022, the usual
    // 0666 becomes the 0644 checked below.
    mode_t saved = umask(022);
    EXPECT_TRUE(writePng(link, 6, 5, f.data(), error)) << error;
    umask(saved);
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(readFileBytes(link), encodePngToMemory(6, 5, f.data()));
    std::vector<uint8_t> kept = readFileBytes(target);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
    struct stat st;
    ASSERT_EQ(stat(link.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << "a temporary file was left";
}

TEST(WritePng, ImagesWithoutPixelsAreRefused) {
    TempDir dir;
    std::string error;
    // The pointer is valid, so the refusal has to come from the zero width.
    uint8_t none[3] = {};
    EXPECT_FALSE(writePng(dir / "empty.png", 0, 5, none, error));
    EXPECT_EQ(error, "cannot write screenshot " + (dir / "empty.png"));
    EXPECT_FALSE(fs::exists(dir / "empty.png"));
}
