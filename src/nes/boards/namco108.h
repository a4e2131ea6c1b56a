#pragma once
// Namco 108 (mapper 206): the MMC3's bank registers without its modes,
// mirroring, RAM protection or IRQ. $8000 even selects R0-R7, odd writes it:
// R0-R1 2 KB CHR banks at $0000 and $0800, R2-R5 1 KB CHR banks at
// $1000-$1C00, R6-R7 8 KB PRG banks at $8000 and $A000; the last two 8 KB
// banks are fixed.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "paging.h"

namespace NES {

class Namco108 : public Mapper {
public:
    uint8_t bank_select = 0;
    uint8_t regs[8] = {0, 2, 4, 5, 6, 7, 0, 1};

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000 || address >= 0xA000) return;
        if (!(address & 1)) {
            bank_select = value & 7;
            return;
        }
        const int reg = bank_select & 7;  // masked again: a loaded state may hold any byte
        regs[reg] = value & 0x3F;
        if (reg >= 6)
            select_banks();
        else
            show_chr(reg);
    }
    void state(StateIO& io) override {
        io(bank_select);
        io(regs);
    }

protected:
    // The CHR window of register `reg` (0-5), which the boards of the family
    // wire differently.
    virtual void show_chr(int reg) {
        if (reg >= 2)
            select_chr(links, uint16_t(0x1000 + (reg - 2) * 0x400), 1, regs[reg]);
        else
            select_chr(links, uint16_t(reg * 0x800), 2, regs[reg] >> 1);
    }

private:
    void select_banks() {
        select_prg(links, 0x8000, 8, regs[6] & 0x0F);
        select_prg(links, 0xA000, 8, regs[7] & 0x0F);
        select_prg(links, 0xC000, 8, -2);
        select_prg(links, 0xE000, 8, -1);
    }
};

}  // namespace NES
