#pragma once
// Taito X1-017 (mapper 82): registers at $7EF0-$7EFF and 5 KB of RAM inside
// the chip at $6000-$73FF in three parts, each readable and writable while
// its key is written: $7EF7 = $CA for $6000-$67FF, $7EF8 = $69 for
// $6800-$6FFF, $7EF9 = $84 for $7000-$73FF.
// - $7EF0, $7EF1: 2 KB CHR banks (the value in 1 KB units, its low bit
//   ignored) at $0000 and $0800; $7EF2-$7EF5: 1 KB banks at $1000-$1C00;
//   $7EF6 bit 1 exchanges the two pattern tables' halves of that layout;
// - $7EF6 bit 0: the nametables, 0 horizontal, 1 vertical;
// - $7EFA, $7EFB, $7EFC: 8 KB PRG banks at $8000, $A000, $C000 (bits 2-7);
//   the last 8 KB fixed at $E000.
// Elsewhere in $6000-$7FFF reads give the open bus and writes are refused.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class TaitoX1017 : public Mapper {
public:
    uint8_t chr[6] = {0, 2, 4, 5, 6, 7};
    uint8_t prg[3] = {0, 4, 8};
    uint8_t control = 0;  // $7EF6
    uint8_t keys[3] = {0, 0, 0};

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address >= 0x8000) return;
        const uint8_t written = value;
        if (links.cpu != nullptr && !ram_open(address)) value = links.cpu->memory[address];
        if (address < 0x7EF0) return;
        const int reg = address & 0x0F;
        if (reg < 6) {
            chr[reg] = written;
            select_chr_banks();
        } else if (reg == 6) {
            control = written;
            select_chr_banks();
            set_nametables(links, (written & 1) ? MIRROR_VERTICAL : MIRROR_HORIZONTAL);
        } else if (reg < 10) {
            keys[reg - 7] = written;
        } else if (reg < 13) {
            prg[reg - 10] = written;
            select_banks();
        }
    }
    bool reads_ram() const override { return true; }
    uint8_t read_ram(uint16_t address, uint8_t memory) const override {
        return ram_open(address) ? memory : uint8_t(address >> 8);
    }
    void state(StateIO& io) override {
        io(chr);
        io(prg);
        io(control);
        io(keys);
    }

private:
    bool ram_open(uint16_t address) const {
        static constexpr uint8_t KEYS[3] = {0xCA, 0x69, 0x84};
        if (address < 0x6000 || address >= 0x7400) return false;
        const int part = (address - 0x6000) >> 11;
        return keys[part] == KEYS[part];
    }
    void select_chr_banks() {
        const uint16_t flip = (control & 2) ? 0x1000 : 0;
        for (int reg = 0; reg < 2; ++reg) select_chr(links, uint16_t((reg * 0x800) ^ flip), 2, chr[reg] >> 1);
        for (int reg = 2; reg < 6; ++reg) select_chr(links, uint16_t((0x1000 + (reg - 2) * 0x400) ^ flip), 1, chr[reg]);
    }
    void select_banks() {
        for (int k = 0; k < 3; ++k) select_prg(links, uint16_t(0x8000 + k * 0x2000), 8, prg[k] >> 2);
        select_prg(links, 0xE000, 8, -1);
    }
};

}  // namespace NES
