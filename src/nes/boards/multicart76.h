#pragma once
// 76-in-1 / Super 42-in-1 (mapper 226), with 8 KB of CHR-RAM. Two registers
// (mask $8001):
//   $8000: bits 0-4 and 7 the low six bits of the 16 KB PRG bank (bit 7 is
//          bit 5), bit 5 PRG mode (0 32 KB: the bank without bit 0; 1 the
//          bank in both halves), bit 6 mirroring (horizontal, vertical)
//   $8001: bit 0 the PRG bank's bit 6
// Reset clears both registers, as the multicart does.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class Multicart76 : public Mapper {
public:
    uint8_t low = 0;
    uint8_t high = 0;

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        (address & 1 ? high : low) = value;
        select_banks();
        set_nametables(links, low & 0x40 ? MIRROR_VERTICAL : MIRROR_HORIZONTAL);
    }
    void press_reset() override {
        low = high = 0;
        select_banks();
        set_nametables(links, MIRROR_HORIZONTAL);
    }
    void state(StateIO& io) override {
        io(low);
        io(high);
    }

private:
    void select_banks() {
        const int32_t bank = (low & 0x1F) | (low >> 2 & 0x20) | (high & 1) << 6;
        if (low & 0x20) {
            select_prg(links, 0x8000, 16, bank);
            select_prg(links, 0xC000, 16, bank);
        } else {
            select_prg(links, 0x8000, 32, bank >> 1);
        }
    }
};

}  // namespace NES
