#pragma once
// Jaleco JF-17 (mapper 72) and JF-19 (mapper 92): a latch at $8000-$FFFF
// whose bit 7 loads the 16 KB PRG bank (bits 0-3) and bit 6 the 8 KB CHR
// bank (bits 0-3), each when it rises from 0 to 1 (the 74174s latch on their
// clock's rising edge). The JF-17 switches $8000 and keeps the last bank at
// $C000; the JF-19 keeps the first bank at $8000 and switches $C000. The ROM
// drives the bus too. The speech chip on bits 4-5 is not emulated.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "paging.h"

namespace NES {

class JalecoJF17 : public Mapper {
public:
    uint8_t last = 0;  // the latch's byte, for the rising edges
    uint8_t prg = 0;
    uint8_t chr = 0;
    bool switches_c000 = false;  // the JF-19

    explicit JalecoJF17(bool jf19) : switches_c000(jf19) {}

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        const uint8_t v = bus_conflict(links, address, value);
        const uint8_t rising = uint8_t(v & ~last);
        last = v;
        if (rising & 0x80) {
            prg = v & 0x0F;
            select_banks();
        }
        if (rising & 0x40) {
            chr = v & 0x0F;
            select_chr(links, 0x0000, 8, chr);
        }
    }
    void state(StateIO& io) override {
        io(last);
        io(prg);
        io(chr);
    }

private:
    void select_banks() {
        select_prg(links, 0x8000, 16, switches_c000 ? 0 : prg);
        select_prg(links, 0xC000, 16, switches_c000 ? prg : -1);
    }
};

}  // namespace NES
