#pragma once
// Address-latch NROM-128 multicarts (mapper 200, 1200-in-1, 36-in-1): a
// write to $8000-$FFFF latches its address. The bank number selects the
// 16 KB PRG bank (in both halves) and the 8 KB CHR bank; its top bit also
// sets the mirroring (vertical, horizontal): A0-A3 with A3 on top, or, on
// the boards of NES 2.0 submapper 1, A0-A2 with A2 on top.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class NROM128Multicart : public Mapper {
public:
    uint8_t bank = 0;
    uint8_t top = 0x08;  // the bank bit that also sets the mirroring

    explicit NROM128Multicart(const BoardFacts& facts) : top(facts.submapper == 1 ? 0x04 : 0x08) {}

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t&) override {
        if (address < 0x8000) return;
        bank = uint8_t(address & (top * 2 - 1));
        select_banks();
        select_chr(links, 0x0000, 8, bank);
        set_nametables(links, bank & top ? MIRROR_HORIZONTAL : MIRROR_VERTICAL);
    }
    void state(StateIO& io) override { io(bank); }

private:
    void select_banks() {
        select_prg(links, 0x8000, 16, bank);
        select_prg(links, 0xC000, 16, bank);
    }
};

}  // namespace NES
