#pragma once
// Irem H3001 (mapper 65): 8 KB PRG registers at $8000 and $A000 ($9000 bit 7
// swaps the first one's bank to $C000 and fixes the second-last 8 KB at
// $8000), the last 8 KB fixed at $E000; eight 1 KB CHR registers at
// $B000-$B007; $9001 bits 6-7 the mirroring (00 vertical, 10 horizontal,
// otherwise one-screen). A 16-bit counter counts CPU cycles down while
// enabled ($9003 bit 7) and raises the IRQ when it reaches 0, where it
// stops; $9004 reloads it from $9005 (high byte) and $9006 (low byte);
// writes to $9003 and $9004 acknowledge. At power-on the PRG registers
// hold 0 and 1, which games rely on.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

// The H3001's counter and its plan: CPU cycles down to 0, where it stops.
struct IremH3001Irq {
    uint16_t latch = 0;
    uint16_t counter = 0;
    bool enabled = false;

    void run(const Components& links, int64_t cycles) {
        if (!enabled || counter == 0) return;
        if (cycles < counter) {
            counter = uint16_t(counter - cycles);
            return;
        }
        Mapper::set_irq(links, true, cycle_of_counted(links, cycles, counter));
        counter = 0;
    }
    int64_t dots_to_irq(const PPU& ppu) const {
        if (!enabled || counter == 0) return NO_IRQ;
        return dots_to_cycles(ppu, counter);
    }
};

class IremH3001 : public Mapper {
public:
    uint8_t prg[2] = {0, 1};
    bool swapped = false;
    uint8_t chr[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    IremH3001Irq irq;

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t& value) override {
        switch (address >> 12) {
            case 0x8:
                prg[0] = value;
                select_banks();
                break;
            case 0x9:
                switch (address & 7) {
                    case 0:
                        swapped = (value & 0x80) != 0;
                        select_banks();
                        break;
                    case 1:
                        set_nametables(links, (value & 0x40) ? one_screen(0)
                                                         : (value & 0x80) ? MIRROR_HORIZONTAL : MIRROR_VERTICAL);
                        break;
                    case 3:
                        irq.enabled = (value & 0x80) != 0;
                        set_irq(links, false);
                        break;
                    case 4:
                        irq.counter = irq.latch;
                        set_irq(links, false);
                        break;
                    case 5: irq.latch = uint16_t((irq.latch & 0x00FF) | value << 8); break;
                    case 6: irq.latch = uint16_t((irq.latch & 0xFF00) | value); break;
                    default: break;
                }
                break;
            case 0xA:
                prg[1] = value;
                select_banks();
                break;
            case 0xB:
                chr[address & 7] = value;
                select_chr(links, uint16_t((address & 7) * 0x400), 1, value);
                break;
            default: break;
        }
    }
    void count_cycles(int64_t cycles) override { irq.run(links, cycles); }
    int64_t dots_to_irq(const PPU& ppu) const override { return irq.dots_to_irq(ppu); }
    void state(StateIO& io) override {
        io(prg);
        io(swapped);
        io(chr);
        io(irq.latch);
        io(irq.counter);
        io(irq.enabled);
    }

private:
    void select_banks() {
        select_prg(links, swapped ? 0xC000 : 0x8000, 8, prg[0]);
        select_prg(links, 0xA000, 8, prg[1]);
        select_prg(links, swapped ? 0x8000 : 0xC000, 8, -2);
        select_prg(links, 0xE000, 8, -1);
    }
};

}  // namespace NES
