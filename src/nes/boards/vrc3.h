#pragma once
// Konami VRC3 (mapper 73): a 16 KB PRG bank at $8000 ($F000), the last 16 KB
// at $C000, 8 KB of CHR-RAM, and a counter of CPU cycles: $8000-$B000 set
// the 16-bit reload value four bits at a time, $C000 is the control
// (bit 0 enable after acknowledge, bit 1 enable, bit 2 8-bit mode; a write
// with bit 1 reloads the counter), $D000 acknowledges (and takes bit 0 as
// the enable). The counter counts up while enabled and raises the IRQ when
// it wraps (its low 8 bits in 8-bit mode), reloading from the latch.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

// The VRC3's counter and its plan.
struct Vrc3Irq {
    uint16_t latch = 0;
    uint16_t counter = 0;
    bool enabled = false;
    bool enable_after_ack = false;
    bool eight_bit = false;

    // $C000: acknowledges, takes the modes; enabled, the counter reloads.
    void control(const Components& links, uint8_t value) {
        Mapper::set_irq(links, false);
        enable_after_ack = (value & 1) != 0;
        enabled = (value & 2) != 0;
        eight_bit = (value & 4) != 0;
        if (enabled) counter = latch;
    }
    // $D000: acknowledges; the enable after acknowledge becomes the enable.
    void acknowledge(const Components& links) {
        Mapper::set_irq(links, false);
        enabled = enable_after_ack;
    }
    void run(const Components& links, int64_t cycles) {
        if (!enabled || cycles <= 0) return;
        const uint32_t span = eight_bit ? 0x100 : 0x10000;  // the counting part wraps at this
        const uint32_t mask = span - 1;
        const uint32_t part = counter & mask;
        const int64_t to_wrap = span - part;
        if (cycles < to_wrap) {
            counter = uint16_t((counter & ~mask) | (part + cycles));
            return;
        }
        const uint32_t reload = latch & mask;
        const uint32_t after = uint32_t(reload + (cycles - to_wrap) % (span - reload));
        counter = uint16_t((counter & ~mask) | after);
        Mapper::set_irq(links, true, cycle_of_counted(links, cycles, to_wrap));
    }
    int64_t dots_to_irq(const PPU& ppu) const {
        if (!enabled) return NO_IRQ;
        const uint32_t span = eight_bit ? 0x100 : 0x10000;
        return dots_to_cycles(ppu, span - (counter & (span - 1)));
    }
};

class VRC3 : public Mapper {
public:
    uint8_t bank = 0;
    Vrc3Irq irq;

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t& value) override {
        switch (address >> 12) {
            case 0x8:
            case 0x9:
            case 0xA:
            case 0xB: {
                const int shift = 4 * ((address >> 12) - 0x8);
                irq.latch = uint16_t((irq.latch & ~(0xF << shift)) | (value & 0xF) << shift);
                break;
            }
            case 0xC: irq.control(links, value); break;
            case 0xD: irq.acknowledge(links); break;
            case 0xF:
                bank = value & 0x0F;
                select_banks();
                break;
            default: break;
        }
    }
    void count_cycles(int64_t cycles) override { irq.run(links, cycles); }
    int64_t dots_to_irq(const PPU& ppu) const override { return irq.dots_to_irq(ppu); }
    void state(StateIO& io) override {
        io(bank);
        io(irq.latch);
        io(irq.counter);
        io(irq.enabled);
        io(irq.enable_after_ack);
        io(irq.eight_bit);
    }

private:
    void select_banks() {
        select_prg(links, 0x8000, 16, bank);
        select_prg(links, 0xC000, 16, -1);
    }
};

}  // namespace NES
