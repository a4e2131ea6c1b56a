#include "ppu.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "platform.h"
#if defined(NES_SSE2)
#include <emmintrin.h>
#endif

#include "cpu.h"
#include "glob_const.h"
#include "rom.h"

namespace NES {

const uint8_t NTSC_TO_RGB[64][3] = {
    {96, 96, 96},    {0, 28, 161},    {36, 4, 200},    {83, 0, 178},    {115, 0, 118},   {128, 0, 36},
    {115, 12, 0},    {80, 40, 0},     {37, 68, 0},     {0, 87, 0},      {1, 92, 0},      {0, 83, 36},
    {0, 60, 118},    {0, 0, 0},       {0, 0, 0},       {0, 0, 0},

    {171, 171, 171}, {13, 87, 255},   {75, 48, 255},   {138, 19, 255},  {188, 9, 214},   {210, 18, 105},
    {199, 46, 0},    {157, 84, 0},    {95, 123, 0},    {33, 152, 0},    {0, 163, 0},     {0, 153, 66},
    {2, 125, 180},   {0, 0, 0},       {0, 0, 0},       {0, 0, 0},

    {255, 255, 255}, {83, 174, 255},  {144, 133, 255}, {211, 101, 255}, {255, 87, 255},  {255, 93, 207},
    {255, 119, 87},  {250, 158, 0},   {189, 199, 0},   {122, 231, 1},   {66, 246, 15},   {36, 239, 126},
    {43, 213, 246},  {78, 78, 78},    {0, 0, 0},       {0, 0, 0},

    {255, 255, 255}, {182, 225, 255}, {207, 209, 255}, {233, 195, 255}, {255, 188, 255}, {255, 189, 244},
    {255, 198, 195}, {255, 213, 154}, {232, 230, 129}, {205, 244, 129}, {183, 251, 154}, {169, 250, 195},
    {169, 240, 244}, {184, 184, 184}, {0, 0, 0},       {0, 0, 0},
};

namespace {

constexpr int VBLANK_LINE = 241;
// An odd frame with rendering on is one dot shorter: the pre-render line
// skips a dot. Whether rendering is on is seen as the PPU reaches this dot,
// which it then skips (the dots from here to the line's end do nothing the
// CPU can see, so skipping this one is skipping the last).
constexpr int ODD_FRAME_SKIP = 339;

// A bit of the I/O latch that is not refreshed with a 1 for about 600 ms
// fades to 0.
constexpr int64_t IO_LATCH_DECAY_DOTS = 5369318 * 6 / 10;

// The dot at which the search for the next line's sprites begins.
constexpr int SPRITE_SEARCH_START = 65;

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

// Palette RAM at power: the contents blargg's console reads back (his
// power_up_palette test expects them); $3F10/$3F14/$3F18/$3F1C repeat
// $3F00/$3F04/$3F08/$3F0C, the bytes they share.
constexpr uint8_t POWER_UP_PALETTE[32] = {0x09, 0x01, 0x00, 0x01, 0x00, 0x02, 0x02, 0x0D, 0x08, 0x10, 0x08,
                                          0x24, 0x00, 0x00, 0x04, 0x2C, 0x09, 0x01, 0x34, 0x03, 0x00, 0x04,
                                          0x00, 0x14, 0x08, 0x3A, 0x00, 0x02, 0x00, 0x20, 0x2C, 0x08};

// NIBBLES[b] moves bit i of b to bit 4i, one nibble per pixel.
constexpr std::array<uint32_t, 256> make_nibble_table() {
    std::array<uint32_t, 256> table{};
    for (int b = 0; b < 256; ++b)
        for (int i = 0; i < 8; ++i) table[b] |= static_cast<uint32_t>((b >> i) & 1) << (4 * i);
    return table;
}
constexpr std::array<uint32_t, 256> NIBBLES = make_nibble_table();

// SPREAD[b] has byte j (in little-endian order) 0xFF when bit 7 - j of b is
// set: the eight pixels of a pattern plane, leftmost first, as byte masks.
constexpr std::array<uint64_t, 256> make_spread_table() {
    std::array<uint64_t, 256> table{};
    for (int b = 0; b < 256; ++b)
        for (int j = 0; j < 8; ++j)
            if ((b >> (7 - j)) & 1) table[b] |= uint64_t(0xFF) << (8 * j);
    return table;
}
constexpr std::array<uint64_t, 256> SPREAD = make_spread_table();

// The same for a horizontally flipped sprite: byte j from bit j.
constexpr std::array<uint64_t, 256> make_flipped_spread_table() {
    std::array<uint64_t, 256> table{};
    for (int b = 0; b < 256; ++b)
        for (int j = 0; j < 8; ++j)
            if ((b >> j) & 1) table[b] |= uint64_t(0xFF) << (8 * j);
    return table;
}
constexpr std::array<uint64_t, 256> SPREAD_FLIPPED = make_flipped_spread_table();
constexpr uint64_t EVERY_BYTE = 0x0101010101010101ull;

// Where each of the four nametables lives in `memory`, per arrangement.
struct NametableFold {
    uint16_t base[4];
    // Index into `memory` of a nametable address ($2000-$2FFF).
    uint16_t at(unsigned a) const { return static_cast<uint16_t>(base[(a >> 10) & 3] | (a & 0x03FF)); }
};
constexpr NametableFold NAMETABLE_FOLDS[4] = {{{0x2000, 0x2000, 0x2800, 0x2800}},
                                              {{0x2000, 0x2400, 0x2000, 0x2400}},
                                              {{0x2000, 0x2400, 0x2800, 0x2C00}},
                                              {{0x2000, 0x2000, 0x2000, 0x2000}}};
constexpr uint16_t ARRANGED_SOURCES[4] = {0x2000, 0x2400, 0x3000, 0x3400};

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

}  // namespace

PPU::PPU() {
    components.ppu = this;
    std::memcpy(memory + PALETTE, POWER_UP_PALETTE, sizeof POWER_UP_PALETTE);
    for (auto& row : picture)
        for (auto& pixel : row) std::memcpy(pixel, NTSC_TO_RGB[0], 3);
    std::memset(color_cache, 0, sizeof(color_cache));
    set_registers();
}

PPU::PPU(CPU* c) : PPU() {
    cpu = c;
    if (cpu == nullptr) return;
    cpu->ppu = this;
    components = Components{cpu, this, cpu->apu};
    if (cpu->rom != nullptr) loadRom(cpu->rom);
    set_registers();
}

void PPU::loadRom(ROM* image) {
    rom = image;
    components = Components{cpu, this, cpu != nullptr ? cpu->apu : nullptr};
    if (image == nullptr) {
        mapper = nullptr;
        return;
    }
    mirroring = image->mirroring;
    mapper = image->mapper.get();
    image->ppu_memory = memory;
    if (image->chr_size > 0) {
        image->copy_chr(memory, 0, 8);  // piece by piece: a smaller CHR-ROM repeats
    } else {
        startup_print("CHR-RAM Copied.\n");
        image->chr_ram = memory;
    }
    if (mapper != nullptr) {
        mapper->connect(components);
        mapper->mount_chr();
    }
}

void PPU::set_registers() {
    uint8_t* base = nullptr;
    uint8_t* dma = nullptr;
    if (cpu != nullptr) {
        base = cpu->memory + 0x2000;
        dma = cpu->memory + 0x4014;
    } else {
        base = detached_registers;
        dma = detached_registers + 8;
    }
    PPUCTRL = base;
    PPUMASK = base + 1;
    PPUSTATUS = base + 2;
    OAMADDR = base + 3;
    OAMDATA = base + 4;
    PPUSCROLL = base + 5;
    PPUADDR = base + 6;
    PPUDATA = base + 7;
    OAMDMA = dma;
}

uint8_t PPU::read(uint16_t address) const { return memory[fold_address(address, mirroring)]; }

void PPU::write(uint16_t address, uint8_t value) {
    const uint16_t at = fold_address(address, mirroring);
    // Pattern tables copied from CHR-ROM are ROM: the write goes nowhere,
    // unless the board shows RAM in that 1 KB slot.
    if (at < 0x2000 && rom != nullptr && rom->chr_size > 0 && (mapper == nullptr || !mapper->chr_ram_shown(at >> 10)))
        return;
    if (at < 0x2000 && mapper != nullptr && mapper->chr_write_protected()) return;
    if (at >= 0x3000 && at < 0x3800 && mapper != nullptr && mapper->rom_nametables) return;
    memory[at] = value;
    if (at < 0x2000 && rom != nullptr && !rom->chr_ram_pages.empty()) rom->chr_ram_written(memory, at, value);
    if (mapper != nullptr && mapper->watches_ppu_writes) mapper->ppu_written(address & 0x3FFF);
}

void PPU::map_memory(uint16_t& address) const { address = fold_address(address, mirroring); }

uint16_t PPU::get_addr(const uint8_t* pointer) const { return static_cast<uint16_t>(pointer - memory); }

void PPU::v_horiz() { v = coarse_x_incremented(v); }

void PPU::v_vert() { v = vertically_incremented(v); }

void PPU::press_reset() {
    status_settled = 0;
    *PPUCTRL = 0;
    *PPUMASK = 0;
    t = 0;
    x = 0;
    w = 0;
    read_buffer = 0;
}

uint8_t PPU::read_register(uint16_t address) {
    switch (address) {
        case 0x2002: {
            const uint8_t value = static_cast<uint8_t>((read_status() & 0xE0) | (io_latch_value() & 0x1F));
            refresh_io_latch(value, 0xE0);
            return value;
        }
        case 0x2004: {
            const uint8_t value = oam[oam_addr];
            refresh_io_latch(value, 0xFF);
            return value;
        }
        case 0x2007: return read_data();
        default: return io_latch_value();  // the write-only registers
    }
}

void PPU::refresh_io_latch(uint8_t value, uint8_t bits) {
    io_latch = static_cast<uint8_t>((io_latch & ~bits) | (value & bits));
    for (unsigned ones = value & bits; ones != 0; ones &= ones - 1) io_latch_refreshed[lowest_set_bit(ones)] = total_cycles;
}

uint8_t PPU::io_latch_value() {
    for (unsigned set = io_latch; set != 0; set &= set - 1) {
        const int i = lowest_set_bit(set);
        if (total_cycles - io_latch_refreshed[i] > IO_LATCH_DECAY_DOTS)
            io_latch = static_cast<uint8_t>(io_latch & ~(1 << i));
    }
    return io_latch;
}

// The vertical-blank, sprite 0 and overflow flags (bits 7-5); reading
// clears the first.
uint8_t PPU::read_status() {
    const uint8_t status = *PPUSTATUS;
    *PPUSTATUS = status & 0x7F;
    w = 0;
    // Reading right at the start of vertical blank races the PPU setting the
    // flag: the read cancels that frame's NMI (and, one dot early, the flag).
    if (scanline == VBLANK_LINE && (dot == 1 || dot == 2)) {
        vblank_suppressed = true;
        nmi_suppressed = true;
        nmi_output_falls();
        return dot == 1 ? (status & 0x7F) : (status | 0x80);
    }
    if (scanline == LAST_LINE && dot >= 2) return status & 0x7F;
    nmi_output_falls();
    return status;
}

uint16_t PPU::a12_rises(uint8_t ctrl, int line) const {
    const bool background_high = (ctrl & CTRL_BG_TABLE) != 0;
    const bool tall = (ctrl & CTRL_TALL_SPRITES) != 0;
    if (!tall) {  // one sprite table: one rise where the fetches move to the high table, if they do
        const bool sprites_high = (ctrl & CTRL_SPRITE_TABLE) != 0;
        if (sprites_high == background_high) return 0;
        return sprites_high ? 1 : 1 << 8;
    }
    // On a visible line the slots hold the sprites found for the next one.
    const int count = line <= LAST_VISIBLE_LINE ? line_sprite_count : 0;
    // The last dot A12 was high: the background fetches end at dot 256.
    int high_until = background_high ? 256 : -DOTS_PER_LINE;
    uint16_t rises = 0;
    for (int k = 0; k < 8; ++k) {
        const bool high = tall ? (k >= count || (line_sprites[4 * k + 1] & 1)) : (ctrl & CTRL_SPRITE_TABLE) != 0;
        if (!high) continue;
        const int rise = a12_rise_dot(k);
        if (rise - high_until - 1 >= A12_FILTER_DOTS) rises |= static_cast<uint16_t>(1 << k);
        high_until = rise + 3;
    }
    if (background_high && a12_rise_dot(8) - high_until - 1 >= A12_FILTER_DOTS) rises |= 1 << 8;
    return rises;
}

bool PPU::a12_pre_render_rise(uint8_t ctrl, int64_t at) const {
    return (ctrl & CTRL_BG_TABLE) != 0 && !a12_high && at - a12_low_since >= A12_FILTER_DOTS;
}

void PPU::clock_a12(int64_t dots) {
    const int64_t total = total_cycles;
    total_cycles = dots;
    mapper->clock();
    total_cycles = total;
}

void PPU::a12_follows_v() {
    if (mapper == nullptr || !(mapper->counter & Mapper::Counter::a12))
        return;
    // While rendering, the fetches drive the bus.
    if ((*PPUMASK & (MASK_BG | MASK_SPRITES)) && (scanline <= LAST_VISIBLE_LINE || scanline == LAST_LINE)) return;
    const bool high = (v & 0x1000) != 0;
    if (high && !a12_high && total_cycles - a12_low_since >= A12_FILTER_DOTS) clock_a12(total_cycles);
    if (!high && a12_high) a12_low_since = total_cycles;
    a12_high = high;
}

void PPU::nmi_output_falls() {
    if (nmi_flag && cpu != nullptr && (*PPUCTRL & 0x80)) cpu->nmi_fell(total_cycles);
    nmi_flag = false;
}

uint8_t PPU::read_data() {
    const uint16_t address = v & 0x3FFF;
    uint8_t value;
    if (address >= 0x3F00) {
        // Palette entries have six bits; the top two read from the I/O latch.
        value = static_cast<uint8_t>((read(address) & 0x3F) | (io_latch_value() & 0xC0));
        refresh_io_latch(value, 0x3F);
        // The buffer still takes the nametable byte that the palette hides.
        read_buffer = read(static_cast<uint16_t>(address - 0x1000));
    } else {
        value = read_buffer;
        refresh_io_latch(value, 0xFF);
        read_buffer = read(address);
        if (address < 0x2000 && mapper != nullptr && mapper->watches_fetches) mapper->pattern_fetch(address);
    }
    v = static_cast<uint16_t>(v + ((*PPUCTRL & 0x04) ? 32 : 1));
    a12_follows_v();
    return value;
}

void PPU::write_register(uint16_t address, uint8_t& value) {
    const bool trace = cpu != nullptr && cpu->debug;
    status_settled = 0;
    refresh_io_latch(value, 0xFF);
    switch (address) {
        case 0x2000:
            t = static_cast<uint16_t>((t & 0xF3FF) | ((value & 3) << 10));
            // The NMI output is the vertical-blank occurrence gated by bit 7.
            if (nmi_flag && cpu != nullptr) {
                if (!(*PPUCTRL & 0x80) && (value & 0x80)) cpu->nmi_rose(total_cycles);
                if ((*PPUCTRL & 0x80) && !(value & 0x80)) cpu->nmi_fell(total_cycles);
            }
            break;
        case 0x2003: oam_addr = value; break;
        case 0x2004:
            if ((oam_addr & 3) == 2) value &= 0xE3;
            oam[oam_addr++] = value;
            break;
        case 0x2005:
            if (w == 0) {
                x = value & 7;
                t = static_cast<uint16_t>((t & 0xFFE0) | (value >> 3));
                w = 1;
            } else {
                t = static_cast<uint16_t>((t & 0x8C1F) | ((value & 7) << 12) | ((value & 0xF8) << 2));
                w = 0;
            }
            break;
        case 0x2006:
            if (trace) printf("(Before) Write %02x->0x%04x: v=%04x,t=%04x,w=%i,x=%02x\n", value, address, v, t, w, x);
            if (w == 0) {
                t = static_cast<uint16_t>((t & 0x80FF) | ((value & 0x3F) << 8));
                w = 1;
            } else {
                t = static_cast<uint16_t>((t & 0xFF00) | value);
                v = t;
                w = 0;
                a12_follows_v();
            }
            if (trace) printf("(After) Write %02x->0x%04x: v=%04x,t=%04x,w=%i,x=%02x\n", value, address, v, t, w, x);
            break;
        case 0x2007:
            if (trace) printf("ppu->%04x: %02x\n", v & 0x3FFF, value);
            write(v & 0x3FFF, value);
            v = static_cast<uint16_t>(v + ((*PPUCTRL & 0x04) ? 32 : 1));
            a12_follows_v();
            if (trace) printf("v changed to %i\n", v);
            break;
        default: break;
    }
}

void PPU::apply_and_update_registers() {
    if (scanline < VBLANK_LINE || scanline > 260) *PPUSTATUS &= static_cast<uint8_t>(~STATUS_VBLANK);
}

namespace {

// Bytes of a line's merged sprite layer: 0 where no sprite pixel is opaque,
// else the value (bits 0-1) and palette (bits 2-3) of the front sprite, its
// priority, and whether it is the line's first sprite.
constexpr uint8_t SPRITE_BEHIND = 0x10;
constexpr uint8_t SPRITE_FIRST = 0x20;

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

// NTSC_TO_RGB with a fourth byte: one 4-byte store draws a pixel and the
// first byte of the next one, which that pixel's own store then replaces.
struct Rgbx {
    uint8_t bytes[4];
};
const std::array<Rgbx, 64> RGBX = [] {
    std::array<Rgbx, 64> table{};
    for (int i = 0; i < 64; ++i) std::memcpy(table[i].bytes, NTSC_TO_RGB[i], 3);
    return table;
}();

// The colour table under colour emphasis ($2001 bits 5-7: red, green,
// blue): each bit set dims the two other channels to about three quarters
// (all three bits darken every channel twice). Row 0 is the table itself.
const std::array<std::array<Rgbx, 64>, 8> TINTED = [] {
    std::array<std::array<Rgbx, 64>, 8> table{};
    for (int tint = 0; tint < 8; ++tint)
        for (int i = 0; i < 64; ++i)
            for (int channel = 0; channel < 3; ++channel) {
                int value = NTSC_TO_RGB[i][channel];
                for (int bit = 0; bit < 3; ++bit)
                    if (bit != channel && (tint & (1 << bit))) value = (value * 191 + 128) / 256;
                table[tint][i].bytes[channel] = static_cast<uint8_t>(value);
            }
    return table;
}();

// Greyscale ($2001 bit 0) keeps only the grey column of the palette.
constexpr uint8_t MASK_GREYSCALE = 0x01;
constexpr uint8_t GREY_COLUMN = 0x30;

// The pixels of a row drawn or once drawn under emphasis, whose RGB bytes
// do not follow from their palette values alone: every pixel is written.
NES_NOINLINE void put_tinted_pixels(PPU& ppu, int row, int column, uint64_t colours, int count, uint8_t tint) {
    for (int j = 0; j < count; ++j) {
        const uint8_t colour = static_cast<uint8_t>(colours >> (8 * j)) & 0x3F;
        ppu.color_cache[row][column + j] = colour;
        std::memcpy(ppu.picture[row][column + j], TINTED[tint][colour].bytes, 3);
    }
    if (tint != 0) ppu.tint_in_row = true;
}

// Whether a row's pixels go through put_tinted_pixels or the cache test:
// greyscale or emphasis now, or emphasised pixels left in the row.
inline bool colours_plain(const PPU& ppu, int row, uint8_t mask) {
    return (mask & (MASK_GREYSCALE | 0xE0)) == 0 && !ppu.row_tinted[row];
}

// Eight pixels at once (pixel j in bits 8j to 8j + 7) in a row with plain
// colours: one comparison when none of them changed.
NES_INLINE void put_plain_pixels(PPU& ppu, int row, int column, uint64_t colours) {
    uint8_t* cached = &ppu.color_cache[row][column];
    const uint64_t before = load_bytes(cached);
    if (before == colours) return;
    const uint64_t changed = before ^ colours;
    constexpr uint64_t LOW_BITS = 0x0101010101010101ull, HIGH_BITS = 0x8080808080808080ull;
    const bool all_changed = ((changed - LOW_BITS) & ~changed & HIGH_BITS) == 0;
    uint8_t* rgb = ppu.picture[row][column];
    if (all_changed) {  // as scrolling leaves most groups
        store_bytes(cached, colours);
        for (int j = 0; j < 7; ++j) std::memcpy(rgb + 3 * j, RGBX[(colours >> (8 * j)) & 0x3F].bytes, 4);
        std::memcpy(rgb + 21, RGBX[(colours >> 56) & 0x3F].bytes, 3);
        return;
    }
    for (int j = 0; j < 8; ++j) {
        const uint8_t colour = static_cast<uint8_t>(colours >> (8 * j));
        if (cached[j] != colour) {
            cached[j] = colour;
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
    for (int j = 0; j < count; ++j) {
        const uint8_t colour = static_cast<uint8_t>(colours >> (8 * j));
        uint8_t& cached = ppu.color_cache[row][column + j];
        if (cached != colour) {
            cached = colour;
            std::memcpy(ppu.picture[row][column + j], NTSC_TO_RGB[colour & 0x3F], 3);
        }
    }
}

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

// Bit e set in `hits` when OAM entry e has a Y (the sprite's top line - 1)
// in [low, high], in `shown` when its Y is not $FF.
void entry_masks(const uint8_t* oam, int low, int high, uint64_t& hits, uint64_t& shown) {
    hits = 0;
    shown = 0;
#if defined(NES_SSE2)
    const __m128i y_byte = _mm_set1_epi32(0xFF);
    const __m128i hidden = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i from = _mm_set1_epi8(static_cast<char>(low));
    const __m128i span = _mm_set1_epi8(static_cast<char>(high - low));
    for (int quarter = 0; quarter < 4; ++quarter) {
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
    for (int e = 0; e < 64; ++e) {
        const int y = oam[4 * e];
        if (y >= low && y <= high) hits |= uint64_t(1) << e;
        if (y != 0xFF) shown |= uint64_t(1) << e;
    }
#endif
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
        // The entries on the line, all at once.
        uint64_t hits, shown;
        entry_masks(ppu.oam, line - height + 1 < 0 ? 0 : line - height + 1, line, hits, shown);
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
          backdrop(p.memory[PALETTE] & 0x3F) {}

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

// The colour of a background pixel from its palette offset: the backdrop
// for value 0 and for every pixel with the background off.
inline uint8_t background_colour(const LinePiece& line, unsigned offset) {
    return (line.mask & MASK_BG) && (offset & 3) ? line.ppu.memory[PALETTE + offset] & 0x3F : line.backdrop;
}

// The pixel rule, for `count` (1-8) pixels of the line from screen column
// `column`, pixel j in bits 8j to 8j + 7: `background` holds the
// background's colours (background_colour() of each pixel's palette offset),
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
    uint64_t background = 0;
    unsigned opaque = 0;
    for (int c = first; c <= last; ++c) {
        const int group = (c - 1) >> 3;
        if (((c - 1) & 7) == 0) {
            load_tile(ppu, line.fetch(ppu.v, group));
            ppu.fine_index = ppu.x & 7;
            ppu.tile_row <<= 4 * ppu.fine_index;
            line.fetched(ppu.v);
        }
        if (c == 256) {
            line.fetched_past_line_end(ppu.v);
            ppu.v_vert();
        }
        const unsigned offset = ppu.tile_row >> 28;
        const int j = c - first;
        background |= uint64_t(background_colour(line, offset)) << (8 * j);
        if (offset & 3) opaque |= 0x80u >> j;
        ppu.tile_row <<= 4;
        if (++ppu.fine_index >= 8) {
            ppu.fine_index = 0;
            load_tile(ppu, line.fetch(coarse_x_incremented(ppu.v), group + 1));
        }
        if ((c & 7) == 0 && c <= 248) ppu.v_horiz();
    }
    draw_pixels(line, first - 1, last - first + 1, background, opaque);
}

// `groups` whole 8-dot groups from dot `first` (a group's first dot): what
// draw_dots does, eight pixels at a time. The tiles (one more than the
// groups, for the fine scroll) are fetched in the PPU's order into a line of
// colours, and each group's pixels are taken `x` pixels into it. Leaves `v`
// and the fetch state as the dots would.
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

    uint8_t lo[33], hi[33], palette[33];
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
        for (unsigned k = 0; k <= static_cast<unsigned>(groups); ++k) {
            const unsigned column = start + k;
            const uint8_t* pattern = patterns + (static_cast<unsigned>(tile_row[column]) << 4);
            lo[k] = pattern[0];
            hi[k] = pattern[8];
            palette[k] = static_cast<uint8_t>((attribute_row[column >> 2] >> (row_shift + (column & 2))) & 3);
        }
        last_tile = fetch_tile(ppu, next_address, line.table, line.fold);
    } else {
        // One tile after the other, each fetch seen by the board before the next.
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
    }

    // The colours of the background's palette offsets, every byte alike.
    uint64_t colour_of[16];
    for (unsigned offset = 0; offset < 16; ++offset) colour_of[offset] = background_colour(line, offset) * EVERY_BYTE;
    // Byte `fine + 8g + j` for pixel j of group g.
    uint8_t colours[33 * 8];
    for (int k = 0; k <= groups; ++k) {
        const uint64_t lo_bits = SPREAD[lo[k]];
        const uint64_t hi_bits = SPREAD[hi[k]];
        const uint64_t* choice = colour_of + 4 * palette[k];
        const uint64_t low = choice[0] ^ (lo_bits & (choice[0] ^ choice[1]));
        const uint64_t high = choice[2] ^ (lo_bits & (choice[2] ^ choice[3]));
        store_bytes(colours + 8 * k, low ^ (hi_bits & (low ^ high)));
    }
    const uint8_t* const sprites = line.sprites;
    const int row = ppu.scanline;
    const bool plain = line.plain;
    for (int g = 0; g < groups; ++g) {
        const int column = first - 1 + 8 * g;
        uint64_t group_colours = load_bytes(colours + fine + 8 * g);
        const uint64_t layer = sprites != nullptr ? load_bytes(sprites + column) : 0;
        if (layer != 0 || column < 8) {  // else the rule leaves the background as it is
            // The background's opaque pixels, bit 7 - j for pixel j.
            const unsigned opaque =
                ((unsigned(lo[g] | hi[g]) << 8 | unsigned(lo[g + 1] | hi[g + 1])) >> (8 - fine)) & 0xFF;
            group_colours = compose(line, column, 8, group_colours, opaque, layer);
        }
        if (plain)
            put_plain_pixels(ppu, row, column, group_colours);
        else
            put_pixels(ppu, row, column, group_colours, 8, line.mask, false);
    }

    ppu.v = includes_last_group ? vertically_incremented(moved) : moved;
    load_tile(ppu, last_tile);
    ppu.tile_row = last_tile.row << (4 * fine);
    ppu.fine_index = static_cast<uint8_t>(fine);
}

// Dots `first` to `last` of a visible line with rendering on: the rest of a
// group that an earlier piece began, the whole groups, and the start of one.
void draw_rendered(const LinePiece& line, int first, int last) {
    int c = first;
    if (((c - 1) & 7) != 0) {
        const int group_end = ((c - 1) | 7) + 1;
        const int end = last < group_end ? last : group_end;
        draw_dots(line, c, end);
        c = end + 1;
    }
    const int groups = (last - c + 1) / 8;
    if (groups > 0) {
        draw_groups(line, c, groups);
        c += 8 * groups;
    }
    if (c <= last) draw_dots(line, c, last);
}

// Dots `first` to `last` of a visible line with rendering off: the backdrop
// (through the pixel rule, with neither layer on), while the fetch position
// keeps moving as it does with rendering on.
void draw_backdrop(const LinePiece& line, int first, int last) {
    PPU& ppu = line.ppu;
    for (int column = first - 1; column <= last - 1;) {
        const int end = (column | 7) < last - 1 ? (column | 7) : last - 1;
        draw_pixels(line, column, end - column + 1, line.backdrop * EVERY_BYTE, 0);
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
    if (last == 256) {  // the row is done: whether it shows emphasised pixels
        ppu.row_tinted[ppu.scanline] = ppu.tint_in_row;
        ppu.tint_in_row = false;
    }
}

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

// Dot 1 of a vertical-blank line: the start and the end of vertical blank.
void vblank_edge(PPU& ppu) {
    if (ppu.scanline == VBLANK_LINE && !ppu.vblank) {
        ppu.vblank = true;
        // The last fetches of the frame (nametable bytes) left A12 low.
        if (ppu.rendering) {
            ppu.a12_high = false;
            ppu.a12_low_since = ppu.total_cycles;
        }
        if (!ppu.nmi_suppressed) {
            ppu.nmi_flag = true;
            if (ppu.cpu != nullptr && (*ppu.PPUCTRL & 0x80)) ppu.cpu->nmi_rose(ppu.total_cycles + 1);
        }
        if (!ppu.vblank_suppressed) *ppu.PPUSTATUS |= STATUS_VBLANK;
    } else if (ppu.scanline == LAST_LINE) {
        ppu.vblank_suppressed = false;
        if (ppu.nmi_flag && ppu.cpu != nullptr && (*ppu.PPUCTRL & 0x80)) ppu.cpu->nmi_fell(ppu.total_cycles + 1);
        ppu.nmi_flag = false;
        ppu.nmi_suppressed = false;
        *ppu.PPUSTATUS &= static_cast<uint8_t>(~(STATUS_OVERFLOW | STATUS_SPRITE0_HIT | STATUS_VBLANK));
        ppu.vblank = false;
    }
}

// Dots from the current position until the dot at (`line`, `dot`) is done.
int64_t dots_until(const PPU& ppu, int line, int dot) {
    const int64_t distance = int64_t(line - ppu.scanline) * DOTS_PER_LINE + (dot - ppu.dot);
    return (distance % FRAME_DOTS + FRAME_DOTS) % FRAME_DOTS + 1;
}

}  // namespace

void PPU::cycle() { run(total_cycles + 1); }

// The dots run in pieces that stay within one line and within one kind of
// work; nothing outside the PPU can change its registers or memory during a
// run, so each piece reads PPUCTRL and PPUMASK once.
void PPU::run(int64_t target) {
    if (total_cycles >= target) return;
    if (dot_by_dot) {
        dot_by_dot = false;
        const int64_t frame = frames;
        while (total_cycles < target && frames == frame) cycle();
        dot_by_dot = true;
        return;
    }
    // A position no dot can reach (a stray state) is brought back into the frame.
    if (static_cast<uint32_t>(dot) >= static_cast<uint32_t>(DOTS_PER_LINE)) dot = ((dot % 341) + 341) % 341;
    if (static_cast<uint32_t>(scanline) > static_cast<uint32_t>(LAST_LINE)) scanline = ((scanline % 262) + 262) % 262;
    if (scanline > LAST_VISIBLE_LINE) post_render = true;

    const uint8_t ctrl = *PPUCTRL;
    const uint8_t mask = *PPUMASK;
    rendering = (mask & (MASK_BG | MASK_SPRITES)) != 0;
    const unsigned counter = mapper != nullptr ? mapper->counter : 0u;

    while (total_cycles < target) {
        const int64_t budget = target - total_cycles;
        const int start = dot;
        // Pieces end at the line's end at the latest.
        int end = DOTS_PER_LINE - 1;
        if (post_render) {
            if (start <= 1) {
                end = start;
                if (start == 1) vblank_edge(*this);
            } else if (scanline == LAST_LINE && start <= ODD_FRAME_SKIP - 1) {
                end = ODD_FRAME_SKIP - 1;
            }
        } else if (start == 0) {
            end = 0;
        } else if (start <= 256) {
            if (end > 256) end = 256;
        } else if (start == 257) {
            end = 257;
        }
        if (end - start + 1 > budget) end = start + static_cast<int>(budget) - 1;
        // Whether the fetches run in these dots: taken before the last visible
        // line's end sets post_render, so that line's sprite fetches (and
        // their A12 rise) count however the line is split into runs.
        const bool fetching = rendering && (!post_render || scanline == LAST_LINE);

        if (post_render) {
            if (scanline == LAST_LINE && rendering && start <= 304 && end >= 280)
                v = static_cast<uint16_t>((v & 0x841F) | (t & 0x7BE0));
        } else if (start >= 1 && start <= 256) {
            draw_span(*this, start, end, ctrl, mask);
        } else if (start == 257) {
            if (rendering) end_of_line(*this, ctrl);
        } else if (end == 340 && scanline == LAST_VISIBLE_LINE) {
            post_render = true;
        }

        const int dots = end - start + 1;
        const int line = scanline;
        total_cycles += dots;
        dot = end + 1;
        // Odd frames skip the pre-render line's last dot while rendering is on.
        if (dot == ODD_FRAME_SKIP && scanline == LAST_LINE && rendering && (frames & 1)) ++dot;
        bool frame_done = false;
        if (dot == DOTS_PER_LINE) {
            dot = 0;
            if (scanline == LAST_LINE) {
                ++frames;
                scanline = 0;
                post_render = false;
                frame_done = true;
            } else {
                ++scanline;
            }
        }
        if (counter != 0) {
            if (counter & Mapper::Counter::dots) mapper->count_dots(dots);
            if (counter & Mapper::Counter::cycles) {
                // CPU cycles end on every third dot of the console.
                const int64_t cycles = total_cycles / 3 - (total_cycles - dots) / 3;
                if (cycles > 0) mapper->count_cycles(cycles);
            }
            if ((counter & Mapper::Counter::a12) && fetching) {
                // A12 rises in this run of dots: the board counts each right
                // after its dot.
                if (line == LAST_LINE && start <= A12_PRE_RENDER_RISE && end >= A12_PRE_RENDER_RISE) {
                    const int64_t at = total_cycles - (end - A12_PRE_RENDER_RISE);
                    if (a12_pre_render_rise(ctrl, at)) clock_a12(at);
                }
                if (start <= A12_LAST_RISE && end >= A12_FIRST_RISE) {
                    for (uint16_t rises = a12_rises(ctrl, line); rises != 0;
                         rises &= static_cast<uint16_t>(rises - 1)) {
                        const int at = a12_rise_dot(lowest_set_bit(rises));
                        if (at >= start && at <= end) clock_a12(total_cycles - (end - at));
                    }
                }
            }
            if ((counter & Mapper::Counter::lines) && start <= 255 && end >= 255) {
                // The board's clock() as it comes after dot 255, where `dot` is
                // 256 and the dot count is that of dot 255 done; nothing else
                // sees the board between the two.
                const int after = dot;
                const int64_t total = total_cycles;
                dot = 256;
                total_cycles -= end - 255;
                mapper->clock();
                dot = after;
                total_cycles = total;
            }
        }
        if (frame_done) return;
    }
}

bool PPU::read_status_ahead(int64_t at, uint8_t& value) {
    if (at < total_cycles) return false;
    if (at >= status_settled) {
        status_settled = status_settled_until();
        if (at >= status_settled) return false;
    }
    // From here to `at` the PPU stays within the same stretch of the frame
    // and changes no flag: the read acts as it would there, at that dot.
    const int64_t now = total_cycles;
    total_cycles = at;
    value = read_register(0x2002);
    total_cycles = now;
    return true;
}

int64_t PPU::status_settled_until() const {
    const int line = scanline;
    const int64_t now = total_cycles;
    // The dot count at which the PPU stands at (`to_line`, `to_dot`), later in this frame.
    auto when = [&](int to_line, int to_dot) {
        return now + int64_t(to_line - line) * DOTS_PER_LINE + (to_dot - dot);
    };
    // Around the vertical-blank edges a read races the flag (dots 1 and 2 of
    // line 241) or the flags are cleared (dot 1 of the pre-render line).
    if ((line == VBLANK_LINE && dot <= 2) || (line == LAST_LINE && dot <= 1)) return now;
    int64_t until = now + dots_before_frame_end();
    if (line < VBLANK_LINE) until = std::min(until, when(VBLANK_LINE, 0));
    else if (line < LAST_LINE) until = std::min(until, when(LAST_LINE, 0));
    const uint8_t mask = *PPUMASK;
    const uint8_t status = *PPUSTATUS;
    if (line > LAST_VISIBLE_LINE || !(mask & (MASK_BG | MASK_SPRITES))) return until;

    // The first visible line from here on whose drawing may set the sprite 0
    // hit, and whose sprite search may set the overflow flag.
    const int height = (*PPUCTRL & CTRL_TALL_SPRITES) ? 16 : 8;
    const bool drawing = dot <= 256;
    int first = LAST_VISIBLE_LINE + 1;
    if (!(status & STATUS_SPRITE0_HIT) && (mask & (MASK_BG | MASK_SPRITES)) == (MASK_BG | MASK_SPRITES)) {
        // Sprite 0 shows on the lines after those whose search finds it;
        // the next line's search may be under way with other OAM bytes.
        const int y = oam[0];
        if (sprite0_line && drawing) return now;
        if (sprite0_next || (line >= y && line - y < height)) first = line + 1;
        else if (y + 1 > line + 1 && y + 1 <= LAST_VISIBLE_LINE) first = y + 1;
    }
    if (!(status & STATUS_OVERFLOW)) {
        // The flag needs eight sprites on a line first; the current line's
        // search may have counted some with OAM bytes since changed.
        int16_t starts[LAST_VISIBLE_LINE + 2] = {};
        for (int e = 0; e < 64; ++e) {
            const int y = oam[4 * e];
            if (y > LAST_VISIBLE_LINE) continue;
            ++starts[y];
            if (y + height <= LAST_VISIBLE_LINE) --starts[y + height];
        }
        int on_line = 0;
        for (int l = 0; l < first && l <= LAST_VISIBLE_LINE; ++l) {
            on_line += starts[l];
            if (l < line) continue;
            if (l == line ? drawing && on_line + sprites_found >= 8 : on_line >= 8) {
                first = l;
                break;
            }
        }
    }
    if (first <= LAST_VISIBLE_LINE) until = std::min(until, first == line ? now : when(first, 0));
    return until;
}

int64_t PPU::dots_to_event() const {
    // The frame end, one dot early for an odd frame that skips a dot.
    int64_t dots = scanline == LAST_LINE && dot == DOTS_PER_LINE - 1 ? 1 : dots_until(*this, LAST_LINE, DOTS_PER_LINE - 2);
    const int64_t vblank_start = dots_until(*this, VBLANK_LINE, 1);
    const int64_t vblank_end = dots_until(*this, LAST_LINE, 1);
    if (vblank_start < dots) dots = vblank_start;
    if (vblank_end < dots) dots = vblank_end;
    if (mapper != nullptr && mapper->clocked) {
        const int64_t irq = mapper->dots_to_irq(*this);
        if (irq < dots) dots = irq < 1 ? 1 : irq;
    }
    return dots;
}

void PPU::state(StateIO& io) {
    status_settled = 0;
    io(total_cycles);
    io(frames);
    io(oam);
    io(secondary_oam);
    io(scanline);
    io(dot);
    io(mirroring);
    io(vblank);
    if (io.version < 3) {
        int32_t chr_bank = 0;  // version 2: CNROM's bank, which the board block holds too
        io(chr_bank);
    }
    io(vblank_suppressed);
    io(nmi_flag);
    io(nmi_suppressed);
    io(rendering);
    io(v);
    io(t);
    io(x);
    io(w);
    io(oam_addr);
    io(nt_addr);
    io(at_addr);
    io(pattern_hi);
    io(pattern_lo);
    io(read_buffer);
    io(fine_index);
    io(tile_index);
    io(pattern_addr);
    io(post_render);
    io(eval_index);
    io(overflow_offset);
    io(eval_done);
    io(sprites_found);
    if (io.version >= 4) {
        io(eval_next);
    } else if (io.loading) {
        // Older states searched from dot 129 on: the walk goes on from here.
        eval_next = static_cast<int16_t>(dot <= SPRITE_SEARCH_START ? SPRITE_SEARCH_START : dot | 1);
    }
    io(line_sprites);
    io(line_sprite_count);
    io(sprite_x);
    io(next_sprite_x);
    io(sprite_active);
    io(sprite_bit);
    io(sprite0_next);
    io(sprite0_line);
    io(tile_row);
    if (io.version >= 4) {
        io(a12_high);
        io(a12_low_since);
        io(io_latch);
        io(io_latch_refreshed);
    } else if (io.loading) {
        // Older states had no latch (it starts empty) and counted lines at
        // dot 256 (A12 starts low, long enough to count its next rise).
        a12_high = false;
        a12_low_since = 0;
        io_latch = 0;
        for (int64_t& at : io_latch_refreshed) at = 0;
    }
    if (!io.picture) return rows_drawn_state(io);
    if (!io.loading)
        io.bytes(color_cache, sizeof color_cache);
    else
        load_colours(io);
}

// A walk that checks the picture's palette values compares them with the
// picture's own, a piece at a time as they are checksummed, and notes the
// 64-byte runs that differ: only those need the range check (the picture
// holds palette values already) and the redraw. The walk that loads them
// after its trial (io.checked) finds the runs noted for the same bytes.
void PPU::load_colours(StateIO& io) {
    if (io.bulk == StateIO::Bulk::absent) return;
    if (io.checked) {
        const uint8_t* colours = io.take(sizeof color_cache);
        if (colours == nullptr || io.bulk != StateIO::Bulk::apply) return;
        if (colours != changes_noted_for) note_changes(colours, 0, sizeof color_cache);
        load_picture(colours);
        return;
    }
    const uint8_t* colours = nullptr;
    uint8_t beyond = 0;  // bits above the palette values' six in the runs that differ
    const bool whole = io.take_pieces(sizeof color_cache, [&](const uint8_t* piece, size_t offset, size_t length) {
        if (offset == 0) colours = piece;
        beyond |= note_changes(colours, offset, length);
    });
    if (!whole) return;
    changes_noted_for = colours;
    if (beyond & 0xC0)
        io.refuse("a picture colour is not a palette value");
    else if (io.bulk == StateIO::Bulk::apply)
        load_picture(colours);
}

uint8_t PPU::note_changes(const uint8_t* colours, size_t offset, size_t length) {
    // Runs are compared 64 at a time first (the C library's compare is the
    // widest this processor has): most of a picture is usually the same.
    constexpr size_t BLOCK = 64 * PICTURE_RUN;
    static_assert(sizeof color_cache % BLOCK == 0 && StateIO::PIECE % BLOCK == 0, "whole blocks of runs");
    const uint8_t* cache = &color_cache[0][0];
    uint8_t any = 0;
    for (size_t block = offset; block < offset + length; block += BLOCK) {
        uint64_t& changes = picture_changes[block / BLOCK];
        changes = 0;
        if (std::memcmp(cache + block, colours + block, BLOCK) == 0) continue;
        for (size_t run = 0; run < 64; ++run) {
            const size_t at = block + run * PICTURE_RUN;
            if (same_64(cache + at, colours + at)) continue;
            changes |= uint64_t(1) << run;
            for (size_t k = at; k < at + PICTURE_RUN; ++k) any |= colours[k];
        }
    }
    return any;
}

void PPU::rows_drawn_state(StateIO& io) {
    uint16_t rows = io.loading || scanline < 0 || scanline >= 240 ? 0 : uint16_t(scanline + 1);
    io(rows);
    if (io.loading && rows > 240) return io.refuse("the picture has more than 240 rows");
    const size_t size = size_t(rows) * 256;
    if (!io.loading) return io.bytes(&color_cache[0][0], size);
    const uint8_t* colours = io.take(size);
    if (colours == nullptr) return;
    if (!io.checked) {
        uint8_t any = 0;
        for (size_t k = 0; k < size; ++k) any |= colours[k];
        if (any & 0xC0) io.refuse("a picture colour is not a palette value");
        return;
    }
    if (io.bulk != StateIO::Bulk::apply) return;
    std::memcpy(&color_cache[0][0], colours, size);
    uint8_t* rgb = &picture[0][0][0];
    for (size_t k = 0; k < size; ++k) std::memcpy(rgb + 3 * k, NTSC_TO_RGB[colours[k]], 3);
    for (uint16_t row = 0; row < rows; ++row) row_tinted[row] = false;
}

void PPU::load_picture(const uint8_t* colours) {
    uint8_t* cache = &color_cache[0][0];
    uint8_t* rgb = &picture[0][0][0];
    // Rows drawn under emphasis are shown as their palette values say.
    for (int row = 0; row < 240; ++row) {
        if (!row_tinted[row]) continue;
        for (int column = 0; column < 256; ++column)
            std::memcpy(picture[row][column], NTSC_TO_RGB[color_cache[row][column] & 0x3F], 3);
        row_tinted[row] = false;
    }
    tint_in_row = false;
    for (size_t word = 0; word < PICTURE_RUNS / 64; ++word) {
        for (uint64_t runs = picture_changes[word]; runs != 0; runs &= runs - 1) {
            const size_t at = (64 * word + lowest_set_bit(runs)) * PICTURE_RUN;
            for (size_t k = at; k < at + PICTURE_RUN; ++k) {
                if (cache[k] == colours[k]) continue;
                cache[k] = colours[k];
                std::memcpy(rgb + 3 * k, NTSC_TO_RGB[colours[k] & 0x3F], 3);
            }
        }
        picture_changes[word] = 0;
    }
    changes_noted_for = nullptr;
}

const char* PPU::state_error() const {
    if (total_cycles < 0 || frames < 0) return "the PPU counters are negative";
    if (total_cycles > 3 * MAX_STATE_CYCLES) return "the PPU dot count is beyond the CPU's longest clock";
    if (scanline < 0 || scanline > LAST_LINE || dot < 0 || dot >= DOTS_PER_LINE)
        return "the PPU position is outside the frame";
    // Every frame takes FRAME_DOTS dots (one less when odd and rendering),
    // and the first began at dot 25 of line 0.
    if (frames > (total_cycles + 25 - (int64_t(scanline) * DOTS_PER_LINE + dot)) / (FRAME_DOTS - 1))
        return "the PPU frame count is ahead of its dot count";
    if (mirroring < 0 || (mirroring > MIRROR_ONE_SCREEN && (mirroring & ~0xFF) != NAMETABLES_ARRANGED))
        return "the PPU nametable mirroring is out of range";
    if (x > 7 || w > 1 || fine_index > 7 || (eval_index & 3) != 0 || overflow_offset > 3 ||
        eval_next < SPRITE_SEARCH_START || eval_next > 264)
        return "a PPU scroll or sprite-search register is out of range";
    if (a12_low_since < 0 || a12_low_since > total_cycles) return "the PPU's A12 line fell outside its clock";
    for (int64_t at : io_latch_refreshed)
        if (at < 0 || at > total_cycles) return "the PPU's I/O latch was refreshed outside its clock";
    if (sprites_found > 8 || line_sprite_count < 0 || line_sprite_count > 8)
        return "the PPU sprite counts are out of range";
    for (int i = 0; i < 8; ++i)
        if (sprite_x[i] < -9 || sprite_x[i] > 255 || next_sprite_x[i] < 0 || next_sprite_x[i] > 255)
            return "a PPU sprite position is out of range";
    return nullptr;
}

}  // namespace NES
