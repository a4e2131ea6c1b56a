// CRC-32 (the polynomial of zlib and PNG): a table a byte at a time, eight
// bytes a step with folded tables, or carry-less multiplication where the
// processor has it.
#include "crc32.h"

#include <array>
#include <cstring>

#include "platform.h"
#if defined(NES_X86_DISPATCH)
#include <immintrin.h>
#define NES_CRC_FOLDING 1
#endif

namespace NES {

namespace {

// CRC_TABLES[0] is the usual byte table; CRC_TABLES[k][b] is the CRC of byte b
// followed by k zero bytes, so eight bytes are folded in per step.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables make_crc_tables() {
    CrcTables tables{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t n = 0; n < 256; ++n)
            tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFF];
    return tables;
}
constexpr CrcTables CRC_TABLES = make_crc_tables();

}  // namespace

uint32_t crc32_bytewise(uint32_t crc, const uint8_t* data, size_t size) {
    uint32_t c = ~crc;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const uint32_t lo = c ^ (uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                                 uint32_t(data[i + 3]) << 24);
        c = CRC_TABLES[7][lo & 0xFF] ^ CRC_TABLES[6][(lo >> 8) & 0xFF] ^ CRC_TABLES[5][(lo >> 16) & 0xFF] ^
            CRC_TABLES[4][lo >> 24] ^ CRC_TABLES[3][data[i + 4]] ^ CRC_TABLES[2][data[i + 5]] ^
            CRC_TABLES[1][data[i + 6]] ^ CRC_TABLES[0][data[i + 7]];
    }
    for (; i < size; ++i) c = CRC_TABLES[0][(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

#if defined(NES_CRC_FOLDING)

// Carry-less multiplication folds the data onto itself, 16 bytes at a time,
// and a Barrett reduction turns the last 16 bytes into the CRC (the method of
// Intel's "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ").
// The constants are x^(d+32) and x^(d-32) modulo the polynomial, bit-reflected
// and shifted left by one, for a fold over d bits; the first of a pair
// multiplies the lower 64 bits of a block.
namespace {

constexpr uint64_t FOLD_2048[2] = {0x11542778a, 0x1322d1430};
constexpr uint64_t FOLD_512[2] = {0x154442bd4, 0x1c6e41596};
constexpr uint64_t FOLD_384[2] = {0x3db1ecdc, 0x174359406};
constexpr uint64_t FOLD_256[2] = {0xf1da05aa, 0x15a546366};
constexpr uint64_t FOLD_128[2] = {0x1751997d0, 0xccaa009e};
constexpr uint64_t REDUCE_64 = 0x163cd6124;
constexpr uint64_t BARRETT[2] = {0x1db710641, 0x1f7011641};  // the polynomial, and x^64 / it

#define NES_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))
#define NES_VCLMUL_TARGET __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1")))

NES_CLMUL_TARGET inline __m128i constants(const uint64_t pair[2]) {
    return _mm_set_epi64x(static_cast<long long>(pair[1]), static_cast<long long>(pair[0]));
}

NES_CLMUL_TARGET inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// The bytes being checksummed, and where they are copied as they are read
// (`to`, or nowhere when null).
struct Source {
    const uint8_t* from;
    uint8_t* to;
};

NES_CLMUL_TARGET inline __m128i load(Source in, size_t at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.from + at));
    if (in.to != nullptr) _mm_storeu_si128(reinterpret_cast<__m128i*>(in.to + at), x);
    return x;
}

// The CRC (not inverted) of the 128-bit remainder x.
NES_CLMUL_TARGET uint32_t reduce(__m128i x) {
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    x = _mm_xor_si128(_mm_clmulepi64_si128(x, constants(FOLD_128), 0x10), _mm_srli_si128(x, 8));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), _mm_set_epi64x(0, REDUCE_64), 0x00),
                      _mm_srli_si128(x, 4));
    const __m128i barrett = constants(BARRETT);
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

// The 16-byte blocks of `in` from `at` to `end` on x (which holds the ones
// before, with the CRC folded in).
NES_CLMUL_TARGET uint32_t fold_blocks(__m128i x, Source in, size_t at, size_t end) {
    const __m128i k128 = constants(FOLD_128);
    for (; at < end; at += 16) x = _mm_xor_si128(fold(x, k128), load(in, at));
    return reduce(x);
}

