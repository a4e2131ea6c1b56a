// Putting pixels into the picture: the palette values in `color_cache` and
// their RGB bytes in `picture`, written only where a value changed unless
// colour emphasis or greyscale is in play. Inline, for the drawing loops.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>

#include "internal.h"

#if defined(__GNUC__)
#pragma GCC visibility push(hidden)
#endif

namespace NES {
namespace ppu_detail {

// NTSC_TO_RGB with a fourth byte: one 4-byte store draws a pixel and the
// first byte of the next one, which that pixel's own store then replaces.
struct Rgbx {
    uint8_t bytes[4];
};
extern const std::array<Rgbx, 64> RGBX;

// The RGB bytes of eight pixels (pixel j's palette value in bits 8j to
// 8j + 5 of `colours`) from `table`: four bytes a pixel, the fourth
// overwritten by the next pixel; three for the last. Written out, as loops
// here are not always unrolled.
NES_INLINE void put_rgb_bytes(uint8_t* rgb, uint64_t colours, const Rgbx* table) {
    std::memcpy(rgb, table[colours & 0x3F].bytes, 4);
    std::memcpy(rgb + 3, table[(colours >> 8) & 0x3F].bytes, 4);
    std::memcpy(rgb + 6, table[(colours >> 16) & 0x3F].bytes, 4);
    std::memcpy(rgb + 9, table[(colours >> 24) & 0x3F].bytes, 4);
    std::memcpy(rgb + 12, table[(colours >> 32) & 0x3F].bytes, 4);
    std::memcpy(rgb + 15, table[(colours >> 40) & 0x3F].bytes, 4);
    std::memcpy(rgb + 18, table[(colours >> 48) & 0x3F].bytes, 4);
    std::memcpy(rgb + 21, table[(colours >> 56) & 0x3F].bytes, 3);
}

// Greyscale ($2001 bit 0) keeps only the grey column of the palette.
constexpr uint8_t MASK_GREYSCALE = 0x01;
constexpr uint8_t GREY_COLUMN = 0x30;

// The pixels of a row drawn or once drawn under emphasis, whose RGB bytes
// do not follow from their palette values alone: each pixel whose value or
// emphasis changed is written.
void put_tinted_pixels(PPU& ppu, int row, int column, uint64_t colours, int count, uint8_t tint);

// Whether a row's pixels go through put_tinted_pixels or the cache test:
// greyscale or emphasis now, or emphasised pixels left in the row.
inline bool colours_plain(const PPU& ppu, int row, uint8_t mask) {
    return (mask & (MASK_GREYSCALE | 0xE0)) == 0 && !ppu.row_tinted[row];
}

// Eight pixels at once (pixel j in bits 8j to 8j + 7) in a row with plain
// colours: one comparison when none of them changed. When all eight show no
// emphasis (pixel_tints), all eight are written, the unchanged ones with the
// bytes they hold.
NES_INLINE void put_plain_pixels(PPU& ppu, int row, int column, uint64_t colours) {
    uint8_t* cached = &ppu.color_cache[row][column];
    const uint64_t before = load_bytes(cached);
    if (before == colours) return;
    uint8_t* rgb = ppu.picture[row][column];
    uint8_t* tints = &ppu.pixel_tints[row][column];
    store_bytes(cached, colours);
    if (load_bytes(tints) == 0) {
        put_rgb_bytes(rgb, colours, RGBX.data());
        return;
    }
    for (int j = 0; j < 8; ++j) {
        const uint8_t colour = static_cast<uint8_t>(colours >> (8 * j));
        if (static_cast<uint8_t>(before >> (8 * j)) != colour) {
            tints[j] = 0;
            std::memcpy(rgb + 3 * j, RGBX[colour & 0x3F].bytes, 3);
        }
    }
}

// `count` (1-8) pixels from `column`, pixel j in bits 8j to 8j + 7: their
// palette values, and the RGB bytes of those that changed (of all of them
// in a row that is not plain, see colours_plain).
NES_INLINE void put_pixels(PPU& ppu, int row, int column, uint64_t colours, int count, uint8_t mask, bool plain) {
    if (!plain) {
        if (mask & MASK_GREYSCALE) colours &= GREY_COLUMN * EVERY_BYTE;
        put_tinted_pixels(ppu, row, column, colours, count, static_cast<uint8_t>(mask >> 5));
        return;
    }
    if (count == 8) {
        put_plain_pixels(ppu, row, column, colours);
        return;
    }
    // One comparison when none of them changed (and eight bytes lie in the row).
    const uint64_t kept = (uint64_t(1) << (8 * count)) - 1;
    if (column <= 256 - 8 && ((load_bytes(&ppu.color_cache[row][column]) ^ colours) & kept) == 0) return;
    for (int j = 0; j < count; ++j) {
        const uint8_t colour = static_cast<uint8_t>(colours >> (8 * j));
        uint8_t& cached = ppu.color_cache[row][column + j];
        if (cached != colour) {
            cached = colour;
            ppu.pixel_tints[row][column + j] = 0;
            std::memcpy(ppu.picture[row][column + j], NTSC_TO_RGB[colour & 0x3F], 3);
        }
    }
}

}  // namespace ppu_detail
}  // namespace NES

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif
