#pragma once
// UNROM 512 (mapper 30): a latch at $8000-$FFFF selects a 16 KB PRG bank at
// $8000 (bits 0-4; the last 16 KB stay at $C000) and an 8 KB bank of the
// 32 KB CHR-RAM (bits 5-6). With header mirroring bits "one-screen" (flags 6
// bit 3 set, bit 0 clear) bit 7 picks the nametable page; "four-screen"
// (both set) gives four nametables. Flash saving (boards with the battery
// bit) is not emulated: their writes to $8000-$BFFF are ignored. NES 2.0
// submapper 1 has bus conflicts.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class UNROM512 : public Mapper {
public:
    uint8_t latch = 0;
    bool one_screen_pages = false;
    bool flash = false;
    bool conflicts = false;
    ChrRamPages ram;

    explicit UNROM512(const BoardFacts& facts)
        : one_screen_pages((facts.flags6 & 0x09) == 0x08),
          flash(facts.battery),
          conflicts(facts.submapper == 1),
          ram(ChrRamPages::bytes_for(facts, 32768, 32768)) { own_chr_ram = true; }

    void mount_prg() override { select_banks(); }
    void mount_chr() override {
        if (one_screen_pages && links.ppu != nullptr) links.ppu->mirroring = one_screen(0);  // not four-screen after all
        select_chr_ram();
    }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000 || (flash && address < 0xC000)) return;
        latch = conflicts ? bus_conflict(links, address, value) : value;
        select_banks();
        select_chr_ram();
        if (one_screen_pages) set_nametables(links, one_screen(latch >> 7));
    }
    void ppu_written(uint16_t address) override { ram.written(links, address); }
    bool chr_ram_shown(int slot) const override { return ram.shown[slot & 7] >= 0; }
    void state(StateIO& io) override {
        io(latch);
        ram.state(io);
    }
    const char* state_error() const override { return ram.state_error(); }

private:
    void select_banks() {
        select_prg(links, 0x8000, 16, latch & 0x1F);
        select_prg(links, 0xC000, 16, -1);
    }
    void select_chr_ram() {
        for (int slot = 0; slot < 8; ++slot) ram.show(links, slot, ((latch >> 5) & 3) * 8 + slot);
    }
};

}  // namespace NES
