#pragma once
// Taito X1-005 (mapper 80, and mapper 207 with its other nametable wiring):
// registers at $7EF0-$7EFF and 128 bytes of RAM inside the chip at
// $7F00-$7FFF (repeated once, at $7F00 and $7F80), readable and writable
// while $7EF8/$7EF9 hold $A3.
// - $7EF0, $7EF1: 2 KB CHR banks at $0000 and $0800 (the value in 1 KB
//   units, its low bit ignored); $7EF2-$7EF5: 1 KB CHR banks at $1000-$1C00;
// - $7EF6/$7EF7 bit 0: the nametables, 0 horizontal, 1 vertical (mapper 80);
//   on mapper 207 bit 7 of $7EF0 picks the page of the nametables at
//   $2000-$27FF and bit 7 of $7EF1 the page at $2800-$2FFF instead;
// - $7EFA/$7EFB, $7EFC/$7EFD, $7EFE/$7EFF: 8 KB PRG banks at $8000, $A000,
//   $C000; the last 8 KB fixed at $E000.
// Nothing else answers at $6000-$7FFF: reads there give the open bus and
// writes are refused. The RAM lives in the CPU's memory, so the battery file
// and states keep it.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class TaitoX1005 : public Mapper {
public:
    uint8_t chr[6] = {0, 2, 4, 5, 6, 7};
    uint8_t prg[3] = {0, 1, 2};
    uint8_t mirroring = 0;
    uint8_t ram_enable = 0;
    bool nametables_from_chr = false;  // mapper 207

    static constexpr uint8_t RAM_KEY = 0xA3;

    explicit TaitoX1005(bool mapper207) : nametables_from_chr(mapper207) {}

    void mount_prg() override { select_banks(); }
    void mount_chr() override {
        if (nametables_from_chr) show_nametables();
    }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address >= 0x8000) return;
        const uint8_t written = value;
        if (links.cpu != nullptr) value = links.cpu->memory[address];  // refused unless the RAM takes it
        if (address >= 0x7F00) {
            if (ram_enable != RAM_KEY || links.cpu == nullptr) return;
            value = written;
            links.cpu->memory[address ^ 0x80] = written;
            touch(links, links.cpu->memory + (address ^ 0x80), 1);
            return;
        }
        if (address < 0x7EF0) return;
        const int reg = address & 0x0F;
        if (reg < 6) {
            chr[reg] = written;
            select_chr_bank(reg);
            if (nametables_from_chr && reg < 2) show_nametables();
        } else if (reg < 8) {
            mirroring = written;
            if (!nametables_from_chr) set_nametables(links, (written & 1) ? MIRROR_VERTICAL : MIRROR_HORIZONTAL);
        } else if (reg < 10) {
            ram_enable = written;
        } else {
            prg[(reg - 10) >> 1] = written;
            select_banks();
        }
    }
    bool reads_ram() const override { return true; }
    uint8_t read_ram(uint16_t address, uint8_t memory) const override {
        return address >= 0x7F00 && ram_enable == RAM_KEY ? memory : uint8_t(address >> 8);
    }
    void state(StateIO& io) override {
        io(chr);
        io(prg);
        io(mirroring);
        io(ram_enable);
    }

private:
    void select_chr_bank(int reg) {
        if (reg < 2)
            select_chr(links, uint16_t(reg * 0x800), 2, (chr[reg] & 0x7F) >> 1);
        else
            select_chr(links, uint16_t(0x1000 + (reg - 2) * 0x400), 1, chr[reg]);
    }
    void show_nametables() {
        const int top = chr[0] >> 7, bottom = chr[1] >> 7;
        set_nametables(links, arranged(top, top, bottom, bottom));
    }
    void select_banks() {
        select_prg(links, 0x8000, 8, prg[0]);
        select_prg(links, 0xA000, 8, prg[1]);
        select_prg(links, 0xC000, 8, prg[2]);
        select_prg(links, 0xE000, 8, -1);
    }
};

}  // namespace NES
