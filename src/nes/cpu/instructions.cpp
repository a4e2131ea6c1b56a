// The instruction set: the step's dispatch over the opcode rows, the
// addressing modes and the operations, with the tables derived from the rows
// (write cycles, dummy reads).
#include <cstring>

#include "ppu.h"

#include "cpu/cpu.h"
#include "cpu/idle.h"
#include "cpu/opcodes.h"
#include "cpu/watcher.h"

namespace NES {

namespace {

using namespace opcodes;

constexpr uint8_t FLAG_C = 0x01;
constexpr uint8_t FLAG_Z = 0x02;
constexpr uint8_t FLAG_I = 0x04;
constexpr uint8_t FLAG_D = 0x08;
constexpr uint8_t FLAG_B = 0x10;
constexpr uint8_t FLAG_5 = 0x20;
constexpr uint8_t FLAG_V = 0x40;
constexpr uint8_t FLAG_N = 0x80;

// A read-modify-write instruction reads its operand three cycles before its
// end, writes it back unchanged in the next and the result in its last.
constexpr int RMW_READ = 3;

// What the unstable XAA and LXA OR into A before masking. Real parts vary
// (0xEE, 0xFF, ...); with 0xFF, LXA #n loads n into A and X, which is what
// blargg's instruction tests check.
constexpr uint8_t UNSTABLE_MAGIC = 0xFF;

// The cycles in which an instruction writes: `count` cycles in a row,
// starting `from_end` cycles before its end.
struct WriteCycles {
    uint8_t from_end = 0;
    uint8_t count = 0;
};

constexpr WriteCycles writes_of(const OpcodeRow& name) {
    if (stores(name.op) || one_of(name.op, "PHA", "PHP")) return {1, 1};
    // Read-modify-write: the unchanged byte, then the result.
    if (read_modify_write(name.op) && !same_text(name.mode, "acc")) return {2, 2};
    if (same_text(name.op, "JSR")) return {3, 2};  // the return address, then the target's high byte is read
    if (same_text(name.op, "BRK")) return {5, 3};  // PC and P, then the vector is read
    return {};
}

struct WriteTable {
    WriteCycles of[256];
};
constexpr WriteTable write_table() {
    WriteTable table{};
    for (int opcode = 0; opcode < 256; ++opcode) table.of[opcode] = writes_of(OPCODES[opcode]);
    return table;
}
constexpr WriteTable WRITES = write_table();

// The dummy read of an indexed instruction (absolute,X / absolute,Y /
// (indirect),Y): which index, whether it is made without a carry into the
// high byte (stores and read-modify-writes) and its cycle from the end.
struct DummyRead {
    bool by_x = false;
    bool always = false;
    uint8_t back = 2;
};
struct DummyTable {
    DummyRead of[256];
};
constexpr DummyTable dummy_table() {
    DummyTable table{};
    for (int opcode = 0; opcode < 256; ++opcode) {
        const OpcodeRow& name = OPCODES[opcode];
        const WriteCycles writes = writes_of(name);
        table.of[opcode].by_x = same_text(name.mode, "absx");
        table.of[opcode].always = writes.count > 0;
        table.of[opcode].back = writes.count == 2 ? 4 : 2;
    }
    return table;
}
constexpr DummyTable DUMMY_READS = dummy_table();
static_assert(DUMMY_READS.of[0xBD].by_x && !DUMMY_READS.of[0xBD].always && DUMMY_READS.of[0x9D].always &&
                  DUMMY_READS.of[0xFE].back == 4 && !DUMMY_READS.of[0x91].by_x,
              "dummy reads");
static_assert(WRITES.of[0x8D].count == 1 && WRITES.of[0xEE].count == 2 && WRITES.of[0x0A].count == 0, "write cycles");

// The one-byte instructions whose read of the byte after the opcode is
// made: those that leave through the stack or push and pull, which programs
// run from the I/O registers use; the others (transfers, counters, flags,
// accumulator shifts) run in the tightest loops, and their read is left out
// to keep those fast.
struct NextByteTable {
    bool of[256];
};
constexpr NextByteTable next_byte_reads() {
    NextByteTable table{};
    for (int opcode = 0; opcode < 256; ++opcode)
        table.of[opcode] = one_of(OPCODES[opcode].op, "BRK", "RTI", "RTS", "PHA", "PHP", "PLA", "PLP");
    return table;
}
constexpr NextByteTable READS_NEXT_BYTE = next_byte_reads();

// N and Z as a result byte sets them: one load where the flags are set.
struct FlagTable {
    uint8_t of[256];
};
constexpr FlagTable zn_flags() {
    FlagTable table{};
    for (int value = 0; value < 256; ++value)
        table.of[value] = static_cast<uint8_t>((value & FLAG_N) | (value == 0 ? FLAG_Z : 0));
    return table;
}
constexpr FlagTable ZN_FLAGS = zn_flags();
static_assert(ZN_FLAGS.of[0] == FLAG_Z && ZN_FLAGS.of[0x80] == FLAG_N && ZN_FLAGS.of[0x7F] == 0, "N and Z");

}  // namespace

bool CPU::write_cycle(int64_t cycle) const {
    const WriteCycles writes = WRITES.of[opcode];
    const int64_t first = instruction_end() - writes.from_end;
    return cycle >= first && cycle < first + writes.count;
}

void CPU::define_timings() {
    for (int opcode = 0; opcode < 256; ++opcode) {
        cycle_table[opcode] = OPCODES[opcode].cycles;
        cross_cycle_table[opcode] = OPCODES[opcode].crossed;
    }
}

namespace {

// ---------------------------------------------------------------- the step

// What the watched step hears of a CPU that traces without a watcher: no
// marks, no hits, no patches.
class NoWatcher : public Watcher {
public:
    void instruction(const CPU&) override {}
    void hit(uint8_t, uint16_t, uint8_t, uint16_t, int64_t) override {}
    uint8_t patch(uint16_t, uint8_t value) const override { return value; }
    bool stepped(CPU&) override { return false; }
};

Watcher* watcher_of(CPU& cpu) {
    static NoWatcher none;
    return cpu.watcher != nullptr ? cpu.watcher : &none;
}

// The instruction step with the registers in locals: stores into `memory`
// (a byte array) could otherwise alias the CPU's own fields, so these would
// go to memory and back around every access. The CPU's fields are loaded at
// the start of a run and stored at its end, and around whatever leaves the
// step: the bus's slow path, the trace, interrupt entry.
// With `Watched`, the step also tells CPU::watcher of every access to an
// address it marks and of every instruction it wants to see, and lets it
// patch reads, and prints the trace lines: the path taken while a watcher
// is set or the CPU traces (without a watcher, one that marks nothing).
template <bool Watched>
class Core {
public:
    CPU& cpu;
    uint8_t* const memory;
    uint16_t PC;
    uint8_t A, X, Y, P, SP;
    uint8_t ins_size = 1;
    int64_t cycles;
    uint16_t upper_prg_mask;
    int64_t poll;    // CPU::irq_poll
    uint8_t opcode;  // CPU::opcode
    // Watched: the instruction's operand is its immediate byte at PC + 1,
    // which is fetched, not read.
    bool immediate = false;
    // Watched: CPU::watcher, or one that marks nothing.
    Watcher* const watcher;
    // The end of internal RAM ($2000) when CPU::ram_writes_plain(), else 0:
    // neither the trace nor the board change during a run.
    const uint16_t plain_ram_end;
    explicit Core(CPU& c)
        : cpu(c),
          memory(c.memory),
          watcher(Watched ? watcher_of(c) : nullptr),
          plain_ram_end(c.ram_writes_plain() ? 0x2000 : 0) {
        load();
    }

