#pragma once
// Caltron 6-in-1 (mapper 41). The outer register at $6000-$67FF takes the
// address lines: A0-A2 the 32 KB PRG bank, A2 also lets the inner register
// be written, A3-A4 the 32 KB outer CHR bank, A5 mirroring (vertical,
// horizontal). The inner register at $8000-$FFFF (the ROM drives the bus
// too) takes bits 0-1 of the byte: the 8 KB CHR bank inside the outer one.
// Power-on and Reset clear both. No PRG-RAM.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class Caltron : public Mapper {
public:
    uint8_t outer = 0;  // address bits 0-5
    uint8_t inner = 0;

    void mount_prg() override { select_prg(links, 0x8000, 32, outer & 7); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address >= 0x6000 && address < 0x6800) {
            outer = address & 0x3F;
        } else if (address >= 0x8000 && (outer & 4)) {
            inner = bus_conflict(links, address, value) & 3;
        } else {
            return;
        }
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
        select_prg(links, 0x8000, 32, outer & 7);
        select_chr(links, 0x0000, 8, (outer >> 1 & 0x0C) | (inner & 3));
        set_nametables(links, outer & 0x20 ? MIRROR_HORIZONTAL : MIRROR_VERTICAL);
    }
};

}  // namespace NES
