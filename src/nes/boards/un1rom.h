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

    void mount_prg(CPU& cpu) override { select_banks(Components{&cpu, cpu.ppu, cpu.apu}); }
    void map_write(Components c, uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        bank = (bus_conflict(c, address, value) >> 2) & 0x07;
        select_banks(c);
    }
    void state(StateIO& io) override { io(bank); }

private:
    void select_banks(const Components& c) {
        select_prg(c, 0x8000, 16, bank);
        select_prg(c, 0xC000, 16, -1);
    }
};

}  // namespace NES