    // CPU::plain_ram_write without looking at the board each time.
    NES_INLINE bool plain_ram_write(uint16_t address) const {
        if (address < plain_ram_end) return true;
        return plain_ram_end == 0 && cpu.plain_ram_write(address);
    }

    NES_INLINE void load() {
        load_sequence_fields();
        A = cpu.A;
        X = cpu.X;
        Y = cpu.Y;
        upper_prg_mask = cpu.upper_prg_mask;
    }

    NES_INLINE void store() const {
        store_sequence_fields();
        cpu.A = A;
        cpu.X = X;
        cpu.Y = Y;
        if constexpr (Watched) cpu.ins_size = ins_size;  // for the trace, which only the watched step prints
    }

    // The fields the interrupt sequences (CPU::start_nmi, start_irq) use and
    // change: A, X, Y and the PRG fold stay in the locals around them.
    NES_INLINE void load_sequence_fields() {
        PC = cpu.PC;
        P = cpu.P;
        SP = cpu.SP;
        cycles = cpu.cycles;
        poll = cpu.irq_poll;
        opcode = cpu.opcode;
    }

    NES_INLINE void store_sequence_fields() const {
        cpu.PC = PC;
        cpu.P = P;
        cpu.SP = SP;
        cpu.cycles = cycles;
        cpu.irq_poll = poll;
        cpu.opcode = opcode;
    }

    NES_INLINE uint16_t fold(uint16_t address) const { return CPU::fold(address, upper_prg_mask); }

    // A DMC DMA that halted the CPU during a register access of the step
    // (CPU::dmc_poll_pending) moves the step's interrupt poll on when the
    // halt came before it. Taken before the next step looks at the
    // interrupts (the access made it look) and when the run ends.
    void take_dmc_poll() {
        if (!cpu.dmc_poll_pending) return;
        cpu.dmc_poll_pending = false;
        if (cpu.dmc_halt <= poll) poll += cpu.dmc_stall;
    }

    // The CPU's bus (CPU::bus_read, CPU::plain_ram_write) with the
    // registers in locals.
    // `back` says which cycle of the instruction accesses: 1 for the last
    // (loads and stores, once begin() charged the cycles), 2 for the one
    // before, and so on.
    // The register path is made in place and hands the CPU only values:
    // were the Core's address to reach a function that is not inlined,
    // every store into `memory` (bytes, which may alias anything whose
    // address got out) would send the registers in locals back to memory.
    // A DMC DMA on the way may halt the CPU (CPU::dmc_dma): the clock moves
    // on, and so does the interrupt poll when the halt came before it (see
    // take_dmc_poll; the poll is not touched here, which keeps it in a
    // register).
    NES_INLINE uint8_t bus_read(uint16_t address, int back) {
        return CPU::bus_read(memory, upper_prg_mask, cpu.plain_from, address,
                             [this, back](uint16_t folded) NES_INLINE_LAMBDA {
                                 if constexpr (!Watched) ++cpu.idle_loop.io_accesses;
                                 const uint8_t value = cpu.read_io(folded, cycles, opcode, back);
                                 cycles = cpu.cycles;
                                 return value;
                             });
    }

