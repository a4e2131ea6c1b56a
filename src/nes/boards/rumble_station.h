#pragma once
// Rumble Station 15-in-1 (mapper 46): Color Dreams games behind an outer
// register at $6000-$7FFF (bits 0-3 the 64 KB PRG block, bits 4-7 the 64 KB
// CHR block); the inner register at $8000-$FFFF picks the 32 KB PRG bank in
// the block (bit 0) and the 8 KB CHR bank (bits 4-6). No PRG-RAM. Power-on
// clears both; Reset clears both too (the documentation gives only the
// power-on value; the menu is reached again this way).
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "paging.h"

namespace NES {

class RumbleStation : public Mapper {
public:
    uint8_t outer = 0;
    uint8_t inner = 0;

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x6000) return;
        if (address < 0x8000)
            outer = value;
        else
            inner = value;
        select_banks();
    }
    void press_reset() override {
        outer = inner = 0;
        select_banks();
    }
    void state(StateIO& io) override {
        io(outer);
        io(inner);
    }

private:
    void select_banks() {
        select_prg(links, 0x8000, 32, (outer & 0x0F) << 1 | (inner & 1));
        select_chr(links, 0x0000, 8, (outer >> 4) << 3 | (inner >> 4 & 7));
    }
};

}  // namespace NES
