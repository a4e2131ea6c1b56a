#pragma once
// Sunsoft-1 (mapper 184): fixed PRG-ROM; writes to $6000-$7FFF select a
// 4 KB CHR bank for $0000 (bits 0-2) and one for $1000 (bits 4-6).
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "nrom.h"
#include "paging.h"

namespace NES {

class Sunsoft1 : public Mapper {
public:
    uint8_t latch = 0;

    void mount_prg() override { mount_whole_prg(links); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x6000 || address >= 0x8000) return;
        latch = value;
        select_chr(links, 0x0000, 4, latch & 0x07);
        select_chr(links, 0x1000, 4, (latch >> 4) & 0x07);
    }
    void state(StateIO& io) override { io(latch); }
};

}  // namespace NES