    NES_INLINE uint8_t read_address(uint16_t address, int back = 1) {
        const uint8_t value = bus_read(address, back);
        if constexpr (Watched) return watched_read(address, value, back, false);
        return value;
    }

    // The bytes of the instruction itself: patched, but no read watch sees them.
    NES_INLINE uint8_t fetch_address(uint16_t address, int back) {
        // Programs run from the cartridge's ROM (the first case of bus_read),
        // so that path is laid out straight.
        if (!Watched && NES_LIKELY(address >= 0x8000)) return memory[address & upper_prg_mask];
        const uint8_t value = bus_read(address, back);
        if constexpr (Watched) return watched_read(address, value, back, true);
        return value;
    }

    uint8_t watched_read(uint16_t address, uint8_t value, int back, bool fetch) {
        const uint8_t mark = watcher->marks[address];
        if (mark == 0) return value;
        if (mark & Watcher::CHEAT) value = watcher->patch(address, value);
        fetch = fetch || (immediate && address == static_cast<uint16_t>(PC + 1));
        if ((mark & Watcher::READ) && !fetch) hit(Watcher::READ, address, value, cycles - back);
        return value;
    }

    void watched_write(uint16_t address, uint8_t value, int back) {
        if (watcher->marks[address] & Watcher::WRITE) hit(Watcher::WRITE, address, value, cycles - back);
    }

    // A kept hit ends the run after this instruction (see Timeline::run_limit).
    void hit(uint8_t kind, uint16_t address, uint8_t value, int64_t cycle) {
        watcher->hit(kind, address, value, PC, cycle);
        if (watcher->hits_waiting) cpu.timeline.run_limit = 0;
    }

    NES_INLINE void write_address(uint16_t address, uint8_t value, int back = 1) {
        store_address(address, value, back);
        if constexpr (Watched) watched_write(address, value, back);
    }

    NES_INLINE void store_address(uint16_t address, uint8_t value, int back = 1) {
        if (plain_ram_write(address)) {
            memory[address & 0x07FF] = value;
            return;
        }
        if constexpr (!Watched) ++cpu.idle_loop.io_accesses;
        // A sprite DMA adds to the clock; a board may re-mount the PRG banks.
        cpu.cycles = cycles;
        cpu.opcode = opcode;
        cpu.timeline.access_cycle = cycles - back;
        cpu.write_bus(address, value);
        cycles = cpu.cycles;
        upper_prg_mask = cpu.upper_prg_mask;
    }

    NES_INLINE uint16_t read_word(uint16_t address) {
        const uint8_t lo = read_address(address);
        return static_cast<uint16_t>(lo | read_address(static_cast<uint16_t>(address + 1)) << 8);
    }

    // The bytes after the opcode, read in the instruction's second (and
    // third) cycle, before begin() charges its cycles: `back` counts from the
    // instruction's start then.
    NES_INLINE uint8_t operand_byte() { return fetch_address(static_cast<uint16_t>(PC + 1), -1); }
    NES_INLINE uint16_t operand_word() {
        const uint8_t lo = operand_byte();
        return static_cast<uint16_t>(lo | fetch_address(static_cast<uint16_t>(PC + 2), -2) << 8);
    }

    // A taken branch, JMP or RTI lands at `target` (its cycles and poll
    // placed): now and then the idle-loop watch of the run looks, and may
    // add whole iterations of a loop that changes nothing. It keeps nothing
    // in a register of the step and sees the registers in the CPU's fields.
    NES_INLINE void landed(uint16_t target) {
        if constexpr (!Watched) {
            if (cycles < cpu.idle_loop.next_look) return;
            store();
            const int64_t skip = cpu.idle_loop.land(cpu, target);
            cycles += skip;
            poll += skip;
        }
    }

    NES_INLINE void set_zn(uint8_t value) { P = static_cast<uint8_t>((P & ~(FLAG_N | FLAG_Z)) | ZN_FLAGS.of[value]); }

    NES_INLINE void stack_push(uint8_t value) {
        if constexpr (Watched) watched_write(static_cast<uint16_t>(0x0100 + SP), value, 1);
        CPU::stack_push(memory, SP, value);
    }
    NES_INLINE uint8_t stack_pull() {
        const uint8_t value = CPU::stack_pull(memory, SP);
        if constexpr (Watched) watched_read(static_cast<uint16_t>(0x0100 + SP), value, 1, false);
        return value;
    }

    // ---------------------------------------------------------------- addressing modes
    // Each reads the bytes after the opcode at PC.

    // The byte is read at its own address (the bus folds it as it reads),
    // where a patch finds it.
    NES_INLINE uint16_t imm() {
        ins_size = 2;
        if constexpr (Watched) immediate = true;
        return static_cast<uint16_t>(PC + 1);
    }

