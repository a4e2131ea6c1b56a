#pragma once
// Jing Ke Xin Zhuan / Sheng Huo Lie Zhuan (mapper 240): a register at
// $4020-$5FFF; bits 4-7 select the 32 KB PRG bank, bits 0-3 the 8 KB CHR
// bank. 8 KB of PRG-RAM at $6000.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "paging.h"

namespace NES {

class Mapper240 : public Mapper {
public:
    uint8_t latch = 0;

    void mount_prg() override { select_prg(links, 0x8000, 32, latch >> 4); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x4020 || address >= 0x6000) return;
        latch = value;
        select_prg(links, 0x8000, 32, latch >> 4);
        select_chr(links, 0x0000, 8, latch & 0x0F);
    }
    void state(StateIO& io) override { io(latch); }
};

}  // namespace NES
