#pragma once
// K-1029 / K-1030P (mapper 15, 100-in-1 Contra Function 16): a latch at
// $8000-$FFFF takes the written byte and address lines A0-A1 (the mode).
// Byte bits 0-5: 16 KB PRG bank B; bit 6: mirroring (vertical, horizontal);
// bit 7: the 8 KB half of B in mode 2. Modes: 0 NROM-256 ($8000 B with bit 0
// clear, $C000 B with bit 0 set), 1 UNROM ($8000 B, $C000 B with bits 0-2
// set), 2 one 8 KB bank in all four windows, 3 NROM-128 (B in both).
// Power-on and Reset clear the latch. The board write-protects its CHR-RAM
// in modes 0 and 3, but the ROM images of this number are mostly hacks of
// other boards that write it then, so the protection is not applied.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class K1029 : public Mapper {
public:
    uint8_t latch = 0;
    uint8_t mode = 0;

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        latch = value;
        mode = address & 3;
        select_banks();
        set_nametables(links, latch & 0x40 ? MIRROR_HORIZONTAL : MIRROR_VERTICAL);
    }
    void press_reset() override {
        latch = mode = 0;
        select_banks();
        set_nametables(links, MIRROR_VERTICAL);
    }
    void state(StateIO& io) override {
        io(latch);
        io(mode);
    }
    const char* state_error() const override { return mode > 3 ? "the K-1029 mode is out of range" : nullptr; }

private:
    void select_banks() {
        const int32_t bank = latch & 0x3F;
        switch (mode) {
            case 0:
                select_prg(links, 0x8000, 16, bank & ~1);
                select_prg(links, 0xC000, 16, bank | 1);
                break;
            case 1:
                select_prg(links, 0x8000, 16, bank);
                select_prg(links, 0xC000, 16, bank | 7);
                break;
            case 2:
                for (uint16_t at = 0x8000; at != 0; at = uint16_t(at + 0x2000))
                    select_prg(links, at, 8, bank << 1 | latch >> 7);
                break;
            default:
                select_prg(links, 0x8000, 16, bank);
                select_prg(links, 0xC000, 16, bank);
                break;
        }
    }
};

}  // namespace NES
