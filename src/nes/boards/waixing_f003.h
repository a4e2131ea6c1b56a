#pragma once
// Waixing F003 (mapper 245): an MMC3 with 8 KB of CHR-RAM that its bank
// registers do not switch (the chip's CHR lines are not wired to it, nor is
// its A12 input, so $8000 bit 7 flips nothing either); instead the chip's
// CHR A11 line is PRG A19: bit 1 of the CHR register for the first pattern
// tiles (R0, or R2 in the 1 KB mode) picks the 512 KB half of the PRG-ROM
// that every PRG window shows, the fixed banks included. With CHR-ROM the
// CHR banks work as on the MMC3. IRQ and RAM as on the MMC3.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../rom.h"
#include "mmc3.h"
#include "paging.h"

namespace NES {

class WaixingF003 : public MMC3 {
public:
    uint8_t prg[2] = {0, 1};  // R6, R7
    uint8_t chr0 = 0, chr2 = 0;  // R0, R2
    bool chr_rom = false;

    explicit WaixingF003(const BoardFacts& facts) : MMC3(facts, false), chr_rom(facts.chr_size > 0) {}

    void mount_prg() override {
        MMC3::mount_prg();
        select_prg_banks();
    }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000 || address >= 0xA000) {
            MMC3::map_write(address, value);
            return;
        }
        if (!(address & 1)) {
            select_bank(links.cpu, chr_rom ? links.ppu : nullptr, value);
        } else {
            const int reg = bank_select & 7;
            if (reg >= 6) prg[reg - 6] = value;
            if (reg == 0) chr0 = value;
            if (reg == 2) chr2 = value;
            if (reg >= 6 || chr_rom) write_bank(value);
        }
        select_prg_banks();
    }
    void state(StateIO& io) override {
        io(prg);
        io(chr0);
        io(chr2);
    }

private:
    void select_prg_banks() {
        const int32_t half = ((bank_mode & 0x80 ? chr2 : chr0) >> 1 & 1) << 6;  // in 8 KB banks
        const bool swapped = bank_mode & 0x40;
        select_prg(links, 0x8000, 8, half | (swapped ? 0x3E : prg[0] & 0x3F));
        select_prg(links, 0xA000, 8, half | (prg[1] & 0x3F));
        select_prg(links, 0xC000, 8, half | (swapped ? prg[0] & 0x3F : 0x3E));
        select_prg(links, 0xE000, 8, half | 0x3F);
    }
};

}  // namespace NES
