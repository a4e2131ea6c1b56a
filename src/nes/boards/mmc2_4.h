#pragma once
// MMC2 (mapper 9) and MMC4 (mapper 10): each 4 KB half of the pattern
// tables has two CHR banks, and a latch picks one: the PPU fetching tile $FD
// or $FE's high plane from that half switches it for the fetches after.
//   MMC2: an 8 KB PRG bank at $8000, the last three 8 KB fixed; latch 0
//         answers to $0FD8 and $0FE8 only.
//   MMC4: a 16 KB PRG bank at $8000, the last 16 KB fixed; both latches
//         answer to the whole row ($xFD8-$xFDF, $xFE8-$xFEF).
// Registers at $A000 (PRG), $B000/$C000 (half 0 for $FD/$FE), $D000/$E000
// (half 1 for $FD/$FE), $F000 (mirroring: 0 vertical, 1 horizontal). Both
// latches start at $FE.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class MMC2_4 : public Mapper {
public:
    bool mmc4 = false;
    uint8_t prg = 0;
    uint8_t chr[2][2] = {{0, 0}, {1, 1}};  // [half][latch is $FE]
    uint8_t latch[2] = {0xFE, 0xFE};

    explicit MMC2_4(bool is_mmc4) : mmc4(is_mmc4) {}

    void mount_prg() override { select_banks(); }
    void mount_chr() override {
        show_half(0);
        show_half(1);
    }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0xA000) return;
        switch (address >> 12) {
            case 0xA:
                prg = value & 0x0F;
                select_banks();
                break;
            case 0xB:
            case 0xC:
            case 0xD:
            case 0xE: {
                const int index = (address >> 12) - 0xB;
                chr[index >> 1][index & 1] = value & 0x1F;
                show_half(index >> 1);
                break;
            }
            default: set_nametables(links, (value & 1) ? MIRROR_HORIZONTAL : MIRROR_VERTICAL); break;
        }
    }
    void pattern_fetch(uint16_t address) override {
        const int half = (address >> 12) & 1;
        const uint16_t row = address & 0x0FF8;
        if (row != 0x0FD8 && row != 0x0FE8) return;
        if (half == 0 && !mmc4 && (address & 7) != 0) return;
        const uint8_t value = row == 0x0FD8 ? 0xFD : 0xFE;
        if (latch[half] == value) return;
        latch[half] = value;
        show_half(half);
    }
    void state(StateIO& io) override {
        io(prg);
        io(chr);
        io(latch);
    }

private:
    void select_banks() {
        if (mmc4) {
            select_prg(links, 0x8000, 16, prg);
            select_prg(links, 0xC000, 16, -1);
        } else {
            select_prg(links, 0x8000, 8, prg);
            select_prg(links, 0xA000, 8, -3);
            select_prg(links, 0xC000, 8, -2);
            select_prg(links, 0xE000, 8, -1);
        }
    }
    void show_half(int half) {
        select_chr(links, uint16_t(half * 0x1000), 4, chr[half][latch[half] == 0xFE ? 1 : 0]);
    }
};

}  // namespace NES