    NES_INLINE uint16_t zpg() {
        ins_size = 2;
        return operand_byte();
    }

    NES_INLINE uint16_t zpgx() {
        ins_size = 2;
        return static_cast<uint8_t>(operand_byte() + X);
    }

    NES_INLINE uint16_t zpgy() {
        ins_size = 2;
        return static_cast<uint8_t>(operand_byte() + Y);
    }

    NES_INLINE uint16_t abs() {
        ins_size = 3;
        return operand_word();
    }

    NES_INLINE uint16_t absx(bool& crossed) {
        ins_size = 3;
        const uint16_t base = operand_word();
        crossed = (base & 0xFF) + X > 0xFF;
        return static_cast<uint16_t>(base + X);
    }

    NES_INLINE uint16_t absy(bool& crossed) {
        ins_size = 3;
        const uint16_t base = operand_word();
        crossed = (base & 0xFF) + Y > 0xFF;
        return static_cast<uint16_t>(base + Y);
    }

    // JMP ($xxFF) takes its high byte from $xx00: the 6502 does not carry into
    // the pointer's high byte. The pointer bytes themselves are taken from
    // memory without register side effects.
    NES_INLINE uint16_t ind() {
        ins_size = 3;
        const uint16_t at = static_cast<uint16_t>(PC + 1);
        const uint16_t pointer =
            static_cast<uint16_t>(memory[fold(at)] | memory[fold(static_cast<uint16_t>(at + 1))] << 8);
        const uint8_t lo = read_address(pointer);
        const uint8_t hi = read_address(static_cast<uint16_t>((pointer & 0xFF00) | ((pointer + 1) & 0xFF)));
        return static_cast<uint16_t>(lo | hi << 8);
    }

    NES_INLINE uint16_t xind() {
        ins_size = 2;
        const uint8_t z = static_cast<uint8_t>(operand_byte() + X);
        const uint8_t lo = read_address(z);
        const uint8_t hi = read_address(static_cast<uint8_t>(z + 1));
        return static_cast<uint16_t>(lo | hi << 8);
    }

    NES_INLINE uint16_t indy(bool& crossed) {
        ins_size = 2;
        const uint8_t z = operand_byte();
        const uint8_t lo = read_address(z);
        const uint8_t hi = read_address(static_cast<uint8_t>(z + 1));
        crossed = lo + Y > 0xFF;
        return static_cast<uint16_t>((lo | hi << 8) + Y);
    }

    NES_INLINE uint16_t rel() {
        ins_size = 2;
        const int8_t offset = static_cast<int8_t>(operand_byte());
        return static_cast<uint16_t>(PC + offset);
    }

    NES_INLINE uint16_t next_byte() { return static_cast<uint16_t>(PC + 1); }

    // ---------------------------------------------------------------- shared pieces

    NES_INLINE void add_with_carry(uint8_t value) {
        const unsigned sum = A + value + (P & FLAG_C);
        const bool overflow = (~(A ^ value) & (A ^ sum) & 0x80) != 0;
        P = static_cast<uint8_t>((P & ~(FLAG_C | FLAG_V)) | (sum > 0xFF ? FLAG_C : 0) | (overflow ? FLAG_V : 0));
        A = static_cast<uint8_t>(sum);
        set_zn(A);
    }

    NES_INLINE void compare(uint8_t reg, uint8_t value) {
        P = static_cast<uint8_t>((P & ~FLAG_C) | (reg >= value ? FLAG_C : 0));
        set_zn(static_cast<uint8_t>(reg - value));
    }

    // Not taken: 2 cycles. Taken: 3, or 4 when the target lies in another page
    // than the instruction after the branch. The interrupt poll stays at the
    // end of the first cycle (begin() put it there) unless the branch crosses
    // a page: a taken branch within the page does not poll again.
    NES_INLINE void branch(bool taken, uint16_t target) {
        cycles += 2;
        if (!taken) return;
        const uint16_t next = static_cast<uint16_t>(PC + 2);
        const uint16_t destination = static_cast<uint16_t>(target + 2);
        const int64_t crossed = ((next ^ destination) & 0xFF00) != 0;
        cycles += 1 + crossed;
        poll += 2 * crossed;
        PC = target;
        landed(destination);
    }

    // Shift one place; the bit shifted out lands in C.
    NES_INLINE uint8_t shifted_left(uint8_t value, bool carry_in) {
        P = static_cast<uint8_t>((P & ~FLAG_C) | (value >> 7));
        return static_cast<uint8_t>(value << 1 | (carry_in ? 1 : 0));
    }

    NES_INLINE uint8_t shifted_right(uint8_t value, bool carry_in) {
        P = static_cast<uint8_t>((P & ~FLAG_C) | (value & 1));
        return static_cast<uint8_t>(value >> 1 | (carry_in ? 0x80 : 0));
    }

    // Shift the byte at an address, writing the result back.
    NES_INLINE uint8_t shift_left(uint16_t a, bool carry_in) {
        const uint8_t value = read_address(a, RMW_READ);
        const uint8_t result = shifted_left(value, carry_in);
        write_twice(a, value, result);
        return result;
    }

