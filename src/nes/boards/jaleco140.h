#pragma once
// Mapper 140 (Jaleco JF-11, JF-14): writes to $6000-$7FFF select a 32 KB PRG
// bank (bits 4-5) and an 8 KB CHR bank (bits 0-3). No ROM sits at $6000, so
// there is no bus conflict.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "paging.h"

namespace NES {

class Jaleco140 : public Mapper {
public:
    uint8_t latch = 0;

    void mount_prg() override { select_prg(links, 0x8000, 32, (latch >> 4) & 3); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x6000 || address >= 0x8000) return;
        latch = value;
        select_prg(links, 0x8000, 32, (latch >> 4) & 3);
        select_chr(links, 0x0000, 8, latch & 0x0F);
    }
    void state(StateIO& io) override { io(latch); }
};

}  // namespace NES
