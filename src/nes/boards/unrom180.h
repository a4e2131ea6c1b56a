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

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        bank = bus_conflict(links, address, value) & 0x0F;
        select_banks();
    }
    void state(StateIO& io) override { io(bank); }

private:
    void select_banks() {
        select_prg(links, 0x8000, 16, 0);
        select_prg(links, 0xC000, 16, bank);
    }
};

}  // namespace NES
