#pragma once
// Irem's 74HC161/32 board (mapper 78): a latch at $8000-$FFFF selects a
// 16 KB PRG bank at $8000 (bits 0-2; the last 16 KB fixed at $C000), an
// 8 KB CHR bank (bits 4-7), and with bit 3 the nametables: one-screen page 0
// or 1 on Uchuusen - Cosmo Carrier (NES 2.0 submapper 1), horizontal (0) or
// vertical (1) on Holy Diver (submapper 3). iNES images take Holy Diver's
// wiring when the header's four-screen bit is set, as its dumps have it, and
// Cosmo Carrier's otherwise. The ROM drives the bus too.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class Irem78 : public Mapper {
public:
    uint8_t latch = 0;
    bool horizontal_or_vertical = false;  // Holy Diver's wiring

    explicit Irem78(const BoardFacts& facts)
        : horizontal_or_vertical(facts.nes2 && facts.submapper != 0 ? facts.submapper == 3
                                                                     : (facts.flags6 & 0x08) != 0) {}

    void mount_prg() override { select_banks(); }
    void mount_chr() override {
        // A four-screen header bit names the wiring here, not a four-screen board.
        if (links.ppu != nullptr && links.ppu->mirroring == MIRROR_FOUR_SCREEN) links.ppu->mirroring = MIRROR_HORIZONTAL;
        if (!horizontal_or_vertical) set_nametables(links, one_screen(0));
    }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        latch = bus_conflict(links, address, value);
        select_banks();
        select_chr(links, 0x0000, 8, latch >> 4);
        set_nametables(links, arrangement());
    }
    void state(StateIO& io) override { io(latch); }

private:
    int32_t arrangement() const {
        const int bit = (latch >> 3) & 1;
        if (horizontal_or_vertical) return bit ? MIRROR_VERTICAL : MIRROR_HORIZONTAL;
        return one_screen(bit);
    }
    void select_banks() {
        select_prg(links, 0x8000, 16, latch & 7);
        select_prg(links, 0xC000, 16, -1);
    }
};

}  // namespace NES
