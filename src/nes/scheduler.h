#pragma once
// The console's step, shared by every driver (runFrame, the run thread, the
// tests): one CPU instruction, then the APU and the PPU catch up with it in
// the clock ratio of the real machine.
#include <cstdint>

#include "apu.h"
#include "cpu.h"
#include "ppu.h"

namespace NES {

// Runs one instruction; the APU runs until it has done half the CPU's cycles
// (rounded up), the PPU until it has done three dots per CPU cycle. `on_frame`
// is called right after the dot that completes a frame, before the next dot.
template <class OnFrame>
inline void step(CPU& cpu, APU& apu, PPU& ppu, OnFrame&& on_frame) {
    cpu.clock();
    const int64_t cycles = cpu.cycles;
    apu.run_until((cycles + 1) / 2);
    // The target is read again after every dot: a state loaded by `on_frame`
    // moves the clocks.
    while (ppu.total_cycles < 3 * cpu.cycles) {
        const int64_t frames = ppu.frames;
        ppu.cycle();
        if (ppu.frames != frames) on_frame();
    }
}

}  // namespace NES
