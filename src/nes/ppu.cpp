#include "ppu.h"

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
    switch (mirroring) {
        case 0: return a & 0xFBFF;
        case 1: return a & 0xF7FF;
        case 3: return 0x2000 | (a & 0x03FF);
        default: return a;
    }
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
    v &= 0x0FFF;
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

void PPU::cycle() {
    rendering = (*PPUMASK & (MASK_BG | MASK_SPRITES)) != 0;
    if (post_render) {
        vblank_dot();
    } else if (dot >= 1 && dot <= 256) {
        visible_dot();
    } else if (dot == 257) {
        if (rendering) end_of_line();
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

void PPU::vblank_dot() {
    if (dot == 1) {
        if (scanline == VBLANK_LINE && !vblank) {
            vblank = true;
            if (!nmi_suppressed) nmi_flag = true;
            if (!vblank_suppressed) *PPUSTATUS |= STATUS_VBLANK;
        } else if (scanline == LAST_LINE) {
            vblank_suppressed = false;
            nmi_flag = false;
            nmi_suppressed = false;
            *PPUSTATUS &= static_cast<uint8_t>(~(STATUS_OVERFLOW | STATUS_SPRITE0_HIT | STATUS_VBLANK));
            vblank = false;
        }
    } else if (scanline == LAST_LINE && dot >= 280 && dot <= 304 && rendering) {
        v = static_cast<uint16_t>((v & 0x841F) | (t & 0x7BE0));
    }
}

void PPU::fetch_tile(uint16_t address) {
    nt_addr = static_cast<uint16_t>(0x2000 | (address & 0x0FFF));
    at_addr = static_cast<uint16_t>(0x23C0 | (address & 0x0C00) | ((address >> 4) & 0x38) | ((address >> 2) & 0x07));
    tile_index = memory[fold_address(nt_addr, mirroring)];
    const uint16_t table = (*PPUCTRL & CTRL_BG_TABLE) ? 0x1000 : 0x0000;
    pattern_addr = static_cast<uint16_t>(table | (tile_index << 4) | ((address >> 12) & 7));
    pattern_lo = memory[pattern_addr];
    pattern_hi = memory[(pattern_addr + 8) & 0x3FFF];
}

void PPU::visible_dot() {
    const int c = dot;
    const int count = line_sprite_count;

    for (int i = 0; i < count; ++i) {
        const uint8_t bit = static_cast<uint8_t>(1u << i);
        if (sprite_active & bit) --sprite_bit[i];
        if (sprite_x[i] == 0) sprite_active |= bit;
        else if (sprite_x[i] < -7) sprite_active &= static_cast<uint8_t>(~bit);
        // Held just below the switch-off point so that sprites left over
        // while rendering is off never wrap around.
        if (sprite_x[i] > -9) --sprite_x[i];
    }

    if (rendering) {
        if (((c - 1) & 7) == 0) {
            fetch_tile(v);
            fine_index = x & 7;
        }
        if (c == 1 && (*PPUMASK & MASK_SPRITES)) {
            std::memset(secondary_oam, 0xFF, sizeof(secondary_oam));
            eval_index = 0;
            overflow_offset = 0;
            sprites_found = 0;
            eval_done = false;
            sprite0_next = false;
        }
        if (c >= 129) {
            sprite_search_step();
            if (c == 256) v_vert();
        }
    }

    draw_pixel(c - 1);

    if (++fine_index >= 8) {
        fine_index = 0;
        fetch_tile(coarse_x_incremented(v));
    }
    if (rendering && (c & 7) == 0 && c <= 248) v_horiz();
}

void PPU::sprite_search_step() {
    const int height = (*PPUCTRL & CTRL_TALL_SPRITES) ? 16 : 8;
    if (sprites_found >= 8) {
        // Overflow search: the byte offset steps on every miss, so it walks
        // diagonally through the entries.
        const int y = oam[(eval_index + overflow_offset) & 0xFF];
        const int row = scanline - y;
        if (row >= 0 && row < height) *PPUSTATUS |= STATUS_OVERFLOW;
        else overflow_offset = (overflow_offset + 1) & 3;
        eval_index = static_cast<uint8_t>(eval_index + 4);
        return;
    }
    if (dot & 1) return;

    const int y1 = (oam[eval_index] + 1) & 0xFF;
    if (!eval_done && y1 != 0) {
        uint8_t* entry = secondary_oam + 4 * sprites_found;
        entry[0] = static_cast<uint8_t>(y1);
        const int row = ((scanline + 1) % 240) - y1;
        if (row >= 0 && row < height) {
            entry[1] = oam[(eval_index + 1) & 0xFF];
            entry[2] = oam[(eval_index + 2) & 0xFF];
            entry[3] = oam[(eval_index + 3) & 0xFF];
            next_sprite_x[sprites_found] = entry[3];
            ++sprites_found;
            if (eval_index == 0) sprite0_next = true;
        }
    }
    eval_index = static_cast<uint8_t>(eval_index + 4);
    if (eval_index == 0) eval_done = true;
}

void PPU::end_of_line() {
    v = static_cast<uint16_t>((v & 0xFBE0) | (t & 0x041F));
    oam_addr = 0;
    const int found = sprites_found > 8 ? 8 : sprites_found;
    std::memcpy(line_sprites, secondary_oam, 4 * found);
    line_sprite_count = static_cast<int8_t>(found);
    sprite_active = 0;
    std::memcpy(sprite_x, next_sprite_x, sizeof(sprite_x));
    sprite0_line = sprite0_next;
    for (int i = 0; i < found; ++i) sprite_bit[i] = 7;
}

void PPU::draw_pixel(int column) {
    const uint8_t ctrl = *PPUCTRL;
    const uint8_t mask = *PPUMASK;
    const int shift = 7 - fine_index;
    const int background = (((pattern_hi >> shift) & 1) << 1) | ((pattern_lo >> shift) & 1);

    // The opaque active sprite with the lowest index is the candidate.
    int sprite = 0, sprite_index = -1;
    if (sprite_active != 0 && (mask & MASK_SPRITES)) {
        const bool tall = (ctrl & CTRL_TALL_SPRITES) != 0;
        for (int i = 0; i < line_sprite_count; ++i) {
            if (!(sprite_active & (1u << i))) continue;
            const uint8_t* entry = line_sprites + 4 * i;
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
            const int row = (attributes & 0x80) ? y1 + 7 + (tall ? 8 : 0) - scanline : scanline - y1;
            const int address = (table << 12) | (((tile + ((row & 0xFF) >> 3)) & 0xFF) << 4) | (row & 7);
            const int bit = ((attributes & 0x40) ? 7 - sprite_bit[i] : sprite_bit[i]) & 7;
            const int value = (((memory[(address | 8) & 0x1FFF] >> bit) & 1) << 1) | ((memory[address] >> bit) & 1);
            if (value != 0) {
                sprite = value;
                sprite_index = i;
                break;
            }
        }
    }

    const bool left = column < 8;
    const uint8_t* sprite_entry = sprite_index >= 0 ? line_sprites + 4 * sprite_index : nullptr;
    // Both layers must be on, and in the leftmost 8 columns neither may be
    // clipped: a masked column hides its pixels from the hit test too.
    constexpr uint8_t BOTH_LAYERS = MASK_BG | MASK_SPRITES;
    constexpr uint8_t BOTH_LEFT = MASK_BG_LEFT | MASK_SPRITES_LEFT;
    if (sprite_index == 0 && background != 0 && sprite0_line && (mask & BOTH_LAYERS) == BOTH_LAYERS &&
        (!left || (mask & BOTH_LEFT) == BOTH_LEFT))
        *PPUSTATUS |= STATUS_SPRITE0_HIT;

    int value = 0;
    uint16_t base = PALETTE;
    if (sprite_entry != nullptr && (background == 0 || !(sprite_entry[2] & 0x20))) {
        if (!left || (mask & MASK_SPRITES_LEFT)) {
            value = sprite;
            base = static_cast<uint16_t>(SPRITE_PALETTE + 4 * (sprite_entry[2] & 3));
        }
    } else if ((mask & MASK_BG) && background != 0 && (!left || (mask & MASK_BG_LEFT))) {
        const uint8_t attribute = memory[fold_address(at_addr, mirroring)];
        const int quadrant = ((nt_addr >> 1) & 1) * 2 + ((nt_addr >> 6) & 1) * 4;
        value = background;
        base = static_cast<uint16_t>(PALETTE + 4 * ((attribute >> quadrant) & 3));
    }

    const uint8_t colour = memory[value != 0 ? base + value : PALETTE] & 0x3F;
    uint8_t& cached = color_cache[scanline][column];
    if (cached != colour) {
        cached = colour;
        std::memcpy(picture[scanline][column], NTSC_TO_RGB[colour], 3);
    }
}

}  // namespace NES
