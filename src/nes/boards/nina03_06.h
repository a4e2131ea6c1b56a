#pragma once
// NINA-03 and NINA-06 (mapper 79): a register at $4100-$5FFF (where address
// bits 8 and 14 are set and bit 13 clear) selects a 32 KB PRG bank (bit 3)
// and an 8 KB CHR bank (bits 0-2).
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "paging.h"

namespace NES {

class NINA03_06 : public Mapper {
public:
    uint8_t latch = 0;

    void mount_prg() override { select_prg(links, 0x8000, 32, (latch >> 3) & 1); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address >= 0x6000 || (address & 0xE100) != 0x4100) return;
        latch = value;
        select_prg(links, 0x8000, 32, (latch >> 3) & 1);
        select_chr(links, 0x0000, 8, latch & 0x07);
    }
    void state(StateIO& io) override { io(latch); }
};

}  // namespace NES
