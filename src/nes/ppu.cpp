#include "ppu.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "cpu.h"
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

constexpr int DOTS_PER_LINE = 341;
constexpr int LAST_LINE = 261;
constexpr int LAST_VISIBLE_LINE = 239;
constexpr int VBLANK_LINE = 241;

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
constexpr std::array<uint32_t, 256> NIBBLES = make_nibble_table();

// Nametable folding as a mask and a base, per mirroring code; codes outside
// 0-3 leave the address unchanged like four-screen.
struct NametableFold {
    uint16_t keep, set;
};
constexpr NametableFold NAMETABLE_FOLDS[4] = {{0xFBFF, 0}, {0xF7FF, 0}, {0xFFFF, 0}, {0x03FF, 0x2000}};

// Index into `memory` of a nametable address ($2000-$2FFF).
inline uint16_t fold_nametable(uint16_t a, int32_t mirroring) {
    const NametableFold& fold = NAMETABLE_FOLDS[static_cast<uint32_t>(mirroring) < 4 ? mirroring : 2];
    return static_cast<uint16_t>((a & fold.keep) | fold.set);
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
    if (a >= 0x3000) a -= 0x1000;
    return fold_nametable(a, mirroring);
}

inline uint16_t coarse_x_incremented(uint16_t v) {
    if ((v & 0x001F) == 31) return static_cast<uint16_t>((v & ~0x001F) ^ 0x0400);
    return static_cast<uint16_t>(v + 1);
}

}  // namespace

