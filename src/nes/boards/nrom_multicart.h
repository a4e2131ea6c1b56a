#pragma once
// NROM/CNROM multicarts (mapper 58, 68-in-1 and others): the address of a
// write to $8000-$FFFF is latched. A0-A2 the 16 KB PRG bank, A3-A5 the 8 KB
// CHR bank, A6 PRG mode (0 32 KB: the bank without bit 0; 1 the bank in
// both halves), A7 mirroring (vertical, horizontal).
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class NROMMulticart : public Mapper {
public:
    uint8_t latch = 0;  // address bits 0-7

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t&) override {
        if (address < 0x8000) return;
        latch = uint8_t(address);
        select_banks();
        select_chr(links, 0x0000, 8, latch >> 3 & 7);
        set_nametables(links, latch & 0x80 ? MIRROR_HORIZONTAL : MIRROR_VERTICAL);
    }
    void state(StateIO& io) override { io(latch); }

private:
    void select_banks() {
        const int32_t prg = latch & 7;
        if (latch & 0x40) {
            select_prg(links, 0x8000, 16, prg);
            select_prg(links, 0xC000, 16, prg);
        } else {
            select_prg(links, 0x8000, 32, prg >> 1);
        }
    }
};

}  // namespace NES
