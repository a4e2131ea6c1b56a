#pragma once
// Irem's board for Napoleon Senki (mapper 77): a latch at $8000-$FFFF
// selects a 32 KB PRG bank (bits 0-3) and a 2 KB CHR-ROM bank at $0000
// (bits 4-7). An 8 KB RAM beside the ROM gives 6 KB of CHR-RAM at
// $0800-$1FFF and, with the console's 2 KB, four nametables. The ROM drives
// the bus too.
#include <cstring>

#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class Irem77 : public Mapper {
public:
    uint8_t latch = 0;

    void mount_prg() override { select_prg(links, 0x8000, 32, 0); }
    void mount_chr() override {
        if (links.ppu == nullptr) return;
        std::memset(links.ppu->memory + 0x0800, 0, 0x1800);  // the RAM, where the PPU put CHR-ROM
        touch(links, links.ppu->memory + 0x0800, 0x1800);
        links.ppu->mirroring = MIRROR_FOUR_SCREEN;
    }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        latch = bus_conflict(links, address, value);
        select_prg(links, 0x8000, 32, latch & 0x0F);
        select_chr(links, 0x0000, 2, latch >> 4);
    }
    bool chr_ram_shown(int slot) const override { return slot >= 2; }
    void state(StateIO& io) override { io(latch); }
};

}  // namespace NES