    NES_INLINE uint8_t shift_right(uint16_t a, bool carry_in) {
        const uint8_t value = read_address(a, RMW_READ);
        const uint8_t result = shifted_right(value, carry_in);
        write_twice(a, value, result);
        return result;
    }

    // The two writes of a read-modify-write instruction: the byte it read,
    // then the result in the next (last) cycle.
    // A write watch sees the result.
    NES_INLINE void write_twice(uint16_t a, uint8_t value, uint8_t result) {
        if constexpr (Watched) watched_write(a, result, 1);
        if (plain_ram_write(a)) {  // nothing sees the first write
            memory[a & 0x07FF] = result;
            return;
        }
        store_address(a, value, 2);
        store_address(a, result);
    }

    // The read an indexed instruction makes before its own access, at the
    // address whose high byte has not yet taken the carry of the index:
    // loads make it only when the index carries into the high byte,
    // stores and read-modify-writes always (`back`: its cycle from the end).
    // Only I/O registers can tell, so only they are read.
    NES_INLINE void dummy_read(uint16_t a, uint8_t index, int back) {
        const uint16_t early = static_cast<uint16_t>((a & 0x00FF) | ((a - index) & 0xFF00));
        if (static_cast<uint16_t>(early - 0x2000) < 0x2018) read_address(early, back);
    }

    // One-byte instructions read the byte after the opcode in their second
    // cycle and discard it: only I/O registers can tell, when the program
    // runs from them (READS_NEXT_BYTE).
    NES_INLINE void next_byte_read(int cost) {
        const uint16_t next = static_cast<uint16_t>(PC + 1);
        if (static_cast<uint16_t>(next - 0x2000) < 0x2018) read_address(next, cost - 1);
    }

    // SHA, SHX, SHY, TAS: store value & (high byte of the base address + 1). When
    // indexing crosses a page the stored value also replaces the target's high byte.
    NES_INLINE void store_high_and(uint16_t a, uint8_t index, uint8_t value) {
        const uint16_t base = static_cast<uint16_t>(a - index);
        const uint8_t stored = static_cast<uint8_t>(value & ((base >> 8) + 1));
        if ((base & 0xFF) + index > 0xFF) a = static_cast<uint16_t>(stored << 8 | (a & 0xFF));
        write_address(a, stored);
    }

    // ---------------------------------------------------------------- loads, stores, transfers

    NES_INLINE void LDA(uint16_t a) { set_zn(A = read_address(a)); }
    NES_INLINE void LDX(uint16_t a) { set_zn(X = read_address(a)); }
    NES_INLINE void LDY(uint16_t a) { set_zn(Y = read_address(a)); }
    NES_INLINE void STA(uint16_t a) { write_address(a, A); }
    NES_INLINE void STX(uint16_t a) { write_address(a, X); }
    NES_INLINE void STY(uint16_t a) { write_address(a, Y); }
    NES_INLINE void TAX() { set_zn(X = A); }
    NES_INLINE void TAY() { set_zn(Y = A); }
    NES_INLINE void TXA() { set_zn(A = X); }
    NES_INLINE void TYA() { set_zn(A = Y); }
    NES_INLINE void TSX() { set_zn(X = SP); }
    NES_INLINE void TXS() { SP = X; }

    // ---------------------------------------------------------------- arithmetic and logic

    NES_INLINE void ADC(uint16_t a) { add_with_carry(read_address(a)); }
    NES_INLINE void SBC(uint16_t a) { add_with_carry(static_cast<uint8_t>(~read_address(a))); }
    NES_INLINE void AND(uint16_t a) { set_zn(A &= read_address(a)); }
    NES_INLINE void ORA(uint16_t a) { set_zn(A |= read_address(a)); }
    NES_INLINE void EOR(uint16_t a) { set_zn(A ^= read_address(a)); }
    NES_INLINE void CMP(uint16_t a) { compare(A, read_address(a)); }
    NES_INLINE void CPX(uint16_t a) { compare(X, read_address(a)); }
    NES_INLINE void CPY(uint16_t a) { compare(Y, read_address(a)); }

    NES_INLINE void BIT(uint16_t a) {
        const uint8_t value = read_address(a);
        P = static_cast<uint8_t>((P & ~(FLAG_N | FLAG_V | FLAG_Z)) | (value & (FLAG_N | FLAG_V)) |
                                 ((A & value) == 0 ? FLAG_Z : 0));
    }

    NES_INLINE void INC(uint16_t a) {
        const uint8_t value = read_address(a, RMW_READ);
        const uint8_t result = static_cast<uint8_t>(value + 1);
        write_twice(a, value, result);
        set_zn(result);
    }

    NES_INLINE void DEC(uint16_t a) {
        const uint8_t value = read_address(a, RMW_READ);
        const uint8_t result = static_cast<uint8_t>(value - 1);
        write_twice(a, value, result);
        set_zn(result);
    }

    NES_INLINE void INX() { set_zn(++X); }
    NES_INLINE void INY() { set_zn(++Y); }
    NES_INLINE void DEX() { set_zn(--X); }
    NES_INLINE void DEY() { set_zn(--Y); }

