#pragma once
// Sunsoft-2 (mappers 89 and 93): a register at $8000-$FFFF selects a 16 KB
// PRG bank at $8000 (bits 4-6); the last 16 KB are fixed at $C000. On the
// Sunsoft-3 board (mapper 89) bits 0-2 and 7 select an 8 KB CHR-ROM bank
// and bit 3 the one-screen page; on the Sunsoft-3R board (mapper 93, CHR-RAM)
// bit 0 enables the CHR-RAM, which games keep set (not emulated: the RAM
// stays enabled). No bus conflicts.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "paging.h"

namespace NES {

class Sunsoft2 : public Mapper {
public:
    uint8_t latch = 0;
    bool sunsoft3_board = false;  // mapper 89

    explicit Sunsoft2(bool chr_banks_and_mirroring) : sunsoft3_board(chr_banks_and_mirroring) {}

    void mount_prg() override { select_banks(); }
    void mount_chr() override {
        if (sunsoft3_board) set_nametables(links, one_screen(0));
    }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        latch = value;
        select_banks();
        if (!sunsoft3_board) return;
        select_chr(links, 0x0000, 8, (latch & 7) | ((latch >> 4) & 8));
        set_nametables(links, one_screen((latch >> 3) & 1));
    }
    void state(StateIO& io) override { io(latch); }

private:
    void select_banks() {
        select_prg(links, 0x8000, 16, (latch >> 4) & 7);
        select_prg(links, 0xC000, 16, -1);
    }
};

}  // namespace NES
