#pragma once
// 150-in-1 (mapper 202): a write to $8000-$FFFF latches its address. A1-A3
// select the 8 KB CHR bank and the 16 KB PRG bank, in both halves; with A0
// and A3 both set, a 32 KB bank (the bank without bit 0). A0 also sets the
// mirroring (vertical, horizontal).
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class Multicart150 : public Mapper {
public:
    uint8_t latch = 0;  // address bits 0-3

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t&) override {
        if (address < 0x8000) return;
        latch = address & 0x0F;
        select_banks();
        select_chr(links, 0x0000, 8, latch >> 1);
        set_nametables(links, latch & 1 ? MIRROR_HORIZONTAL : MIRROR_VERTICAL);
    }
    void state(StateIO& io) override { io(latch); }

private:
    void select_banks() {
        const int32_t bank = latch >> 1;
        if ((latch & 0x09) == 0x09) {
            select_prg(links, 0x8000, 32, bank >> 1);
        } else {
            select_prg(links, 0x8000, 16, bank);
            select_prg(links, 0xC000, 16, bank);
        }
    }
};

}  // namespace NES
