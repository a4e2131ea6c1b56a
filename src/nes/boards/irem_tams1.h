#pragma once
// Irem TAM-S1 (mapper 97): the last 16 KB of PRG-ROM are fixed at $8000 and
// a register at $8000-$BFFF selects the 16 KB bank at $C000 (bits 0-3) and
// the nametables (bits 6-7: one-screen page 0, horizontal, vertical,
// one-screen page 1). Documentation of the mirroring bits differs; this is
// the two-bit form, which covers the one-bit descriptions' cases too.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class IremTamS1 : public Mapper {
public:
    uint8_t latch = 0;

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000 || address >= 0xC000) return;
        latch = value;
        select_banks();
        static constexpr int32_t arrangements[4] = {MIRROR_ONE_SCREEN, MIRROR_HORIZONTAL, MIRROR_VERTICAL,
                                                    arranged(1, 1, 1, 1)};
        set_nametables(links, arrangements[latch >> 6]);
    }
    void state(StateIO& io) override { io(latch); }

private:
    void select_banks() {
        select_prg(links, 0x8000, 16, -1);
        select_prg(links, 0xC000, 16, latch & 0x0F);
    }
};

}  // namespace NES