    NES_INLINE void ASL(uint16_t a) { set_zn(shift_left(a, false)); }
    NES_INLINE void ROL(uint16_t a) { set_zn(shift_left(a, P & FLAG_C)); }
    NES_INLINE void LSR(uint16_t a) { set_zn(shift_right(a, false)); }
    NES_INLINE void ROR(uint16_t a) { set_zn(shift_right(a, P & FLAG_C)); }
    NES_INLINE void ASL_acc() { set_zn(A = shifted_left(A, false)); }
    NES_INLINE void ROL_acc() { set_zn(A = shifted_left(A, P & FLAG_C)); }
    NES_INLINE void LSR_acc() { set_zn(A = shifted_right(A, false)); }
    NES_INLINE void ROR_acc() { set_zn(A = shifted_right(A, P & FLAG_C)); }

    // ---------------------------------------------------------------- flags, stack, misc

    NES_INLINE void CLC() { P &= ~FLAG_C; }
    NES_INLINE void CLD() { P &= ~FLAG_D; }
    // CLI, SEI and PLP change I after their poll, which sees I as it was.
    NES_INLINE void CLI() {
        if (P & FLAG_I) poll = -1;
        P &= ~FLAG_I;
        cpu.irq_watch = cpu.interrupt_watch();
    }
    NES_INLINE void CLV() { P &= ~FLAG_V; }
    NES_INLINE void SEC() { P |= FLAG_C; }
    NES_INLINE void SED() { P |= FLAG_D; }
    NES_INLINE void SEI() {
        if (!(P & FLAG_I)) cpu.irq_unmasked_poll = poll;
        P |= FLAG_I;
    }

    NES_INLINE void PHA() { stack_push(A); }
    NES_INLINE void PHP() { stack_push(P | FLAG_B | FLAG_5); }
    NES_INLINE void PLA() { set_zn(A = stack_pull()); }
    NES_INLINE void PLP() {
        const uint8_t before = P;
        P = stack_pull();
        if ((before & FLAG_I) && !(P & FLAG_I)) poll = -1;
        if (!(before & FLAG_I) && (P & FLAG_I)) cpu.irq_unmasked_poll = poll;
        cpu.irq_watch = cpu.interrupt_watch();
    }

    // Reads its operand and discards it (implied forms read the next byte, as
    // the 6502 does).
    NES_INLINE void NOP(uint16_t a) { read_address(a); }
    NES_INLINE void NOP() { NOP(next_byte()); }

    // ---------------------------------------------------------------- control flow
    // PC is left at target - ins_size; the step adds ins_size.

    NES_INLINE void BPL(uint16_t a) { branch(!(P & FLAG_N), a); }
    NES_INLINE void BMI(uint16_t a) { branch(P & FLAG_N, a); }
    NES_INLINE void BVC(uint16_t a) { branch(!(P & FLAG_V), a); }
    NES_INLINE void BVS(uint16_t a) { branch(P & FLAG_V, a); }
    NES_INLINE void BCC(uint16_t a) { branch(!(P & FLAG_C), a); }
    NES_INLINE void BCS(uint16_t a) { branch(P & FLAG_C, a); }
    NES_INLINE void BNE(uint16_t a) { branch(!(P & FLAG_Z), a); }
    NES_INLINE void BEQ(uint16_t a) { branch(P & FLAG_Z, a); }

    NES_INLINE void JMP(uint16_t a) {
        PC = static_cast<uint16_t>(a - ins_size);
        landed(a);
    }

    NES_INLINE void JSR(uint16_t a) {
        const uint16_t last_byte = static_cast<uint16_t>(PC + 2);
        stack_push(static_cast<uint8_t>(last_byte >> 8));
        stack_push(static_cast<uint8_t>(last_byte));
        PC = static_cast<uint16_t>(a - ins_size);
    }

    NES_INLINE void RTS() {
        const uint8_t lo = stack_pull();
        const uint8_t hi = stack_pull();
        PC = static_cast<uint16_t>((lo | hi << 8) + 1 - ins_size);
    }

    // The I flag pulled here already counts for this instruction's poll.
    NES_INLINE void RTI() {
        P = stack_pull();
        const uint8_t lo = stack_pull();
        const uint8_t hi = stack_pull();
        PC = static_cast<uint16_t>((lo | hi << 8) - ins_size);
        cpu.irq_watch = cpu.interrupt_watch();
        landed(static_cast<uint16_t>(lo | hi << 8));
    }

    NES_INLINE void BRK() {
        const uint16_t return_address = static_cast<uint16_t>(PC + 2);
        stack_push(static_cast<uint8_t>(return_address >> 8));
        stack_push(static_cast<uint8_t>(return_address));
        P |= FLAG_B | FLAG_5;
        stack_push(P);
        P |= FLAG_I;
        // An NMI edge in its first cycles takes the vector over.
        cpu.cycles = cycles;
        const uint16_t vector = cpu.nmi_takes_over(cpu.timeline.instruction_start, NMI_HIJACK_CYCLE) ? cpu.nmi_vector : cpu.irq_vector;
        cycles = cpu.cycles;
        PC = static_cast<uint16_t>(read_word(vector) - ins_size);
        poll = -1;  // as after an interrupt sequence, the handler's first instruction runs first
    }

