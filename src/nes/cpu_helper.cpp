// The instruction set: opcode and cycle tables, addressing modes, operations.
#include <cstring>
#include <initializer_list>

#include "ppu.h"

#include "cpu.h"

namespace NES {

namespace {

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

struct OpcodeName {
    const char* op;
    const char* mode;
};

// Every opcode of the 2A03, 16 per two rows. Undocumented NOPs read their
// operand like the instructions of their column; JAM halts the CPU.
constexpr OpcodeName OPCODE_NAMES[256] = {
    // 0x00
    {"BRK", "impl"}, {"ORA", "xind"}, {"JAM", "impl"}, {"SLO", "xind"}, {"NOP", "zpg"}, {"ORA", "zpg"}, {"ASL", "zpg"}, {"SLO", "zpg"},
    {"PHP", "impl"}, {"ORA", "imm"}, {"ASL", "acc"}, {"ANC", "imm"}, {"NOP", "abs"}, {"ORA", "abs"}, {"ASL", "abs"}, {"SLO", "abs"},
    // 0x10
    {"BPL", "rel"}, {"ORA", "indy"}, {"JAM", "impl"}, {"SLO", "indy"}, {"NOP", "zpgx"}, {"ORA", "zpgx"}, {"ASL", "zpgx"}, {"SLO", "zpgx"},
    {"CLC", "impl"}, {"ORA", "absy"}, {"NOP", "impl"}, {"SLO", "absy"}, {"NOP", "absx"}, {"ORA", "absx"}, {"ASL", "absx"}, {"SLO", "absx"},
    // 0x20
    {"JSR", "abs"}, {"AND", "xind"}, {"JAM", "impl"}, {"RLA", "xind"}, {"BIT", "zpg"}, {"AND", "zpg"}, {"ROL", "zpg"}, {"RLA", "zpg"},
    {"PLP", "impl"}, {"AND", "imm"}, {"ROL", "acc"}, {"ANC", "imm"}, {"BIT", "abs"}, {"AND", "abs"}, {"ROL", "abs"}, {"RLA", "abs"},
    // 0x30
    {"BMI", "rel"}, {"AND", "indy"}, {"JAM", "impl"}, {"RLA", "indy"}, {"NOP", "zpgx"}, {"AND", "zpgx"}, {"ROL", "zpgx"}, {"RLA", "zpgx"},
    {"SEC", "impl"}, {"AND", "absy"}, {"NOP", "impl"}, {"RLA", "absy"}, {"NOP", "absx"}, {"AND", "absx"}, {"ROL", "absx"}, {"RLA", "absx"},
    // 0x40
    {"RTI", "impl"}, {"EOR", "xind"}, {"JAM", "impl"}, {"SRE", "xind"}, {"NOP", "zpg"}, {"EOR", "zpg"}, {"LSR", "zpg"}, {"SRE", "zpg"},
    {"PHA", "impl"}, {"EOR", "imm"}, {"LSR", "acc"}, {"ALR", "imm"}, {"JMP", "abs"}, {"EOR", "abs"}, {"LSR", "abs"}, {"SRE", "abs"},
    // 0x50
    {"BVC", "rel"}, {"EOR", "indy"}, {"JAM", "impl"}, {"SRE", "indy"}, {"NOP", "zpgx"}, {"EOR", "zpgx"}, {"LSR", "zpgx"}, {"SRE", "zpgx"},
    {"CLI", "impl"}, {"EOR", "absy"}, {"NOP", "impl"}, {"SRE", "absy"}, {"NOP", "absx"}, {"EOR", "absx"}, {"LSR", "absx"}, {"SRE", "absx"},
    // 0x60
    {"RTS", "impl"}, {"ADC", "xind"}, {"JAM", "impl"}, {"RRA", "xind"}, {"NOP", "zpg"}, {"ADC", "zpg"}, {"ROR", "zpg"}, {"RRA", "zpg"},
    {"PLA", "impl"}, {"ADC", "imm"}, {"ROR", "acc"}, {"ARR", "imm"}, {"JMP", "ind"}, {"ADC", "abs"}, {"ROR", "abs"}, {"RRA", "abs"},
    // 0x70
    {"BVS", "rel"}, {"ADC", "indy"}, {"JAM", "impl"}, {"RRA", "indy"}, {"NOP", "zpgx"}, {"ADC", "zpgx"}, {"ROR", "zpgx"}, {"RRA", "zpgx"},
    {"SEI", "impl"}, {"ADC", "absy"}, {"NOP", "impl"}, {"RRA", "absy"}, {"NOP", "absx"}, {"ADC", "absx"}, {"ROR", "absx"}, {"RRA", "absx"},
    // 0x80
    {"NOP", "imm"}, {"STA", "xind"}, {"NOP", "imm"}, {"SAX", "xind"}, {"STY", "zpg"}, {"STA", "zpg"}, {"STX", "zpg"}, {"SAX", "zpg"},
    {"DEY", "impl"}, {"NOP", "imm"}, {"TXA", "impl"}, {"XAA", "imm"}, {"STY", "abs"}, {"STA", "abs"}, {"STX", "abs"}, {"SAX", "abs"},
    // 0x90
    {"BCC", "rel"}, {"STA", "indy"}, {"JAM", "impl"}, {"SHA", "indy"}, {"STY", "zpgx"}, {"STA", "zpgx"}, {"STX", "zpgy"}, {"SAX", "zpgy"},
    {"TYA", "impl"}, {"STA", "absy"}, {"TXS", "impl"}, {"TAS", "absy"}, {"SHY", "absx"}, {"STA", "absx"}, {"SHX", "absy"}, {"SHA", "absy"},
    // 0xA0
    {"LDY", "imm"}, {"LDA", "xind"}, {"LDX", "imm"}, {"LAX", "xind"}, {"LDY", "zpg"}, {"LDA", "zpg"}, {"LDX", "zpg"}, {"LAX", "zpg"},
    {"TAY", "impl"}, {"LDA", "imm"}, {"TAX", "impl"}, {"LXA", "imm"}, {"LDY", "abs"}, {"LDA", "abs"}, {"LDX", "abs"}, {"LAX", "abs"},
    // 0xB0
    {"BCS", "rel"}, {"LDA", "indy"}, {"JAM", "impl"}, {"LAX", "indy"}, {"LDY", "zpgx"}, {"LDA", "zpgx"}, {"LDX", "zpgy"}, {"LAX", "zpgy"},
    {"CLV", "impl"}, {"LDA", "absy"}, {"TSX", "impl"}, {"LAS", "absy"}, {"LDY", "absx"}, {"LDA", "absx"}, {"LDX", "absy"}, {"LAX", "absy"},
    // 0xC0
    {"CPY", "imm"}, {"CMP", "xind"}, {"NOP", "imm"}, {"DCP", "xind"}, {"CPY", "zpg"}, {"CMP", "zpg"}, {"DEC", "zpg"}, {"DCP", "zpg"},
    {"INY", "impl"}, {"CMP", "imm"}, {"DEX", "impl"}, {"AXS", "imm"}, {"CPY", "abs"}, {"CMP", "abs"}, {"DEC", "abs"}, {"DCP", "abs"},
    // 0xD0
    {"BNE", "rel"}, {"CMP", "indy"}, {"JAM", "impl"}, {"DCP", "indy"}, {"NOP", "zpgx"}, {"CMP", "zpgx"}, {"DEC", "zpgx"}, {"DCP", "zpgx"},
    {"CLD", "impl"}, {"CMP", "absy"}, {"NOP", "impl"}, {"DCP", "absy"}, {"NOP", "absx"}, {"CMP", "absx"}, {"DEC", "absx"}, {"DCP", "absx"},
    // 0xE0
    {"CPX", "imm"}, {"SBC", "xind"}, {"NOP", "imm"}, {"ISC", "xind"}, {"CPX", "zpg"}, {"SBC", "zpg"}, {"INC", "zpg"}, {"ISC", "zpg"},
    {"INX", "impl"}, {"SBC", "imm"}, {"NOP", "impl"}, {"SBC", "imm"}, {"CPX", "abs"}, {"SBC", "abs"}, {"INC", "abs"}, {"ISC", "abs"},
    // 0xF0
    {"BEQ", "rel"}, {"SBC", "indy"}, {"JAM", "impl"}, {"ISC", "indy"}, {"NOP", "zpgx"}, {"SBC", "zpgx"}, {"INC", "zpgx"}, {"ISC", "zpgx"},
    {"SED", "impl"}, {"SBC", "absy"}, {"NOP", "impl"}, {"ISC", "absy"}, {"NOP", "absx"}, {"SBC", "absx"}, {"INC", "absx"}, {"ISC", "absx"},
};

// Cycle count per opcode, one digit each. Branches and JAM read 0: they
// charge their own cycles.
constexpr char CYCLES[] =
    "7608335532224466050844662427447766083355422244660508446624274477"
    "6608335532223466050844662427447766083355422254660508446624274477"
    "2626333322224444060644442525555526263333222244440505444424244444"
    "2628335522224466050844662427447726283355222244660508446624274477";
// The same when an indexed read carries into the high byte of the address.
constexpr char CROSS_CYCLES[] =
    "7608335532224466060844662527557766083355422244660608446625275577"
    "6608335532223466060844662527557766083355422254660608446625275577"
    "2626333322224444060644442525555526263333222244440606444425255555"
    "2628335522224466060844662527557726283355222244660608446625275577";

static_assert(sizeof CYCLES == 257 && sizeof CROSS_CYCLES == 257, "one digit per opcode");

// The cycles in which an instruction writes: `count` cycles in a row,
// starting `from_end` cycles before its end.
struct WriteCycles {
    uint8_t from_end = 0;
    uint8_t count = 0;
};

constexpr bool same_text(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

constexpr bool one_of(const char* op, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (same_text(op, name)) return true;
    return false;
}

constexpr WriteCycles writes_of(const OpcodeName& name) {
    if (one_of(name.op, {"STA", "STX", "STY", "SAX", "SHA", "SHX", "SHY", "TAS", "PHA", "PHP"})) return {1, 1};
    // Read-modify-write: the unchanged byte, then the result.
    if (one_of(name.op, {"ASL", "LSR", "ROL", "ROR", "INC", "DEC", "SLO", "RLA", "SRE", "RRA", "DCP", "ISC"}) &&
        !same_text(name.mode, "acc"))
        return {2, 2};
    if (same_text(name.op, "JSR")) return {3, 2};  // the return address, then the target's high byte is read
    if (same_text(name.op, "BRK")) return {5, 3};  // PC and P, then the vector is read
    return {};
}

struct WriteTable {
    WriteCycles of[256];
};
constexpr WriteTable write_table() {
    WriteTable table{};
    for (int opcode = 0; opcode < 256; ++opcode) table.of[opcode] = writes_of(OPCODE_NAMES[opcode]);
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
        const OpcodeName& name = OPCODE_NAMES[opcode];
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
        table.of[opcode] = one_of(OPCODE_NAMES[opcode].op, {"BRK", "RTI", "RTS", "PHA", "PHP", "PLA", "PLP"});
    return table;
}
constexpr NextByteTable READS_NEXT_BYTE = next_byte_reads();

// The digits as numbers, known to the compiler in every case of the step.
struct CycleTable {
    uint8_t count[256];
};
constexpr CycleTable cycle_counts(const char* digits) {
    CycleTable table{};
    for (int opcode = 0; opcode < 256; ++opcode) table.count[opcode] = static_cast<uint8_t>(digits[opcode] - '0');
    return table;
}
constexpr CycleTable BASE = cycle_counts(CYCLES);
constexpr CycleTable CROSSED = cycle_counts(CROSS_CYCLES);

}  // namespace

bool CPU::write_cycle(int64_t cycle) const {
    const WriteCycles writes = WRITES.of[opcode];
    const int64_t first = instruction_end() - writes.from_end;
    return cycle >= first && cycle < first + writes.count;
}

void CPU::define_opcodes() {
    for (int opcode = 0; opcode < 256; ++opcode) {
        op_names[opcode] = OPCODE_NAMES[opcode].op;
        mode_names[opcode] = OPCODE_NAMES[opcode].mode;
    }
}

void CPU::define_timings() {
    for (int opcode = 0; opcode < 256; ++opcode) {
        cycle_table[opcode] = BASE.count[opcode];
        cross_cycle_table[opcode] = CROSSED.count[opcode];
    }
}

namespace {

// ---------------------------------------------------------------- the step

// The instruction step with the registers in locals: stores into `memory`
// (a byte array) could otherwise alias the CPU's own fields, so these would
// go to memory and back around every access. The CPU's fields are loaded at
// the start of a run and stored at its end, and around whatever leaves the
// step: the bus's slow path, the trace, interrupt entry.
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
    explicit Core(CPU& c) : cpu(c), memory(c.memory) { load(); }

