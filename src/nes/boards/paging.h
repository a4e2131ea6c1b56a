#pragma once
// What boards share: bank windows filled by copying, nametable arrangements,
// bus conflicts, and CHR-RAM larger than the PPU's 8 KB of pattern tables.
#include <cstdint>
#include <vector>

#include "../mapper.h"
#include "../ppu.h"

namespace NES {

class ROM;

// The cartridge the console runs: the CPU's link, else the PPU's.
ROM* cartridge(const Components& c);
// The board wrote `length` bytes at `at` in the CPU's or the PPU's memory
// itself (not by select_prg / select_chr): see ROM::touch.
void touch(const Components& c, const uint8_t* at, size_t length);

// Copies PRG bank `bank` (counted in `kb` KB banks, modulo the PRG-ROM;
// negative numbers count from the end, -1 is the last bank) into the CPU
// window of `kb` KB at `address`.
void select_prg(const Components& c, uint16_t address, int kb, int32_t bank);
// The same for CHR-ROM (or the 8 KB of CHR-RAM) into the PPU window at `address`.
void select_chr(const Components& c, uint16_t address, int kb, int32_t bank);

// The byte a write to ROM at `address` puts on the bus when the ROM drives
// it too: the written value AND the byte the CPU sees there.
uint8_t bus_conflict(const Components& c, uint16_t address, uint8_t value);

// Nametable arrangements for the PPU's `mirroring`, beyond the header's
// three: one page for all four nametables, or any page per nametable.
// Nametable i ($2000 + $400 i) shows source page_i: 0 and 1 the two CIRAM
// pages, 2 and 3 the 1 KB kept at PPU $3000 and $3400 (CHR-ROM nametables).
constexpr int32_t arranged(int page0, int page1, int page2, int page3) {
    return NAMETABLES_ARRANGED | (page0 & 3) | (page1 & 3) << 2 | (page2 & 3) << 4 | (page3 & 3) << 6;
}
constexpr int32_t one_screen(int page) { return page == 0 ? MIRROR_ONE_SCREEN : arranged(1, 1, 1, 1); }
// Changes the arrangement; the second page of CIRAM is kept at $2800 while
// the arrangement is horizontal and at $2400 otherwise, so it moves along.
// A four-screen cartridge keeps its four nametables.
void set_nametables(const Components& c, int32_t arrangement);

// CHR-RAM beyond the PPU's pattern tables: the board keeps every 1 KB page,
// and each pattern slot ($0000 + $400 k) shows a copy of one of them, or
// CHR-ROM (-1). The copies are written through to the pages (ppu_written),
// so a page shown in two slots stays the same in both.
class ChrRamPages {
public:
    // Bytes of CHR-RAM for a board that has `standard` bytes unless a NES 2.0
    // header says otherwise, kept within 8 KB and `most`.
    static int32_t bytes_for(const BoardFacts& facts, int32_t standard, int32_t most) {
        const int32_t declared = facts.chr_ram_size > 0 ? facts.chr_ram_size : standard;
        return declared < 8192 ? 8192 : declared > most ? most : declared;
    }

    std::vector<uint8_t> pages;
    int16_t shown[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

    explicit ChrRamPages(int32_t bytes) : pages(size_t(bytes), 0) {}
    int32_t count() const { return int32_t(pages.size() / 1024); }
    // Shows RAM page `page` (modulo the pages) in slot `slot`.
    void show(const Components& c, int slot, int32_t page);
    // Slot `slot` now shows CHR-ROM.
    void release(int slot) { shown[slot] = -1; }
    void written(const Components& c, uint16_t address);
    void state(StateIO& io);
    const char* state_error() const;
};

}  // namespace NES
