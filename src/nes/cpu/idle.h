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

// A landing of a taken branch, JMP or RTI at `target`, with what the
// instruction core holds in its locals at that moment (after the
// instruction's cycles and poll were placed): the registers, the clock, the
// poll, and its count of register accesses (everything through the I/O path).
struct Landing {
    uint16_t target;
    uint8_t A, X, Y, P, SP;
    int64_t cycles;
    int64_t poll;
    uint32_t io_accesses;
};

// The watch over one CPU run (CPU::run without a watcher). It looks at one
// landing in LOOK_EVERY; when the next landing at the same address has the
// same registers and no register access came between, it is a candidate:
// the iteration from there is run under watch (RAM kept aside, the clocks
// and interrupt lines noted), and at its end the verdict says how many
// cycles of whole iterations to add.
class IdleLoop {
public:
    // Landings between two looks while nothing is watched.
    static constexpr int LOOK_EVERY = 64;
    // Landings elsewhere (inner branches) one iteration may hold.
    static constexpr int MAX_OTHER_LANDINGS = 8;

    struct Verdict {
        int64_t skip;   // cycles added to the clock and to the poll (whole iterations)
        int next_look;  // landings until the core calls again
    };

    // Out of line: the core calls it only at a look or while a loop is watched.
    // A skip also moves the CPU's other clocks of the iteration (the
    // instruction's start, the last access's cycle, an SEI's poll) on.
    Verdict land(CPU& cpu, const Landing& now);

private:
    enum class Stage : uint8_t { looking, candidate, watching };
    Stage stage = Stage::looking;
    uint16_t target = 0;
    // A loop found to change something (memory, a register access): not
    // watched again in this run.
    int32_t given_up = -1;
    int other_landings = 0;
    uint64_t registers = 0;
    uint32_t io_accesses = 0;
    // Where the watched iteration began.
    int64_t cycles = 0, poll = 0, unmasked_poll = 0, instruction_start = 0, access_cycle = 0;
    int64_t nmi_edge = 0, irq_rise = 0, irq_watch = 0;
    uint8_t irq_sources = 0, data_bus = 0;
    bool nmi_due = false;
    // Internal RAM as it was there: the only memory a store reaches
    // without the register path.
    uint8_t ram[0x800];

    Verdict elsewhere();
    void begin_watch(const CPU& cpu, const Landing& now);
    bool nothing_changed(const CPU& cpu, const Landing& now) const;
    int64_t skip(CPU& cpu, const Landing& now) const;
};

}  // namespace NES
