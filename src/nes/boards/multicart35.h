#pragma once
// 35-in-1 (mapper 203): a latch at $8000-$FFFF; bits 2-7 select the 16 KB
// PRG bank (in both halves), bits 0-1 the 8 KB CHR bank.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "paging.h"

namespace NES {

class Multicart35 : public Mapper {
public:
    uint8_t latch = 0;

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        latch = value;
        select_banks();
        select_chr(links, 0x0000, 8, latch & 3);
    }
    void state(StateIO& io) override { io(latch); }

private:
    void select_banks() {
        select_prg(links, 0x8000, 16, latch >> 2);
        select_prg(links, 0xC000, 16, latch >> 2);
    }
};

}  // namespace NES