    NES_INLINE void load() {
        PC = cpu.PC;
        A = cpu.A;
        X = cpu.X;
        Y = cpu.Y;
        P = cpu.P;
        SP = cpu.SP;
        cycles = cpu.cycles;
        upper_prg_mask = cpu.upper_prg_mask;
        poll = cpu.irq_poll;
        opcode = cpu.opcode;
    }

    NES_INLINE void store() const {
        cpu.PC = PC;
        cpu.A = A;
        cpu.X = X;
        cpu.Y = Y;
        cpu.P = P;
        cpu.SP = SP;
        cpu.cycles = cycles;
        cpu.ins_size = ins_size;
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
    NES_INLINE uint8_t read_address(uint16_t address, int back = 1) {
        return CPU::bus_read(memory, upper_prg_mask, cpu.plain_from, address,
                             [this, back](uint16_t folded) NES_INLINE_LAMBDA {
                                 const uint8_t value = cpu.read_io(folded, cycles, opcode, back);
                                 cycles = cpu.cycles;
                                 return value;
                             });
    }

    NES_INLINE void write_address(uint16_t address, uint8_t value, int back = 1) {
        if (cpu.plain_ram_write(address)) {
            memory[address & 0x07FF] = value;
            return;
        }
        // A sprite DMA adds to the clock; a board may re-mount the PRG banks.
        cpu.cycles = cycles;
        cpu.opcode = opcode;
        cpu.access_cycle = cycles - back;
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
    NES_INLINE uint8_t operand_byte() { return read_address(static_cast<uint16_t>(PC + 1), -1); }
    NES_INLINE uint16_t operand_word() {
        const uint8_t lo = operand_byte();
        return static_cast<uint16_t>(lo | read_address(static_cast<uint16_t>(PC + 2), -2) << 8);
    }

    NES_INLINE void set_zn(uint8_t value) {
        P = static_cast<uint8_t>((P & 0x7D) | (value & 0x80) | (value == 0 ? 0x02 : 0));
    }

    NES_INLINE void stack_push(uint8_t value) {
        memory[0x0100 + SP] = value;
        --SP;
    }

    NES_INLINE uint8_t stack_pull() {
        ++SP;
        return memory[0x0100 + SP];
    }

    // ---------------------------------------------------------------- addressing modes
    // Each reads the bytes after the opcode at PC.

    NES_INLINE uint16_t imm() {
        ins_size = 2;
        return fold(static_cast<uint16_t>(PC + 1));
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
    NES_INLINE void write_twice(uint16_t a, uint8_t value, uint8_t result) {
        if (cpu.plain_ram_write(a)) {  // nothing sees the first write
            memory[a & 0x07FF] = result;
            return;
        }
        write_address(a, value, 2);
        write_address(a, result);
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

    NES_INLINE void JMP(uint16_t a) { PC = static_cast<uint16_t>(a - ins_size); }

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
        const uint16_t vector = cpu.nmi_takes_over(cpu.instruction_start, NMI_HIJACK_CYCLE) ? cpu.nmi_vector : cpu.irq_vector;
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

    // Halts the CPU on this opcode until reset; the step then only burns cycles.
    NES_INLINE void JAM() {
        cpu.jammed = true;
        cycles += 2;
        PC = static_cast<uint16_t>(PC - ins_size);
    }


    // Charges the instruction's cycles and places its interrupt poll (after
    // the operand fetch, before the operation). The poll point is the cycle
    // before the last; branches charge their cycles themselves (cost 0):
    // their poll is at the end of their first cycle. Whether I holds the IRQ
    // off is seen when the line is up (see step()).
    NES_INLINE void begin(uint8_t cost, CPU::Location operand) {
        cycles += cost;
        poll = cycles - (cost >= 2 ? 2 : 0);
        if (cpu.debug) {
            store();
            cpu.print_trace(memory + PC, operand);
        }
    }

    // One step: the interrupt sequence when the previous instruction's poll
    // asks for it, else one instruction: a single dispatch on the opcode;
    // each case reads the operand as its addressing mode does, charges the
    // cycles from the tables (the crossed count when indexing carried into
    // the high byte), places the interrupt poll, samples the NMI line and
    // runs the operation.
    NES_INLINE void step() {
        if (cpu.jammed) {
            cycles += 2;
            return;
        }
        ins_size = 1;
        cpu.instruction_start = cycles;
        // An NMI edge or a raised IRQ line seen by the last step's poll.
        if (cpu.irq_watch <= poll && interrupt()) return;
        opcode = read_address(PC, 0);

    #define M(code, op, mode)                               \
        case code: {                                        \
            const uint16_t a = mode();                      \
            begin(BASE.count[code], memory + a);  \
            op(a);                                          \
            break;                                          \
        }
    #define IDX(code, op, mode)                                                                  \
        case code: {                                                                           \
            bool crossed = false;                                                              \
            const uint16_t a = mode(crossed);                                                  \
            begin(crossed ? CROSSED.count[code] : BASE.count[code], memory + a);               \
            if (crossed || DUMMY_READS.of[code].always)                                        \
                dummy_read(a, DUMMY_READS.of[code].by_x ? X : Y, DUMMY_READS.of[code].back);   \
            op(a);                                                                             \
            break;                                                                             \
        }
    #define ACC(code, op)                             \
        case code:                                    \
            begin(BASE.count[code], &cpu.A);    \
            op##_acc();                               \
            break;
    #define IMP(code, op)                                                             \
        case code:                                                                    \
            begin(BASE.count[code], memory + static_cast<uint16_t>(PC + 1)); \
            if (READS_NEXT_BYTE.of[code]) next_byte_read(BASE.count[code]);           \
            op();                                                                     \
            break;

        switch (opcode) {
            IMP(0x00, BRK)
            M(0x01, ORA, xind)
            IMP(0x02, JAM)
            M(0x03, SLO, xind)
            M(0x04, NOP, zpg)
            M(0x05, ORA, zpg)
            M(0x06, ASL, zpg)
            M(0x07, SLO, zpg)
            IMP(0x08, PHP)
            M(0x09, ORA, imm)
            ACC(0x0A, ASL)
            M(0x0B, ANC, imm)
            M(0x0C, NOP, abs)
            M(0x0D, ORA, abs)
            M(0x0E, ASL, abs)
            M(0x0F, SLO, abs)
            M(0x10, BPL, rel)
            IDX(0x11, ORA, indy)
            IMP(0x12, JAM)
            IDX(0x13, SLO, indy)
            M(0x14, NOP, zpgx)
            M(0x15, ORA, zpgx)
            M(0x16, ASL, zpgx)
            M(0x17, SLO, zpgx)
            IMP(0x18, CLC)
            IDX(0x19, ORA, absy)
            M(0x1A, NOP, next_byte)
            IDX(0x1B, SLO, absy)
            IDX(0x1C, NOP, absx)
            IDX(0x1D, ORA, absx)
            IDX(0x1E, ASL, absx)
            IDX(0x1F, SLO, absx)
            M(0x20, JSR, abs)
            M(0x21, AND, xind)
            IMP(0x22, JAM)
            M(0x23, RLA, xind)
            M(0x24, BIT, zpg)
            M(0x25, AND, zpg)
            M(0x26, ROL, zpg)
            M(0x27, RLA, zpg)
            IMP(0x28, PLP)
            M(0x29, AND, imm)
            ACC(0x2A, ROL)
            M(0x2B, ANC, imm)
            M(0x2C, BIT, abs)
            M(0x2D, AND, abs)
            M(0x2E, ROL, abs)
            M(0x2F, RLA, abs)
            M(0x30, BMI, rel)
            IDX(0x31, AND, indy)
            IMP(0x32, JAM)
            IDX(0x33, RLA, indy)
            M(0x34, NOP, zpgx)
            M(0x35, AND, zpgx)
            M(0x36, ROL, zpgx)
            M(0x37, RLA, zpgx)
            IMP(0x38, SEC)
            IDX(0x39, AND, absy)
            M(0x3A, NOP, next_byte)
            IDX(0x3B, RLA, absy)
            IDX(0x3C, NOP, absx)
            IDX(0x3D, AND, absx)
            IDX(0x3E, ROL, absx)
            IDX(0x3F, RLA, absx)
            IMP(0x40, RTI)
            M(0x41, EOR, xind)
            IMP(0x42, JAM)
            M(0x43, SRE, xind)
            M(0x44, NOP, zpg)
            M(0x45, EOR, zpg)
            M(0x46, LSR, zpg)
            M(0x47, SRE, zpg)
            IMP(0x48, PHA)
            M(0x49, EOR, imm)
            ACC(0x4A, LSR)
            M(0x4B, ALR, imm)
            M(0x4C, JMP, abs)
            M(0x4D, EOR, abs)
            M(0x4E, LSR, abs)
            M(0x4F, SRE, abs)
            M(0x50, BVC, rel)
            IDX(0x51, EOR, indy)
            IMP(0x52, JAM)
            IDX(0x53, SRE, indy)
            M(0x54, NOP, zpgx)
            M(0x55, EOR, zpgx)
            M(0x56, LSR, zpgx)
            M(0x57, SRE, zpgx)
            IMP(0x58, CLI)
            IDX(0x59, EOR, absy)
            M(0x5A, NOP, next_byte)
            IDX(0x5B, SRE, absy)
            IDX(0x5C, NOP, absx)
            IDX(0x5D, EOR, absx)
            IDX(0x5E, LSR, absx)
            IDX(0x5F, SRE, absx)
            IMP(0x60, RTS)
            M(0x61, ADC, xind)
            IMP(0x62, JAM)
            M(0x63, RRA, xind)
            M(0x64, NOP, zpg)
            M(0x65, ADC, zpg)
            M(0x66, ROR, zpg)
            M(0x67, RRA, zpg)
            IMP(0x68, PLA)
            M(0x69, ADC, imm)
            ACC(0x6A, ROR)
            M(0x6B, ARR, imm)
            M(0x6C, JMP, ind)
            M(0x6D, ADC, abs)
            M(0x6E, ROR, abs)
            M(0x6F, RRA, abs)
            M(0x70, BVS, rel)
            IDX(0x71, ADC, indy)
            IMP(0x72, JAM)
            IDX(0x73, RRA, indy)
            M(0x74, NOP, zpgx)
            M(0x75, ADC, zpgx)
            M(0x76, ROR, zpgx)
            M(0x77, RRA, zpgx)
            IMP(0x78, SEI)
            IDX(0x79, ADC, absy)
            M(0x7A, NOP, next_byte)
            IDX(0x7B, RRA, absy)
            IDX(0x7C, NOP, absx)
            IDX(0x7D, ADC, absx)
            IDX(0x7E, ROR, absx)
            IDX(0x7F, RRA, absx)
            M(0x80, NOP, imm)
            M(0x81, STA, xind)
            M(0x82, NOP, imm)
            M(0x83, SAX, xind)
            M(0x84, STY, zpg)
            M(0x85, STA, zpg)
            M(0x86, STX, zpg)
            M(0x87, SAX, zpg)
            IMP(0x88, DEY)
            M(0x89, NOP, imm)
            IMP(0x8A, TXA)
            M(0x8B, XAA, imm)
            M(0x8C, STY, abs)
            M(0x8D, STA, abs)
            M(0x8E, STX, abs)
            M(0x8F, SAX, abs)
            M(0x90, BCC, rel)
            IDX(0x91, STA, indy)
            IMP(0x92, JAM)
            IDX(0x93, SHA, indy)
            M(0x94, STY, zpgx)
            M(0x95, STA, zpgx)
            M(0x96, STX, zpgy)
            M(0x97, SAX, zpgy)
            IMP(0x98, TYA)
            IDX(0x99, STA, absy)
            IMP(0x9A, TXS)
            IDX(0x9B, TAS, absy)
            IDX(0x9C, SHY, absx)
            IDX(0x9D, STA, absx)
            IDX(0x9E, SHX, absy)
            IDX(0x9F, SHA, absy)
            M(0xA0, LDY, imm)
            M(0xA1, LDA, xind)
            M(0xA2, LDX, imm)
            M(0xA3, LAX, xind)
            M(0xA4, LDY, zpg)
            M(0xA5, LDA, zpg)
            M(0xA6, LDX, zpg)
            M(0xA7, LAX, zpg)
            IMP(0xA8, TAY)
            M(0xA9, LDA, imm)
            IMP(0xAA, TAX)
            M(0xAB, LXA, imm)
            M(0xAC, LDY, abs)
            M(0xAD, LDA, abs)
            M(0xAE, LDX, abs)
            M(0xAF, LAX, abs)
            M(0xB0, BCS, rel)
            IDX(0xB1, LDA, indy)
            IMP(0xB2, JAM)
            IDX(0xB3, LAX, indy)
            M(0xB4, LDY, zpgx)
            M(0xB5, LDA, zpgx)
            M(0xB6, LDX, zpgy)
            M(0xB7, LAX, zpgy)
            IMP(0xB8, CLV)
            IDX(0xB9, LDA, absy)
            IMP(0xBA, TSX)
            IDX(0xBB, LAS, absy)
            IDX(0xBC, LDY, absx)
            IDX(0xBD, LDA, absx)
            IDX(0xBE, LDX, absy)
            IDX(0xBF, LAX, absy)
            M(0xC0, CPY, imm)
            M(0xC1, CMP, xind)
            M(0xC2, NOP, imm)
            M(0xC3, DCP, xind)
            M(0xC4, CPY, zpg)
            M(0xC5, CMP, zpg)
            M(0xC6, DEC, zpg)
            M(0xC7, DCP, zpg)
            IMP(0xC8, INY)
            M(0xC9, CMP, imm)
            IMP(0xCA, DEX)
            M(0xCB, AXS, imm)
            M(0xCC, CPY, abs)
            M(0xCD, CMP, abs)
            M(0xCE, DEC, abs)
            M(0xCF, DCP, abs)
            M(0xD0, BNE, rel)
            IDX(0xD1, CMP, indy)
            IMP(0xD2, JAM)
            IDX(0xD3, DCP, indy)
            M(0xD4, NOP, zpgx)
            M(0xD5, CMP, zpgx)
            M(0xD6, DEC, zpgx)
            M(0xD7, DCP, zpgx)
            IMP(0xD8, CLD)
            IDX(0xD9, CMP, absy)
            M(0xDA, NOP, next_byte)
            IDX(0xDB, DCP, absy)
            IDX(0xDC, NOP, absx)
            IDX(0xDD, CMP, absx)
            IDX(0xDE, DEC, absx)
            IDX(0xDF, DCP, absx)
            M(0xE0, CPX, imm)
            M(0xE1, SBC, xind)
            M(0xE2, NOP, imm)
            M(0xE3, ISC, xind)
            M(0xE4, CPX, zpg)
            M(0xE5, SBC, zpg)
            M(0xE6, INC, zpg)
            M(0xE7, ISC, zpg)
            IMP(0xE8, INX)
            M(0xE9, SBC, imm)
            M(0xEA, NOP, next_byte)
            M(0xEB, SBC, imm)
            M(0xEC, CPX, abs)
            M(0xED, SBC, abs)
            M(0xEE, INC, abs)
            M(0xEF, ISC, abs)
            M(0xF0, BEQ, rel)
            IDX(0xF1, SBC, indy)
            IMP(0xF2, JAM)
            IDX(0xF3, ISC, indy)
            M(0xF4, NOP, zpgx)
            M(0xF5, SBC, zpgx)
            M(0xF6, INC, zpgx)
            M(0xF7, ISC, zpgx)
            IMP(0xF8, SED)
            IDX(0xF9, SBC, absy)
            M(0xFA, NOP, next_byte)
            IDX(0xFB, ISC, absy)
            IDX(0xFC, NOP, absx)
            IDX(0xFD, SBC, absx)
            IDX(0xFE, INC, absx)
            IDX(0xFF, ISC, absx)
        }
    #undef M
    #undef IDX
    #undef ACC
    #undef IMP

        PC = static_cast<uint16_t>(PC + ins_size);
    }

    // The line rose by the poll point of the step just done, or an NMI is
    // due: the NMI sequence, else the IRQ sequence unless I held it off
    // (the poll of an SEI or PLP that set I saw it clear). True when a
    // sequence ran. While I holds it off the line is not watched: only CLI,
    // PLP and RTI can clear I, and they watch it again.
    bool interrupt() {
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
        store();
        if (nmi)
            cpu.start_nmi();
        else
            cpu.start_irq();
        load();
        return true;
    }
};

}  // namespace

void CPU::clock() {
    Core core(*this);
    core.step();
    core.take_dmc_poll();
    core.store();
}

void CPU::run(int64_t limit) {
    run_limit = limit;
    Core core(*this);
    do {
        core.step();
    } while (core.cycles < run_limit);
    core.take_dmc_poll();
    core.store();
}

}  // namespace NES
