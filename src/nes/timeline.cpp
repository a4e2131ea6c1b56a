// The Timeline's plan: the next PPU event and board IRQ, the run limits, and
// the catch-ups before an access (see timeline.h).
#include "timeline_entries.h"

namespace NES {

void Timeline::sync_ppu(bool board_plan_holds) {
    PPU* ppu = cpu->ppu;
    if (ppu == nullptr) return;
    if (catch_up_instruction != instruction_start) {
        // The frame the instruction began in is the one a deferred PPU is
        // in (the driver plans the frame end); should a frame end come
        // before the instruction's start, the PPU first runs to the start.
        // Otherwise the catch-up is one run, so that the PPU's pieces are
        // not split at the instruction's start.
        const int64_t start = dots_of(instruction_start);
        if (start - ppu->total_cycles >= ppu->dots_before_frame_end())
            while (ppu->total_cycles < start) ppu->run(start);
        catch_up_instruction = instruction_start;
        catch_up_frames = ppu->frames;
    }
    if (ppu->frames == catch_up_frames) ppu->run(access_dot(access_cycle));
    // The plan changes when the PPU ran into it (the event came) or when a
    // board's interrupt is part of it, which the access may move; the other
    // events (vertical blank, frame end) stay where they are.
    if (deferred && ppu->total_cycles >= ppu_event) {
        ppu_event = 0;
        run_limit = 0;
    }
    if (!board_plan_holds) board_plan_moves();
}

void Timeline::begin_frame() {
    ppu_event = 0;  // plan before the first step
    cpu->ppu->forget_status_plan();
}

// The PPU answers for its own events, a board with a counter for its IRQ.
void Timeline::plan_ppu() {
    const PPU& ppu = *cpu->ppu;
    int64_t dots = ppu.dots_to_event();
    const Mapper* board = ppu.mapper;
    if (board != nullptr && board->clocked) {
        const int64_t irq = board->dots_to_irq(ppu);
        if (irq < dots) dots = irq < 1 ? 1 : irq;
    }
    ppu_event = ppu.total_cycles + dots;
}

}  // namespace NES
