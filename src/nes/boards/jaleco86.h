#pragma once
// Jaleco JF-13 (mapper 86): a register at $6000-$6FFF selects a 32 KB PRG
// bank (bits 4-5) and an 8 KB CHR bank (bits 0-1, bit 6 the third bit).
// $7000-$7FFF drive the speech chip, which is not emulated. No RAM: the
// registers take $6000-$7FFF.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "paging.h"

namespace NES {

class Jaleco86 : public Mapper {
public:
    uint8_t latch = 0;

    void mount_prg() override { select_prg(links, 0x8000, 32, 0); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x6000 || address >= 0x7000) return;
        latch = value;
        select_prg(links, 0x8000, 32, (latch >> 4) & 3);
        select_chr(links, 0x0000, 8, (latch & 3) | ((latch >> 4) & 4));
    }
    void state(StateIO& io) override { io(latch); }
};

}  // namespace NES