    // ---------------------------------------------------------------- unofficial operations

    NES_INLINE void LAX(uint16_t a) { set_zn(A = X = read_address(a)); }
    NES_INLINE void SAX(uint16_t a) { write_address(a, A & X); }

    NES_INLINE void DCP(uint16_t a) {
        const uint8_t value = read_address(a, RMW_READ);
        const uint8_t result = static_cast<uint8_t>(value - 1);
        write_twice(a, value, result);
        compare(A, result);
    }

    NES_INLINE void ISC(uint16_t a) {
        const uint8_t value = read_address(a, RMW_READ);
        const uint8_t result = static_cast<uint8_t>(value + 1);
        write_twice(a, value, result);
        add_with_carry(static_cast<uint8_t>(~result));
    }

    NES_INLINE void SLO(uint16_t a) { set_zn(A |= shift_left(a, false)); }
    NES_INLINE void RLA(uint16_t a) { set_zn(A &= shift_left(a, P & FLAG_C)); }
    NES_INLINE void SRE(uint16_t a) { set_zn(A ^= shift_right(a, false)); }
    NES_INLINE void RRA(uint16_t a) { add_with_carry(shift_right(a, P & FLAG_C)); }

    NES_INLINE void ANC(uint16_t a) {
        set_zn(A &= read_address(a));
        P = static_cast<uint8_t>((P & ~FLAG_C) | (A >> 7));
    }

    NES_INLINE void ALR(uint16_t a) {
        A &= read_address(a);
        P = static_cast<uint8_t>((P & ~FLAG_C) | (A & 1));
        set_zn(A >>= 1);
    }

    // AND, then ROR A; C comes from bit 6 of the result and V from bit 6 xor bit 5.
    NES_INLINE void ARR(uint16_t a) {
        A = static_cast<uint8_t>((A & read_address(a)) >> 1 | ((P & FLAG_C) << 7));
        set_zn(A);
        const uint8_t bit6 = (A >> 6) & 1;
        const uint8_t bit5 = (A >> 5) & 1;
        P = static_cast<uint8_t>((P & ~(FLAG_C | FLAG_V)) | bit6 | ((bit6 ^ bit5) ? FLAG_V : 0));
    }

    NES_INLINE void AXS(uint16_t a) {
        const uint8_t value = read_address(a);
        const uint8_t both = A & X;
        P = static_cast<uint8_t>((P & ~FLAG_C) | (both >= value ? FLAG_C : 0));
        set_zn(X = static_cast<uint8_t>(both - value));
    }

    NES_INLINE void LAS(uint16_t a) { set_zn(A = X = SP = read_address(a) & SP); }
    NES_INLINE void XAA(uint16_t a) { set_zn(A = (A | UNSTABLE_MAGIC) & X & read_address(a)); }
    NES_INLINE void LXA(uint16_t a) { set_zn(A = X = (A | UNSTABLE_MAGIC) & read_address(a)); }

    NES_INLINE void SHA(uint16_t a) { store_high_and(a, Y, A & X); }
    NES_INLINE void SHX(uint16_t a) { store_high_and(a, Y, X); }
    NES_INLINE void SHY(uint16_t a) { store_high_and(a, X, Y); }

    NES_INLINE void TAS(uint16_t a) {
        SP = A & X;
        store_high_and(a, Y, SP);
    }

    // Halts the CPU on this opcode until reset; the step then only burns
    // cycles, and looks at nothing but that (CPU::interrupt_watch).
    NES_INLINE void JAM() {
        cpu.jammed = true;
        cpu.irq_watch = cpu.interrupt_watch();
        cycles += 2;
        PC = static_cast<uint16_t>(PC - ins_size);
    }

    // Charges the instruction's cycles and places its interrupt poll (after
    // the operand fetch, before the operation). The poll point is the cycle
    // before the last; branches charge their cycles themselves (cost 0):
    // their poll is at the end of their first cycle. Whether I holds the IRQ
    // off is seen when the line is up (see step()). Only the watched path
    // traces.
    NES_INLINE void begin(uint8_t cost, CPU::Location operand) {
        cycles += cost;
        poll = cycles - (cost >= 2 ? 2 : 0);
        if (Watched && cpu.debug) {
            store();
            cpu.print_trace(memory + PC, operand);
        }
    }

