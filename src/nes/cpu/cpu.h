// The console's CPU: registers, the bus and its I/O registers, interrupts,
// DMA, and the declarations of the instruction step, the trace and the
// state images, which have files of their own in this folder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "controller.h"
#include "cpu/idle.h"
#include "mapper.h"
#include "platform.h"  // NES_INLINE: small functions of the instruction step that must melt into it
#include "rom.h"
#include "state.h"
#include "timeline.h"

namespace NES {

class PPU;
class APU;
class ROM;
class Watcher;

// Bytes of a state slot: registers, CPU memory, PPU memory, board block.
constexpr size_t STATE_SIZE = 5 + 8 + 65536 + 16384 + BOARD_BLOCK_SIZE;  // 82189
// Bytes of battery-backed cartridge RAM ($6000-$7FFF).
constexpr size_t BATTERY_SIZE = 8192;
// CPU cycles an OAM DMA halts the CPU when it starts on an even cycle.
constexpr int64_t OAM_DMA_CYCLES = 513;
// The range of the master clock. A console runs (runFrame, the run thread)
// while its CPU has counted fewer than CLOCK_HORIZON cycles, about 447 days
// of emulated time, and stands still from there. States load and save with
// the same bound, so a loaded state always runs at least one frame and a
// saved one always loads again; a console at the horizon refuses to save.
// The clocks derived from the CPU's (PPU dots, APU cycles, a board's last
// write) may run a frame past it: they are checked against
// MAX_STATE_CYCLES. So every count derived from the clock (PPU dots and
// frames, APU cycles and samples, nanoseconds) stays far below where it
// could overflow.
constexpr int64_t MAX_STATE_CYCLES = int64_t(1) << 46;
constexpr int64_t CLOCK_HORIZON = MAX_STATE_CYCLES - (int64_t(1) << 40);
// A CPU cycle count a state may hold: one the console can run on from.
constexpr bool clock_in_range(int64_t cycles) { return cycles >= 0 && cycles < CLOCK_HORIZON; }
// CPU cycles of the interrupt sequence (NMI, IRQ), as of BRK.
constexpr int64_t INTERRUPT_CYCLES = 7;

// The sources of the IRQ line, one bit each: the line is high while any is
// set. Each is set and acknowledged by its own unit.
enum IrqSource : uint8_t {
    IRQ_FRAME = 0x01,  // APU frame counter: read $4015, or write $4017 with bit 6 set
    IRQ_DMC = 0x02,    // DMC sample end: write $4015, or clear bit 7 of $4010
    IRQ_BOARD = 0x04,  // the cartridge board (Mapper::set_irq): through the board's own registers
};
constexpr uint8_t IRQ_ALL_SOURCES = IRQ_FRAME | IRQ_DMC | IRQ_BOARD;
// CPU::irq_rise while the IRQ line is low, and CPU::irq_poll when an NMI is due.
constexpr int64_t NO_IRQ_RISE = INT64_MAX;
constexpr int64_t INTERRUPT_DUE = INT64_MAX;
// CPU::nmi_edge while no NMI edge waits.
constexpr int64_t NO_NMI_EDGE = INT64_MAX;

// The cycle of a BRK (counted from 0) by whose sample an NMI edge takes the
// instruction over: it pushes as it would (B set), then fetches the NMI
// vector. An IRQ sequence is taken over by an edge sampled one cycle later.
constexpr int64_t NMI_HIJACK_CYCLE = 3;
constexpr int64_t IRQ_NMI_HIJACK_CYCLE = 4;

// The console's 6502-family CPU (2A03, no decimal mode), stepped one whole
// instruction at a time with table-driven cycle counts.
class CPU {
public:
    // An operand location: a byte of `memory` (by its unfolded address) or
    // the accumulator `A`.
    using Location = uint8_t*;

