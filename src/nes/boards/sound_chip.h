#pragma once
// What the boards with a sound chip share: hooking the chip into the APU's
// mix, and the exact jump of a divider over many CPU cycles.
#include <cstdint>

#include "../apu.h"
#include "../cpu/cpu.h"
#include "../mapper.h"

namespace NES {

// A divider that counts down each cycle and, when it is at 0, reloads with
// `period` and clocks its channel. Returns the clocks in `cycles` cycles,
// exactly as that many single cycles would give.
inline int64_t divider_clocks(int32_t& timer, int64_t period, int64_t cycles) {
    if (timer < 0) timer = 0;  // a stray loaded value counts as due
    if (cycles <= timer) {
        timer = int32_t(timer - cycles);
        return 0;
    }
    const int64_t after_first = cycles - timer - 1;  // cycles after the first clock
    const int64_t span = period + 1;
    timer = int32_t(period - after_first % span);
    return 1 + after_first / span;
}

// The chip becomes part of the console's mix, from the CPU's clock on.
inline void attach_sound(const Components& c, ExpansionSound& sound) {
    if (c.cpu == nullptr || c.cpu->apu == nullptr) return;
    c.cpu->apu->set_expansion(&sound);
    sound.clock = c.cpu->cycles;
}

// Before a register write: the chip runs through the cycles before the write's.
inline void catch_up_sound(const Components& c, ExpansionSound& sound) {
    if (c.cpu != nullptr) sound.run_to(c.cpu->cycles);
}

// A chip's clock in a state: saving runs it up to the APU first; loading
// takes the APU's (loaded before the board), so no clock is stored.
inline void sound_clock_state(StateIO& io, const Components& c, ExpansionSound& sound) {
    if (c.apu == nullptr) return;
    if (io.loading)
        sound.clock = c.apu->cpu_cycles;
    else
        sound.run_to(c.apu->cpu_cycles);
}

}  // namespace NES
