#pragma once
// Konami VRC3 (mapper 73): a 16 KB PRG bank at $8000 ($F000), the last 16 KB
// at $C000, 8 KB of CHR-RAM, and a counter of CPU cycles: $8000-$B000 set
// the 16-bit reload value four bits at a time, $C000 is the control
// (bit 0 enable after acknowledge, bit 1 enable, bit 2 8-bit mode; a write
// with bit 1 reloads the counter), $D000 acknowledges (and takes bit 0 as
// the enable). The counter counts up while enabled and raises the IRQ when
// it wraps (its low 8 bits in 8-bit mode), reloading from the latch.
#include "../cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class VRC3 : public Mapper {
public:
    uint8_t bank = 0;
    uint16_t irq_latch = 0;
    uint16_t irq_counter = 0;
    bool irq_enabled = false;
    bool enable_after_ack = false;
    bool eight_bit = false;

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t& value) override {
        switch (address >> 12) {
            case 0x8:
            case 0x9:
            case 0xA:
            case 0xB: {
                const int shift = 4 * ((address >> 12) - 0x8);
                irq_latch = uint16_t((irq_latch & ~(0xF << shift)) | (value & 0xF) << shift);
                break;
            }
            case 0xC:
                set_irq(links, false);
                enable_after_ack = (value & 1) != 0;
                irq_enabled = (value & 2) != 0;
                eight_bit = (value & 4) != 0;
                if (irq_enabled) irq_counter = irq_latch;
                break;
            case 0xD:
                set_irq(links, false);
                irq_enabled = enable_after_ack;
                break;
            case 0xF:
                bank = value & 0x0F;
                select_banks();
                break;
            default: break;
        }
    }
    void count_cycles(int64_t cycles) override {
        if (!irq_enabled || cycles <= 0) return;
        const uint32_t span = eight_bit ? 0x100 : 0x10000;  // the counting part wraps at this
        const uint32_t mask = span - 1;
        const uint32_t part = irq_counter & mask;
        const int64_t to_wrap = span - part;
        if (cycles < to_wrap) {
            irq_counter = uint16_t((irq_counter & ~mask) | (part + cycles));
            return;
        }
        const uint32_t reload = irq_latch & mask;
        const uint32_t after = uint32_t(reload + (cycles - to_wrap) % (span - reload));
        irq_counter = uint16_t((irq_counter & ~mask) | after);
        set_irq(links, true, cycle_of_counted(links, cycles, to_wrap));
    }
    int64_t dots_to_irq(const PPU& ppu) const override {
        if (!irq_enabled) return NO_IRQ;
        const uint32_t span = eight_bit ? 0x100 : 0x10000;
        return dots_to_cycles(ppu, span - (irq_counter & (span - 1)));
    }
    void state(StateIO& io) override {
        io(bank);
        io(irq_latch);
        io(irq_counter);
        io(irq_enabled);
        io(enable_after_ack);
        io(eight_bit);
    }

private:
    void select_banks() {
        select_prg(links, 0x8000, 16, bank);
        select_prg(links, 0xC000, 16, -1);
    }
};

}  // namespace NES
