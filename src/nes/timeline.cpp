#include "timeline_entries.h"

namespace NES {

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
