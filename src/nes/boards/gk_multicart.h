#pragma once
// GK multicarts (mapper 57, 47-in-1, 6-in-1). Two registers, told apart by
// address bit 11 (mask $8800):
//   $8000: bit 7 CHR mode (0 CNROM: bits 0-1 are the CHR bank's low bits;
//          1 NROM: those of $8800 are), bit 6 CHR A16
//   $8800: bits 5-7 the 16 KB PRG bank, bit 4 PRG mode (0 the bank in both
//          halves, 1 32 KB: the bank without bit 0), bit 3 mirroring
//          (vertical, horizontal), bit 2 CHR A15, bits 0-1 the CHR bank's
//          low bits in NROM mode
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class GKMulticart : public Mapper {
public:
    uint8_t low = 0;   // $8000
    uint8_t high = 0;  // $8800

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        (address & 0x0800 ? high : low) = value;
        select_banks();
        set_nametables(links, high & 0x08 ? MIRROR_HORIZONTAL : MIRROR_VERTICAL);
    }
    void state(StateIO& io) override {
        io(low);
        io(high);
    }

private:
    void select_banks() {
        const int32_t prg = high >> 5;
        if (high & 0x10) {
            select_prg(links, 0x8000, 32, prg >> 1);
        } else {
            select_prg(links, 0x8000, 16, prg);
            select_prg(links, 0xC000, 16, prg);
        }
        const int32_t chr_low = (low & 0x80 ? high : low) & 3;
        select_chr(links, 0x0000, 8, (low >> 3 & 0x08) | (high & 0x04) | chr_low);
    }
};

}  // namespace NES
