#pragma once
// Irem G-101 (mapper 32): two 8 KB PRG registers ($8000, $A000), a control
// register at $9000 (bit 0 mirroring: 0 vertical, 1 horizontal; bit 1 swaps
// the first register's bank to $C000 and fixes the second-last 8 KB at
// $8000), eight 1 KB CHR registers at $B000-$B007; the last 8 KB fixed at
// $E000. NES 2.0 submapper 1 (Major League) has one-screen mirroring and no
// swap.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class IremG101 : public Mapper {
public:
    bool major_league = false;
    uint8_t prg[2] = {0, 1};
    bool swapped = false;
    uint8_t chr[8] = {0, 1, 2, 3, 4, 5, 6, 7};

    explicit IremG101(const BoardFacts& facts) : major_league(facts.submapper == 1) {}

    void mount_prg() override { select_banks(); }
    void mount_chr() override {
        if (major_league) set_nametables(links, one_screen(0));
    }
    void map_write(uint16_t address, uint8_t& value) override {
        switch (address >> 12) {
            case 0x8:
                prg[0] = value & 0x1F;
                select_banks();
                break;
            case 0x9:
                if (major_league) break;
                set_nametables(links, (value & 1) ? MIRROR_HORIZONTAL : MIRROR_VERTICAL);
                swapped = (value & 2) != 0;
                select_banks();
                break;
            case 0xA:
                prg[1] = value & 0x1F;
                select_banks();
                break;
            case 0xB:
                chr[address & 7] = value;
                select_chr(links, uint16_t((address & 7) * 0x400), 1, value);
                break;
            default: break;
        }
    }
    void state(StateIO& io) override {
        io(prg);
        io(swapped);
        io(chr);
    }

private:
    void select_banks() {
        select_prg(links, swapped ? 0xC000 : 0x8000, 8, prg[0]);
        select_prg(links, 0xA000, 8, prg[1]);
        select_prg(links, swapped ? 0x8000 : 0xC000, 8, -2);
        select_prg(links, 0xE000, 8, -1);
    }
};

}  // namespace NES
