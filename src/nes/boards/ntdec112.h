#pragma once
// NTDEC / Asder (mapper 112): like the Namco 108 but with the registers at
// their own addresses (mask $E001): $8000 selects one of eight registers,
// $A000 writes it, $E000 bit 0 sets the mirroring (vertical, horizontal).
//   R0, R1: 8 KB PRG banks at $8000 and $A000 ($C000 and $E000 show the
//           last two banks)
//   R2, R3: 2 KB CHR banks at $0000 and $0800 (in 1 KB units, bit 0 ignored)
//   R4-R7:  1 KB CHR banks at $1000-$1C00
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class NTDEC112 : public Mapper {
public:
    uint8_t index = 0;
    uint8_t regs[8] = {0, 1, 0, 2, 4, 5, 6, 7};

    void mount_prg() override {
                select_prg(links, 0x8000, 8, regs[0]);
        select_prg(links, 0xA000, 8, regs[1]);
        select_prg(links, 0xC000, 16, -1);
    }
    void map_write(uint16_t address, uint8_t& value) override {
        switch (address & 0xE001) {
            case 0x8000: index = value & 7; break;
            case 0xA000: write_register(value); break;
            case 0xE000: set_nametables(links, value & 1 ? MIRROR_HORIZONTAL : MIRROR_VERTICAL); break;
            default: break;
        }
    }
    void state(StateIO& io) override {
        io(index);
        io(regs);
    }
    const char* state_error() const override { return index > 7 ? "the register select is out of range" : nullptr; }

private:
    void write_register(uint8_t value) {
        regs[index & 7] = value;
        switch (index & 7) {
            case 0: select_prg(links, 0x8000, 8, value); break;
            case 1: select_prg(links, 0xA000, 8, value); break;
            case 2: select_chr(links, 0x0000, 2, value >> 1); break;
            case 3: select_chr(links, 0x0800, 2, value >> 1); break;
            default: select_chr(links, uint16_t(0x1000 + 0x400 * ((index & 7) - 4)), 1, value); break;
        }
    }
};

}  // namespace NES
