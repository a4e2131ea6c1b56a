// The PPU as the CPU sees it: construction and the cartridge's mounting, the
// memory map behind $2007, the registers $2000-$2007 with their side effects
// ($2002's status and its race with vertical blank, the $2007 read buffer,
// the scroll and address latches), the I/O latch and the NMI output.
#include <cstdio>
#include <cstring>

#include "../cpu/cpu.h"
#include "../glob_const.h"
#include "../rom.h"
#include "internal.h"

namespace NES {

using namespace ppu_detail;

namespace {

// A bit of the I/O latch that is not refreshed with a 1 for about 600 ms
// fades to 0.
constexpr int64_t IO_LATCH_DECAY_DOTS = 5369318 * 6 / 10;

// Palette RAM at power: the contents blargg's console reads back (his
// power_up_palette test expects them); $3F10/$3F14/$3F18/$3F1C repeat
// $3F00/$3F04/$3F08/$3F0C, the bytes they share.
constexpr uint8_t POWER_UP_PALETTE[32] = {0x09, 0x01, 0x00, 0x01, 0x00, 0x02, 0x02, 0x0D, 0x08, 0x10, 0x08,
                                          0x24, 0x00, 0x00, 0x04, 0x2C, 0x09, 0x01, 0x34, 0x03, 0x00, 0x04,
                                          0x00, 0x14, 0x08, 0x3A, 0x00, 0x02, 0x00, 0x20, 0x2C, 0x08};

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
    if (rom != nullptr) rom->ppu_stored(at);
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
    if (scanline < VBLANK_LINE || scanline >= LAST_LINE) *PPUSTATUS &= static_cast<uint8_t>(~STATUS_VBLANK);
}

}  // namespace NES
