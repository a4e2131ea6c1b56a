#pragma once
// Namco 3425 (mapper 95, Dragon Buster): the Namco 108 with CHR A15 wired to
// the nametable RAM's A10: bit 5 of the value of R0 picks the page of the
// nametables at $2000-$27FF, bit 5 of R1 the page at $2800-$2FFF. The CHR
// banks keep bits 0-4 (32 KB of CHR-ROM).
#include "namco108.h"
#include "paging.h"

namespace NES {

class Namco3425 : public Namco108 {
public:
    void mount_chr() override { show_nametables(); }

protected:
    void show_chr(int reg) override {
        if (reg >= 2) {
            select_chr(links, uint16_t(0x1000 + (reg - 2) * 0x400), 1, regs[reg] & 0x1F);
            return;
        }
        select_chr(links, uint16_t(reg * 0x800), 2, (regs[reg] & 0x1F) >> 1);
        show_nametables();
    }

private:
    void show_nametables() {
        const int top = (regs[0] >> 5) & 1, bottom = (regs[1] >> 5) & 1;
        set_nametables(links, arranged(top, top, bottom, bottom));
    }
};

}  // namespace NES
