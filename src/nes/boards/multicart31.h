#pragma once
// 31-in-1 (mapper 229): a write to $8000-$FFFF latches its address. A0-A4
// select the 16 KB PRG bank (in both halves) and the 8 KB CHR bank; bank 0
// is the menu's 32 KB instead (banks 0 and 1). A5 sets the mirroring
// (vertical, horizontal).
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class Multicart31 : public Mapper {
public:
    uint8_t latch = 0;  // address bits 0-5

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t&) override {
        if (address < 0x8000) return;
        latch = address & 0x3F;
        select_banks();
        select_chr(links, 0x0000, 8, latch & 0x1F);
        set_nametables(links, latch & 0x20 ? MIRROR_HORIZONTAL : MIRROR_VERTICAL);
    }
    void state(StateIO& io) override { io(latch); }

private:
    void select_banks() {
        const int32_t bank = latch & 0x1F;
        select_prg(links, 0x8000, 16, bank);
        select_prg(links, 0xC000, 16, bank == 0 ? 1 : bank);
    }
};

}  // namespace NES
