#pragma once
// 20-in-1 (mapper 231), with 8 KB of CHR-RAM: a write to $8000-$FFFF
// latches its address. A1-A4 the high bits and A5 the low bit of a 16 KB
// PRG bank: $8000 shows the bank with bit 0 clear, $C000 the bank. A7 sets
// the mirroring (vertical, horizontal).
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class Multicart20 : public Mapper {
public:
    uint8_t latch = 0;  // address bits 0-7

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t&) override {
        if (address < 0x8000) return;
        latch = uint8_t(address);
        select_banks();
        set_nametables(links, latch & 0x80 ? MIRROR_HORIZONTAL : MIRROR_VERTICAL);
    }
    void state(StateIO& io) override { io(latch); }

private:
    void select_banks() {
        select_prg(links, 0x8000, 16, latch & 0x1E);
        select_prg(links, 0xC000, 16, (latch & 0x1E) | (latch >> 5 & 1));
    }
};

}  // namespace NES
