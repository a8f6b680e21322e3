#include "telemetry/checksum.h"

#include <algorithm>
#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#define FS_X86_CHECKSUMS 1
#endif

namespace {

/* Portable CRC-32: slicing by 16 */
// Table k advances a byte that is followed by k more bytes.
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

inline uint32_t loadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// c is the working register (not complemented).
uint32_t crcSliced(uint32_t c, const uint8_t* p, size_t n) {
    const auto& t = CrcTable;
    for (; n >= 16; p += 16, n -= 16) {
        uint32_t a = loadLe32(p) ^ c, b = loadLe32(p + 4), d = loadLe32(p + 8), e = loadLe32(p + 12);
        c = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
            t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
            t[7][d & 0xFF] ^ t[6][(d >> 8) & 0xFF] ^ t[5][(d >> 16) & 0xFF] ^ t[4][d >> 24] ^
            t[3][e & 0xFF] ^ t[2][(e >> 8) & 0xFF] ^ t[1][(e >> 16) & 0xFF] ^ t[0][e >> 24];
    }
    for (; n > 0; --n) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c;
}

/* Portable Adler-32 */
constexpr uint32_t AdlerBase = 65521;
// Most bytes that can be summed before s2 could overflow 32 bits.
constexpr size_t AdlerNmax = 5552;

uint32_t adlerScalar(uint32_t adler, const uint8_t* p, size_t n) {
    uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    while (n > 0) {
        size_t k = std::min(n, AdlerNmax);
        n -= k;
        for (; k > 0; --k) {
            s1 += *p++;
            s2 += s1;
        }
        s1 %= AdlerBase;
        s2 %= AdlerBase;
    }
    return s2 << 16 | s1;
}

#if FS_X86_CHECKSUMS
/* CRC-32 by folding with carry-less multiplication */
// Folds 64 bytes at a time in four lanes, then to 16 bytes, then reduces to
// 32 bits (Barrett). The constants are powers of x modulo the bit-reflected
// polynomial. n is a multiple of 16 and at least 64; c is the working register.
#define FS_CLMUL __attribute__((target("pclmul,sse4.1")))
#define FS_AVX2 __attribute__((target("avx2")))

FS_CLMUL inline __m128i load128(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// x × the two halves of k, both added to next.
FS_CLMUL inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), next);
}

FS_CLMUL uint32_t crcFolded(uint32_t c, const uint8_t* p, size_t n) {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

    __m128i x1 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(int(c)));
    __m128i x2 = load128(p + 16), x3 = load128(p + 32), x4 = load128(p + 48);
    for (p += 64, n -= 64; n >= 64; p += 64, n -= 64) {
        x1 = fold(x1, k1k2, load128(p));
        x2 = fold(x2, k1k2, load128(p + 16));
        x3 = fold(x3, k1k2, load128(p + 32));
        x4 = fold(x4, k1k2, load128(p + 48));
    }
    x1 = fold(fold(fold(x1, k3k4, x2), k3k4, x3), k3k4, x4);
    for (; n >= 16; p += 16, n -= 16) x1 = fold(x1, k3k4, load128(p));

    // 128 bits to 64, then to 32.
    __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00), _mm_srli_si128(x, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

/* Adler-32 with AVX2 */
// 32 bytes per step: s1 gains their sum, s2 gains 32 × s1 plus the bytes
// weighted 32 down to 1. Blocks are short enough that no 32-bit lane overflows.
FS_AVX2 inline uint64_t sumLanes(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return uint64_t(uint32_t(_mm_cvtsi128_si32(s)));
}

FS_AVX2 uint32_t adlerAvx2(uint32_t adler, const uint8_t* p, size_t n) {
    constexpr size_t StepsPerBlock = AdlerNmax / 32;
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                                             16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1), zero = _mm256_setzero_si256();
    uint64_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    while (n >= 32) {
        size_t steps = std::min(n / 32, StepsPerBlock);
        n -= steps * 32;
        __m256i vs1 = zero, vprefix = zero, vs2 = zero;
        for (size_t i = 0; i < steps; ++i, p += 32) {
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            vprefix = _mm256_add_epi32(vprefix, vs1);
            vs1 = _mm256_add_epi32(vs1, _mm256_sad_epu8(v, zero));
            vs2 = _mm256_add_epi32(vs2, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
        }
        s2 = (s2 + s1 * 32 * steps + 32 * sumLanes(vprefix) + sumLanes(vs2)) % AdlerBase;
        s1 = (s1 + sumLanes(vs1)) % AdlerBase;
    }
    return adlerScalar(uint32_t(s2 << 16 | s1), p, n);
}

const bool HasClmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
const bool HasAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

uint32_t crc32Portable(uint32_t crc, const uint8_t* data, size_t size) {
    return ~crcSliced(~crc, data, size);
}

uint32_t adler32Portable(uint32_t adler, const uint8_t* data, size_t size) {
    return adlerScalar(adler, data, size);
}

uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t size) {
    uint32_t c = ~crc;
#if FS_X86_CHECKSUMS
    if (HasClmul && size >= 64) {
        size_t folded = size & ~size_t(15);
        c = crcFolded(c, data, folded);
        data += folded;
        size -= folded;
    }
#endif
    return ~crcSliced(c, data, size);
}

uint32_t adler32Update(uint32_t adler, const uint8_t* data, size_t size) {
#if FS_X86_CHECKSUMS
    if (HasAvx2) return adlerAvx2(adler, data, size);
#endif
    return adlerScalar(adler, data, size);
}
