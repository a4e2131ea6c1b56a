// Idle loops under the frame driver: a loop whose iterations are all alike
// (a JMP to itself, a poll of RAM that only an interrupt handler changes, an
// IRQ whose handler is a lone RTI while the line stays high) is run through
// once under watch; when that iteration ends where it began, with nothing
// else of the machine touched, every further iteration would be the same,
// and the iterations that end before anything can tell them apart are added
// at once.
#pragma once
#include <cstdint>

namespace NES {

class CPU;

// The watch over the CPU's runs without a watcher (CPU::run). It looks at
// a landing (of a taken branch, JMP or RTI) once in LOOK_CYCLES cycles; when
// the next landing at the same address has the same registers and no
// register access came between, the iteration from there is run under
// watch (RAM kept aside, the clocks and interrupt lines noted), and at its
// end land() says how many cycles of whole iterations to add.
class IdleLoop {
public:
    // Cycles between two looks while nothing is watched.
    static constexpr int64_t LOOK_CYCLES = 1024;
    // Landings elsewhere (inner branches) one iteration may hold.
    static constexpr int MAX_OTHER_LANDINGS = 8;
    // Looks that pass over a loop found twice in a row to change something
    // before it is watched again.
    static constexpr int GIVE_UP_LOOKS = 32;
    // Iterations watched in a row while only the interrupt lines'
    // bookkeeping moves (or the PPU catches up).
    static constexpr int MAX_WATCHES = 3;

    // The clock from which a landing calls land(): 0 while a loop is
    // watched (every landing), INT64_MAX outside a run (so a single step
    // never gets there).
    int64_t next_look = INT64_MAX;
    // The core's register accesses (everything through the I/O path).
    uint32_t io_accesses = 0;
    // Cycles added so far, for tests and profiles.
    int64_t cycles_added = 0;

    void begin_run() {
        stage = Stage::looking;
        next_look = 0;
    }
    void end_run() { next_look = INT64_MAX; }
    // A taken branch, JMP or RTI landed at `target`, with the core's
    // registers, clock and poll stored into the CPU's fields. Out of line:
    // the core calls it only at a look or while a loop is watched. Returns
    // the cycles the core adds to its clock and its poll (0 or whole
    // iterations); a skip also moves the CPU's other clocks of the
    // iteration (the instruction's start, the last access's cycle, an SEI's
    // poll) on. Sets next_look.
    int64_t land(CPU& cpu, uint16_t target);

private:
    enum class Stage : uint8_t { looking, candidate, watching };
    // What a watched iteration changed: nothing, the interrupt lines or
    // their plan (or it caught the PPU up), or memory (or it made a
    // register access).
    enum class Change : uint8_t { none, lines, memory };
    Stage stage = Stage::looking;
    uint16_t target = 0;
    // Loops found twice in a row to change something (memory, or a register
    // access between landings), by the address looks land at: each passed
    // over by the next GIVE_UP_LOOKS looks that land there. Two, for the
    // loops whose iterations hold two landings.
    struct GivenUp {
        int32_t target = -1;
        int passes_left = 0;
    };
    GivenUp given_up[2];
    int last_given_up = 0;
    int watches_left = 0;
    int strikes = 0;
    int other_landings = 0;
    uint64_t registers = 0;
    uint32_t io_seen = 0;
    // Where the watched iteration began.
    int64_t cycles = 0, poll = 0, unmasked_poll = 0, instruction_start = 0, access_cycle = 0;
    int64_t nmi_edge = 0, irq_rise = 0, irq_watch = 0, catch_up_instruction = 0;
    uint8_t irq_sources = 0, data_bus = 0;
    bool nmi_due = false;
    // Internal RAM as it was there: the only memory a store reaches
    // without the register path.
    uint8_t ram[0x800] = {};

    void become_candidate(uint16_t landed_at, uint64_t key);
    bool strike();
    void elsewhere(const CPU& cpu);
    void begin_watch(const CPU& cpu);
    Change change(const CPU& cpu) const;
    int64_t skip(CPU& cpu);
};

}  // namespace NES
