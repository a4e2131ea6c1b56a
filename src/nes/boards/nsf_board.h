#pragma once
// Mapper 31, the NSF-style board of music compilations: eight registers at
// $5000-$5FFF (address bits 0-2 choose one; $5FF8-$5FFF is the usual place)
// each select the 4 KB PRG bank of one 4 KB window, $8000 + $1000 k. The
// last window starts with the last bank ($5FFF holds $FF at power-on); the
// others show banks 0-6. Mirroring as the header gives, CHR unbanked.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "paging.h"

namespace NES {

class NSFBoard : public Mapper {
public:
    uint8_t banks[8] = {0, 1, 2, 3, 4, 5, 6, 0xFF};

    void mount_prg() override {
                for (int k = 0; k < 8; ++k) select_prg(links, uint16_t(0x8000 + 0x1000 * k), 4, banks[k]);
    }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x5000 || address >= 0x6000) return;
        const int k = address & 7;
        banks[k] = value;
        select_prg(links, uint16_t(0x8000 + 0x1000 * k), 4, value);
    }
    void state(StateIO& io) override { io(banks); }
};

}  // namespace NES
