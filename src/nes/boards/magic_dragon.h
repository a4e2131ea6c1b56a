#pragma once
// Magic Dragon (mapper 107): a latch at $8000-$FFFF whose bits 1-7 select
// the 32 KB PRG bank and whose whole byte selects the 8 KB CHR bank.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "paging.h"

namespace NES {

class MagicDragon : public Mapper {
public:
    uint8_t latch = 0;

    void mount_prg() override { select_prg(links, 0x8000, 32, latch >> 1); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        latch = value;
        select_prg(links, 0x8000, 32, latch >> 1);
        select_chr(links, 0x0000, 8, latch);
    }
    void state(StateIO& io) override { io(latch); }
};

}  // namespace NES
