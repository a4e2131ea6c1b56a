#pragma once
// 52 Games / 58-in-1 / 64-in-1 (mapper 225): a write to $8000-$FFFF
// latches its address. A0-A5 the 8 KB CHR bank, A6-A11 the 16 KB PRG bank,
// A12 PRG mode (0 32 KB: the bank without bit 0; 1 the bank in both
// halves), A13 mirroring (vertical, horizontal), A14 bit 6 of both banks.
// Four 4-bit registers at $5800-$5803 (repeated up to $5FFF) keep what the
// menu writes there across a Reset; they read back in the low bits.
// Reset clears the latch (the menu comes back); the documentation gives
// only the power-on state, and the RAM exists so that the menu can tell a
// Reset from a power-on.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class Multicart64 : public Mapper {
public:
    uint16_t latch = 0;  // address bits 0-14
    uint8_t ram[4] = {0, 0, 0, 0};

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address >= 0x5800 && address < 0x6000) {
            ram[address & 3] = value & 0x0F;
            return;
        }
        if (address < 0x8000) return;
        latch = address & 0x7FFF;
        select_banks();
        select_chr(links, 0x0000, 8, (latch & 0x3F) | (latch >> 8 & 0x40));
        set_nametables(links, latch & 0x2000 ? MIRROR_HORIZONTAL : MIRROR_VERTICAL);
    }
    uint8_t read_register(uint16_t address, uint8_t) override {
        return uint8_t((address >> 8 & 0xF0) | ram[address & 3]);  // the high bits are the open bus
    }
    void press_reset() override {
        latch = 0;
        select_banks();
        select_chr(links, 0x0000, 8, 0);
        set_nametables(links, MIRROR_VERTICAL);
    }
    void state(StateIO& io) override {
        io(latch);
        io(ram);
    }

private:
    void select_banks() {
        const int32_t bank = (latch >> 6 & 0x3F) | (latch >> 8 & 0x40);
        if (latch & 0x1000) {
            select_prg(links, 0x8000, 16, bank);
            select_prg(links, 0xC000, 16, bank);
        } else {
            select_prg(links, 0x8000, 32, bank >> 1);
        }
    }
};

}  // namespace NES
