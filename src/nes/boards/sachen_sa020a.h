#pragma once
// Sachen SA-020A (mapper 243, Honey Peach): eight 3-bit registers behind an
// index at $4100 and a data port at $4101 (mask $C101), which reads back
// the selected register (the open bus above it).
//   R2 bit 0: CHR A13; R4 bit 0: CHR A14; R6 bits 0-1: CHR A15-A16 (the
//   8 KB CHR bank); R5 bits 0-1: the 32 KB PRG bank; R7 bits 1-2: mirroring
//   (0 the first page in the first three nametables and the second in the
//   last, 1 horizontal, 2 vertical, 3 one-screen, second page).
// Other boards under this number wire the same chip's CHR bits in another
// order (the SA-015, now mapper 150); this is the SA-020A's.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class SachenSA020A : public Mapper {
public:
    uint8_t index = 0;
    uint8_t regs[8] = {0, 0, 0, 0, 0, 0, 0, 0};

    void mount_prg() override { select_prg(links, 0x8000, 32, regs[5] & 3); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address >= 0x6000) return;
        if ((address & 0xC101) == 0x4100) {
            index = value & 7;
        } else if ((address & 0xC101) == 0x4101) {
            regs[index & 7] = value & 7;
            select_prg(links, 0x8000, 32, regs[5] & 3);
            select_chr(links, 0x0000, 8, (regs[2] & 1) | (regs[4] & 1) << 1 | (regs[6] & 3) << 2);
            static constexpr int32_t arrangements[4] = {arranged(0, 0, 0, 1), MIRROR_HORIZONTAL, MIRROR_VERTICAL,
                                                        one_screen(1)};
            set_nametables(links, arrangements[regs[7] >> 1 & 3]);
        }
    }
    uint8_t read_register(uint16_t address, uint8_t) override {
        if ((address & 0xC101) != 0x4101) return uint8_t(address >> 8);  // the open bus
        return uint8_t((address >> 8 & 0xF8) | regs[index & 7]);
    }
    void state(StateIO& io) override {
        io(index);
        io(regs);
    }
    const char* state_error() const override { return index > 7 ? "the register index is out of range" : nullptr; }
};

}  // namespace NES
