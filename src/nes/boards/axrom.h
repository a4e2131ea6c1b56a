#pragma once
// AxROM (mapper 7): one 32 KB PRG bank and a one-screen nametable page, both
// from a latch at $8000-$FFFF; 8 KB of CHR-RAM. Boards with bus conflicts
// (AMROM, AOROM) are NES 2.0 submapper 2.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "paging.h"

namespace NES {

class AxROM : public Mapper {
public:
    uint8_t latch = 0;
    bool conflicts = false;

    explicit AxROM(const BoardFacts& facts) : conflicts(facts.submapper == 2) {}

    void mount_prg() override { select_prg(links, 0x8000, 32, latch & 0x0F); }
    void mount_chr() override { set_nametables(links, one_screen((latch >> 4) & 1)); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        latch = conflicts ? bus_conflict(links, address, value) : value;
        select_prg(links, 0x8000, 32, latch & 0x0F);
        set_nametables(links, one_screen((latch >> 4) & 1));
    }
    void state(StateIO& io) override { io(latch); }
};

}  // namespace NES
