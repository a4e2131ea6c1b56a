#pragma once
// 42-in-1 (mapper 233), 1 MB of PRG-ROM and 8 KB of CHR-RAM: a latch at
// $8000-$FFFF. Bits 0-4 the 16 KB PRG bank inside the 512 KB half the Reset
// button chooses (a flip-flop that every Reset turns over: the menus of the
// two halves take turns), bit 5 PRG mode (0 32 KB: the bank without bit 0;
// 1 the bank in both halves), bits 6-7 mirroring: 0 the first page in the
// first three nametables and the second in the last, 1 vertical,
// 2 horizontal, 3 one-screen (second page). Power-on shows the first half.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class Multicart42 : public Mapper {
public:
    uint8_t latch = 0;
    uint8_t half = 0;  // the Reset flip-flop: PRG bank bit 5

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        latch = value;
        select_banks();
        static constexpr int32_t arrangements[4] = {arranged(0, 0, 0, 1), MIRROR_VERTICAL, MIRROR_HORIZONTAL,
                                                    one_screen(1)};
        set_nametables(links, arrangements[latch >> 6]);
    }
    void press_reset() override {
        half ^= 1;
        select_banks();
    }
    void state(StateIO& io) override {
        io(latch);
        io(half);
    }
    const char* state_error() const override { return half > 1 ? "the Reset flip-flop is out of range" : nullptr; }

private:
    void select_banks() {
        const int32_t bank = half << 5 | (latch & 0x1F);
        if (latch & 0x20) {
            select_prg(links, 0x8000, 16, bank);
            select_prg(links, 0xC000, 16, bank);
        } else {
            select_prg(links, 0x8000, 32, bank >> 1);
        }
    }
};

}  // namespace NES
