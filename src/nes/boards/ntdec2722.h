#pragma once
// NTDEC 2722 (mapper 40): one switchable 8 KB PRG window at $C000 and an
// IRQ a fixed 4096 CPU cycles after it is enabled.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../rom.h"
#include "paging.h"

namespace NES {

class NTDEC2722 : public Mapper {
public:
    // PPU dots between IRQs (4096 CPU cycles).
    static constexpr uint16_t IRQ_PERIOD = 12288;
    uint16_t irq_counter = IRQ_PERIOD;
    bool irq_enabled = true;

    // 8 KB banks 6, 4, 5 and 7 at $6000, $8000, $A000 and $E000; $C000 is switched.
    void mount_prg() override {
        CPU& cpu = *links.cpu;
        ROM& rom = *cpu.rom;
        rom.copy_prg(cpu.memory + 0x6000, 48, 8);
        rom.copy_prg(cpu.memory + 0x8000, 32, 8);
        rom.copy_prg(cpu.memory + 0xA000, 40, 8);
        rom.copy_prg(cpu.memory + 0xE000, 56, 8);
    }

    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        if (address < 0xA000) {
            // Disables and acknowledges.
            irq_enabled = false;
            irq_counter = IRQ_PERIOD;
            set_irq(links, false);
        } else if (address < 0xC000) {
            irq_enabled = true;
        } else if (address >= 0xE000) {
            ROM* rom = cartridge(links);
            if (rom != nullptr && links.cpu != nullptr) rom->copy_prg(links.cpu->memory + 0xC000, value * 8, 8);
        }
    }

    void clock() override { count_dots(1); }

    void count_dots(int64_t dots) override {
        if (!irq_enabled || dots <= 0) return;
        // The counter starts over at the period each time it reaches 0.
        const int64_t until_irq = irq_counter == 0 ? 65536 : irq_counter;
        if (dots < until_irq) {
            irq_counter = uint16_t(irq_counter - dots);
            return;
        }
        // The dots were just run: the IRQ came with the until_irq-th of them.
        set_irq(links, true, cycle_of_dot(links, dots, until_irq));
        irq_counter = uint16_t(IRQ_PERIOD - (dots - until_irq) % IRQ_PERIOD);
    }

    int64_t dots_to_irq(const PPU&) const override {
        if (!irq_enabled) return NO_IRQ;
        return irq_counter == 0 ? 65536 : irq_counter;
    }

    void state(StateIO& io) override {
        io(irq_counter);
        io(irq_enabled);
    }
};

}  // namespace NES
