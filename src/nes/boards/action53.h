#pragma once
// Action 53 (mapper 28), a multicart board that acts as NROM, CNROM-like
// CHR-RAM banking, UNROM, mapper 180, AxROM or BNROM per game: $5000-$5FFF
// selects one of four registers (value bits 7 and 0), $8000-$FFFF writes it.
//   $00 CHR: bits 0-1 the 8 KB bank of the 32 KB CHR-RAM
//   $01 inner PRG bank (bits 0-3)
//   $80 mode: bits 0-1 mirroring (one-screen A, B, vertical, horizontal),
//       bits 2-3 PRG mode (32 KB; 32 KB; first 16 KB fixed at $8000; last
//       16 KB fixed at $C000), bits 4-5 the game's size (32, 64, 128, 256 KB)
//   $81 outer PRG bank: the game's place in 32 KB units, all 8 bits (8 MB)
// The game's size says how many low bits of the switched banks come from
// the inner bank; the outer bank gives the bits above. The fixed 16 KB of
// the UNROM-like modes is the bottom or top half of the 32 KB bank that $81
// names, whatever the size (all its bits pass, as in 32 KB mode).
// In the one-screen modes bit 4 of writes to $00 and $01 picks the page.
// No bus conflicts. At power-on the last 32 KB (the menu) are mapped: the
// outer bank is $FF (for a PRG-ROM of no power-of-two size, the bank that
// the wrap-around brings there).
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class Action53 : public Mapper {
public:
    uint8_t selected = 0;  // 0-3: registers $00, $01, $80, $81
    uint8_t chr = 0;
    uint8_t inner = 0;
    uint8_t mode = 0;
    uint8_t outer = 0xFF;
    ChrRamPages ram;

    explicit Action53(const BoardFacts& facts)
        : outer(last_outer_bank(facts.prg_size)), ram(ChrRamPages::bytes_for(facts, 32768, 32768)) {
        own_chr_ram = true;
    }

    void mount_prg() override { select_banks(); }
    void mount_chr() override {
        select_chr_ram();
        set_arrangement();
    }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address >= 0x5000 && address < 0x6000) {
            selected = uint8_t(((value >> 6) & 2) | (value & 1));
            return;
        }
        if (address < 0x8000) return;
        switch (selected) {
            case 0: chr = value & 3; break;
            case 1: inner = value & 0x0F; break;
            case 2: mode = value & 0x3F; break;
            default: outer = value; break;
        }
        if (selected < 2 && (mode & 2) == 0) mode = uint8_t((mode & ~1) | ((value >> 4) & 1));
        select_banks();
        select_chr_ram();
        set_arrangement();
    }
    void ppu_written(uint16_t address) override { ram.written(links, address); }
    bool chr_ram_shown(int slot) const override { return ram.shown[slot & 7] >= 0; }
    void state(StateIO& io) override {
        io(selected);
        io(chr);
        io(inner);
        io(mode);
        io(outer);
        ram.state(io);
    }
    const char* state_error() const override {
        if (selected > 3) return "the Action 53 register select is out of range";
        return ram.state_error();
    }

    // The 16 KB bank at $8000 (half 0) or $C000 (half 1).
    int32_t bank16(int half) const {
        const int prg_mode = (mode >> 2) & 3;
        const int32_t outer_banks = int32_t(outer) << 1;
        if (prg_mode >= 2 && half == (prg_mode & 1)) return outer_banks | half;  // mode 2 fixes $8000, 3 $C000
        const int32_t inner_mask = (2 << ((mode >> 4) & 3)) - 1;  // 16 KB banks per game, less one
        const int32_t current = prg_mode < 2 ? (inner << 1 | half) : inner;
        return (outer_banks & ~inner_mask) | (current & inner_mask);
    }

private:
    // The highest outer bank whose 32 KB, modulo the PRG-ROM, are its last.
    static uint8_t last_outer_bank(int32_t prg_size) {
        const int32_t banks = prg_size / 16384 > 0 ? prg_size / 16384 : 1;
        for (int value = 0xFF; value > 0; --value)
            if ((2 * value + 1) % banks == banks - 1) return uint8_t(value);
        return 0;
    }
    void select_banks() {
        select_prg(links, 0x8000, 16, bank16(0));
        select_prg(links, 0xC000, 16, bank16(1));
    }
    void select_chr_ram() {
        for (int slot = 0; slot < 8; ++slot) ram.show(links, slot, chr * 8 + slot);
    }
    void set_arrangement() {
        static constexpr int32_t arrangements[4] = {one_screen(0), one_screen(1), MIRROR_VERTICAL, MIRROR_HORIZONTAL};
        set_nametables(links, arrangements[mode & 3]);
    }
};

}  // namespace NES
