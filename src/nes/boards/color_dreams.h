#pragma once
// Color Dreams (mapper 11): a latch at $8000-$FFFF selects a 32 KB PRG bank
// (bits 0-3) and an 8 KB CHR bank (bits 4-7); the ROM drives the bus too.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "paging.h"

namespace NES {

class ColorDreams : public Mapper {
public:
    uint8_t latch = 0;

    void mount_prg() override { select_prg(links, 0x8000, 32, latch & 0x0F); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        latch = bus_conflict(links, address, value);
        select_prg(links, 0x8000, 32, latch & 0x0F);
        select_chr(links, 0x0000, 8, latch >> 4);
    }
    void state(StateIO& io) override { io(latch); }
};

}  // namespace NES
