#pragma once
// Camerica BF9096 (mapper 232, the Quattro cartridges): writes to
// $8000-$BFFF select a 64 KB block (bits 3-4), writes to $C000-$FFFF a 16 KB
// bank within it (bits 0-1) at $8000; $C000 shows the block's last bank. On
// the Aladdin Deck Enhancer (NES 2.0 submapper 1) the block's two bits come
// swapped. 8 KB of CHR-RAM.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "paging.h"

namespace NES {

class Camerica232 : public Mapper {
public:
    uint8_t block = 0;
    uint8_t bank = 0;
    bool swapped = false;  // the Aladdin Deck Enhancer

    explicit Camerica232(const BoardFacts& facts) : swapped(facts.submapper == 1) {}

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        if (address < 0xC000) {
            const uint8_t bits = (value >> 3) & 3;
            block = swapped ? uint8_t((bits >> 1) | ((bits & 1) << 1)) : bits;
        } else {
            bank = value & 3;
        }
        select_banks();
    }
    void state(StateIO& io) override {
        io(block);
        io(bank);
    }

private:
    void select_banks() {
        select_prg(links, 0x8000, 16, (block & 3) * 4 + (bank & 3));
        select_prg(links, 0xC000, 16, (block & 3) * 4 + 3);
    }
};

}  // namespace NES
