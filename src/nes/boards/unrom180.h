#pragma once
// Mapper 180 (UNROM with a 74HC08, Crazy Climber): the first 16 KB fixed at
// $8000, the 16 KB bank the latch selects at $C000; the ROM drives the bus too.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "paging.h"

namespace NES {

class UNROM180 : public Mapper {
public:
    uint8_t bank = 0;

    void mount_prg(CPU& cpu) override { select_banks(Components{&cpu, cpu.ppu, cpu.apu}); }
    void map_write(Components c, uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        bank = bus_conflict(c, address, value) & 0x0F;
        select_banks(c);
    }
    void state(StateIO& io) override { io(bank); }

private:
    void select_banks(const Components& c) {
        select_prg(c, 0x8000, 16, 0);
        select_prg(c, 0xC000, 16, bank);
    }
};

}  // namespace NES
