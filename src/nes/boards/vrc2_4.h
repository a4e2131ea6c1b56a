#pragma once
// Konami VRC2 and VRC4 (mappers 21, 22, 23 and 25): two switchable 8 KB PRG
// banks, eight 1 KB CHR banks written as nibble pairs, mirroring and, on the
// VRC4, a PRG swap mode and the VRC IRQ. The boards wire two of CPU A0-A7 to
// the chip's register lines A0 and A1, differently per board; a NES 2.0
// submapper names the board, without one both candidate lines are heard.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "../rom.h"
#include "paging.h"
#include "vrc_irq.h"

namespace NES {

class VRC2_4 : public Mapper {
public:
    // CPU address bits that drive the chip's A0 and A1.
    uint8_t a0_lines = 0x01, a1_lines = 0x02;
    bool vrc2 = false;         // no IRQ, no swap mode, 1-bit mirroring, 8-bit CHR banks
    bool halved_chr = false;   // VRC2a: the CHR bank's low bit is not wired
    uint8_t prg[2] = {0, 1};
    bool swapped = false;      // VRC4: $8000 fixed, the first bank at $C000
    uint16_t chr[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    VrcIrq irq;

    explicit VRC2_4(int32_t number, const BoardFacts& facts) {
        const int32_t sub = facts.submapper;
        switch (number) {
            case 21:  // VRC4a (A1, A2), VRC4c (A6, A7)
                a0_lines = sub == 1 ? 0x02 : sub == 2 ? 0x40 : 0x42;
                a1_lines = sub == 1 ? 0x04 : sub == 2 ? 0x80 : 0x84;
                break;
            case 22:  // VRC2a (A1, A0)
                a0_lines = 0x02;
                a1_lines = 0x01;
                vrc2 = true;
                halved_chr = true;
                break;
            case 23:  // VRC4f and VRC2b (A0, A1), VRC4e (A2, A3)
                a0_lines = sub == 1 || sub == 3 ? 0x01 : sub == 2 ? 0x04 : 0x05;
                a1_lines = sub == 1 || sub == 3 ? 0x02 : sub == 2 ? 0x08 : 0x0A;
                vrc2 = sub == 3;
                break;
            default:  // 25: VRC4b and VRC2c (A1, A0), VRC4d (A3, A2)
                a0_lines = sub == 1 || sub == 3 ? 0x02 : sub == 2 ? 0x08 : 0x0A;
                a1_lines = sub == 1 || sub == 3 ? 0x01 : sub == 2 ? 0x04 : 0x05;
                vrc2 = sub == 3;
                break;
        }
    }

    void mount_prg() override { select_prg_banks(); }
    void mount_chr() override {
        for (int slot = 0; slot < 8; ++slot) select_chr_bank(slot);
    }

    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        const int line = ((address & a0_lines) ? 1 : 0) | ((address & a1_lines) ? 2 : 0);
        switch (address >> 12) {
            case 0x8:
                prg[0] = value & 0x1F;
                select_prg_banks();
                break;
            case 0x9:
                if (vrc2 || line < 2) {
                    static constexpr int32_t arrangements[4] = {MIRROR_VERTICAL, MIRROR_HORIZONTAL, one_screen(0),
                                                                one_screen(1)};
                    set_nametables(links, arrangements[vrc2 ? (value & 1) : (value & 3)]);
                } else {
                    swapped = (value & 2) != 0;
                    select_prg_banks();
                }
                break;
            case 0xA:
                prg[1] = value & 0x1F;
                select_prg_banks();
                break;
            case 0xB:
            case 0xC:
            case 0xD:
            case 0xE: {
                const int slot = ((address >> 12) - 0xB) * 2 + (line >> 1);
                if (line & 1)
                    chr[slot] = uint16_t((chr[slot] & 0x0F) | ((value & (vrc2 ? 0x0F : 0x1F)) << 4));
                else
                    chr[slot] = uint16_t((chr[slot] & 0x1F0) | (value & 0x0F));
                select_chr_bank(slot);
                break;
            }
            default:  // $F000: the IRQ
                if (vrc2) break;
                switch (line) {
                    case 0: irq.latch = uint8_t((irq.latch & 0xF0) | (value & 0x0F)); break;
                    case 1: irq.latch = uint8_t((irq.latch & 0x0F) | (value << 4)); break;
                    case 2: irq.control(links, value); break;
                    default: irq.acknowledge(links); break;
                }
                break;
        }
    }

    void count_cycles(int64_t cycles) override { irq.run(links, cycles); }
    int64_t dots_to_irq(const PPU& ppu) const override { return irq.dots_to_irq(ppu); }

    void state(StateIO& io) override {
        io(prg);
        io(swapped);
        io(chr);
        irq.state(io);
    }
    const char* state_error() const override { return irq.state_error(); }

private:
    void select_prg_banks() {
        select_prg(links, swapped ? 0xC000 : 0x8000, 8, prg[0]);
        select_prg(links, 0xA000, 8, prg[1]);
        select_prg(links, swapped ? 0x8000 : 0xC000, 8, -2);
        select_prg(links, 0xE000, 8, -1);
    }
    void select_chr_bank(int slot) {
        select_chr(links, uint16_t(slot * 0x400), 1, halved_chr ? chr[slot] >> 1 : chr[slot]);
    }
};

}  // namespace NES