    PPU* ppu = nullptr;
    APU* apu = nullptr;
    int32_t clock_speed = 1789773;
    uint8_t A = 0, X = 0, Y = 0;
    uint16_t PC = 0;
    // The size of the instruction being traced (set by the watched step).
    uint8_t ins_size = 1;
    uint16_t nmi_vector = 0xFFFA, reset_vector = 0xFFFC, irq_vector = 0xFFFE;
    uint8_t memory[65536] = {};
    ROM* rom = nullptr;
    int64_t cycles = 0;
    bool nmi_sample = false;
    // The IRQ line: the sources that hold it high (IrqSource bits).
    uint8_t irq_sources = 0;
    bool nmi_prev = false;
    bool debug = false;
    // A debugger's watches and patches (cpu/watcher.h): while set, the
    // instruction step takes its watched path. Not machine state.
    Watcher* watcher = nullptr;
    // The watch over idle loops of the frame driver's runs (cpu/idle.h).
    // Not machine state.
    IdleLoop idle_loop;
    ControllerPorts controllers;
    uint8_t SP = 0xFD;  // as the power-on reset sequence leaves it
    uint8_t P = 0x24;
    const char* op_names[256] = {};
    uint8_t cycle_table[256] = {};
    uint8_t cross_cycle_table[256] = {};
    const char* mode_names[256] = {};
    // Set by a JAM opcode: the CPU stays on it, takes no interrupt and only
    // burns 2 cycles per step until reset. While set, irq_watch stays at
    // its lowest (interrupt_watch), which sends every step to that check.
    bool jammed = false;
    // Boards whose 16 KB of PRG-ROM answer at $C000-$FFFF too (NROM, CNROM):
    // set by the board's mounting, so the bus never looks at the cartridge.
    bool fold_upper_prg = false;
    // The same as a mask on $8000-$FFFF: $BFFF when folding, else $FFFF.
    uint16_t upper_prg_mask = 0xFFFF;
    // Reads from here to $7FFF are plain memory: $6000 (below it the board's
    // registers or open bus answer), $8000 while the board answers reads of
    // $6000-$7FFF itself (Mapper::reads_ram). Set by follow_board_ram_reads.
    uint16_t plain_from = 0x6000;
    // Bytes of cartridge RAM at $6000-$7FFF, repeated through the 8 KB when
    // fewer: 0 when the cartridge has none, and then $6000-$7FFF hold the
    // open-bus value (the high byte of the address, the byte the CPU's data
    // bus carried last for absolute and indirect addressing) and writes
    // there store nothing. Set when the cartridge mounts.
    uint16_t cartridge_ram_span = 0x2000;
    // The CPU cycle in which the IRQ line went high; NO_IRQ_RISE while it is low.
    int64_t irq_rise = NO_IRQ_RISE;
    // The interrupt poll of the step just done, for the next step: the IRQ
    // is taken if the line rose no later than this cycle (the instruction's
    // poll point) and I, as the poll saw it, is clear; -1 after an interrupt
    // sequence and when a CLI or PLP found I set (it cleared it after its
    // poll); INTERRUPT_DUE when an NMI is due.
    int64_t irq_poll = -1;
    // The NMI edge was seen: the next step is the NMI sequence.
    bool nmi_due = false;
    // The poll point of an SEI or PLP that set I: that poll saw I clear.
    int64_t irq_unmasked_poll = -1;
    // The earlier of nmi_edge and irq_rise (irq_rise left out while I holds
    // a raised IRQ off), or earlier: the step looks at the interrupts only
    // when irq_watch <= irq_poll, and then works it out again. Derived, not
    // saved.
    int64_t irq_watch = NO_IRQ_RISE;
    // The opcode being executed (BRK's for an interrupt sequence): which of
    // its cycles write, for the DMC's fetch.
    uint8_t opcode = 0;
    // The CPU cycle in which the NMI input is first sampled high after the
    // PPU's NMI output rose (NO_NMI_EDGE when no edge waits): the NMI
    // sequence comes after the instruction whose poll point is at or after
    // it. An output that falls again before that sample leaves no edge.
    int64_t nmi_edge = NO_NMI_EDGE;
    // What irq_watch becomes where I stops holding the IRQ off: the lowest
    // value while jammed, so that the step looks at every turn.
    int64_t interrupt_watch() const {
        if (jammed) return INT64_MIN;
        return irq_rise < nmi_edge ? irq_rise : nmi_edge;
    }
    // The deferral protocol's state and entries: every bus access that
    // reaches the PPU, the APU or the board asks it first.
    Timeline timeline;
    // The cycles the last sprite DMA held the CPU: from the cycle after the
    // $4014 write to the last one before the CPU goes on (a DMC DMA inside it
    // lengthens it). Derived: only the DMC's DMA in the same step reads them.
    int64_t oam_dma_start = -2, oam_dma_end = -3;
    // The cycle in which the DMC's next DMA asks to halt the CPU
    // (APU::dmc_dma_cycle, which the APU keeps here whenever its DMC's plan
    // changes), INT64_MAX when none is coming.
    int64_t dmc_dma_at = INT64_MAX;
    // The last DMC DMA: the CPU cycle it halted the CPU in and the cycles it
    // took (see dmc_dma). Derived, read by the access it halted.
    int64_t dmc_halt = -1;
    int64_t dmc_stall = 0;
    // Set when such a DMA came during a register access of the instruction
    // core's step: the core moves its interrupt poll on (the access also
    // lowers irq_watch, so that the next step looks).
    bool dmc_poll_pending = false;
    void dmc_poll_moves() {
        dmc_poll_pending = true;
        irq_watch = INT64_MIN;
    }
    // The last value on the CPU's data bus where a read of an address that
    // nothing drives (open bus) can see it: before a register read the byte
    // fetched in the cycle before (the address's high byte, for every
    // addressing mode that reaches the registers), then the byte read or
    // written.
    uint8_t data_bus = 0;

