#pragma once
// Bandai's discrete boards: a latch at $8000-$FFFF selects a 16 KB PRG bank
// at $8000 (bits 4-6, and bit 7 on mapper 70) and an 8 KB CHR bank (bits
// 0-3); the last 16 KB are fixed at $C000. Mapper 152 gives bit 7 to the
// one-screen page instead. The ROM drives the bus too.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "paging.h"

namespace NES {

class BandaiDiscrete : public Mapper {
public:
    uint8_t latch = 0;
    bool one_screen_bit = false;  // mapper 152

    explicit BandaiDiscrete(bool one_screen_page) : one_screen_bit(one_screen_page) {}

    void mount_prg() override { select_banks(); }
    void mount_chr() override {
        if (one_screen_bit) set_nametables(links, one_screen(latch >> 7));
    }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        latch = bus_conflict(links, address, value);
        select_banks();
        select_chr(links, 0x0000, 8, latch & 0x0F);
        if (one_screen_bit) set_nametables(links, one_screen(latch >> 7));
    }
    void state(StateIO& io) override { io(latch); }

private:
    void select_banks() {
        select_prg(links, 0x8000, 16, (latch >> 4) & (one_screen_bit ? 7 : 15));
        select_prg(links, 0xC000, 16, -1);
    }
};

}  // namespace NES
