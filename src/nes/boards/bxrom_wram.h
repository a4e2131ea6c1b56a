#pragma once
// BxROM with PRG-RAM (mapper 241): a latch at $8000-$FFFF selects the 32 KB
// PRG bank (the whole byte), 8 KB of RAM at $6000, CHR-RAM. Without bus
// conflicts: the images of this number are mostly ports from other boards
// that never avoided them.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "paging.h"

namespace NES {

class BxROMWram : public Mapper {
public:
    uint8_t bank = 0;

    void mount_prg() override { select_prg(links, 0x8000, 32, bank); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        bank = value;
        select_prg(links, 0x8000, 32, bank);
    }
    void state(StateIO& io) override { io(bank); }
};

}  // namespace NES