PPU::PPU() {
    components.ppu = this;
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
    if (image->chr_size > 0) {
        // Piece by piece, so that a CHR-ROM smaller than 8 KB repeats.
        for (int piece = 0; piece < 8; ++piece) {
            const uint8_t* source = image->get_chr_bank(chr_bank + piece);
            uint8_t* target = memory + piece * 1024;
            if (source != nullptr) std::memcpy(target, source, 1024);
            else std::memset(target, 0, 1024);
        }
    } else {
        std::printf("CHR-RAM Copied.\n");
        image->chr_ram = memory;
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

void PPU::write(uint16_t address, uint8_t value) { memory[fold_address(address, mirroring)] = value; }

void PPU::map_memory(uint16_t& address) const { address = fold_address(address, mirroring); }

uint16_t PPU::get_addr(const uint8_t* pointer) const { return static_cast<uint16_t>(pointer - memory); }

void PPU::v_horiz() { v = coarse_x_incremented(v); }

void PPU::v_vert() {
    if ((v & 0x7000) != 0x7000) {
        v = static_cast<uint16_t>(v + 0x1000);
        return;
    }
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
    v = static_cast<uint16_t>((v & ~0x03E0) | (coarse_y << 5));
}

void PPU::apply_and_update_registers() {
    if (scanline < VBLANK_LINE || scanline > 260) *PPUSTATUS &= static_cast<uint8_t>(~STATUS_VBLANK);
}

namespace {

void vblank_dot(PPU& ppu) {
    if (ppu.dot == 1) {
        if (ppu.scanline == VBLANK_LINE && !ppu.vblank) {
            ppu.vblank = true;
            if (!ppu.nmi_suppressed) ppu.nmi_flag = true;
            if (!ppu.vblank_suppressed) *ppu.PPUSTATUS |= STATUS_VBLANK;
        } else if (ppu.scanline == LAST_LINE) {
            ppu.vblank_suppressed = false;
            ppu.nmi_flag = false;
            ppu.nmi_suppressed = false;
            *ppu.PPUSTATUS &= static_cast<uint8_t>(~(STATUS_OVERFLOW | STATUS_SPRITE0_HIT | STATUS_VBLANK));
            ppu.vblank = false;
        }
    } else if (ppu.scanline == LAST_LINE && ppu.dot >= 280 && ppu.dot <= 304 && ppu.rendering) {
        ppu.v = static_cast<uint16_t>((ppu.v & 0x841F) | (ppu.t & 0x7BE0));
    }
}

void fetch_tile(PPU& ppu, uint16_t address, uint8_t ctrl) {
    ppu.nt_addr = static_cast<uint16_t>(0x2000 | (address & 0x0FFF));
    ppu.at_addr =
        static_cast<uint16_t>(0x23C0 | (address & 0x0C00) | ((address >> 4) & 0x38) | ((address >> 2) & 0x07));
    ppu.tile_index = ppu.memory[fold_nametable(ppu.nt_addr, ppu.mirroring)];
    const uint16_t table = (ctrl & CTRL_BG_TABLE) ? 0x1000 : 0x0000;
    ppu.pattern_addr = static_cast<uint16_t>(table | (ppu.tile_index << 4) | ((address >> 12) & 7));
    ppu.pattern_lo = ppu.memory[ppu.pattern_addr];
    ppu.pattern_hi = ppu.memory[(ppu.pattern_addr + 8) & 0x3FFF];

    // The palette is chosen per tile, as the hardware fetches the attribute
    // byte with the tile: quadrant by bit 1 (coarse X) and bit 6 (coarse Y).
    const int quadrant_shift = ((ppu.nt_addr >> 1) & 1) * 2 + ((ppu.nt_addr >> 6) & 1) * 4;
    const uint32_t palette = (ppu.memory[fold_nametable(ppu.at_addr, ppu.mirroring)] >> quadrant_shift) & 3;
    const uint32_t row = NIBBLES[ppu.pattern_lo] | (NIBBLES[ppu.pattern_hi] << 1);
    const uint32_t opaque = (row | (row >> 1)) & 0x11111111u;
    ppu.tile_row = row | (opaque * (palette << 2));
}

// A sprite loaded with X draws on dots X + 1 to X + 8, pattern bit 7 first.
void step_sprite_counters(PPU& ppu) {
    for (int i = 0; i < ppu.line_sprite_count; ++i) {
        const uint8_t bit = static_cast<uint8_t>(1u << i);
        if (ppu.sprite_active & bit) --ppu.sprite_bit[i];
        int32_t& counter = ppu.sprite_x[i];
        if (counter == 0) ppu.sprite_active |= bit;
        else if (counter < -7) ppu.sprite_active &= static_cast<uint8_t>(~bit);
        // Held just below the switch-off point so that sprites left over
        // while rendering is off never wrap around.
        if (counter > -9) --counter;
    }
}

void reset_sprite_search(PPU& ppu) {
    std::memset(ppu.secondary_oam, 0xFF, sizeof(ppu.secondary_oam));
    ppu.eval_index = 0;
    ppu.overflow_offset = 0;
    ppu.sprites_found = 0;
    ppu.eval_done = false;
    ppu.sprite0_next = false;
}

// One dot of the search for the next line's sprites: two dots per OAM entry
// while fewer than eight are found, then one entry per dot for the overflow.
void sprite_search_step(PPU& ppu, uint8_t ctrl) {
    const int height = (ctrl & CTRL_TALL_SPRITES) ? 16 : 8;
    if (ppu.sprites_found >= 8) {
        // The walk ends with the last OAM entry: it never goes round to entry
        // 0 again, so eight sprites on a line alone never raise the flag.
        if (ppu.eval_done) return;
        // The byte offset steps on every miss, so the walk goes diagonally
        // through the entries and may read a tile or X byte as a Y.
        const int y = ppu.oam[(ppu.eval_index + ppu.overflow_offset) & 0xFF];
        const int row = ppu.scanline - y;
        if (static_cast<unsigned>(row) < static_cast<unsigned>(height)) *ppu.PPUSTATUS |= STATUS_OVERFLOW;
        else ppu.overflow_offset = (ppu.overflow_offset + 1) & 3;
        ppu.eval_index = static_cast<uint8_t>(ppu.eval_index + 4);
        if (ppu.eval_index == 0) ppu.eval_done = true;
        return;
    }
    if (ppu.dot & 1) return;

    const uint8_t* entry = ppu.oam + ppu.eval_index;  // eval_index is a multiple of 4
    const int y1 = (entry[0] + 1) & 0xFF;
    if (!ppu.eval_done && y1 != 0) {
        uint8_t* slot = ppu.secondary_oam + 4 * ppu.sprites_found;
        slot[0] = static_cast<uint8_t>(y1);
        const int row = (ppu.scanline == LAST_VISIBLE_LINE ? 0 : ppu.scanline + 1) - y1;
        if (static_cast<unsigned>(row) < static_cast<unsigned>(height)) {
            slot[1] = entry[1];
            slot[2] = entry[2];
            slot[3] = entry[3];
            ppu.next_sprite_x[ppu.sprites_found] = entry[3];
            ++ppu.sprites_found;
            if (ppu.eval_index == 0) ppu.sprite0_next = true;
        }
    }
    ppu.eval_index = static_cast<uint8_t>(ppu.eval_index + 4);
    if (ppu.eval_index == 0) ppu.eval_done = true;
}

void end_of_line(PPU& ppu) {
    ppu.v = static_cast<uint16_t>((ppu.v & 0xFBE0) | (ppu.t & 0x041F));
    ppu.oam_addr = 0;
    const int found = ppu.sprites_found > 8 ? 8 : ppu.sprites_found;
    std::memcpy(ppu.line_sprites, ppu.secondary_oam, 4 * found);
    ppu.line_sprite_count = static_cast<int8_t>(found);
    ppu.sprite_active = 0;
    std::memcpy(ppu.sprite_x, ppu.next_sprite_x, sizeof(ppu.sprite_x));
    ppu.sprite0_line = ppu.sprite0_next;
    for (int i = 0; i < found; ++i) ppu.sprite_bit[i] = 7;
}

// Index in `line_sprites` of the opaque active sprite with the lowest index,
// or -1; its pixel value goes to `value`.
int front_sprite(const PPU& ppu, uint8_t ctrl, int& value) {
    const bool tall = (ctrl & CTRL_TALL_SPRITES) != 0;
    for (int i = 0; i < ppu.line_sprite_count; ++i) {
        if (!(ppu.sprite_active & (1u << i))) continue;
        const uint8_t* entry = ppu.line_sprites + 4 * i;
        const int y1 = entry[0];
        int tile = entry[1];
        const uint8_t attributes = entry[2];
        int table;
        if (tall) {
            table = tile & 1;
            tile &= 0xFE;
        } else {
            table = (ctrl & CTRL_SPRITE_TABLE) ? 1 : 0;
        }
        const int row = (attributes & 0x80) ? y1 + 7 + (tall ? 8 : 0) - ppu.scanline : ppu.scanline - y1;
        const int address = (table << 12) | (((tile + ((row & 0xFF) >> 3)) & 0xFF) << 4) | (row & 7);
        const int bit = ((attributes & 0x40) ? 7 - ppu.sprite_bit[i] : ppu.sprite_bit[i]) & 7;
        const int pixel =
            (((ppu.memory[(address | 8) & 0x1FFF] >> bit) & 1) << 1) | ((ppu.memory[address] >> bit) & 1);
        if (pixel != 0) {
            value = pixel;
            return i;
        }
    }
    return -1;
}

// Palette byte of the pixel in `column` with rendering on; sets the sprite 0 hit.
uint8_t rendered_pixel(PPU& ppu, int column, uint8_t ctrl, uint8_t mask) {
    const int tile_offset = static_cast<int>(ppu.tile_row >> 28);
    const int background = tile_offset & 3;
    const bool left = column < 8;

    int sprite = 0;
    const int sprite_index = (ppu.sprite_active != 0 && (mask & MASK_SPRITES)) ? front_sprite(ppu, ctrl, sprite) : -1;
    if (sprite_index >= 0) {
        // Both layers must be on, and in the leftmost 8 columns neither may
        // be clipped: a masked column hides its pixels from the hit test too.
        // As on the console, the last column never registers a hit.
        constexpr uint8_t BOTH_LAYERS = MASK_BG | MASK_SPRITES;
        constexpr uint8_t BOTH_LEFT = MASK_BG_LEFT | MASK_SPRITES_LEFT;
        if (sprite_index == 0 && background != 0 && ppu.sprite0_line && (mask & BOTH_LAYERS) == BOTH_LAYERS &&
            (!left || (mask & BOTH_LEFT) == BOTH_LEFT) && column != 255)
            *ppu.PPUSTATUS |= STATUS_SPRITE0_HIT;

        const uint8_t attributes = ppu.line_sprites[4 * sprite_index + 2];
        if (background == 0 || !(attributes & 0x20)) {
            // A clipped sprite pixel shows the backdrop, not the background under it.
            if (left && !(mask & MASK_SPRITES_LEFT)) return ppu.memory[PALETTE];
            return ppu.memory[SPRITE_PALETTE + 4 * (attributes & 3) + sprite];
        }
    }

    // Background layer, without a branch on the pixel value (it follows the
    // picture and would be mispredicted): a transparent pixel has offset 0,
    // the backdrop, and so has a hidden one.
    const bool shown = (mask & MASK_BG) && (!left || (mask & MASK_BG_LEFT));
    const int offset = tile_offset * static_cast<int>(shown);
    return ppu.memory[PALETTE + offset];
}

void visible_dot(PPU& ppu, uint8_t ctrl, uint8_t mask) {
    const int c = ppu.dot;
    if (ppu.line_sprite_count > 0) step_sprite_counters(ppu);

    uint8_t colour;
    if (ppu.rendering) {
        if (((c - 1) & 7) == 0) {
            fetch_tile(ppu, ppu.v, ctrl);
            ppu.fine_index = ppu.x & 7;
            ppu.tile_row <<= 4 * ppu.fine_index;
        }
        if (c == 1 && (mask & MASK_SPRITES)) reset_sprite_search(ppu);
        if (c >= 129) {
            sprite_search_step(ppu, ctrl);
            if (c == 256) ppu.v_vert();
        }
        colour = rendered_pixel(ppu, c - 1, ctrl, mask);
    } else {
        colour = ppu.memory[PALETTE];
    }

    // Bytes of 0x40 and above draw the colour of their low six bits.
    colour &= 0x3F;
    uint8_t& cached = ppu.color_cache[ppu.scanline][c - 1];
    if (cached != colour) {
        cached = colour;
        std::memcpy(ppu.picture[ppu.scanline][c - 1], NTSC_TO_RGB[colour], 3);
    }

    ppu.tile_row <<= 4;
    if (++ppu.fine_index >= 8) {
        ppu.fine_index = 0;
        fetch_tile(ppu, coarse_x_incremented(ppu.v), ctrl);
    }
    if (ppu.rendering && (c & 7) == 0 && c <= 248) ppu.v_horiz();
}

}  // namespace

void PPU::cycle() {
    const uint8_t ctrl = *PPUCTRL;
    const uint8_t mask = *PPUMASK;
    rendering = (mask & (MASK_BG | MASK_SPRITES)) != 0;
    if (post_render) {
        vblank_dot(*this);
    } else if (dot >= 1 && dot <= 256) {
        visible_dot(*this, ctrl, mask);
    } else if (dot == 257) {
        if (rendering) end_of_line(*this);
    } else if (dot == 340 && scanline == LAST_VISIBLE_LINE) {
        post_render = true;
    }

    ++total_cycles;
    if (++dot == DOTS_PER_LINE) {
        dot = 0;
        if (scanline == LAST_LINE) {
            ++frames;
            scanline = 0;
            post_render = false;
        } else {
            ++scanline;
        }
    }
    if (mapper != nullptr && mapper->clocked) mapper->clock(components);
}

void PPU::state(StateIO& io) {
    io(total_cycles);
    io(frames);
    io(oam);
    io(secondary_oam);
    io(scanline);
    io(dot);
    io(mirroring);
    io(vblank);
    io(chr_bank);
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
    io(line_sprites);
    io(line_sprite_count);
    io(sprite_x);
    io(next_sprite_x);
    io(sprite_active);
    io(sprite_bit);
    io(sprite0_next);
    io(sprite0_line);
    io(tile_row);
    io.bytes(color_cache, sizeof color_cache);
    if (io.loading && !io.overrun()) redraw_picture();
}

void PPU::redraw_picture() {
    for (int row = 0; row < 240; ++row)
        for (int column = 0; column < 256; ++column)
            std::memcpy(picture[row][column], NTSC_TO_RGB[color_cache[row][column] & 0x3F], 3);
}

const char* PPU::state_error() const {
    if (total_cycles < 0 || frames < 0) return "the PPU counters are negative";
    if (scanline < 0 || scanline > LAST_LINE || dot < 0 || dot >= DOTS_PER_LINE)
        return "the PPU position is outside the frame";
    if (chr_bank < 0) return "the PPU pattern bank is negative";
    if (x > 7 || w > 1 || fine_index > 7 || (eval_index & 3) != 0 || overflow_offset > 3)
        return "a PPU scroll or sprite-search register is out of range";
    if (sprites_found > 8 || line_sprite_count < 0 || line_sprite_count > 8)
        return "the PPU sprite counts are out of range";
    for (const auto& row : color_cache)
        for (const uint8_t colour : row)
            if (colour > 0x3F) return "a picture colour is not a palette value";
    return nullptr;
}

}  // namespace NES
