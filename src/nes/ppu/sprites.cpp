// Sprites: the search for the next line's sprites (with the overflow flag's
// hardware bug), their loading at the line's end, the dot counters that
// place them, and the merged sprite layer the pixel rule reads.
#include <array>
#include <cstring>

#include "internal.h"
#if defined(NES_SSE2)
#include <emmintrin.h>
#endif

namespace NES {
namespace ppu_detail {

namespace {

// Address of the low pattern plane of a sprite's row on `line`; `entry` is
// its secondary OAM entry (Y + 1, tile, attributes, X).
inline int sprite_pattern_address(const uint8_t* entry, int line, bool tall, uint8_t ctrl) {
    const int y1 = entry[0];
    int tile = entry[1];
    int table;
    if (tall) {
        table = tile & 1;
        tile &= 0xFE;
    } else {
        table = (ctrl & CTRL_SPRITE_TABLE) ? 1 : 0;
    }
    const int row = (entry[2] & 0x80) ? y1 + 7 + (tall ? 8 : 0) - line : line - y1;
    return (table << 12) | (((tile + ((row & 0xFF) >> 3)) & 0xFF) << 4) | (row & 7);
}

// Bit e set in `hits` when OAM entry e has a Y (the sprite's top line - 1)
// in [low, high], in `shown` when its Y is not $FF, for the entries from
// `first` to `last` (0-63; the other bits may be left 0).
void entry_masks(const uint8_t* oam, int low, int high, unsigned first, unsigned last, uint64_t& hits,
                 uint64_t& shown) {
    hits = 0;
    shown = 0;
#if defined(NES_SSE2)
    const __m128i y_byte = _mm_set1_epi32(0xFF);
    const __m128i hidden = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i from = _mm_set1_epi8(static_cast<char>(low));
    const __m128i span = _mm_set1_epi8(static_cast<char>(high - low));
    // Sixteen entries at a time: the quarters of OAM that hold the entries asked for.
    for (unsigned quarter = first / 16; quarter <= last / 16; ++quarter) {
        const uint8_t* p = oam + 64 * quarter;
        const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), y_byte);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), y_byte);
        const __m128i c = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), y_byte);
        const __m128i d = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), y_byte);
        const __m128i ys = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
        const __m128i distance = _mm_sub_epi8(ys, from);
        const __m128i inside = _mm_cmpeq_epi8(_mm_max_epu8(distance, span), span);
        const unsigned hit_bits = static_cast<unsigned>(_mm_movemask_epi8(inside)) & 0xFFFF;
        const unsigned hidden_bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(ys, hidden))) & 0xFFFF;
        hits |= uint64_t(hit_bits) << (16 * quarter);
        shown |= uint64_t(~hidden_bits & 0xFFFF) << (16 * quarter);
    }
#else
    for (unsigned e = first; e <= last; ++e) {
        const int y = oam[4 * e];
        if (y >= low && y <= high) hits |= uint64_t(1) << e;
        if (y != 0xFF) shown |= uint64_t(1) << e;
    }
#endif
}

}  // namespace

// The sprites' dot counters after `dots` visible dots. A sprite loaded with
// X counts down from X and draws while its count passes 0 to -7 (pattern
// bits 7 to 0); the count rests at -9, below the switch-off point. The
// active bit and pattern bit follow from the count.
void step_sprite_counters(PPU& ppu, int dots) {
    for (int i = 0; i < ppu.line_sprite_count; ++i) {
        int32_t& counter = ppu.sprite_x[i];
        if (counter > -9) counter = counter - dots < -9 ? -9 : counter - dots;
        const uint8_t bit = static_cast<uint8_t>(1u << i);
        if (counter >= 0) {
            ppu.sprite_active &= static_cast<uint8_t>(~bit);
            ppu.sprite_bit[i] = 7;
        } else if (counter >= -8) {
            ppu.sprite_active |= bit;
            ppu.sprite_bit[i] = static_cast<uint8_t>(8 + counter);
        } else {
            ppu.sprite_active &= static_cast<uint8_t>(~bit);
            ppu.sprite_bit[i] = 0xFF;
        }
    }
}

// The front sprite pixel of columns `first` to `last` of this line, for a
// run of dots that starts at dot `first + 1` (see step_sprite_counters).
// `layer` has room for 8 bytes past column 255: a sprite's 8 pixels are
// merged with one 8-byte store; what lands past `last` is never read.
void merge_sprites(const PPU& ppu, uint8_t* layer, int first, int last, uint8_t ctrl) {
    std::memset(layer + first, 0, static_cast<size_t>(last - first + 1 + 8));
    const bool tall = (ctrl & CTRL_TALL_SPRITES) != 0;
    // Lower indices are drawn last: the opaque sprite with the lowest index wins.
    for (int i = ppu.line_sprite_count - 1; i >= 0; --i) {
        const int64_t x = int64_t(first) + ppu.sprite_x[i];  // column of pattern bit 7
        if (x > last || x + 7 < first) continue;
        const uint8_t* entry = ppu.line_sprites + 4 * i;
        const uint8_t attributes = entry[2];
        const int address = sprite_pattern_address(entry, ppu.scanline, tall, ctrl);
        const uint8_t lo = ppu.memory[address];
        const uint8_t hi = ppu.memory[(address | 8) & 0x1FFF];
        const uint8_t flags = static_cast<uint8_t>(((attributes & 3) << 2) | ((attributes & 0x20) ? SPRITE_BEHIND : 0) |
                                                   (i == 0 ? SPRITE_FIRST : 0));
        // The sprite's 8 pixels as bytes, leftmost first: value and flags
        // where opaque, 0 where transparent.
        const std::array<uint64_t, 256>& spread = (attributes & 0x40) ? SPREAD_FLIPPED : SPREAD;
        const uint64_t lo_bits = spread[lo];
        const uint64_t hi_bits = spread[hi];
        uint64_t opaque = lo_bits | hi_bits;
        uint64_t pixels = (lo_bits & EVERY_BYTE) | (hi_bits & (2 * EVERY_BYTE)) | (opaque & (flags * EVERY_BYTE));
        int column = static_cast<int>(x);
        if (column < first) {  // begun before this run of dots
            pixels >>= 8 * (first - column);
            opaque >>= 8 * (first - column);
            column = first;
        }
        const uint64_t merged = (load_bytes(layer + column) & ~opaque) | (pixels & opaque);
        store_bytes(layer + column, merged);
    }
}

void reset_sprite_search(PPU& ppu) {
    std::memset(ppu.secondary_oam, 0xFF, sizeof(ppu.secondary_oam));
    ppu.eval_next = SPRITE_SEARCH_START;
    ppu.eval_index = 0;
    ppu.overflow_offset = 0;
    ppu.sprites_found = 0;
    ppu.eval_done = false;
    ppu.sprite0_next = false;
}

// Dots `first` to `last` (within 65-256) of the search for the next line's
// sprites, as the PPU walks OAM: each entry's Y is looked at on an odd dot
// and takes two dots; an entry on the line (this line's number minus Y
// below the sprite height, so Y = 239 counts and 240-255 never do) is
// copied to secondary OAM in six more. With eight found, the walk goes on
// for the overflow flag, two dots per look, which (the hardware's bug)
// steps the byte within the entry as well on every miss, so it may read a
// tile, attribute or X byte as a Y. It ends with the last entry.
void search_sprites(PPU& ppu, int first, int last, uint8_t ctrl) {
    const int height = (ctrl & CTRL_TALL_SPRITES) ? 16 : 8;
    const int line = ppu.scanline;
    if (ppu.eval_done) return;
    // Rendering switched on in the middle of the search: it goes on from here.
    if (ppu.eval_next < first) ppu.eval_next = static_cast<int16_t>(first | 1);
    if (ppu.eval_next > last) return;
    unsigned entry = ppu.eval_index / 4u;
    unsigned found = ppu.sprites_found;
    int next = ppu.eval_next;
    if (found < 8) {
        // The entries on the line, all at once: those the walk can look at
        // in these dots (one every two dots at most).
        uint64_t hits, shown;
        const unsigned reach = entry + static_cast<unsigned>((last - next) / 2);
        entry_masks(ppu.oam, line - height + 1 < 0 ? 0 : line - height + 1, line, entry < 64 ? entry : 63,
                    reach < 63 ? reach : 63, hits, shown);
        uint64_t pending = hits & (~uint64_t(0) << entry);
        int last_seen = -1;  // the last entry looked at that is not on the line
        while (found < 8 && entry < 64 && next <= last) {
            // Entries looked at before the next hit, two dots each.
            const unsigned hit = pending != 0 ? static_cast<unsigned>(lowest_set_bit(pending)) : 64u;
            const unsigned reachable = static_cast<unsigned>((last - next) / 2 + 1);
            const unsigned misses = hit - entry < reachable ? hit - entry : reachable;
            if (misses > 0) {
                const uint64_t missed = (misses == 64 ? ~uint64_t(0) : ((uint64_t(1) << misses) - 1)) << entry;
                if (shown & missed) last_seen = highest_set_bit(shown & missed);
                entry += misses;
                next += 2 * static_cast<int>(misses);
                continue;
            }
            // The hit, looked at on dot `next`: copied in the next seven dots.
            const uint8_t* sprite = ppu.oam + 4 * entry;
            uint8_t* slot = ppu.secondary_oam + 4 * found;
            slot[0] = static_cast<uint8_t>(sprite[0] + 1);
            slot[1] = sprite[1];
            slot[2] = sprite[2];
            slot[3] = sprite[3];
            ppu.next_sprite_x[found] = sprite[3];
            if (entry == 0) ppu.sprite0_next = true;
            ++found;
            ++entry;
            next += 8;
            pending &= pending - 1;
            last_seen = -1;
        }
        // An entry that is not on the line still leaves its Y + 1 in the
        // open slot: the last one looked at after the last hit stays there.
        if (found < 8 && last_seen >= 0)
            ppu.secondary_oam[4 * found] = static_cast<uint8_t>(ppu.oam[4 * last_seen] + 1);
        if (entry >= 64) ppu.eval_done = true;
    }
    if (found >= 8) {
        unsigned offset = ppu.overflow_offset;
        for (; next <= last && entry < 64; next += 2) {
            const int y = ppu.oam[(4 * entry + offset) & 0xFF];
            if (static_cast<unsigned>(line - y) < static_cast<unsigned>(height)) {
                *ppu.PPUSTATUS |= STATUS_OVERFLOW;
                entry = 64;  // nothing the walk does after this can be seen
                break;
            }
            ++entry;
            offset = (offset + 1) & 3;
        }
        ppu.overflow_offset = static_cast<uint8_t>(offset);
        if (entry >= 64) ppu.eval_done = true;
    }
    ppu.eval_index = static_cast<uint8_t>((4 * entry) & 0xFF);
    ppu.sprites_found = static_cast<uint8_t>(found);
    ppu.eval_next = static_cast<int16_t>(next);
}

void end_of_line(PPU& ppu, uint8_t ctrl) {
    ppu.v = static_cast<uint16_t>((ppu.v & 0xFBE0) | (ppu.t & 0x041F));
    ppu.oam_addr = 0;
    const int found = ppu.sprites_found > 8 ? 8 : ppu.sprites_found;
    std::memcpy(ppu.line_sprites, ppu.secondary_oam, 4 * found);
    ppu.line_sprite_count = static_cast<int8_t>(found);
    ppu.sprite_active = 0;
    std::memcpy(ppu.sprite_x, ppu.next_sprite_x, sizeof(ppu.sprite_x));
    ppu.sprite0_line = ppu.sprite0_next;
    for (int i = 0; i < found; ++i) ppu.sprite_bit[i] = 7;
    // The next line's sprite patterns are fetched now (empty slots fetch
    // tile $FF, which no board watches).
    if (ppu.mapper != nullptr && ppu.mapper->watches_fetches) {
        const bool tall = (ctrl & CTRL_TALL_SPRITES) != 0;
        for (int i = 0; i < found; ++i)
            ppu.mapper->pattern_fetch(static_cast<uint16_t>(
                sprite_pattern_address(ppu.line_sprites + 4 * i, ppu.scanline + 1, tall, ctrl) | 8));
    }
}

}  // namespace ppu_detail
}  // namespace NES
