#pragma once
// Namco 3446 (mapper 76): the Namco 108 with its four 1 KB CHR registers
// (R2-R5) selecting 2 KB banks at $0000, $0800, $1000 and $1800; R0 and R1
// do nothing. Up to 128 KB of CHR-ROM.
#include "namco108.h"

namespace NES {

class Namco3446 : public Namco108 {
protected:
    void show_chr(int reg) override {
        if (reg >= 2) select_chr(links, uint16_t((reg - 2) * 0x800), 2, regs[reg]);
    }
};

}  // namespace NES
