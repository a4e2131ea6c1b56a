// The watch over idle loops (see idle.h).
#include "cpu/idle.h"

#include <algorithm>
#include <cstring>

#include "cpu/cpu.h"

namespace NES {

namespace {

uint64_t registers_of(const CPU& cpu, uint16_t target) {
    return uint64_t(cpu.A) | uint64_t(cpu.X) << 8 | uint64_t(cpu.Y) << 16 | uint64_t(cpu.P) << 24 |
           uint64_t(cpu.SP) << 32 | uint64_t(target) << 40;
}

}  // namespace

int64_t IdleLoop::land(CPU& cpu, uint16_t landed_at) {
    if (stage == Stage::looking) {
        for (GivenUp& loop : given_up) {
            if (landed_at != loop.target) continue;
            next_look = cpu.cycles + LOOK_CYCLES;
            if (--loop.passes_left > 0) return 0;
            loop.target = -1;
        }
    }
    const uint64_t key = registers_of(cpu, landed_at);
    next_look = 0;
    switch (stage) {
        case Stage::looking:
            strikes = 0;
            become_candidate(landed_at, key);
            return 0;
        case Stage::candidate:
            if (landed_at != target) {
                elsewhere(cpu);
                return 0;
            }
            if (key != registers) break;
            if (io_accesses != io_seen) {  // a loop that polls a register, or a one-off access
                if (strike()) break;
                become_candidate(landed_at, key);
                return 0;
            }
            watches_left = MAX_WATCHES - 1;
            begin_watch(cpu);
            return 0;
        case Stage::watching:
            if (landed_at != target) {
                elsewhere(cpu);
                return 0;
            }
            if (key != registers) break;
            switch (change(cpu)) {
                case Change::none:
                    stage = Stage::looking;
                    next_look = cpu.cycles + LOOK_CYCLES;
                    return skip(cpu);
                case Change::lines:
                    // The interrupt lines' bookkeeping settled during the
                    // iteration (as the first poll after an RTI does while
                    // I holds a raised IRQ off): watch the next one.
                    if (--watches_left < 0) break;
                    begin_watch(cpu);
                    return 0;
                case Change::memory:
                    if (strike()) break;
                    become_candidate(landed_at, key);
                    return 0;
            }
            break;
    }
    stage = Stage::looking;
    next_look = cpu.cycles + LOOK_CYCLES;
    return 0;
}

void IdleLoop::become_candidate(uint16_t landed_at, uint64_t key) {
    stage = Stage::candidate;
    target = landed_at;
    registers = key;
    io_seen = io_accesses;
    other_landings = 0;
}

// A second time in a row: the loop is passed over for a while.
bool IdleLoop::strike() {
    if (++strikes < 2) return false;
    last_given_up = 1 - last_given_up;
    given_up[last_given_up] = {target, GIVE_UP_LOOKS};
    return true;
}

void IdleLoop::elsewhere(const CPU& cpu) {
    if (++other_landings <= MAX_OTHER_LANDINGS) return;
    stage = Stage::looking;
    next_look = cpu.cycles + LOOK_CYCLES;
}

void IdleLoop::begin_watch(const CPU& cpu) {
    stage = Stage::watching;
    other_landings = 0;
    cycles = cpu.cycles;
    poll = cpu.irq_poll;
    unmasked_poll = cpu.irq_unmasked_poll;
    instruction_start = cpu.timeline.instruction_start;
    access_cycle = cpu.timeline.access_cycle;
    nmi_edge = cpu.nmi_edge;
    irq_rise = cpu.irq_rise;
    irq_watch = cpu.irq_watch;
    catch_up_instruction = cpu.timeline.catch_up_instruction;
    irq_sources = cpu.irq_sources;
    data_bus = cpu.data_bus;
    nmi_due = cpu.nmi_due;
    std::memcpy(ram, cpu.memory, sizeof ram);
}

// None: the iteration made no register access, left RAM as it found it (an
// IRQ taken with the line staying high pushes what is already there), took
// no NMI, left the interrupt lines and their plan as they were and brought
// the PPU nowhere (as an interrupt sequence's NMI sample may).
IdleLoop::Change IdleLoop::change(const CPU& cpu) const {
    if (io_accesses != io_seen || cpu.jammed || cpu.data_bus != data_bus || cpu.dmc_poll_pending ||
        std::memcmp(ram, cpu.memory, sizeof ram) != 0)
        return Change::memory;
    if (cpu.nmi_edge != nmi_edge || cpu.nmi_due != nmi_due || cpu.irq_rise != irq_rise ||
        cpu.irq_sources != irq_sources || cpu.irq_watch != irq_watch ||
        cpu.timeline.catch_up_instruction != catch_up_instruction)
        return Change::lines;
    return Change::none;
}

// The iteration just watched began in the state it ended in, up to the
// clocks, each of which it either left alone or moved on by its length:
// every further iteration is the same, up to the first one a poll could
// tell apart (an NMI edge, an IRQ rising, a DMC fetch) or that reaches the
// run's end. Those before are added, each whole.
int64_t IdleLoop::skip(CPU& cpu) {
    const int64_t length = cpu.cycles - cycles;
    if (length <= 0 || cpu.irq_poll - poll != length) return 0;
    const int64_t unmasked_moved = cpu.irq_unmasked_poll - unmasked_poll;
    const int64_t start_moved = cpu.timeline.instruction_start - instruction_start;
    const int64_t access_moved = cpu.timeline.access_cycle - access_cycle;
    for (const int64_t moved : {unmasked_moved, start_moved, access_moved})
        if (moved != 0 && moved != length) return 0;
    // The last cycle the added iterations may end in. Every poll lies
    // before its instruction's end, so the polls they make see what the
    // watched one saw: no NMI edge, and the IRQ line either high all along
    // (it rose by the first poll) or not yet risen.
    int64_t last = std::min({cpu.timeline.run_limit - 1, cpu.nmi_edge, cpu.dmc_dma_at});
    if (cpu.irq_rise > poll) last = std::min(last, cpu.irq_rise);
    if (last <= cpu.cycles) return 0;
    const int64_t iterations = (last - cpu.cycles) / length;
    cpu.irq_unmasked_poll += iterations * unmasked_moved;
    cpu.timeline.instruction_start += iterations * start_moved;
    cpu.timeline.access_cycle += iterations * access_moved;
    cycles_added += iterations * length;
    return iterations * length;
}

}  // namespace NES
