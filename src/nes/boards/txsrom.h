#pragma once
// TxSROM (mapper 118, TKSROM and TLSROM): an MMC3 whose nametables follow
// bit 7 of the CHR bank registers instead of $A000: the register of the
// 1 KB of pattern table $0000-$0FFF at the same place picks each nametable's
// CIRAM page (R0 for $2000 and $2400 and R1 for $2800 and $2C00, or R2-R5
// with CHR inversion). Until a CHR register is written the header's
// mirroring holds.
#include "../cpu/cpu.h"
#include "../ppu.h"
#include "mmc3.h"
#include "paging.h"

namespace NES {

class TxSROM : public MMC3 {
public:
    explicit TxSROM(const BoardFacts& facts) : MMC3(facts, false) {}
    uint8_t chr_regs[6] = {0, 0, 0, 0, 0, 0};
    bool arranged_by_chr = false;

    void map_write(uint16_t address, uint8_t& value) override {
        if (address >= 0xA000 && address < 0xC000 && !(address & 1)) return;  // no mirroring register
        const bool bank_register = address >= 0x8000 && address < 0xA000;
        if (bank_register && (address & 1) && (bank_select & 7) <= 5) {
            chr_regs[bank_select & 7] = value;
            arranged_by_chr = true;
        }
        MMC3::map_write(address, value);
        if (bank_register && arranged_by_chr) {
            int page[4];
            for (int i = 0; i < 4; ++i)
                page[i] = ((bank_mode & 0x80) ? chr_regs[2 + i] : chr_regs[i >> 1]) >> 7;
            set_nametables(links, arranged(page[0], page[1], page[2], page[3]));
        }
    }
    void state(StateIO& io) override {
        MMC3::state(io);
        io(chr_regs);
        io(arranged_by_chr);
    }
};

}  // namespace NES