    CPU();
    explicit CPU(bool debug);

    void reset();
    // The console's Reset button: the reset sequence of seven cycles, which
    // moves the stack pointer down three bytes without writing, disables
    // interrupts and loads PC from the reset vector. A, X, Y, the other flags
    // and memory are kept.
    void press_reset();
    void clock();
    // Instructions until `cycles` reaches `limit` (at least one), or until
    // one touches a register of a deferred PPU or APU (see Timeline).
    void run(int64_t limit);
    // The interrupt sequences: 7 cycles, P pushed with B clear.
    void start_nmi();
    void start_irq();
    // The PPU's NMI output rose after PPU dot `dot` - 1 (at total_cycles
    // `dot`), or fell with the PPU standing at `dot`.
    void nmi_rose(int64_t dot);
    void nmi_fell(int64_t dot);
    // An NMI edge sampled by cycle `by` (counted from 0) of the BRK or IRQ
    // sequence begun at `start` takes it over: true when it did (the edge
    // is used up).
    bool nmi_takes_over(int64_t start, int64_t by);
    // A source raises the IRQ line in CPU cycle `at`; an acknowledgement
    // withdraws it.
    void raise_irq(uint8_t source, int64_t at) {
        irq_sources |= source;
        if (at < irq_rise) irq_rise = at;
        if (at < irq_watch) irq_watch = at;
    }
    void acknowledge_irq(uint8_t source) {
        irq_sources &= static_cast<uint8_t>(~source);
        if (irq_sources == 0) {
            irq_rise = NO_IRQ_RISE;
            irq_watch = interrupt_watch();
        }
    }
    // Whether CPU cycle `cycle` of the step just run (or running) is one in
    // which the CPU writes.
    bool write_cycle(int64_t cycle) const;
    // The end of the step just run (or running), before a sprite DMA it started.
    int64_t instruction_end() const { return cycles == oam_dma_end + 1 ? oam_dma_start : cycles; }
    // The DMC's DMA asks to halt the CPU in cycle `request`: it halts in the
    // first cycle from there on in which the CPU reads (dmc_halt_cycle),
    // reads that address again in a dummy cycle and, when the next cycle is
    // a put (even) cycle, in an alignment cycle, then fetches in a get (odd)
    // cycle: 3 or 4 cycles (dmc_stall), by which the CPU's later cycles and
    // its interrupt poll move on. Inside a sprite DMA it takes that DMA's get
    // and so costs 2 cycles, or 1 or 3 at its very end.
    void dmc_dma(int64_t request);
    int64_t dmc_halt_cycle(int64_t request) const;
    // A DMC DMA halts the CPU at or before the read of register `address`
    // `back` cycles before the instruction's end: the read comes after it,
    // repeated as the halted CPU repeats it.
    uint8_t read_in_dmc_dma(uint16_t address, int back);

