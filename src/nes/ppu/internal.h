// What the PPU's source files share and no other code needs: the register
// bits, the address folding of the PPU's memory, the pattern tables'
// bit-spreading tables, the sprite layer's format, and the drawing steps one
// file hands to another.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>

#include "../platform.h"
#include "../ppu.h"

// Not exported from the library (as the one file's internal helpers were
// not): the compiler may then inline them across the PPU's files.
#if defined(__GNUC__)
#pragma GCC visibility push(hidden)
#endif

namespace NES {
namespace ppu_detail {

constexpr uint8_t STATUS_OVERFLOW = 0x20;
constexpr uint8_t STATUS_SPRITE0_HIT = 0x40;
constexpr uint8_t STATUS_VBLANK = 0x80;

constexpr uint8_t MASK_BG_LEFT = 0x02;
constexpr uint8_t MASK_SPRITES_LEFT = 0x04;
constexpr uint8_t MASK_BG = 0x08;
constexpr uint8_t MASK_SPRITES = 0x10;

constexpr uint8_t CTRL_SPRITE_TABLE = 0x08;
constexpr uint8_t CTRL_BG_TABLE = 0x10;
constexpr uint8_t CTRL_TALL_SPRITES = 0x20;

constexpr uint16_t PALETTE = 0x3F00;
constexpr uint16_t SPRITE_PALETTE = 0x3F10;

// NIBBLES[b] moves bit i of b to bit 4i, one nibble per pixel.
constexpr std::array<uint32_t, 256> make_nibble_table() {
    std::array<uint32_t, 256> table{};
    for (int b = 0; b < 256; ++b)
        for (int i = 0; i < 8; ++i) table[b] |= static_cast<uint32_t>((b >> i) & 1) << (4 * i);
    return table;
}
inline constexpr std::array<uint32_t, 256> NIBBLES = make_nibble_table();

// SPREAD[b] has byte j (in little-endian order) 0xFF when bit 7 - j of b is
// set: the eight pixels of a pattern plane, leftmost first, as byte masks.
constexpr std::array<uint64_t, 256> make_spread_table() {
    std::array<uint64_t, 256> table{};
    for (int b = 0; b < 256; ++b)
        for (int j = 0; j < 8; ++j)
            if ((b >> (7 - j)) & 1) table[b] |= uint64_t(0xFF) << (8 * j);
    return table;
}
inline constexpr std::array<uint64_t, 256> SPREAD = make_spread_table();

// The same for a horizontally flipped sprite: byte j from bit j.
constexpr std::array<uint64_t, 256> make_flipped_spread_table() {
    std::array<uint64_t, 256> table{};
    for (int b = 0; b < 256; ++b)
        for (int j = 0; j < 8; ++j)
            if ((b >> j) & 1) table[b] |= uint64_t(0xFF) << (8 * j);
    return table;
}
inline constexpr std::array<uint64_t, 256> SPREAD_FLIPPED = make_flipped_spread_table();
constexpr uint64_t EVERY_BYTE = 0x0101010101010101ull;

// Where each of the four nametables lives in `memory`, per arrangement.
struct NametableFold {
    uint16_t base[4];
    // Index into `memory` of a nametable address ($2000-$2FFF).
    uint16_t at(unsigned a) const { return static_cast<uint16_t>(base[(a >> 10) & 3] | (a & 0x03FF)); }
};
inline constexpr NametableFold NAMETABLE_FOLDS[4] = {{{0x2000, 0x2000, 0x2800, 0x2800}},
                                              {{0x2000, 0x2400, 0x2000, 0x2400}},
                                              {{0x2000, 0x2400, 0x2800, 0x2C00}},
                                              {{0x2000, 0x2000, 0x2000, 0x2000}}};
inline constexpr uint16_t ARRANGED_SOURCES[4] = {0x2000, 0x2400, 0x3000, 0x3400};

// The nametable fold of an arrangement code (see MIRROR_HORIZONTAL).
inline NametableFold nametable_fold(int32_t mirroring) {
    if (static_cast<uint32_t>(mirroring) < 4) return NAMETABLE_FOLDS[mirroring];
    if ((mirroring & ~0xFF) != NAMETABLES_ARRANGED) return NAMETABLE_FOLDS[MIRROR_FOUR_SCREEN];
    NametableFold fold;
    for (int i = 0; i < 4; ++i) fold.base[i] = ARRANGED_SOURCES[(mirroring >> (2 * i)) & 3];
    return fold;
}

// Index into `memory` of the byte that backs a PPU address. Only the low 14
// bits of the address take part, as on the PPU's 14-bit bus.
inline uint16_t fold_address(uint16_t a, int32_t mirroring) {
    a &= 0x3FFF;
    if (a >= 0x3F00) {
        a &= 0xFF1F;
        // $3F10/$3F14/$3F18/$3F1C are the same bytes as $3F00/$3F04/$3F08/$3F0C.
        if ((a & 0x13) == 0x10) a &= 0xFFEF;
        return a;
    }
    if (a < 0x2000) return a;
    return nametable_fold(mirroring).at(a);
}

inline uint16_t coarse_x_incremented(uint16_t v) {
    if ((v & 0x001F) == 31) return static_cast<uint16_t>((v & ~0x001F) ^ 0x0400);
    return static_cast<uint16_t>(v + 1);
}

inline uint16_t vertically_incremented(uint16_t v) {
    if ((v & 0x7000) != 0x7000) return static_cast<uint16_t>(v + 0x1000);
    v &= static_cast<uint16_t>(~0x7000);
    int coarse_y = (v >> 5) & 31;
    if (coarse_y == 29) {
        coarse_y = 0;
        v ^= 0x0800;
    } else if (coarse_y == 31) {
        coarse_y = 0;
    } else {
        ++coarse_y;
    }
    return static_cast<uint16_t>((v & ~0x03E0) | (coarse_y << 5));
}

// Bytes of a line's merged sprite layer: 0 where no sprite pixel is opaque,
// else the value (bits 0-1) and palette (bits 2-3) of the front sprite, its
// priority, and whether it is the line's first sprite.
constexpr uint8_t SPRITE_BEHIND = 0x10;
constexpr uint8_t SPRITE_FIRST = 0x20;

// Eight bytes as one number, byte j of memory in bits 8j to 8j + 7.
inline uint64_t load_bytes(const uint8_t* p) {
    uint64_t value;
    std::memcpy(&value, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    return value;
}

inline void store_bytes(uint8_t* p, uint64_t value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    std::memcpy(p, &value, 8);
}

// Sprites (sprites.cpp).
void step_sprite_counters(PPU& ppu, int dots);
void merge_sprites(const PPU& ppu, uint8_t* layer, int first, int last, uint8_t ctrl);
void reset_sprite_search(PPU& ppu);
void search_sprites(PPU& ppu, int first, int last, uint8_t ctrl);
// Dot 257 of a rendering line: `v`'s horizontal bits from `t`, and the next
// line's sprites loaded (their patterns fetched).
void end_of_line(PPU& ppu, uint8_t ctrl);

// Drawing (background.cpp).
// Dots `first` to `last` (within 1-256) of a visible line.
void draw_span(PPU& ppu, int first, int last, uint8_t ctrl, uint8_t mask);

}  // namespace ppu_detail
}  // namespace NES

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif
