// Drawing a visible line: the background's tile fetches (from the PPU's
// memory or from a board that makes tiles, seen by boards that watch them),
// the pixel rule that puts the sprite layer over the background and sets the
// sprite 0 hit, dot by dot and eight pixels at a time, and the backdrop with
// rendering off.
#include <cstring>

#include "pixels.h"

namespace NES {
namespace ppu_detail {

namespace {

// What a background fetch produces.
struct Tile {
    uint16_t nt_addr, at_addr, pattern_addr;
    uint8_t tile_index, pattern_lo, pattern_hi, palette;
    uint32_t row;  // palette offsets of the 8 pixels, leftmost in bits 28-31
};

// The addresses of the tile row at `address` (a scroll address in the
// layout of `v`) and its nametable byte; the planes are the fetcher's.
inline Tile tile_addresses(const PPU& ppu, uint16_t address, uint16_t table, NametableFold fold) {
    Tile tile{};
    tile.nt_addr = static_cast<uint16_t>(0x2000 | (address & 0x0FFF));
    tile.at_addr =
        static_cast<uint16_t>(0x23C0 | (address & 0x0C00) | ((address >> 4) & 0x38) | ((address >> 2) & 0x07));
    tile.tile_index = ppu.memory[fold.at(tile.nt_addr)];
    tile.pattern_addr = static_cast<uint16_t>(table | (tile.tile_index << 4) | ((address >> 12) & 7));
    return tile;
}

// The tile with its two pattern planes and palette (0-3).
inline Tile with_planes(Tile tile, uint8_t lo, uint8_t hi, uint8_t palette) {
    tile.pattern_lo = lo;
    tile.pattern_hi = hi;
    tile.palette = palette;
    const uint32_t row = NIBBLES[lo] | (NIBBLES[hi] << 1);
    const uint32_t opaque = (row | (row >> 1)) & 0x11111111u;
    tile.row = row | (opaque * (uint32_t(palette) << 2));
    return tile;
}

// The attribute quadrant of a tile: bit 1 of the nametable address (coarse
// X) and bit 6 (coarse Y) choose the attribute byte's bit pair.
inline int quadrant_shift(unsigned nt_addr) { return ((nt_addr >> 1) & 1) * 2 + ((nt_addr >> 6) & 1) * 4; }

// The tile row at `address`, as the PPU fetches it from its memory.
inline Tile fetch_tile(const PPU& ppu, uint16_t address, uint16_t table, NametableFold fold) {
    const Tile tile = tile_addresses(ppu, address, table, fold);
    // The palette is chosen per tile, as the hardware fetches the attribute byte with the tile.
    const uint8_t palette = (ppu.memory[fold.at(tile.at_addr)] >> quadrant_shift(tile.nt_addr)) & 3;
    return with_planes(tile, ppu.memory[tile.pattern_addr], ppu.memory[(tile.pattern_addr + 8) & 0x3FFF], palette);
}

// The tile row at `address` as a board that draws tiles makes it, for
// screen column `column`; the addresses as fetch_tile has them.
inline Tile board_tile(const PPU& ppu, Mapper& board, uint16_t address, int column, uint16_t table,
                       NametableFold fold) {
    const TileRow made = board.background_tile(ppu, address, column);
    return with_planes(tile_addresses(ppu, address, table, fold), made.lo, made.hi, made.palette & 3);
}

// The fetched tile becomes the PPU's current one.
inline void load_tile(PPU& ppu, const Tile& tile) {
    ppu.nt_addr = tile.nt_addr;
    ppu.at_addr = tile.at_addr;
    ppu.tile_index = tile.tile_index;
    ppu.pattern_addr = tile.pattern_addr;
    ppu.pattern_lo = tile.pattern_lo;
    ppu.pattern_hi = tile.pattern_hi;
    ppu.tile_row = tile.row;
}

// The colour of a background pixel from each of its 16 palette offsets: the
// backdrop for value 0 and for every pixel with the background off.
inline void background_colours(const PPU& ppu, uint8_t mask, uint8_t* colour_of) {
    const uint64_t backdrop = ppu.memory[PALETTE] & 0x3F;
    if (!(mask & MASK_BG)) {
        store_bytes(colour_of, backdrop * EVERY_BYTE);
        store_bytes(colour_of + 8, backdrop * EVERY_BYTE);
        return;
    }
    // Offsets 0, 4, 8 and 12 (value 0 of each palette) are bytes 0 and 4 of each half.
    constexpr uint64_t VALUE_ZERO = 0x000000FF000000FFull;
    constexpr uint64_t COLOUR_BITS = 0x3F * EVERY_BYTE & ~VALUE_ZERO;
    const uint64_t backdrops = backdrop * 0x0000000100000001ull;
    store_bytes(colour_of, (load_bytes(ppu.memory + PALETTE) & COLOUR_BITS) | backdrops);
    store_bytes(colour_of + 8, (load_bytes(ppu.memory + PALETTE + 8) & COLOUR_BITS) | backdrops);
}

// What one piece of a visible line draws with: where its tiles come from,
// and what PPUCTRL, PPUMASK and the palettes make of its pixels. Nothing
// changes them during a piece.
struct LinePiece {
    PPU& ppu;
    uint8_t mask;
    uint16_t table;
    NametableFold fold;
    Mapper* board;    // makes the background tiles (draws_tiles), or nullptr
    Mapper* watcher;  // is told of each background pattern fetch, or nullptr
    const uint8_t* sprites;  // the merged sprite layer (merge_sprites), or nullptr
    bool plain;              // see colours_plain
    bool hit_possible;       // sprite 0 is on the line and both layers are on
    uint8_t backdrop;
    // The colour of each background palette offset (see background_colours).
    uint8_t colour_of[16];

