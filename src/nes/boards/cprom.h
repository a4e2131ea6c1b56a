#pragma once
// CPROM (mapper 13): 16 KB of CHR-RAM; $0000-$0FFF shows its first 4 KB,
// $1000-$1FFF the 4 KB page the latch at $8000-$FFFF selects (bits 0-1).
// The ROM drives the bus during latch writes.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "nrom.h"
#include "paging.h"

namespace NES {

class CPROM : public Mapper {
public:
    uint8_t latch = 0;
    ChrRamPages ram;

    explicit CPROM(const BoardFacts& facts) : ram(ChrRamPages::bytes_for(facts, 16384, 32768)) { own_chr_ram = true; }

    void mount_prg() override { mount_whole_prg(links); }
    void mount_chr() override {
        for (int slot = 0; slot < 4; ++slot) ram.show(links, slot, slot);
        show_upper();
    }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        latch = bus_conflict(links, address, value);
        show_upper();
    }
    void ppu_written(uint16_t address) override { ram.written(links, address); }
    bool chr_ram_shown(int slot) const override { return ram.shown[slot & 7] >= 0; }
    void state(StateIO& io) override {
        io(latch);
        ram.state(io);
    }
    const char* state_error() const override { return ram.state_error(); }

private:
    void show_upper() {
        for (int k = 0; k < 4; ++k) ram.show(links, 4 + k, (latch & 3) * 4 + k);
    }
};

}  // namespace NES
