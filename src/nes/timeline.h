// The console's clocks side by side: the one home of the ratio between the
// CPU's cycles and the PPU's dots and of the dots at which a CPU cycle's bus
// access and NMI sample happen, and the Timeline: the protocol by which the
// frame driver lets the PPU and the APU run behind the CPU until something
// must see them.
#pragma once
#include <cstdint>

namespace NES {

class CPU;
class Mapper;
class PPU;

// PPU dots per CPU cycle (NTSC). CPU cycle c spans dots 3c to 3c + 2,
// counted from dot 0 of the console.
constexpr int64_t DOTS_PER_CYCLE = 3;

// The PPU's dot count once it has done the dots of `cycles` CPU cycles.
constexpr int64_t dots_of(int64_t cycles) { return DOTS_PER_CYCLE * cycles; }
// CPU cycles whole within `dots` dots (`dots` >= 0).
constexpr int64_t cycles_in(int64_t dots) { return dots / DOTS_PER_CYCLE; }
// The first CPU cycle count c with dots_of(c) >= `dots`, for any sign.
constexpr int64_t cycles_reaching(int64_t dots) {
    return dots <= 0 ? -((-dots) / DOTS_PER_CYCLE) : (dots + DOTS_PER_CYCLE - 1) / DOTS_PER_CYCLE;
}

// Where the PPU stands, in dots, when the CPU's bus access of CPU cycle c
// happens: after dot 3c + ACCESS_DOT - 1 (the PPU's total_cycles is
// 3c + ACCESS_DOT), the first of the cycle's three dots done.
constexpr int64_t ACCESS_DOT = 1;
constexpr int64_t access_dot(int64_t cycle) { return dots_of(cycle) + ACCESS_DOT; }
// The CPU samples its NMI input once per cycle, after dot 3c + NMI_SAMPLE_DOT - 1
// of cycle c: an NMI output that rose by then is latched in that cycle.
constexpr int64_t NMI_SAMPLE_DOT = 2;
constexpr int64_t nmi_sample_dot(int64_t cycle) { return dots_of(cycle) + NMI_SAMPLE_DOT; }

// What a bus access reaches, for Timeline::before_access.
enum class Reach : uint8_t {
    ppu,          // $2000-$2007, $4014, a board register read: the PPU catches up
    apu,          // $4000-$4013, $4015, $4017: the APU catches up
    board_write,  // a write to a board register: both catch up (banks, mirroring, counters)
};

// The deferral protocol. Under the frame driver (NES::run_frame) the PPU and
// the APU fall behind the CPU; they catch up when an access reaches them
// (before_access) and when the plan says one of them is about to do
// something the CPU sees without an access: the PPU's NMI output, a board's
// IRQ, the frame end (PPU::dots_to_event, Mapper::dots_to_irq), the APU's
// IRQ or DMC fetch (APU::cpu_event). The plan ends the CPU's run (run_limit)
// after the step that holds the earliest of them. Not part of the machine:
// nothing here is saved, and a driver that steps (NES::step) leaves
// `deferred` false, with which every access catches up.
class Timeline {
public:
    // The CPU that owns it (set by the CPU's constructors): its clock and
    // its links to the PPU and the APU. A copy of a CPU (a snapshot) keeps
    // the original's, as it keeps the original's PPU and APU.
    CPU* cpu = nullptr;
    // Set while the frame driver lets the PPU and the APU fall behind.
    bool deferred = false;
    // Whether the plan holds a board's IRQ (a board with a counter), as
    // begin_frame found it.
    bool board_planned = false;
    // Where CPU::run stops; a catch-up that moves the plan ends the run
    // after the instruction.
    int64_t run_limit = 0;
    // The plan of the PPU: the dot count (a PPU::total_cycles value) from
    // which it may have done something the CPU sees without an access.
    // 0 asks for a plan.
    int64_t ppu_event = 0;
    // The CPU cycle of the bus access being made: register accesses catch
    // the PPU up to its dot (access_dot). Set by whoever accesses the bus.
    int64_t access_cycle = 0;
    // The CPU's clock when the instruction being executed began: the moment
    // its bus accesses happen for the PPU, which runs after the instruction.
    // Set by the instruction step.
    int64_t instruction_start = 0;
    // The instruction (by its start) whose accesses have caught the PPU up,
    // and the PPU's frame count when they began: the catch-up of one
    // instruction never runs past the end of a frame, so that the drivers
    // can call their per-frame function right after it.
    int64_t catch_up_instruction = -1;
    int64_t catch_up_frames = 0;

    // The one entry for the CPU: before an access that reaches `reach` in
    // cycle access_cycle, what it sees catches up with it.
    inline void before_access(Reach reach);
    // The same for the writes whose effect on a board's IRQ is known once
    // the PPU stands at their dot: before a write of `value` to `address`
    // ($2000-$2007, $4014; Reach::ppu), and before a write to a register of
    // `board` (Reach::board_write). A board's plan holds over the writes that
    // cannot move its IRQ (PPU::write_reaches_counter, Mapper::write_moves_irq).
    inline void before_ppu_write(uint16_t address, uint8_t value);
    inline void before_board_write(const Mapper& board, uint16_t address);
    // After an access to the APU (or to a board with a sound chip): the APU's
    // next event may have moved, and the run ends after the step holding it.
    inline void after_apu_access();
    // A $2002 read of `ppu` (the CPU's, which the bus holds at hand) under
    // the frame driver whose answer the PPU's work up to the access's dot
    // cannot change: answered without running the PPU (true, the byte in
    // `value`).
    inline bool read_status_ahead(PPU& ppu, uint8_t& value);
    // Before the NMI sample of an interrupt sequence's cycle access_cycle: a
    // deferred PPU raises its NMI output no earlier than its planned event,
    // so before that the edge known now is the edge there is.
    inline void before_nmi_sample();
    // The PPU up to the access's dot (see before_access): out of line, so
    // that the register paths that need no catch-up stay short. The access
    // may move a board's IRQ, and the plan is made again after it; with
    // sync_ppu_keeping_plan the caller judges that (board_plan_moves).
    void sync_ppu();
    void sync_ppu_keeping_plan();
    inline void board_plan_moves() {
        if (deferred && board_planned) {
            ppu_event = 0;
            run_limit = 0;
        }
    }
    // The APU through the instruction's last cycle (see before_access).
    inline void sync_apu();
    // (The entries marked inline are defined in timeline_entries.h, where
    // the bus and the frame driver call them on every access and run.)

    // For the frame driver: the start of a frame's deferral (the plan made
    // afresh: memory may have been written between frames), the CPU cycle
    // its next run ends at, whether the CPU has reached the PPU's planned
    // event, and the plan made again from where the PPU stands.
    void begin_frame();
    inline int64_t next_limit() const;
    inline bool ppu_event_due() const;
    void plan_ppu();
};

}  // namespace NES
