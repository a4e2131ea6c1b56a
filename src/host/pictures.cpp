// Grayscale, max-pooling and shrinking of pictures for agents (see pictures.h).
#include "pictures.h"

#include "platform.h"
#if defined(NES_X86_DISPATCH)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>

namespace pictures {

namespace {

// ---------------------------------------------------------------- observations
//
// Pictures for agents, in integers. Grayscale is round(0.299 R + 0.587 G +
// 0.114 B) with halves rounded up, computed exactly; a block of k x k pixels
// shrinks to the mean of its values with halves rounded up (k x k is a power
// of two, so the mean is exact). Grayscale is made first, then pooled, then
// shrunk. The picture holds only the 64 colours of the palette, so grayscale
// is looked up by each pixel's palette value, which the PPU keeps beside the
// picture (`color_cache`).

uint8_t gray_of(const uint8_t rgb[3]) {
    const uint32_t weighted = 299u * rgb[0] + 587u * rgb[1] + 114u * rgb[2];
    return static_cast<uint8_t>((weighted + 500u) / 1000u);
}

struct GrayTable {
    alignas(16) uint8_t value[64];
    GrayTable() {
        for (int i = 0; i < 64; ++i) value[i] = gray_of(NES::NTSC_TO_RGB[i]);
    }
};
const GrayTable GRAY;

NES_INLINE void brighter_of(uint8_t* image, const uint8_t* a, const uint8_t* b, int size) {
    for (int i = 0; i < size; ++i) image[i] = std::max(a[i], b[i]);
}

// Rows of C-byte pixels shrunk K times, each byte first the brighter of
// `image` and `other` when pooling: each output row sums K input rows column
// by column, then K neighbours of the same channel, and keeps every K-th
// pixel.
template <int K, int C, bool POOL>
NES_INLINE void shrink(const uint8_t* image, const uint8_t* other, uint8_t* out) {
    constexpr int W = WIDTH * C;
    constexpr int COLUMNS = WIDTH / K * C;
    constexpr int SHIFT = K == 2 ? 2 : K == 4 ? 4 : K == 8 ? 6 : 8;
    static_assert(K * K == 1 << SHIFT, "K is 2, 4, 8 or 16");
    uint16_t sums[W + C * K];
    uint8_t means[W + 4];
    for (int i = W; i < W + C * K; ++i) sums[i] = 0;
    for (int y = 0; y < HEIGHT / K; ++y) {
        for (int row = 0; row < K; ++row) {
            const uint8_t* line = image + (y * K + row) * W;
            const uint8_t* pooled = POOL ? other + (y * K + row) * W : line;
            for (int i = 0; i < W; ++i) {
                const uint8_t value = POOL ? std::max(line[i], pooled[i]) : line[i];
                sums[i] = static_cast<uint16_t>((row == 0 ? 0 : sums[i]) + value);
            }
        }
        for (int i = 0; i < W; ++i) {
            uint16_t sum = 0;
            for (int d = 0; d < K; ++d) sum = static_cast<uint16_t>(sum + sums[i + C * d]);
            means[i] = static_cast<uint8_t>((sum + K * K / 2) >> SHIFT);
        }
        uint8_t* target = out + y * COLUMNS;
        if constexpr (C == 3) {
            // Four bytes a pixel, the fourth overwritten by the next one.
            for (int x = 0; x < WIDTH / K - 1; ++x) std::memcpy(target + 3 * x, means + 3 * K * x, 4);
            std::memcpy(target + COLUMNS - 3, means + 3 * K * (WIDTH / K - 1), 3);
        } else {
            for (int x = 0; x < WIDTH / K; ++x) target[x] = means[K * x];
        }
    }
}

// The picture (C bytes a pixel), pooled with `other` when it is not null,
// shrunk k times into `out`.
template <int C, bool POOL>
NES_INLINE void shrink_k(int k, const uint8_t* image, const uint8_t* other, uint8_t* out) {
    switch (k) {
        case 2: shrink<2, C, POOL>(image, other, out); break;
        case 4: shrink<4, C, POOL>(image, other, out); break;
        case 8: shrink<8, C, POOL>(image, other, out); break;
        case 16: shrink<16, C, POOL>(image, other, out); break;
        default:
            if (POOL)
                brighter_of(out, image, other, PIXELS * C);
            else
                std::memcpy(out, image, static_cast<size_t>(PIXELS * C));
            break;
    }
}

template <int C>
NES_INLINE void shrink_by(int k, const uint8_t* image, const uint8_t* other, uint8_t* out) {
    if (other != nullptr)
        shrink_k<C, true>(k, image, other, out);
    else
        shrink_k<C, false>(k, image, other, out);
}

void shrink_gray_baseline(int k, const uint8_t* image, const uint8_t* other, uint8_t* out) {
    shrink_by<1>(k, image, other, out);
}
void shrink_rgb_baseline(int k, const uint8_t* image, const uint8_t* other, uint8_t* out) {
    shrink_by<3>(k, image, other, out);
}
void gray_baseline(const uint8_t* colours, uint8_t* gray) {
    for (int i = 0; i < PIXELS; ++i) gray[i] = GRAY.value[colours[i] & 63];
}

// The steps that go over whole pictures, compiled twice where the processor
// may have AVX2: the compiler widens the same loops to 32 bytes.
struct Steps {
    void (*shrink_gray)(int, const uint8_t*, const uint8_t*, uint8_t*);
    void (*shrink_rgb)(int, const uint8_t*, const uint8_t*, uint8_t*);
    void (*gray)(const uint8_t* colours, uint8_t* gray);
};
const Steps BASELINE = {shrink_gray_baseline, shrink_rgb_baseline, gray_baseline};

#if defined(NES_X86_DISPATCH)
#define NES_AVX2 __attribute__((target("avx2")))

NES_AVX2 void shrink_gray_avx2(int k, const uint8_t* image, const uint8_t* other, uint8_t* out) {
    shrink_by<1>(k, image, other, out);
}
NES_AVX2 void shrink_rgb_avx2(int k, const uint8_t* image, const uint8_t* other, uint8_t* out) {
    shrink_by<3>(k, image, other, out);
}

// 32 pixels at a time: four 16-entry shuffles, chosen by bits 4 and 5.
NES_AVX2 void gray_avx2(const uint8_t* colours, uint8_t* gray) {
    __m256i quarter[4];
    for (int i = 0; i < 4; ++i)
        quarter[i] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(GRAY.value + 16 * i)));
    const __m256i low = _mm256_set1_epi8(15), bit4 = _mm256_set1_epi8(16), bit5 = _mm256_set1_epi8(32);
    for (int i = 0; i < PIXELS; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours + i));
        const __m256i index = _mm256_and_si256(v, low);
        const __m256i upper16 = _mm256_cmpeq_epi8(_mm256_and_si256(v, bit4), bit4);
        const __m256i upper32 = _mm256_cmpeq_epi8(_mm256_and_si256(v, bit5), bit5);
        const __m256i first = _mm256_blendv_epi8(_mm256_shuffle_epi8(quarter[0], index),
                                                 _mm256_shuffle_epi8(quarter[1], index), upper16);
        const __m256i second = _mm256_blendv_epi8(_mm256_shuffle_epi8(quarter[2], index),
                                                  _mm256_shuffle_epi8(quarter[3], index), upper16);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(gray + i), _mm256_blendv_epi8(first, second, upper32));
    }
}

const Steps WITH_AVX2 = {shrink_gray_avx2, shrink_rgb_avx2, gray_avx2};
#endif

const Steps& steps() {
#if defined(NES_X86_DISPATCH)
    if (NES::cpu_features().avx2) return WITH_AVX2;
#endif
    return BASELINE;
}


}  // namespace

void gray_by_palette(const NESUnit& console, uint8_t* gray) { steps().gray(&console.ppu->color_cache[0][0], gray); }

void capture(NESUnit& console, uint8_t* out, bool gray) {
    if (gray)
        gray_by_palette(console, out);
    else
        std::memcpy(out, console.getImg(), 3 * PIXELS);
}

void observe(NESUnit& console, uint8_t* out, bool gray, int k, const uint8_t* pool) {
    static thread_local uint8_t gray_picture[PIXELS];
    const uint8_t* image = console.getImg();
    if (gray) {
        gray_by_palette(console, gray_picture);
        image = gray_picture;
    }
    (gray ? steps().shrink_gray : steps().shrink_rgb)(k, image, pool, out);
}

}  // namespace pictures
