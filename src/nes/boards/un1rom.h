#pragma once
// UN1ROM (mapper 94): UxROM with the bank number in bits 2-4 of the latch;
// the ROM drives the bus too.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "paging.h"

namespace NES {

class UN1ROM : public Mapper {
public:
    uint8_t bank = 0;

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        bank = (bus_conflict(links, address, value) >> 2) & 0x07;
        select_banks();
    }
    void state(StateIO& io) override { io(bank); }

private:
    void select_banks() {
        select_prg(links, 0x8000, 16, bank);
        select_prg(links, 0xC000, 16, -1);
    }
};

}  // namespace NES
