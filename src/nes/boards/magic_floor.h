#pragma once
// Mapper 218 (Magic Floor): no CHR memory on the cartridge; the console's
// 2 KB of nametable RAM (CIRAM) is the pattern memory too. The board wires
// CIRAM's page line to one PPU address line, which header byte 6 names
// (bit 3, bit 0):
//   (0, 1) A10: pages side by side (vertical mirroring); pattern slots
//          alternate between the pages every 1 KB
//   (0, 0) A11: pages one above the other (horizontal); every 2 KB
//   (1, 0) A12: one screen, the first page; $0000-$0FFF show the first
//          page, $1000-$1FFF the second
//   (1, 1) A13: one screen, the second page; every pattern slot the first
// The pattern slots hold copies of their pages, and every $2007 write is
// carried to the other places that show the same byte.
#include <cstring>

#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class MagicFloor : public Mapper {
public:
    uint8_t line = 10;  // the PPU address line on CIRAM's page input: 10-13

    explicit MagicFloor(const BoardFacts& facts) {
        const bool one_screen_pages = facts.flags6 & 0x08, odd = facts.flags6 & 0x01;
        line = uint8_t(one_screen_pages ? (odd ? 13 : 12) : (odd ? 10 : 11));
    }

    // Up to 32 KB of PRG-ROM, unbanked (16 KB repeat).
    void mount_prg() override { select_prg(links, 0x8000, 32, 0); }
    void mount_chr() override {
        if (links.ppu == nullptr) return;
        static constexpr int32_t arrangements[4] = {MIRROR_VERTICAL, MIRROR_HORIZONTAL, one_screen(0), one_screen(1)};
        links.ppu->mirroring = arrangements[line - 10];  // not four-screen: bit 3 has its own meaning here
        for (int slot = 0; slot < 8; ++slot)
            std::memcpy(links.ppu->memory + slot * 0x400, links.ppu->memory + page_at(*links.ppu, pattern_page(slot)), 0x400);
        touch(links, links.ppu->memory, 0x2000);
    }
    void ppu_written(uint16_t address) override {
        PPU* ppu = links.ppu;
        if (ppu == nullptr || address >= 0x3F00) return;
        int page;
        uint16_t stored;
        if (address < 0x2000) {
            page = pattern_page(address >> 10);
            stored = address;
        } else {
            page = nametable_page((address >> 10) & 3);
            stored = uint16_t(page_at(*ppu, page) + (address & 0x3FF));
        }
        const uint16_t offset = address & 0x3FF;
        const uint8_t value = ppu->memory[stored];
        ppu->memory[page_at(*ppu, page) + offset] = value;
        touch(links, ppu->memory + page_at(*ppu, page), 1);
        for (int slot = 0; slot < 8; ++slot)
            if (pattern_page(slot) == page) {
                ppu->memory[slot * 0x400 + offset] = value;
                touch(links, ppu->memory + slot * 0x400, 1);
            }
    }
    bool chr_ram_shown(int) const override { return true; }
    void state(StateIO& io) override { io(line); }
    const char* state_error() const override {
        return line < 10 || line > 13 ? "the CIRAM page line is out of range" : nullptr;
    }

private:
    // The CIRAM page pattern slot `slot` (1 KB, 0-7) shows.
    int pattern_page(int slot) const { return line == 13 ? 0 : (slot << 10 >> line) & 1; }
    // The CIRAM page nametable `table` (0-3) shows.
    int nametable_page(int table) const {
        switch (line) {
            case 10: return table & 1;
            case 11: return table >> 1;
            case 12: return 0;
            default: return 1;
        }
    }
    // Where the PPU keeps CIRAM page `page` (see set_nametables).
    static uint16_t page_at(const PPU& ppu, int page) {
        return page == 0 ? 0x2000 : ppu.mirroring == MIRROR_HORIZONTAL ? 0x2800 : 0x2400;
    }
};

}  // namespace NES
