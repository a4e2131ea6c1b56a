#pragma once
// TQROM (mapper 119): an MMC3 with 8 KB of CHR-RAM beside its CHR-ROM; a CHR
// bank value with bit 6 set picks the RAM page (bits 0-2) instead of ROM.
#include <algorithm>

#include "../cpu/cpu.h"
#include "../ppu.h"
#include "../rom.h"
#include "mmc3.h"
#include "paging.h"

namespace NES {

class TQROM : public MMC3 {
public:
    explicit TQROM(const BoardFacts& facts) : MMC3(facts, false) {}
    ChrRamPages ram{8192};

    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000 || address >= 0xA000) {
            MMC3::map_write(address, value);
            return;
        }
        if (!(address & 1)) {
            const uint8_t before = bank_mode;
            MMC3::map_write(address, value);  // may exchange the two pattern tables
            if ((before ^ bank_mode) & 0x80) std::swap_ranges(ram.shown, ram.shown + 4, ram.shown + 4);
            return;
        }
        const int reg = bank_select & 7;
        if (reg > 5) {
            MMC3::map_write(address, value);
            return;
        }
        const int slot = chr_window(reg) >> 10;
        const int pieces = reg <= 1 ? 2 : 1;
        const int first = reg <= 1 ? value & 0xFE : value;
        ROM* rom = cartridge(links);
        for (int k = 0; k < pieces; ++k) {
            if (value & 0x40) {
                ram.show(links, slot + k, (first + k) & 7);
            } else {
                ram.release(slot + k);
                if (rom != nullptr && links.ppu != nullptr) rom->copy_chr(links.ppu->memory + (slot + k) * 0x400, (first + k) & 0x3F, 1);
            }
        }
    }
    void ppu_written(uint16_t address) override { ram.written(links, address); }
    bool chr_ram_shown(int slot) const override { return ram.shown[slot & 7] >= 0; }
    void state(StateIO& io) override {
        MMC3::state(io);
        ram.state(io);
    }
    const char* state_error() const override { return ram.state_error(); }
};

}  // namespace NES
