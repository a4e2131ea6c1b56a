// The Timeline's entries that the bus calls on every register access and
// the frame driver on every run, defined where those callers can inline them.
#pragma once
#include "apu.h"
#include "cpu/cpu.h"
#include "ppu.h"
#include "timeline.h"

namespace NES {

inline void Timeline::before_access(Reach reach) {
    switch (reach) {
        case Reach::ppu: sync_ppu(); break;
        case Reach::apu: sync_apu(); break;
        case Reach::board_write:
            sync_ppu();
            sync_apu();
            if (cpu->apu != nullptr) after_apu_access();
            break;
    }
}

inline void Timeline::before_ppu_write(uint16_t address, uint8_t value) {
    sync_ppu_keeping_plan();
    if (board_planned && cpu->ppu != nullptr && cpu->ppu->write_reaches_counter(address, value)) board_plan_moves();
}

inline void Timeline::before_board_write(const Mapper& board, uint16_t address) {
    sync_ppu_keeping_plan();
    if (board_planned && board.write_moves_irq(address)) board_plan_moves();
    sync_apu();
    if (cpu->apu != nullptr) after_apu_access();
}

// APU registers are accessed in the instruction's last cycle (where loads
// and stores access them): the APU runs through that cycle first, whichever
// driver steps the machine, so the access sees what the APU did in it. A
// DMC fetch on the way stalls the CPU, moving its clock on.
inline void Timeline::sync_apu() {
    if (cpu->apu == nullptr) return;
    cpu->apu->run_to_cpu();
}

// The run ends where the frame driver would now end it for the APU: after
// the step that holds the APU's next event, which the access may have moved.
inline void Timeline::after_apu_access() {
    const int64_t event = cpu->apu->cpu_event();
    if (event < run_limit - 1) run_limit = event + 1;
}

NES_INLINE bool Timeline::read_status_ahead(PPU& ppu, uint8_t& value) {
    return deferred && (catch_up_instruction != instruction_start || ppu.frames == catch_up_frames) &&
           ppu.read_status_ahead(access_dot(access_cycle), value);
}

inline void Timeline::before_nmi_sample() {
    if (!deferred || access_dot(access_cycle) >= ppu_event) sync_ppu();
}

inline int64_t Timeline::next_limit() const {
    // Steps up to the first one that ends past a planned event: the PPU's,
    // or the APU's. An IRQ that rises in a step is polled at the end of a
    // later one, and a DMC stall lands in the step that holds its cycle, the
    // step after which the APU catches up.
    int64_t limit = cycles_reaching(ppu_event);
    const int64_t apu_event = cpu->apu->cpu_event();
    if (apu_event < limit - 1) limit = apu_event + 1;
    return limit;
}

inline bool Timeline::ppu_event_due() const { return dots_of(cpu->cycles) >= ppu_event; }

}  // namespace NES
