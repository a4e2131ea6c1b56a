// The Timeline's plan: the next PPU event and board IRQ, the run limits, and
// the catch-ups before an access (see timeline.h).
#include "timeline_entries.h"

namespace NES {

namespace {

// The catch-up of Timeline::sync_ppu: false without a PPU.
inline bool catch_up(Timeline& t) {
    PPU* ppu = t.cpu->ppu;
    if (ppu == nullptr) return false;
    if (t.catch_up_instruction != t.instruction_start) {
        // The frame the instruction began in is the one a deferred PPU is
        // in (the driver plans the frame end); should a frame end come
        // before the instruction's start, the PPU first runs to the start.
        // Otherwise the catch-up is one run, so that the PPU's pieces are
        // not split at the instruction's start.
        const int64_t start = dots_of(t.instruction_start);
        if (start - ppu->total_cycles >= ppu->dots_before_frame_end())
            while (ppu->total_cycles < start) ppu->run(start);
        t.catch_up_instruction = t.instruction_start;
        t.catch_up_frames = ppu->frames;
    }
    if (ppu->frames == t.catch_up_frames) ppu->run(access_dot(t.access_cycle));
    return true;
}

}  // namespace

// The plan changes when the PPU ran into it (the event came) or when a
// board's interrupt is part of it, which the access may move; the other
// events (vertical blank, frame end) stay where they are.
void Timeline::sync_ppu() {
    if (catch_up(*this) && deferred && (cpu->ppu->total_cycles >= ppu_event || board_planned)) {
        ppu_event = 0;
        run_limit = 0;
    }
}

void Timeline::sync_ppu_keeping_plan() {
    if (catch_up(*this) && deferred && cpu->ppu->total_cycles >= ppu_event) {
        ppu_event = 0;
        run_limit = 0;
    }
}

void Timeline::begin_frame() {
    ppu_event = 0;  // plan before the first step
    const Mapper* board = cpu->ppu->mapper;
    board_planned = board != nullptr && board->clocked;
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
