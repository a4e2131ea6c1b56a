#pragma once
// Address-latch NROM-256 multicarts (mapper 201, 8-in-1, 21-in-1): the low
// byte of the address of a write to $8000-$FFFF selects both the 32 KB PRG
// bank and the 8 KB CHR bank.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "paging.h"

namespace NES {

class NROM256Multicart : public Mapper {
public:
    uint8_t bank = 0;

    void mount_prg() override { select_prg(links, 0x8000, 32, bank); }
    void map_write(uint16_t address, uint8_t&) override {
        if (address < 0x8000) return;
        bank = uint8_t(address);
        select_prg(links, 0x8000, 32, bank);
        select_chr(links, 0x0000, 8, bank);
    }
    void state(StateIO& io) override { io(bank); }
};

}  // namespace NES
