#pragma once
// Mapper 87 (Jaleco JF-xx and kin): fixed PRG-ROM as NROM's; writes to
// $6000-$7FFF select an 8 KB CHR bank with the two low bits swapped. No ROM
// sits at $6000, so there is no bus conflict.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "nrom.h"
#include "paging.h"

namespace NES {

class Jaleco87 : public Mapper {
public:
    uint8_t bank = 0;

    void mount_prg() override { mount_whole_prg(links); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x6000 || address >= 0x8000) return;
        bank = uint8_t(((value & 1) << 1) | ((value >> 1) & 1));
        select_chr(links, 0x0000, 8, bank);
    }
    void state(StateIO& io) override { io(bank); }
};

}  // namespace NES
