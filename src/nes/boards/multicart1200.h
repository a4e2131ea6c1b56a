#pragma once
// 1200-in-1 and others (mapper 227, 1 MB of PRG-ROM) and the 512 KB board of
// mapper 242 (Wai Xing Zhan Shi and other single games), with 8 KB of
// CHR-RAM: a write to $8000-$FFFF latches its address.
//   A0 S: 32 KB (PRG A14 from the CPU) or 16 KB; A1 mirroring (vertical,
//   horizontal); A2-A4 the inner 16 KB bank (A2 its bit 0); A5, A6 and A8
//   the outer 128 KB bank (mapper 242: A5 and A6); A7 O: NROM (1) or
//   UNROM-like (0); A9 L: in UNROM-like mode $C000 shows the outer bank's
//   last (1) or first (0) 16 KB.
// NROM: the inner bank in both halves, or with S the 32 KB bank. UNROM-like:
// the inner bank (with S, without bit 0) at $8000, the fixed one at $C000.
// Multicarts (without a battery) write-protect the CHR-RAM in NROM mode;
// the single games (with one) leave it writable. The solder pads that
// choose the menu's game count (A10 on 227, A8 on 242) are not read: the
// ROM stays visible.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class Multicart1200 : public Mapper {
public:
    uint16_t latch = 0;
    bool outer_a8 = true;     // mapper 227: A8 is the outer bank's bit 2
    bool protects = false;    // multicarts: CHR-RAM read-only in NROM mode

    Multicart1200(const BoardFacts& facts, bool mapper227) : outer_a8(mapper227), protects(!facts.battery) {}

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t&) override {
        if (address < 0x8000) return;
        latch = address & 0x3FF;
        select_banks();
        set_nametables(links, latch & 2 ? MIRROR_HORIZONTAL : MIRROR_VERTICAL);
    }
    bool chr_write_protected() const override { return protects && (latch & 0x80); }
    void state(StateIO& io) override { io(latch); }

private:
    void select_banks() {
        const int32_t outer = ((latch >> 5 & 3) | (outer_a8 ? latch >> 6 & 4 : 0)) << 3;
        const int32_t inner = latch >> 2 & 7;
        const bool whole = latch & 1;
        if (latch & 0x80) {
            if (whole) {
                select_prg(links, 0x8000, 32, (outer | inner) >> 1);
            } else {
                select_prg(links, 0x8000, 16, outer | inner);
                select_prg(links, 0xC000, 16, outer | inner);
            }
        } else {
            select_prg(links, 0x8000, 16, outer | (whole ? inner & 6 : inner));
            select_prg(links, 0xC000, 16, outer | (latch & 0x200 ? 7 : 0));
        }
    }
};

}  // namespace NES
