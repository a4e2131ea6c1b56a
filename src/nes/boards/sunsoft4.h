#pragma once
// Sunsoft-4 (mapper 68): 2 KB CHR banks at $8000, $9000, $A000, $B000 (for
// PPU $0000, $0800, $1000, $1800); $C000 and $D000 pick two 1 KB pages of
// CHR-ROM (value | $80) that can serve as nametables; $E000: bits 0-1 the
// arrangement (vertical, horizontal, one-screen A, B), bit 4 nametables
// from those CHR-ROM pages instead of CIRAM; $F000: a 16 KB PRG bank at
// $8000, the last 16 KB fixed at $C000, bit 4 the cartridge RAM on (off,
// it reads as the open bus and keeps its bytes).
//
// The two CHR-ROM nametable pages are copied to PPU $3000 and $3400 (bytes
// the PPU's own mirror of $2000-$2EFF leaves unused), where the nametable
// arrangement can point; $2007 writes there go nowhere (rom_nametables).
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "../rom.h"
#include "paging.h"

namespace NES {

class Sunsoft4 : public Mapper {
public:
    uint8_t chr[4] = {0, 1, 2, 3};
    uint8_t nametable_pages[2] = {0, 0};
    uint8_t control = 0;
    uint8_t bank = 0;
    bool control_written = false;  // until then the header's mirroring holds


    void mount_prg() override { select_banks(); }
    bool ram_on() const { return (bank & 0x10) != 0; }
    bool reads_ram() const override { return !ram_on(); }

    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) {
            if (!ram_on() && links.cpu != nullptr) value = links.cpu->memory[address];
            return;
        }
        switch (address >> 12) {
            case 0x8:
            case 0x9:
            case 0xA:
            case 0xB: {
                const int n = (address >> 12) - 0x8;
                chr[n] = value;
                select_chr(links, uint16_t(n * 0x800), 2, value);
                break;
            }
            case 0xC:
            case 0xD:
                nametable_pages[(address >> 12) - 0xC] = value;
                if (control_written) set_arrangement();
                break;
            case 0xE:
                control = value;
                control_written = true;
                set_arrangement();
                break;
            case 0xF:
                bank = value;
                select_banks();
                if (links.cpu != nullptr) links.cpu->follow_board_ram_reads();
                break;
            default: break;
        }
    }
    void state(StateIO& io) override {
        io(chr);
        io(nametable_pages);
        io(control);
        io(bank);
        io(control_written);
    }

private:
    void select_banks() {
        select_prg(links, 0x8000, 16, bank & 0x0F);
        select_prg(links, 0xC000, 16, -1);
    }
    void set_arrangement() {
        if (control & 0x10) {
            ROM* rom = cartridge(links);
            if (rom == nullptr || links.ppu == nullptr) return;
            rom->copy_chr(links.ppu->memory + 0x3000, 0x80 | nametable_pages[0], 1);
            rom->copy_chr(links.ppu->memory + 0x3400, 0x80 | nametable_pages[1], 1);
            static constexpr int32_t from_rom[4] = {arranged(2, 3, 2, 3), arranged(2, 2, 3, 3), arranged(2, 2, 2, 2),
                                                    arranged(3, 3, 3, 3)};
            set_nametables(links, from_rom[control & 3]);
        } else {
            static constexpr int32_t from_ciram[4] = {MIRROR_VERTICAL, MIRROR_HORIZONTAL, one_screen(0), one_screen(1)};
            set_nametables(links, from_ciram[control & 3]);
        }
    }
};

}  // namespace NES
