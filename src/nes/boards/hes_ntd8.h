#pragma once
// HES NTD-8 (mapper 113), a multicart of NINA-03/06 games: a register at
// $4100-$5FFF where address bit 8 is set (mask $E100): bits 0-2 and 6 the
// 8 KB CHR bank (bit 6 its bit 3), bits 3-5 the 32 KB PRG bank, bit 7
// mirroring (horizontal, vertical). No PRG-RAM.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class HesNTD8 : public Mapper {
public:
    uint8_t latch = 0;

    void mount_prg() override { select_prg(links, 0x8000, 32, latch >> 3 & 7); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address >= 0x6000 || (address & 0xE100) != 0x4100) return;
        latch = value;
        select_prg(links, 0x8000, 32, latch >> 3 & 7);
        select_chr(links, 0x0000, 8, (latch & 7) | (latch >> 3 & 8));
        set_nametables(links, latch & 0x80 ? MIRROR_VERTICAL : MIRROR_HORIZONTAL);
    }
    void state(StateIO& io) override { io(latch); }
};

}  // namespace NES
