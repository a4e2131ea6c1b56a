#pragma once
// The console's step, shared by every driver (runFrame, the run thread, the
// tests): one CPU instruction, then the APU and the PPU catch up with it in
// the clock ratio of the real machine.
#include <cstdint>

#include "apu.h"
#include "cpu/cpu.h"
#include "cpu/watcher.h"
#include "ppu.h"
#include "timeline_entries.h"

namespace NES {

// Runs the PPU until it has done three dots per CPU cycle; `on_frame` is
// called right after each dot that completes a frame, before the next dot.
// The target is read again after every frame: a state loaded by `on_frame`
// moves the clocks.
template <class OnFrame>
inline void run_ppu(CPU& cpu, PPU& ppu, OnFrame& on_frame) {
    while (ppu.total_cycles < dots_of(cpu.cycles)) {
        const int64_t frames = ppu.frames;
        ppu.run(dots_of(cpu.cycles));
        if (ppu.frames != frames) on_frame();
    }
}

// Runs one instruction (or interrupt sequence); the APU runs until it has
// done the CPU's cycles (a DMC fetch on the way adds its stall to them), the
// PPU until it has done three dots per CPU cycle. `on_frame` is called right
// after the dot that completes a frame, before the next dot.
// A watcher then hears of the step: true when it asks to stop.
template <class OnFrame>
inline bool step(CPU& cpu, APU& apu, PPU& ppu, OnFrame&& on_frame) {
    const int64_t frames = ppu.frames;
    cpu.clock();
    apu.run_to_cpu();
    // A register access late in the instruction may have brought the PPU to
    // the end of the frame (and no further).
    if (ppu.frames != frames) on_frame();
    run_ppu(cpu, ppu, on_frame);
    return cpu.watcher != nullptr && cpu.watcher->stepped(cpu);
}

// Steps until the PPU completes a frame: the same machine states as repeating
// step(), with the PPU and the APU left behind the CPU between the moments
// anything can see them. They catch up when the CPU touches one of their
// registers or a board register (the CPU asks the Timeline, see
// Timeline::before_access), and when the Timeline's plan says the PPU is
// about to change the NMI line, a board to raise its IRQ or the frame to
// end, or the APU to raise its IRQ or stall the CPU for a DMC fetch. On
// return both have caught up with the CPU.
// A watcher hears of its hits after the instruction that made them, with
// both caught up, and may end the frame there; it hears of the frame's end.
template <class OnFrame>
inline void run_frame(CPU& cpu, APU& apu, PPU& ppu, OnFrame&& on_frame) {
    const int64_t frames = ppu.frames;
    // The traces show registers as they are at each step.
    if (cpu.debug || (cpu.watcher != nullptr && cpu.watcher->every_instruction)) {
        while (ppu.frames == frames)
            if (step(cpu, apu, ppu, on_frame)) return;
        return;
    }
    Timeline& timeline = cpu.timeline;
    struct Deferral {
        Timeline& timeline;
        const bool before;
        explicit Deferral(Timeline& t) : timeline(t), before(t.deferred) { timeline.deferred = true; }
        ~Deferral() { timeline.deferred = before; }
    } deferral(timeline);
    timeline.begin_frame();
    while (ppu.frames == frames) {
        cpu.run(timeline.next_limit());
        apu.run_to_cpu();
        if (ppu.frames != frames) {  // ended by a register access's catch-up, as in step()
            on_frame();
            break;
        }
        // An access dropped the plan (it may have moved an event): the plan
        // is made again from where the PPU stands, which needs no catch-up.
        if (timeline.ppu_event == 0) timeline.plan_ppu();
        if (timeline.ppu_event_due()) {
            run_ppu(cpu, ppu, on_frame);
            timeline.plan_ppu();
        }
        // A watched access ended the run (Watcher::hits_waiting). Whoever
        // hears of it may change the machine (memory, a state): plan anew.
        if (cpu.watcher != nullptr && cpu.watcher->hits_waiting) {
            run_ppu(cpu, ppu, on_frame);
            if (cpu.watcher->stepped(cpu)) return;
            ppu.forget_status_plan();
            timeline.plan_ppu();
        }
    }
    run_ppu(cpu, ppu, on_frame);
    if (cpu.watcher != nullptr) cpu.watcher->stepped(cpu);
}

}  // namespace NES
