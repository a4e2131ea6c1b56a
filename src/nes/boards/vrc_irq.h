#pragma once
// The IRQ counter Konami's VRC4 (and VRC6 and VRC7) carry: an 8-bit counter
// that counts up from the latch and raises the IRQ when it passes $FF, clocked
// by every CPU cycle (cycle mode) or by a prescaler that divides the CPU
// cycles by 113⅔ (scanline mode: 341 less 3 per cycle). Both run only while
// the IRQ is enabled.
#include <cstdint>

#include "../mapper.h"

namespace NES {

struct VrcIrq {
    static constexpr int32_t PRESCALER_PERIOD = 341;

    uint8_t latch = 0;
    uint8_t counter = 0;
    int16_t prescaler = PRESCALER_PERIOD;
    bool enabled = false;       // E
    bool enable_after_ack = false;  // A
    bool cycle_mode = false;    // M

    // Control register: acknowledges, takes A, E and M and restarts the
    // prescaler; with E set the counter restarts from the latch.
    void control(const Components& c, uint8_t value) {
        Mapper::set_irq(c, false);
        enable_after_ack = (value & 1) != 0;
        enabled = (value & 2) != 0;
        cycle_mode = (value & 4) != 0;
        prescaler = PRESCALER_PERIOD;
        if (enabled) counter = latch;
    }

    // Acknowledge register: the IRQ is withdrawn and A becomes E.
    void acknowledge(const Components& c) {
        Mapper::set_irq(c, false);
        enabled = enable_after_ack;
    }

    // Counter clocks that `cycles` CPU cycles give.
    int64_t clocks_in(int64_t cycles) {
        if (cycle_mode) return cycles;
        const int64_t steps = dots_of(cycles);
        if (steps < prescaler) {
            prescaler = int16_t(prescaler - steps);
            return 0;
        }
        const int64_t clocks = 1 + (steps - prescaler) / PRESCALER_PERIOD;
        prescaler = int16_t(prescaler - steps + clocks * PRESCALER_PERIOD);
        return clocks;
    }

    void run(const Components& c, int64_t cycles) {
        if (!enabled || cycles <= 0) return;
        const int64_t irq_at = cycles_to_irq();  // counted from 1, the run's first cycle
        int64_t clocks = clocks_in(cycles);
        const int64_t to_irq = 256 - counter;  // clocks until the counter passes $FF
        if (clocks < to_irq) {
            counter = uint8_t(counter + clocks);
            return;
        }
        clocks -= to_irq;
        counter = uint8_t(latch + clocks % (256 - latch));
        Mapper::set_irq(c, true, cycle_of_counted(c, cycles, irq_at));
    }

    // PPU dots until the IRQ (the board's dots_to_irq), NO_IRQ while disabled.
    int64_t dots_to_irq(const PPU& ppu) const {
        const int64_t cycles = cycles_to_irq();
        return cycles == NO_IRQ ? NO_IRQ : dots_to_cycles(ppu, cycles);
    }

    // CPU cycles until the IRQ, NO_IRQ while disabled.
    int64_t cycles_to_irq() const {
        if (!enabled) return NO_IRQ;
        const int64_t clocks = 256 - counter;
        if (cycle_mode) return clocks;
        // The prescaler clocks when dots_of(cycles) reaches prescaler, prescaler + 341, ...
        const int64_t steps = prescaler + (clocks - 1) * PRESCALER_PERIOD;
        return cycles_reaching(steps);
    }

    void state(StateIO& io) {
        io(latch);
        io(counter);
        io(prescaler);
        io(enabled);
        io(enable_after_ack);
        io(cycle_mode);
    }

    const char* state_error() const {
        if (prescaler < 1 || prescaler > PRESCALER_PERIOD) return "the VRC IRQ prescaler is out of range";
        return nullptr;
    }
};

}  // namespace NES
