#pragma once
// Konami VRC1 (mapper 75): 8 KB PRG registers at $8000, $A000 and $C000, the
// last 8 KB fixed at $E000; two 4 KB CHR banks whose low four bits come from
// $E000 and $F000 and whose fifth bits from $9000 bits 1 and 2; $9000 bit 0
// is the mirroring (0 vertical, 1 horizontal) unless the cartridge has four
// nametables.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class VRC1 : public Mapper {
public:
    uint8_t prg[3] = {0, 1, 2};
    uint8_t chr[2] = {0, 1};

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t& value) override {
        switch (address >> 12) {
            case 0x8: prg[0] = value & 0x0F; select_banks(); break;
            case 0xA: prg[1] = value & 0x0F; select_banks(); break;
            case 0xC: prg[2] = value & 0x0F; select_banks(); break;
            case 0x9:
                set_nametables(links, (value & 1) ? MIRROR_HORIZONTAL : MIRROR_VERTICAL);
                chr[0] = uint8_t((chr[0] & 0x0F) | (value & 2) << 3);
                chr[1] = uint8_t((chr[1] & 0x0F) | (value & 4) << 2);
                select_chr_banks();
                break;
            case 0xE:
            case 0xF: {
                const int half = (address >> 12) - 0xE;
                chr[half] = uint8_t((chr[half] & 0x10) | (value & 0x0F));
                select_chr_banks();
                break;
            }
            default: break;
        }
    }
    void state(StateIO& io) override {
        io(prg);
        io(chr);
    }

private:
    void select_banks() {
        select_prg(links, 0x8000, 8, prg[0]);
        select_prg(links, 0xA000, 8, prg[1]);
        select_prg(links, 0xC000, 8, prg[2]);
        select_prg(links, 0xE000, 8, -1);
    }
    void select_chr_banks() {
        select_chr(links, 0x0000, 4, chr[0]);
        select_chr(links, 0x1000, 4, chr[1]);
    }
};

}  // namespace NES
