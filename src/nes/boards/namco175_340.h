#pragma once
// Namco 175 (mapper 210, NES 2.0 submapper 1) and Namco 340 (submapper 2):
// the Namco 163's banks without its sound, IRQ or CHR-ROM nametables. Each
// register spans $800 bytes:
// - $8000-$BFFF: 1 KB CHR banks at $0000-$1C00;
// - $C000-$C7FF (175): bit 0 enables the RAM at $6000-$7FFF (disabled: open
//   bus, writes refused);
// - $E000: the 8 KB PRG bank at $8000 (bits 0-5); on the 340 bits 6-7 pick
//   the nametables: one-screen page 0, vertical, one-screen page 1,
//   horizontal (the encoding the later documentation gives: bit 6 follows a
//   PPU address line, bit 7 picks which line or which page);
// - $E800, $F000: the 8 KB PRG banks at $A000 and $C000; the last 8 KB fixed.
// The 175's nametables are wired by the board, the 340 has no RAM. Images
// without a submapper keep the header's nametables and the RAM until a write
// to $E000 sets bit 6 or 7, which only the 340's games do.
#include <cstring>

#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class Namco175_340 : public Mapper {
public:
    uint8_t chr[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    uint8_t prg[3] = {0, 1, 2};
    bool ram_enabled = false;
    bool mirroring_control = false;  // the 340, or an image that wrote its bits
    bool unknown_chip = true;        // no submapper: told apart by the writes
    bool has_ram = true;

    explicit Namco175_340(const BoardFacts& facts)
        : mirroring_control(facts.submapper == 2),
          unknown_chip(facts.submapper != 1 && facts.submapper != 2),
          has_ram(facts.submapper != 2) {}

    void mount_prg() override { select_banks(); }
    void mount_chr() override {
        if (mirroring_control) set_nametables(links, arrangement());
    }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) {
            if (!ram_enabled && links.cpu != nullptr) value = links.cpu->memory[address];
            return;
        }
        if (address < 0xC000) {
            const int slot = (address - 0x8000) >> 11;
            chr[slot] = value;
            select_chr(links, uint16_t(slot * 0x400), 1, value);
            return;
        }
        if (address < 0xC800) {
            if (!has_ram) return;
            ram_enabled = (value & 1) != 0;
            if (links.cpu != nullptr) links.cpu->follow_board_ram_reads();
            return;
        }
        if (address < 0xE000) return;
        const int reg = (address - 0xE000) >> 11;
        if (reg > 2) return;
        prg[reg] = value;
        select_banks();
        if (reg != 0) return;
        if (unknown_chip && (value & 0xC0)) mirroring_control = true;
        if (mirroring_control) set_nametables(links, arrangement());
    }
    bool reads_ram() const override { return !ram_enabled; }
    void state(StateIO& io) override {
        io(chr);
        io(prg);
        io(ram_enabled);
        io(mirroring_control);
    }

private:
    int32_t arrangement() const {
        static constexpr int32_t arrangements[4] = {MIRROR_ONE_SCREEN, MIRROR_VERTICAL, arranged(1, 1, 1, 1),
                                                    MIRROR_HORIZONTAL};
        return arrangements[prg[0] >> 6];
    }
    void select_banks() {
        for (int k = 0; k < 3; ++k) select_prg(links, uint16_t(0x8000 + k * 0x2000), 8, prg[k] & 0x3F);
        select_prg(links, 0xE000, 8, -1);
    }
};

}  // namespace NES
