#pragma once
// Namco 3433 (mapper 88) and Namco 3453 (mapper 154): the Namco 108 with
// PPU A12 wired to CHR A16, so the 2 KB banks at $0000-$0FFF come from the
// first 64 KB of CHR-ROM and the 1 KB banks at $1000-$1FFF from the second.
// The 3453 (Devil Man) also takes bit 6 of every write to $8000-$FFFF as
// the one-screen page.
#include "namco108.h"
#include "paging.h"

namespace NES {

class Namco3433 : public Namco108 {
public:
    bool one_screen_bit = false;  // the 3453
    uint8_t page = 0;

    explicit Namco3433(bool mirroring) : one_screen_bit(mirroring) {}

    void mount_chr() override {
        if (one_screen_bit) set_nametables(links, one_screen(page));
    }
    void map_write(uint16_t address, uint8_t& value) override {
        Namco108::map_write(address, value);
        if (!one_screen_bit || address < 0x8000) return;
        page = (value >> 6) & 1;
        set_nametables(links, one_screen(page));
    }
    void state(StateIO& io) override {
        Namco108::state(io);
        io(page);
    }

protected:
    void show_chr(int reg) override {
        if (reg >= 2)
            select_chr(links, uint16_t(0x1000 + (reg - 2) * 0x400), 1, regs[reg] | 0x40);
        else
            select_chr(links, uint16_t(reg * 0x800), 2, regs[reg] >> 1);
    }
};

}  // namespace NES