    // One step: the interrupt sequence when the previous instruction's poll
    // asks for it, else one instruction: a single dispatch on the opcode, a
    // case per opcode row (opcodes.h); each case reads the operand as its
    // addressing mode does, charges the row's cycles (the crossed count when
    // indexing carried into the high byte), places the interrupt poll,
    // samples the NMI line and runs the row's handler.
    NES_INLINE void step() {
        ins_size = 1;
        cpu.timeline.instruction_start = cycles;
        // An NMI edge or a raised IRQ line seen by the last step's poll, or
        // a jammed CPU (which keeps irq_watch at its lowest).
        if (cpu.irq_watch <= poll && interrupt()) return;
        if constexpr (Watched) {
            immediate = false;
            if (watcher->every_instruction) {
                store();
                watcher->instruction(cpu);
            }
        }
        opcode = fetch_address(PC, 0);
        if constexpr (Watched) {
            if (watcher->marks[PC] & Watcher::EXEC) hit(Watcher::EXEC, PC, opcode, cycles);
        }

    // One case per opcode row, by the row's addressing mode.
    #define M(code, op, mode, cost, crossed_cost)        \
        case code: {                                    \
            const uint16_t a = mode();                  \
            begin(cost, memory + a);                    \
            op(a);                                      \
            next_instruction();                         \
            break;                                      \
        }
    #define IDX(code, op, mode, cost, crossed_cost)                                            \
        case code: {                                                                           \
            bool crossed = false;                                                              \
            const uint16_t a = mode(crossed);                                                  \
            begin(crossed ? crossed_cost : cost, memory + a);                                  \
            if (crossed || DUMMY_READS.of[code].always)                                        \
                dummy_read(a, DUMMY_READS.of[code].by_x ? X : Y, DUMMY_READS.of[code].back);   \
            op(a);                                                                             \
            next_instruction();                                                                \
            break;                                                                             \
        }
    #define ACC(code, op, mode, cost, crossed_cost) \
        case code:                                  \
            begin(cost, &cpu.A);                    \
            op##_acc();                             \
            next_instruction();                     \
            break;
    #define IMP(code, op, mode, cost, crossed_cost)                       \
        case code:                                                        \
            begin(cost, memory + static_cast<uint16_t>(PC + 1));          \
            if (READS_NEXT_BYTE.of[code]) next_byte_read(cost);           \
            op();                                                         \
            next_instruction();                                           \
            break;
    #define DISPATCH_impl IMP
    #define DISPATCH_acc ACC
    #define DISPATCH_imm M
    #define DISPATCH_zpg M
    #define DISPATCH_zpgx M
    #define DISPATCH_zpgy M
    #define DISPATCH_abs M
    #define DISPATCH_ind M
    #define DISPATCH_xind M
    #define DISPATCH_rel M
    #define DISPATCH_absx IDX
    #define DISPATCH_absy IDX
    #define DISPATCH_indy IDX
    #define CASE(code, op, mode, cost, crossed_cost) DISPATCH_##mode(code, op, mode, cost, crossed_cost)

        switch (opcode) { NES_CPU_OPCODES(CASE) }
    #undef CASE
    #undef DISPATCH_impl
    #undef DISPATCH_acc
    #undef DISPATCH_imm
    #undef DISPATCH_zpg
    #undef DISPATCH_zpgx
    #undef DISPATCH_zpgy
    #undef DISPATCH_abs
    #undef DISPATCH_ind
    #undef DISPATCH_xind
    #undef DISPATCH_rel
    #undef DISPATCH_absx
    #undef DISPATCH_absy
    #undef DISPATCH_indy
    #undef M
    #undef IDX
    #undef ACC
    #undef IMP
    }

    // PC moves past the instruction in its own case, where its size is a
    // constant: one update after the dispatch would take the size from a
    // register that every case fills.
    NES_INLINE void next_instruction() { PC = static_cast<uint16_t>(PC + ins_size); }

    // The line rose by the poll point of the step just done, or an NMI is
    // due: the NMI sequence, else the IRQ sequence unless I held it off
    // (the poll of an SEI or PLP that set I saw it clear). True when a
    // sequence ran, or the jammed CPU burnt its cycles. While I holds it off
    // the line is not watched: only CLI, PLP and RTI can clear I, and they
    // watch it again. Inlined, as bus_read's register path is: a call would
    // take the Core's address.
    NES_INLINE bool interrupt() {
        if (cpu.jammed) {
            cycles += 2;
            return true;
        }
        take_dmc_poll();
        const bool nmi = cpu.nmi_edge <= poll;
        if (!nmi) {
            if (cpu.irq_rise > poll) {
                cpu.irq_watch = cpu.interrupt_watch();
                return false;
            }
            if ((P & FLAG_I) && cpu.irq_unmasked_poll != poll) {
                cpu.irq_watch = cpu.nmi_edge;
                return false;
            }
        }
        store_sequence_fields();
        if (nmi)
            cpu.start_nmi();
        else
            cpu.start_irq();
        load_sequence_fields();
        return true;
    }
};

template <bool Watched>
void clock_with(CPU& cpu) {
    Core<Watched> core(cpu);
    core.step();
    core.take_dmc_poll();
    core.store();
}

template <bool Watched>
void run_with(CPU& cpu) {
    if constexpr (!Watched) cpu.idle_loop.begin_run();
    Core<Watched> core(cpu);
    do {
        core.step();
    } while (core.cycles < cpu.timeline.run_limit);
    core.take_dmc_poll();
    core.store();
    if constexpr (!Watched) cpu.idle_loop.end_run();
}

}  // namespace

// A watcher or the trace swaps in the watched step for the whole run.
void CPU::clock() {
    if (watcher != nullptr || debug)
        clock_with<true>(*this);
    else
        clock_with<false>(*this);
}

void CPU::run(int64_t limit) {
    timeline.run_limit = limit;
    if (watcher != nullptr || debug)
        run_with<true>(*this);
    else
        run_with<false>(*this);
}

}  // namespace NES
