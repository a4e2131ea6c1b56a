#pragma once
// G0151-1 (mapper 246, Feng Shen Bang): registers at $6000-$601F (bits 2
// and 0-1 of the address choose one of eight): $6000-$6003 the 8 KB PRG banks at $8000, $A000, $C000
// and $E000 (bits 0-5), $6004-$6007 the 2 KB CHR banks at $0000-$1800.
// Reads of the vectors and of $FFE4-$FFE7, $FFEC-$FFEF, $FFF4-$FFF7 come
// from the $E000 bank with bit 4 set (PRG A17 forced high there), so those
// 16 bytes are copied from that bank. $6003 is $FF at power-on. The
// battery-backed RAM at $6800-$6FFF lies in the cartridge RAM window.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../rom.h"
#include "paging.h"

namespace NES {

class FongShenBang : public Mapper {
public:
    uint8_t regs[8] = {0, 1, 2, 0xFF, 0, 1, 2, 3};

    void mount_prg() override {
                for (int k = 0; k < 4; ++k) select_prg_bank(k);
    }
    void mount_chr() override {
        for (int k = 0; k < 4; ++k) select_chr(links, uint16_t(0x800 * k), 2, regs[4 + k]);
    }
    void map_write(uint16_t address, uint8_t& value) override {
        if ((address & 0xFFE0) != 0x6000) return;
        const int k = address & 7;
        regs[k] = value;
        if (k < 4)
            select_prg_bank(k);
        else
            select_chr(links, uint16_t(0x800 * (k - 4)), 2, value);
    }
    void state(StateIO& io) override { io(regs); }

private:
    void select_prg_bank(int k) {
        select_prg(links, uint16_t(0x8000 + 0x2000 * k), 8, regs[k] & 0x3F);
        if (k != 3 || links.cpu == nullptr) return;
        ROM* rom = cartridge(links);
        if (rom == nullptr || rom->prg_size == 0) return;
        // The 8 KB bank with bit 4 set, for the four 4-byte groups.
        const size_t bank = size_t((regs[3] & 0x3F) | 0x10) * 8192 % size_t(rom->prg_size);
        for (const uint16_t at : {0xFFE4, 0xFFEC, 0xFFF4, 0xFFFC})
            for (uint16_t i = 0; i < 4; ++i) links.cpu->memory[at + i] = rom->prg[bank + (at & 0x1FFF) + i];
        touch(links, links.cpu->memory + 0xFFE4, 0xFFFF - 0xFFE4 + 1);
    }
};

}  // namespace NES