// At least 64 bytes, a multiple of 16; `crc` not inverted.
NES_CLMUL_TARGET uint32_t crc32_clmul(uint32_t crc, Source in, size_t size) {
    __m128i x[4];
    for (int i = 0; i < 4; ++i) x[i] = load(in, 16 * i);
    x[0] = _mm_xor_si128(x[0], _mm_cvtsi32_si128(static_cast<int>(crc)));
    size_t at = 64;
    const __m128i k512 = constants(FOLD_512);
    for (; at + 64 <= size; at += 64)
        for (int i = 0; i < 4; ++i) x[i] = _mm_xor_si128(fold(x[i], k512), load(in, at + 16 * i));
    const __m128i k128 = constants(FOLD_128);
    __m128i r = x[0];
    for (int i = 1; i < 4; ++i) r = _mm_xor_si128(fold(r, k128), x[i]);
    return fold_blocks(r, in, at, size);
}

NES_VCLMUL_TARGET inline __m512i fold(__m512i x, __m512i k) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11));
}

NES_VCLMUL_TARGET inline __m512i load_64(Source in, size_t at) {
    const __m512i x = _mm512_loadu_si512(in.from + at);
    if (in.to != nullptr) _mm512_storeu_si512(in.to + at, x);
    return x;
}

NES_VCLMUL_TARGET inline __m512i broadcast(const uint64_t pair[2]) {
    const long long lo = static_cast<long long>(pair[0]), hi = static_cast<long long>(pair[1]);
    return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

// At least 256 bytes, a multiple of 16; `crc` not inverted. Four 64-byte
// accumulators, each holding four 16-byte blocks side by side.
NES_VCLMUL_TARGET uint32_t crc32_vclmul(uint32_t crc, Source in, size_t size) {
    __m512i x[4];
    for (int i = 0; i < 4; ++i) x[i] = load_64(in, 64 * i);
    x[0] = _mm512_xor_si512(x[0], _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                    static_cast<int>(crc)));
    size_t at = 256;
    const __m512i k2048 = broadcast(FOLD_2048);
    for (; at + 256 <= size; at += 256)
        for (int i = 0; i < 4; ++i) x[i] = _mm512_xor_si512(fold(x[i], k2048), load_64(in, at + 64 * i));
    const __m512i k512 = broadcast(FOLD_512);
    __m512i r = x[0];
    for (int i = 1; i < 4; ++i) r = _mm512_xor_si512(fold(r, k512), x[i]);
    for (; at + 64 <= size; at += 64) r = _mm512_xor_si512(fold(r, k512), load_64(in, at));
    // The four lanes onto the last: 48, 32 and 16 bytes on.
    __m128i lanes[4];
    _mm512_storeu_si512(lanes, r);
    __m128i last = _mm_xor_si128(lanes[3], fold(lanes[0], constants(FOLD_384)));
    last = _mm_xor_si128(last, fold(lanes[1], constants(FOLD_256)));
    last = _mm_xor_si128(last, fold(lanes[2], constants(FOLD_128)));
    return fold_blocks(last, in, at, size);
}

using Folder = uint32_t (*)(uint32_t, Source, size_t);

struct FoldingChoice {
    Folder folder = nullptr;
    size_t least = 0;  // the fewest bytes it takes
};

FoldingChoice choose_folding() {
    const CpuFeatures& cpu = cpu_features();
    if (cpu.avx512_clmul && cpu.sse41 && cpu.pclmul) return {crc32_vclmul, 256};
    if (cpu.pclmul && cpu.sse41) return {crc32_clmul, 64};
    return {};
}

// The CRC of `size` bytes of `in` continued from `crc`, copying them as
// they are read when `in.to` is set.
uint32_t crc32_source(uint32_t crc, Source in, size_t size, int level) {
    static const FoldingChoice best = choose_folding();
    FoldingChoice choice = best;
    if (level == 1 && best.folder != nullptr) choice = {crc32_clmul, 64};
    if (level == 0) choice = {};
    size_t folded = 0;
    if (choice.folder != nullptr && size >= choice.least) {
        folded = size & ~size_t(15);
        crc = ~choice.folder(~crc, in, folded);
    }
    if (in.to != nullptr) std::memcpy(in.to + folded, in.from + folded, size - folded);
    return crc32_bytewise(crc, in.from + folded, size - folded);
}

}  // namespace

#else

namespace {

struct Source {
    const uint8_t* from;
    uint8_t* to;
};

uint32_t crc32_source(uint32_t crc, Source in, size_t size, int) {
    if (in.to != nullptr) std::memcpy(in.to, in.from, size);
    return crc32_bytewise(crc, in.from, size);
}

}  // namespace

#endif

uint32_t crc32_folding(uint32_t crc, const uint8_t* data, size_t size, int level) {
    return data == nullptr ? crc : crc32_source(crc, {data, nullptr}, size, level);
}

uint32_t crc32(const uint8_t* data, size_t size) { return crc32_folding(0, data, size, 2); }

uint32_t crc32_copy(uint32_t crc, uint8_t* to, const uint8_t* from, size_t size, int level) {
    return size == 0 ? crc : crc32_source(crc, {from, to}, size, level);
}

}  // namespace NES
