#pragma once
// Tengen RAMBO-1 (mapper 64): MMC3-like, with three switchable 8 KB PRG
// banks, a mode of eight 1 KB CHR banks, and an IRQ counter clocked by
// rendered lines or by every fourth CPU cycle.
//   $8000 even: bank select (bit 7 CHR inversion, bit 6 PRG mode, bit 5
//               1 KB CHR mode, bits 0-3 the register); odd: bank data
//   $A000 even: mirroring (0 vertical, 1 horizontal)
//   $C000 even: IRQ latch; odd: IRQ mode (bit 0: CPU cycles) and reload
//   $E000 even: IRQ off and acknowledged; odd: IRQ on
// A count after a reload request loads the latch + 1, a count at 0 loads
// the latch, any other counts down and raises the IRQ on reaching 0.
#include <algorithm>

#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "mmc3.h"
#include "paging.h"

namespace NES {

class RAMBO1 : public Mapper {
public:
    uint8_t bank_select = 0;
    // R0-R9 and RF (index 10).
    uint8_t regs[11] = {0, 2, 4, 5, 6, 7, 0, 1, 1, 3, 2};
    uint8_t irq_latch = 0;
    uint8_t irq_counter = 0;
    bool irq_reload = false;
    bool irq_enabled = false;
    bool cycle_mode = false;
    uint8_t prescaler = 0;  // CPU cycles since the last count in cycle mode, 0-3

    void mount_prg() override { select_prg_banks(); }
    void mount_chr() override { select_chr_banks(); }

    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        const bool odd = (address & 1) != 0;
        switch (address >> 13) {
            case 4:  // $8000
                if (!odd) {
                    bank_select = value;
                } else {
                    const int reg = bank_select & 0x0F;
                    if (reg <= 9)
                        regs[reg] = value;
                    else if (reg == 0x0F)
                        regs[10] = value;
                    else
                        break;
                }
                select_prg_banks();
                select_chr_banks();
                break;
            case 5:  // $A000
                if (!odd) set_nametables(links, (value & 1) ? MIRROR_HORIZONTAL : MIRROR_VERTICAL);
                break;
            case 6:  // $C000
                if (!odd) {
                    irq_latch = value;
                } else {
                    cycle_mode = (value & 1) != 0;
                    irq_reload = true;
                    prescaler = 0;
                }
                break;
            default:  // $E000
                irq_enabled = odd;
                if (!odd) set_irq(links, false);
                break;
        }
    }

    void clock() override {
        if (!cycle_mode && mmc3_counting(*links.ppu) && count()) set_irq(links, true);
    }
    void count_cycles(int64_t cycles) override {
        if (!cycle_mode) return;
        for (int64_t done = 0; done < cycles;) {
            // Whole groups of four cycles until the counter's next event.
            const int64_t step = std::min<int64_t>(cycles - done, 4 - prescaler);
            done += step;
            prescaler = uint8_t(prescaler + step);
            if (prescaler == 4) {
                prescaler = 0;
                if (count()) set_irq(links, true, cycle_of_counted(links, cycles, done));
            }
        }
    }
    int64_t dots_to_irq(const PPU& ppu) const override {
        if (!irq_enabled) return NO_IRQ;
        // Counts until the counter reaches 0 by counting down.
        const int64_t counts = irq_reload ? int64_t(irq_latch) + 2 : irq_counter > 0 ? irq_counter : int64_t(irq_latch) + 1;
        if (cycle_mode) return dots_to_cycles(ppu, 4 * counts - prescaler);
        return mmc3_dots_to_irq(ppu, int32_t(counts), irq_latch);
    }
    void state(StateIO& io) override {
        io(bank_select);
        io(regs);
        io(irq_latch);
        io(irq_counter);
        io(irq_reload);
        io(irq_enabled);
        io(cycle_mode);
        io(prescaler);
    }
    const char* state_error() const override {
        return prescaler > 3 ? "the RAMBO-1 cycle prescaler is out of range" : nullptr;
    }

private:
    // One count; true when it raises the IRQ.
    bool count() {
        if (irq_reload) {
            irq_counter = uint8_t(irq_latch + 1);
            irq_reload = false;
        } else if (irq_counter == 0) {
            irq_counter = irq_latch;
        } else if (--irq_counter == 0 && irq_enabled) {
            return true;
        }
        return false;
    }
    void select_prg_banks() {
        const bool mode = (bank_select & 0x40) != 0;
        select_prg(links, 0x8000, 8, mode ? regs[10] : regs[6]);
        select_prg(links, 0xA000, 8, mode ? regs[6] : regs[7]);
        select_prg(links, 0xC000, 8, mode ? regs[7] : regs[10]);
        select_prg(links, 0xE000, 8, -1);
    }
    void select_chr_banks() {
        const uint16_t flip = (bank_select & 0x80) ? 0x1000 : 0;
        if (bank_select & 0x20) {  // eight 1 KB banks: R0, R8, R1, R9 in the first half
            const uint8_t first_half[4] = {regs[0], regs[8], regs[1], regs[9]};
            for (int k = 0; k < 4; ++k) select_chr(links, uint16_t((k * 0x400) ^ flip), 1, first_half[k]);
        } else {
            select_chr(links, uint16_t(0x0000 ^ flip), 2, regs[0] >> 1);
            select_chr(links, uint16_t(0x0800 ^ flip), 2, regs[1] >> 1);
        }
        for (int k = 0; k < 4; ++k) select_chr(links, uint16_t((0x1000 + k * 0x400) ^ flip), 1, regs[2 + k]);
    }
};

}  // namespace NES