    bool get_flag(char letter) const;
    void set_flag(char letter, bool value);
    // The stack in page $01, below `sp`: the one push and pull, for the
    // CPU's own SP and for the instruction core's copy of it.
    NES_INLINE static void stack_push(uint8_t* memory, uint8_t& sp, uint8_t value) {
        memory[0x0100 + sp] = value;
        --sp;
    }
    NES_INLINE static uint8_t stack_pull(const uint8_t* memory, uint8_t& sp) {
        ++sp;
        return memory[0x0100 + sp];
    }
    void stack_push(uint8_t value) { stack_push(memory, SP, value); }
    uint8_t stack_pull() { return stack_pull(memory, SP); }
    long get_addr(Location location) const;
    int emulated_clock_speed(long long elapsed_ns) const;

    // Controller ports 0 ($4016) and 1 ($4017); other ports are ignored.
    void set_controller(Controller* controller, uint8_t port);

    // Bus.
    void map_memory(Location& location) const;
    uint8_t read(Location location, bool notify_mapper);
    void write(Location location, uint8_t value);
    // Fold a mirrored address onto the byte that backs it; `upper_mask`
    // folds $C000-$FFFF onto $8000-$BFFF for 16 KB cartridges.
    NES_INLINE static uint16_t fold(uint16_t address, uint16_t upper_mask) {
        switch (address >> 13) {
            case 0: return address & 0x07FF;
            case 1: return 0x2000 | (address & 7);
            case 6:
            case 7: return static_cast<uint16_t>(address & upper_mask);
            default: return address;
        }
    }
    uint16_t fold(uint16_t address) const { return fold(address, upper_prg_mask); }
    // The CPU's bus, in one place for every caller (the instruction core
    // keeps `upper_mask` in a local and hands its own register access).
    // RAM and cartridge memory are read without looking at the I/O
    // registers; so is memory from `plain_from`; `registers` answers the
    // rest (folded).
    template <class Registers>
    NES_INLINE static uint8_t bus_read(const uint8_t* memory, uint16_t upper_mask, uint16_t plain_from,
                                       uint16_t address, Registers&& registers) {
        if (address >= 0x8000) return memory[address & upper_mask];
        if (address < 0x2000) return memory[address & 0x07FF];
        if (address >= plain_from) return memory[address];
        return registers(fold(address, upper_mask));
    }
    // A read of $4018-$5FFF the board answers (registers with side effects,
    // RAM of its own).
    uint8_t read_board(uint16_t address);
    // A write that only stores into internal RAM: no trace line, no board watching it.
    NES_INLINE bool plain_ram_write(uint16_t address) const {
        return address < 0x2000 && !debug &&
               (rom == nullptr || !rom->mapper || (address & 0x07FF) < rom->mapper->watched_from);
    }
    // Whether every write to internal RAM is such a write (while the trace
    // and the board stay as they are).
    bool ram_writes_plain() const {
        return !debug && (rom == nullptr || !rom->mapper || rom->mapper->watched_from >= 0x0800);
    }
    // Boards never react to reads, so notify_mapper changes nothing. An
    // access from outside an instruction counts as one in the last cycle
    // done, which the PPU has already run through.
    NES_INLINE uint8_t read_address(uint16_t address, bool notify_mapper = true) {
        (void)notify_mapper;
        return bus_read(memory, upper_prg_mask, plain_from, address, [this, address](uint16_t folded) {
            timeline.access_cycle = cycles - 1;
            data_bus = static_cast<uint8_t>(address >> 8);
            data_bus = read_register(folded);
            return data_bus;
        });
    }
    NES_INLINE void write_address(uint16_t address, uint8_t value) {
        if (plain_ram_write(address)) {
            memory[address & 0x07FF] = value;
            return;
        }
        timeline.access_cycle = cycles - 1;
        write_bus(address, value);
    }
    // The whole write path: trace line, register effect, board, store.
    void write_bus(uint16_t address, uint8_t value);
    // Little-endian word at `address` and `address + 1` (16-bit wrap).
    NES_INLINE uint16_t read_word(uint16_t address) {
        const uint8_t lo = read_address(address);
        return static_cast<uint16_t>(lo | read_address(static_cast<uint16_t>(address + 1)) << 8);
    }
    // Reads of $2000-$4017 (folded), with their side effects, and of the
    // board's registers below plain_from.
    uint8_t read_register(uint16_t address);
    // The same from the instruction core, which keeps the clock and the
    // opcode in locals: `at` is the clock, `back` the access's cycle from
    // the end (see Timeline::access_cycle). `cycles` is the clock afterwards.
    uint8_t read_io(uint16_t address, int64_t at, uint8_t instruction, int back);
    // A read of controller port `port`: bit 0 the next button, bits 5-7 the
    // open bus (the port's $40, read with an absolute address).
    NES_INLINE uint8_t read_controller(int port) {
        return static_cast<uint8_t>((data_bus & 0xE0) | controllers.read(port));
    }
    // Immediate effect of a write to $2000-$4017 (folded); may mask `value`.
    void write_register(uint16_t address, uint8_t& value);
    void oam_dma(uint8_t page);
    Components components();