    LinePiece(PPU& p, uint8_t ctrl, uint8_t m, const uint8_t* layer)
        : ppu(p),
          mask(m),
          table((ctrl & CTRL_BG_TABLE) ? 0x1000 : 0x0000),
          fold(nametable_fold(p.mirroring)),
          board(p.mapper != nullptr && p.mapper->draws_tiles ? p.mapper : nullptr),
          watcher(p.mapper != nullptr && p.mapper->watches_fetches && board == nullptr ? p.mapper : nullptr),
          sprites(layer),
          plain(colours_plain(p, p.scanline, m)),
          hit_possible(p.sprite0_line && (m & (MASK_BG | MASK_SPRITES)) == (MASK_BG | MASK_SPRITES)),
          backdrop(p.memory[PALETTE] & 0x3F) {
        background_colours(p, m, colour_of);
    }

    // The tile row at `address`, filling screen column `column` (32 for the
    // fetch past the line's end).
    Tile fetch(uint16_t address, int column) const {
        return board != nullptr ? board_tile(ppu, *board, address, column, table, fold)
                                : fetch_tile(ppu, address, table, fold);
    }
    // A board that watches fetches sees the high plane of the tile at
    // `address`, in the PPU's order.
    void fetched(uint16_t address) const {
        if (watcher == nullptr) return;
        const uint8_t tile = ppu.memory[fold.at(0x2000 | (address & 0x0FFF))];
        watcher->pattern_fetch(static_cast<uint16_t>(table | tile << 4 | ((address >> 12) & 7) | 8));
    }
    // At dot 256, the two tiles past the line's last column (from `v`'s neighbour).
    void fetched_past_line_end(uint16_t v) const {
        if (watcher == nullptr) return;
        const uint16_t next = coarse_x_incremented(v);
        fetched(next);
        fetched(coarse_x_incremented(next));
    }
};

// The pixel rule, for `count` (1-8) pixels of the line from screen column
// `column`, pixel j in bits 8j to 8j + 7: `background` holds the
// background's colours (`colour_of` each pixel's palette offset),
// `opaque` bit 7 - j set when pixel j's pattern value is not 0, and `layer`
// the sprite layer's bytes. Returns the colours; sets the sprite 0 hit.
NES_INLINE uint64_t compose(const LinePiece& line, int column, int count, uint64_t background, unsigned opaque,
                            uint64_t layer) {
    const uint8_t mask = line.mask;
    if (count < 8) layer &= (uint64_t(1) << (8 * count)) - 1;
    if (column < 8 && !(mask & MASK_BG_LEFT)) {  // the leftmost columns hide the background
        for (int j = 0; j < 8 - column && j < count; ++j)
            background = (background & ~(uint64_t(0xFF) << (8 * j))) | (uint64_t(line.backdrop) << (8 * j));
    }
    while (layer != 0) {
        const int j = lowest_set_bit(layer) >> 3;
        const uint8_t sprite = static_cast<uint8_t>(layer >> (8 * j));
        layer &= ~(uint64_t(0xFF) << (8 * j));
        const int at = column + j;
        const bool left = at < 8;
        const bool over_background = (opaque >> (7 - j)) & 1;
        // Both layers must be on, and in the leftmost 8 columns neither may
        // be clipped: a masked column hides its pixels from the hit test too.
        // As on the console, the last column never registers a hit.
        constexpr uint8_t BOTH_LEFT = MASK_BG_LEFT | MASK_SPRITES_LEFT;
        if ((sprite & SPRITE_FIRST) && over_background && line.hit_possible && at != 255 &&
            (!left || (mask & BOTH_LEFT) == BOTH_LEFT))
            *line.ppu.PPUSTATUS |= STATUS_SPRITE0_HIT;
        if (over_background && (sprite & SPRITE_BEHIND)) continue;
        // A clipped sprite pixel shows the backdrop, not the background under it.
        const uint8_t colour = left && !(mask & MASK_SPRITES_LEFT)
                                   ? line.backdrop
                                   : line.ppu.memory[SPRITE_PALETTE + (sprite & 0x0F)] & 0x3F;
        background = (background & ~(uint64_t(0xFF) << (8 * j))) | (uint64_t(colour) << (8 * j));
    }
    return background;
}

// compose() for a whole group, out of line: the drawing loop of the groups
// keeps its registers for the groups that show the background alone.
NES_NOINLINE uint64_t compose_group(const LinePiece& line, int column, uint64_t background, unsigned opaque,
                                    uint64_t layer) {
    return compose(line, column, 8, background, opaque, layer);
}

// Composes and stores `count` (1-8) pixels from screen column `column`.
NES_INLINE void draw_pixels(const LinePiece& line, int column, int count, uint64_t background, unsigned opaque) {
    const uint64_t layer = line.sprites != nullptr ? load_bytes(line.sprites + column) : 0;
    put_pixels(line.ppu, line.ppu.scanline, column, compose(line, column, count, background, opaque, layer), count,
               line.mask, line.plain);
}

// Dots `first` to `last` of one 8-dot group (dots 8g + 1 to 8g + 8) of a
// visible line with rendering on, one at a time as the PPU makes them: the
// group's first dot fetches the tile at `v` and starts `x` pixels into it;
// the next tile comes in when those run out; at the group's end `v` moves on
// to it (at dot 256 `v` steps down a line first).
NES_NOINLINE void draw_dots(const LinePiece& line, int first, int last) {
    PPU& ppu = line.ppu;
    // The fetch position in registers; the boards' hooks do not read it.
    uint32_t tile_row = ppu.tile_row;
    unsigned fine_index = ppu.fine_index;
    uint64_t background = 0;
    unsigned opaque = 0;
    for (int c = first; c <= last; ++c) {
        if (((c - 1) & 7) == 0) {
            const Tile tile = line.fetch(ppu.v, (c - 1) >> 3);
            load_tile(ppu, tile);
            fine_index = ppu.x & 7;
            tile_row = tile.row << (4 * fine_index);
            line.fetched(ppu.v);
        }
        if (c == LAST_DRAWN_DOT) {
            line.fetched_past_line_end(ppu.v);
            ppu.v = vertically_incremented(ppu.v);
        }
        const unsigned offset = tile_row >> 28;
        const int j = c - first;
        background |= uint64_t(line.colour_of[offset]) << (8 * j);
        opaque |= unsigned((offset & 3) != 0) << (7 - j);
        tile_row <<= 4;
        if (++fine_index >= 8) {
            fine_index = 0;
            const Tile tile = line.fetch(coarse_x_incremented(ppu.v), ((c - 1) >> 3) + 1);
            load_tile(ppu, tile);
            tile_row = tile.row;
        }
        if ((c & 7) == 0 && c <= 248) ppu.v = coarse_x_incremented(ppu.v);
    }
    ppu.tile_row = tile_row;
    ppu.fine_index = static_cast<uint8_t>(fine_index);
    draw_pixels(line, first - 1, last - first + 1, background, opaque);
}

// What draw_dots does for dots `first` to `last` within one 8-dot group when
// nothing sees the fetches, the pixels taken together: those left in the
// current tile row, then (when `fine_index` runs out) those of the next tile.
NES_NOINLINE void draw_in_group(const LinePiece& line, int first, int last) {
    PPU& ppu = line.ppu;
    if (((first - 1) & 7) == 0) {
        load_tile(ppu, fetch_tile(ppu, ppu.v, line.table, line.fold));
        ppu.fine_index = ppu.x & 7;
        ppu.tile_row <<= 4 * ppu.fine_index;
    }
    const int count = last - first + 1;
    // Pixels of the current tile row before the next comes in.
    const int left = ppu.fine_index >= 8 ? 1 : 8 - ppu.fine_index;
    // The pixels' palette offsets, the first in bits 60-63.
    uint64_t offsets = (uint64_t(ppu.tile_row) << 32) & (~uint64_t(0) << (64 - 4 * left));
    const bool last_drawn = last == LAST_DRAWN_DOT;
    if (count < left) {
        ppu.tile_row <<= 4 * count;
        ppu.fine_index = static_cast<uint8_t>(ppu.fine_index + count);
        if (last_drawn) ppu.v = vertically_incremented(ppu.v);
    } else {
        // The next tile comes in on the dot that draws the last of these; on
        // dot 256 that follows `v`'s step down.
        const bool stepped_down = last_drawn && count == left;
        if (stepped_down) ppu.v = vertically_incremented(ppu.v);
        const Tile next = fetch_tile(ppu, coarse_x_incremented(ppu.v), line.table, line.fold);
        if (last_drawn && !stepped_down) ppu.v = vertically_incremented(ppu.v);
        load_tile(ppu, next);
        const int after = count - left;
        offsets |= uint64_t(next.row) << (32 - 4 * left);
        ppu.tile_row = next.row << (4 * after);
        ppu.fine_index = static_cast<uint8_t>(after);
    }
    if ((last & 7) == 0 && last <= 248) ppu.v = coarse_x_incremented(ppu.v);
    uint64_t background = 0;
    for (uint64_t rest = offsets, j = 0; j < static_cast<uint64_t>(count); ++j, rest <<= 4)
        background |= uint64_t(line.colour_of[rest >> 60]) << (8 * j);
    // Bit 4k of `shown` for an opaque pixel 7 - k, gathered into bit k.
    uint32_t shown = static_cast<uint32_t>((offsets | offsets >> 1) >> 32) & 0x11111111u;
    shown = (shown | shown >> 3) & 0x03030303u;
    shown = (shown | shown >> 6) & 0x000F000Fu;
    shown = (shown | shown >> 12) & 0xFFu;
    draw_pixels(line, first - 1, count, background, shown & (0xFF00u >> count));
}

// The background's colours per palette, eight pixels alike, in the form
// tile_colours() picks from: colour 0, colours 0 ^ 1, colour 2, colours 2 ^ 3.
// Kept in the PPU from piece to piece while the colours stay the same.
using PaletteChoices = uint64_t[4][4];

inline const PaletteChoices& palette_choices(const LinePiece& line) {
    PPU& ppu = line.ppu;
    if (load_bytes(ppu.palette_choices_of) == load_bytes(line.colour_of) &&
        load_bytes(ppu.palette_choices_of + 8) == load_bytes(line.colour_of + 8))
        return ppu.palette_choices;
    std::memcpy(ppu.palette_choices_of, line.colour_of, 16);
    for (int palette = 0; palette < 4; ++palette) {
        const uint8_t* colour = line.colour_of + 4 * palette;
        uint64_t* choice = ppu.palette_choices[palette];
        choice[0] = colour[0] * EVERY_BYTE;
        choice[1] = (colour[0] ^ colour[1]) * EVERY_BYTE;
        choice[2] = colour[2] * EVERY_BYTE;
        choice[3] = (colour[2] ^ colour[3]) * EVERY_BYTE;
    }
    return ppu.palette_choices;
}

// The colours of a tile row's 8 pixels (pixel j in bits 8j to 8j + 7) from
// its pattern planes and palette.
NES_INLINE uint64_t tile_colours(const PaletteChoices& choices, uint8_t lo, uint8_t hi, unsigned palette) {
    const uint64_t* choice = choices[palette];
    const uint64_t lo_bits = SPREAD[lo];
    const uint64_t low = choice[0] ^ (lo_bits & choice[1]);
    const uint64_t high = choice[2] ^ (lo_bits & choice[3]);
    return low ^ (SPREAD[hi] & (low ^ high));
}

// Puts `groups` groups of pixels from dot `first`, `fine` (1-7 when
// `Scrolled`, else 0) pixels into the tiles: `tile(k, opaque)` gives the
// colours of the k-th tile from the first group's and sets `opaque` to its
// non-zero pattern bits (bit 7 for the leftmost pixel). `Sprites` when the
// line has a sprite layer, `Plain` when its colours are plain.
template <bool Scrolled, bool Sprites, bool Plain, class Tiles>
NES_INLINE void put_groups(const LinePiece& line, int first, int groups, int fine, Tiles&& tile) {
    PPU& ppu = line.ppu;
    const uint8_t* const sprites = line.sprites;
    const int row = ppu.scanline;
    unsigned opaque_now = 0;
    uint64_t now = Scrolled ? tile(0, opaque_now) : 0;
    for (int g = 0; g < groups; ++g) {
        const int column = first - 1 + 8 * g;
        uint64_t group_colours;
        unsigned opaque;
        if (Scrolled) {
            unsigned opaque_next;
            const uint64_t next = tile(g + 1, opaque_next);
            group_colours = (now >> (8 * fine)) | (next << (64 - 8 * fine));
            opaque = ((opaque_now << 8 | opaque_next) >> (8 - fine)) & 0xFF;
            now = next;
            opaque_now = opaque_next;
        } else {
            group_colours = tile(g, opaque);
        }
        const uint64_t layer = Sprites ? load_bytes(sprites + column) : 0;
        // Else the pixel rule leaves the background as it is.
        if (layer != 0 || column < 8) group_colours = compose_group(line, column, group_colours, opaque, layer);
        if (Plain)
            put_plain_pixels(ppu, row, column, group_colours);
        else
            put_pixels(ppu, row, column, group_colours, 8, line.mask, false);
    }
}

template <bool Scrolled, class Tiles>
NES_INLINE void put_groups(const LinePiece& line, int first, int groups, int fine, Tiles&& tile) {
    if (line.sprites != nullptr) {
        if (line.plain)
            put_groups<Scrolled, true, true>(line, first, groups, fine, tile);
        else
            put_groups<Scrolled, true, false>(line, first, groups, fine, tile);
    } else {
        if (line.plain)
            put_groups<Scrolled, false, true>(line, first, groups, fine, tile);
        else
            put_groups<Scrolled, false, false>(line, first, groups, fine, tile);
    }
}

template <class Tiles>
NES_INLINE void put_groups(const LinePiece& line, int first, int groups, int fine, Tiles&& tile) {
    if (fine == 0)
        put_groups<false>(line, first, groups, 0, tile);
    else
        put_groups<true>(line, first, groups, fine, tile);
}

// `groups` whole 8-dot groups from dot `first` (a group's first dot): what
// draw_dots does, eight pixels at a time. The tiles (one more than the
// groups, for the fine scroll) are fetched in the PPU's order, and each
// group's pixels are taken `x` pixels into them. Leaves `v` and the fetch
// state as the dots would.
NES_NOINLINE void draw_groups(const LinePiece& line, int first, int groups) {
    PPU& ppu = line.ppu;
    const int fine = ppu.x & 7;
    const int first_group = (first - 1) >> 3;
    const bool includes_last_group = first_group + groups == 32;
    const uint16_t v = ppu.v;

    // `v` moves one tile right at the end of every group but the line's
    // last, which steps it down instead. The last tile fetched is the one
    // after the last group, which with no fine scroll in the line's last
    // group comes after the step down.
    const unsigned moves = static_cast<unsigned>(includes_last_group ? groups - 1 : groups);
    const unsigned coarse_x = (v & 31) + moves;  // at most one wrap into the next nametable
    uint16_t moved = static_cast<uint16_t>((v & ~0x001F) | (coarse_x & 31));
    if (coarse_x >= 32) moved ^= 0x0400;
    uint16_t next_address = moved;
    if (includes_last_group) next_address = coarse_x_incremented(fine == 0 ? vertically_incremented(moved) : moved);

    const PaletteChoices& choices = palette_choices(line);
    Tile last_tile;
    if (line.board == nullptr && line.watcher == nullptr) {
        // Nothing sees the fetches: the row of tiles and of attribute bytes,
        // this nametable's then the next one's, so that the walk needs no wrap.
        const unsigned coarse_y = (v >> 5) & 31;
        uint8_t tile_row[64];
        uint8_t attribute_row[16];
        for (unsigned side = 0; side < 2; ++side) {
            const unsigned select = (v ^ (side << 10)) & 0x0C00;
            std::memcpy(tile_row + 32 * side, ppu.memory + line.fold.at(0x2000 | select | (coarse_y << 5)), 32);
            std::memcpy(attribute_row + 8 * side,
                        ppu.memory + line.fold.at(0x23C0 | select | ((coarse_y >> 2) << 3)), 8);
        }
        const uint8_t* patterns = ppu.memory + (line.table | ((v >> 12) & 7));
        const unsigned row_shift = ((coarse_y >> 1) & 1) * 4;
        const unsigned start = v & 31;
        put_groups(line, first, groups, fine, [&](int k, unsigned& opaque) NES_INLINE_LAMBDA {
            const unsigned column = start + static_cast<unsigned>(k);
            const uint8_t* pattern = patterns + (static_cast<unsigned>(tile_row[column]) << 4);
            const uint8_t lo = pattern[0], hi = pattern[8];
            opaque = lo | hi;
            return tile_colours(choices, lo, hi, (attribute_row[column >> 2] >> (row_shift + (column & 2))) & 3);
        });
        last_tile = fetch_tile(ppu, next_address, line.table, line.fold);
    } else {
        // One tile after the other, each fetch seen by the board before the next.
        uint8_t lo[33], hi[33], palette[33];
        uint16_t address = v;
        for (int k = 0; k < groups; ++k) {
            const Tile tile = line.fetch(address, first_group + k);
            lo[k] = tile.pattern_lo;
            hi[k] = tile.pattern_hi;
            palette[k] = tile.palette;
            line.fetched(address);
            address = coarse_x_incremented(address);
        }
        if (includes_last_group && fine == 0) line.fetched_past_line_end(moved);
        last_tile = line.fetch(next_address, first_group + groups);
        if (includes_last_group && fine != 0) line.fetched_past_line_end(moved);
        lo[groups] = last_tile.pattern_lo;
        hi[groups] = last_tile.pattern_hi;
        palette[groups] = last_tile.palette;
        put_groups(line, first, groups, fine, [&](int k, unsigned& opaque) NES_INLINE_LAMBDA {
            opaque = lo[k] | hi[k];
            return tile_colours(choices, lo[k], hi[k], palette[k]);
        });
    }

    ppu.v = includes_last_group ? vertically_incremented(moved) : moved;
    load_tile(ppu, last_tile);
    ppu.tile_row = last_tile.row << (4 * fine);
    ppu.fine_index = static_cast<uint8_t>(fine);
}

// Dots `first` to `last` of a visible line with rendering on: the rest of a
// group that an earlier piece began, the whole groups, and the start of one.
void draw_rendered(const LinePiece& line, int first, int last) {
    const bool quiet = line.board == nullptr && line.watcher == nullptr;
    int c = first;
    if (((c - 1) & 7) != 0) {
        const int group_end = ((c - 1) | 7) + 1;
        const int end = last < group_end ? last : group_end;
        if (quiet)
            draw_in_group(line, c, end);
        else
            draw_dots(line, c, end);
        c = end + 1;
    }
    const int groups = (last - c + 1) / 8;
    if (groups > 0) {
        draw_groups(line, c, groups);
        c += 8 * groups;
    }
    if (c > last) return;
    if (quiet)
        draw_in_group(line, c, last);
    else
        draw_dots(line, c, last);
}

// Dots `first` to `last` of a visible line with rendering off: the backdrop
// (what the pixel rule makes with neither layer on), while the fetch
// position keeps moving as it does with rendering on.
void draw_backdrop(const LinePiece& line, int first, int last) {
    PPU& ppu = line.ppu;
    const uint64_t backdrop = line.backdrop * EVERY_BYTE;
    for (int column = first - 1; column <= last - 1;) {
        const int end = (column | 7) < last - 1 ? (column | 7) : last - 1;
        put_pixels(ppu, ppu.scanline, column, backdrop, end - column + 1, line.mask, line.plain);
        column = end + 1;
    }

    // Every 8 dots the next tile is fetched from `v`'s neighbour; `v` does
    // not move, so every such fetch brings the same tile.
    const int dots = last - first + 1;
    const int to_fetch = ppu.fine_index >= 8 ? 1 : 8 - ppu.fine_index;
    if (dots < to_fetch) {
        ppu.tile_row <<= 4 * dots;
        ppu.fine_index = static_cast<uint8_t>(ppu.fine_index + dots);
        return;
    }
    load_tile(ppu, fetch_tile(ppu, coarse_x_incremented(ppu.v), line.table, line.fold));
    const int after = (dots - to_fetch) % 8;
    ppu.tile_row <<= 4 * after;
    ppu.fine_index = static_cast<uint8_t>(after);
}

// Dots `first` to `last` (within 1-256) of a visible line, in one piece.
void draw_piece(PPU& ppu, int first, int last, uint8_t ctrl, uint8_t mask) {
    if (ppu.rendering) {
        uint8_t layer[256 + 8];
        const bool sprites = ppu.line_sprite_count > 0 && (mask & MASK_SPRITES);
        if (sprites) merge_sprites(ppu, layer, first - 1, last - 1, ctrl);
        if (first == 1) reset_sprite_search(ppu);
        if (last >= SPRITE_SEARCH_START)
            search_sprites(ppu, first > SPRITE_SEARCH_START ? first : SPRITE_SEARCH_START, last, ctrl);
        draw_rendered(LinePiece(ppu, ctrl, mask, sprites ? layer : nullptr), first, last);
    } else {
        draw_backdrop(LinePiece(ppu, ctrl, mask, nullptr), first, last);
    }
    if (ppu.line_sprite_count > 0) step_sprite_counters(ppu, last - first + 1);
    if (last == LAST_DRAWN_DOT) {  // the row is done: whether it shows emphasised pixels
        ppu.row_tinted[ppu.scanline] = ppu.tint_in_row;
        ppu.tint_in_row = false;
    }
}

}  // namespace

// Dots `first` to `last` (within 1-256) of a visible line. The sprite
// pixels read their patterns as they are when the piece begins; a board
// that watches fetches may switch them at the fetch on a group's first dot,
// so with sprites on the line the pieces end at each such dot, and the
// pixels after it read the patterns anew, as dot by dot.
void draw_span(PPU& ppu, int first, int last, uint8_t ctrl, uint8_t mask) {
    const bool switches_sprites = ppu.rendering && (mask & MASK_SPRITES) && ppu.line_sprite_count > 0 &&
                                  ppu.mapper != nullptr && ppu.mapper->watches_fetches && !ppu.mapper->draws_tiles;
    if (!switches_sprites) {
        draw_piece(ppu, first, last, ctrl, mask);
        return;
    }
    for (int start = first; start <= last;) {
        const int fetch_dot = start + (8 - (start - 1) % 8) % 8;
        const int end = fetch_dot < last ? fetch_dot : last;
        draw_piece(ppu, start, end, ctrl, mask);
        start = end + 1;
    }
}

}  // namespace ppu_detail
}  // namespace NES