    // Cartridge mounting: records `rom`, fills battery RAM from the file
    // `battery_file` (none when empty) if the cartridge has a battery, and lets
    // the board copy its power-on PRG banks into `memory`.
    void mount_cartridge(ROM& rom, const std::string& battery_file);
    // The same with the battery file of config_dir when `load_ram`.
    void loadRom(ROM& rom, bool load_ram);
    // $C000-$FFFF answer with $8000-$BFFF (or not).
    void set_upper_fold(bool fold) {
        fold_upper_prg = fold;
        upper_prg_mask = fold ? 0xBFFF : 0xFFFF;
    }
    void read_battery_file(const char* path);
    // Sets plain_from for the board as it stands: called when the cartridge
    // mounts, when a state is loaded and by boards whose registers change
    // what reads of $6000-$7FFF give.
    void follow_board_ram_reads();

    // Trace text.
    void ins_str(char* buffer, uint8_t opcode) const;
    void ins_str_mem(char* buffer, Location instruction, Location operand);

    // State slot image (STATE_SIZE bytes, little-endian fields). load_state
    // expects an image that state_error() accepted.
    void save_state(uint8_t* out);
    void load_state(const uint8_t* in);
    // Why an image cannot be loaded, or nullptr when it can.
    static const char* state_error(const uint8_t* in, size_t size);
    // The same for the slot layout's registers at the start of `in` (a whole
    // image or the REGISTERS_SIZE bytes of a compact one): a PC outside 0-65535.
    static const char* registers_error(const uint8_t* in, size_t size);
    // The slot layout's fields without the memories (registers, board
    // block), as fixed_state() walks them with the bulk absent; loading
    // expects a PC that state_error() would accept.
    static constexpr size_t REGISTERS_SIZE = 5 + 8 + BOARD_BLOCK_SIZE;
    void load_registers(const uint8_t* in);
    // The fields of the state slot layout: registers, both memories, the board block.
    void fixed_state(StateIO& io);
    // Every other field the CPU needs to go on exactly: counters, interrupt
    // lines, controller ports.
    void state(StateIO& io);
    // Why the fields just loaded by state() cannot run, or nullptr.
    const char* state_error() const;
    void save_ram(uint8_t* out) const;                  // battery_size() bytes (the board's NVRAM)
    void load_ram(const uint8_t* in, size_t size);      // fills only the first `size` bytes
    // Bytes of the battery file's cartridge RAM: BATTERY_SIZE for iNES
    // images, the NES 2.0 header's PRG-NVRAM (at most what the board maps:
    // the 8 KB at $6000 unless it has RAM banks).
    size_t battery_size() const;
    // A write to $6000-$7FFF on a cartridge with less than 8 KB of RAM
    // (or none): into every mirror of the byte, or nowhere.
    void store_cartridge_ram(uint16_t address, uint8_t value);
    // The board's battery-backed bytes beyond the cartridge RAM (at most
    // Mapper::MAX_BATTERY_EXTRA), which the battery file keeps after it.
    size_t save_battery_extra(uint8_t* out) const;

    // Opcode tables.
    void define_opcodes();
    void define_timings();

    void print_trace(Location instruction, Location operand);
};

}  // namespace NES
