// The instruction set: opcode and cycle tables, addressing modes, operations.
#include <cstring>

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

// What the unstable XAA and LXA OR into A before masking. Real parts vary
// (0xEE, 0xFF, ...); with 0xFF, LXA #n loads n into A and X, which is what
// blargg's instruction tests check.
constexpr uint8_t UNSTABLE_MAGIC = 0xFF;

struct OpcodeEntry {
    const char* op_name;
    CPU::OpHandler op;
    const char* mode_name;
    CPU::ModeHandler mode;  // nullptr for implied
};

#define M(op, mode) {#op, &CPU::op, #mode, &CPU::mode}
#define I(op) {#op, &CPU::op, "impl", nullptr}

// Every opcode of the 2A03, 16 per row. Undocumented NOPs read their operand
// like the instructions of their column; JAM halts the CPU.
const OpcodeEntry OPCODES[256] = {
    // 0x00
    I(BRK), M(ORA, xind), I(JAM), M(SLO, xind), M(NOP, zpg), M(ORA, zpg), M(ASL, zpg), M(SLO, zpg),
    I(PHP), M(ORA, imm), M(ASL, acc), M(ANC, imm), M(NOP, abs), M(ORA, abs), M(ASL, abs), M(SLO, abs),
    // 0x10
    M(BPL, rel), M(ORA, indy), I(JAM), M(SLO, indy), M(NOP, zpgx), M(ORA, zpgx), M(ASL, zpgx), M(SLO, zpgx),
    I(CLC), M(ORA, absy), I(NOP), M(SLO, absy), M(NOP, absx), M(ORA, absx), M(ASL, absx), M(SLO, absx),
    // 0x20
    M(JSR, abs), M(AND, xind), I(JAM), M(RLA, xind), M(BIT, zpg), M(AND, zpg), M(ROL, zpg), M(RLA, zpg),
    I(PLP), M(AND, imm), M(ROL, acc), M(ANC, imm), M(BIT, abs), M(AND, abs), M(ROL, abs), M(RLA, abs),
    // 0x30
    M(BMI, rel), M(AND, indy), I(JAM), M(RLA, indy), M(NOP, zpgx), M(AND, zpgx), M(ROL, zpgx), M(RLA, zpgx),
    I(SEC), M(AND, absy), I(NOP), M(RLA, absy), M(NOP, absx), M(AND, absx), M(ROL, absx), M(RLA, absx),
    // 0x40
    I(RTI), M(EOR, xind), I(JAM), M(SRE, xind), M(NOP, zpg), M(EOR, zpg), M(LSR, zpg), M(SRE, zpg),
    I(PHA), M(EOR, imm), M(LSR, acc), M(ALR, imm), M(JMP, abs), M(EOR, abs), M(LSR, abs), M(SRE, abs),
    // 0x50
    M(BVC, rel), M(EOR, indy), I(JAM), M(SRE, indy), M(NOP, zpgx), M(EOR, zpgx), M(LSR, zpgx), M(SRE, zpgx),
    I(CLI), M(EOR, absy), I(NOP), M(SRE, absy), M(NOP, absx), M(EOR, absx), M(LSR, absx), M(SRE, absx),
    // 0x60
    I(RTS), M(ADC, xind), I(JAM), M(RRA, xind), M(NOP, zpg), M(ADC, zpg), M(ROR, zpg), M(RRA, zpg),
    I(PLA), M(ADC, imm), M(ROR, acc), M(ARR, imm), M(JMP, ind), M(ADC, abs), M(ROR, abs), M(RRA, abs),
    // 0x70
    M(BVS, rel), M(ADC, indy), I(JAM), M(RRA, indy), M(NOP, zpgx), M(ADC, zpgx), M(ROR, zpgx), M(RRA, zpgx),
    I(SEI), M(ADC, absy), I(NOP), M(RRA, absy), M(NOP, absx), M(ADC, absx), M(ROR, absx), M(RRA, absx),
    // 0x80
    M(NOP, imm), M(STA, xind), M(NOP, imm), M(SAX, xind), M(STY, zpg), M(STA, zpg), M(STX, zpg), M(SAX, zpg),
    I(DEY), M(NOP, imm), I(TXA), M(XAA, imm), M(STY, abs), M(STA, abs), M(STX, abs), M(SAX, abs),
    // 0x90
    M(BCC, rel), M(STA, indy), I(JAM), M(SHA, indy), M(STY, zpgx), M(STA, zpgx), M(STX, zpgy), M(SAX, zpgy),
    I(TYA), M(STA, absy), I(TXS), M(TAS, absy), M(SHY, absx), M(STA, absx), M(SHX, absy), M(SHA, absy),
    // 0xA0
    M(LDY, imm), M(LDA, xind), M(LDX, imm), M(LAX, xind), M(LDY, zpg), M(LDA, zpg), M(LDX, zpg), M(LAX, zpg),
    I(TAY), M(LDA, imm), I(TAX), M(LXA, imm), M(LDY, abs), M(LDA, abs), M(LDX, abs), M(LAX, abs),
    // 0xB0
    M(BCS, rel), M(LDA, indy), I(JAM), M(LAX, indy), M(LDY, zpgx), M(LDA, zpgx), M(LDX, zpgy), M(LAX, zpgy),
    I(CLV), M(LDA, absy), I(TSX), M(LAS, absy), M(LDY, absx), M(LDA, absx), M(LDX, absy), M(LAX, absy),
    // 0xC0
    M(CPY, imm), M(CMP, xind), M(NOP, imm), M(DCP, xind), M(CPY, zpg), M(CMP, zpg), M(DEC, zpg), M(DCP, zpg),
    I(INY), M(CMP, imm), I(DEX), M(AXS, imm), M(CPY, abs), M(CMP, abs), M(DEC, abs), M(DCP, abs),
    // 0xD0
    M(BNE, rel), M(CMP, indy), I(JAM), M(DCP, indy), M(NOP, zpgx), M(CMP, zpgx), M(DEC, zpgx), M(DCP, zpgx),
    I(CLD), M(CMP, absy), I(NOP), M(DCP, absy), M(NOP, absx), M(CMP, absx), M(DEC, absx), M(DCP, absx),
    // 0xE0
    M(CPX, imm), M(SBC, xind), M(NOP, imm), M(ISC, xind), M(CPX, zpg), M(SBC, zpg), M(INC, zpg), M(ISC, zpg),
    I(INX), M(SBC, imm), I(NOP), M(SBC, imm), M(CPX, abs), M(SBC, abs), M(INC, abs), M(ISC, abs),
    // 0xF0
    M(BEQ, rel), M(SBC, indy), I(JAM), M(ISC, indy), M(NOP, zpgx), M(SBC, zpgx), M(INC, zpgx), M(ISC, zpgx),
    I(SED), M(SBC, absy), I(NOP), M(ISC, absy), M(NOP, absx), M(SBC, absx), M(INC, absx), M(ISC, absx),
};

#undef M
#undef I

// Cycle count per opcode, one digit each. Branches and JAM read 0: they
// charge their own cycles.
const char CYCLES[] =
    "7608335532224466050844662427447766083355422244660508446624274477"
    "6608335532223466050844662427447766083355422254660508446624274477"
    "2626333322224444060644442525555526263333222244440505444424244444"
    "2628335522224466050844662427447726283355222244660508446624274477";
// The same when an indexed read carries into the high byte of the address.
const char CROSS_CYCLES[] =
    "7608335532224466060844662527557766083355422244660608446625275577"
    "6608335532223466060844662527557766083355422254660608446625275577"
    "2626333322224444060644442525555526263333222244440606444425255555"
    "2628335522224466060844662527557726283355222244660608446625275577";

static_assert(sizeof CYCLES == 257 && sizeof CROSS_CYCLES == 257, "one digit per opcode");

}  // namespace

void CPU::define_opcodes() {
    for (int opcode = 0; opcode < 256; ++opcode) {
        const OpcodeEntry& entry = OPCODES[opcode];
        op_table[opcode] = entry.op;
        op_names[opcode] = entry.op_name;
        mode_table[opcode] = entry.mode;
        mode_names[opcode] = entry.mode_name;
    }
}

void CPU::define_timings() {
    for (int opcode = 0; opcode < 256; ++opcode) {
        cycle_table[opcode] = static_cast<uint8_t>(CYCLES[opcode] - '0');
        cross_cycle_table[opcode] = static_cast<uint8_t>(CROSS_CYCLES[opcode] - '0');
    }
}

// ---------------------------------------------------------------- addressing modes
// Each takes the location of the byte after the opcode.

CPU::Location CPU::acc(Location) { return &A; }

CPU::Location CPU::imm(Location l) {
    ins_size = 2;
    return memory + fold(static_cast<uint16_t>(get_addr(l)));
}

CPU::Location CPU::zpg(Location l) {
    ins_size = 2;
    return memory + read(l, true);
}

CPU::Location CPU::zpgx(Location l) {
    ins_size = 2;
    return memory + static_cast<uint8_t>(read(l, true) + X);
}

CPU::Location CPU::zpgy(Location l) {
    ins_size = 2;
    return memory + static_cast<uint8_t>(read(l, true) + Y);
}

CPU::Location CPU::abs(Location l) {
    ins_size = 3;
    return memory + read_word(static_cast<uint16_t>(get_addr(l)));
}

CPU::Location CPU::absx(Location l) {
    ins_size = 3;
    const uint16_t base = read_word(static_cast<uint16_t>(get_addr(l)));
    page_crossed = (base & 0xFF) + X > 0xFF;
    return memory + static_cast<uint16_t>(base + X);
}

CPU::Location CPU::absy(Location l) {
    ins_size = 3;
    const uint16_t base = read_word(static_cast<uint16_t>(get_addr(l)));
    page_crossed = (base & 0xFF) + Y > 0xFF;
    return memory + static_cast<uint16_t>(base + Y);
}

// JMP ($xxFF) takes its high byte from $xx00: the 6502 does not carry into
// the pointer's high byte.
CPU::Location CPU::ind(Location l) {
    ins_size = 3;
    const uint16_t at = static_cast<uint16_t>(get_addr(l));
    const uint16_t pointer =
        static_cast<uint16_t>(memory[fold(at)] | memory[fold(static_cast<uint16_t>(at + 1))] << 8);
    const uint8_t lo = read_address(pointer, true);
    const uint8_t hi = read_address(static_cast<uint16_t>((pointer & 0xFF00) | ((pointer + 1) & 0xFF)), true);
    return memory + (lo | hi << 8);
}

CPU::Location CPU::xind(Location l) {
    ins_size = 2;
    const uint8_t z = static_cast<uint8_t>(read(l, true) + X);
    const uint8_t lo = read_address(z, true);
    const uint8_t hi = read_address(static_cast<uint8_t>(z + 1), true);
    return memory + (lo | hi << 8);
}

CPU::Location CPU::indy(Location l) {
    ins_size = 2;
    const uint8_t z = read(l, true);
    const uint8_t lo = read_address(z, true);
    const uint8_t hi = read_address(static_cast<uint8_t>(z + 1), true);
    page_crossed = lo + Y > 0xFF;
    return memory + static_cast<uint16_t>((lo | hi << 8) + Y);
}

CPU::Location CPU::rel(Location l) {
    ins_size = 2;
    const int8_t offset = static_cast<int8_t>(read(l, true));
    return memory + static_cast<uint16_t>(PC + offset);
}

// ---------------------------------------------------------------- shared pieces

void CPU::add_with_carry(uint8_t value) {
    const unsigned sum = A + value + (P & FLAG_C);
    const bool overflow = (~(A ^ value) & (A ^ sum) & 0x80) != 0;
    P = static_cast<uint8_t>((P & ~(FLAG_C | FLAG_V)) | (sum > 0xFF ? FLAG_C : 0) | (overflow ? FLAG_V : 0));
    A = static_cast<uint8_t>(sum);
    set_zn(A);
}

void CPU::compare(uint8_t reg, uint8_t value) {
    P = static_cast<uint8_t>((P & ~FLAG_C) | (reg >= value ? FLAG_C : 0));
    set_zn(static_cast<uint8_t>(reg - value));
}

// Not taken: 2 cycles. Taken: 3, or 4 when the target lies in another page
// than the instruction after the branch.
void CPU::branch(bool taken, Location target) {
    cycles += 2;
    if (!taken) return;
    const uint16_t next = static_cast<uint16_t>(PC + 2);
    const uint16_t destination = static_cast<uint16_t>(get_addr(target) + 2);
    cycles += ((next ^ destination) & 0xFF00) ? 2 : 1;
    PC = static_cast<uint16_t>(get_addr(target));
}

// Shift one place, writing the result back; the bit shifted out lands in C.
uint8_t CPU::shift_left(Location l, bool carry_in) {
    const uint8_t value = read(l, true);
    const uint8_t result = static_cast<uint8_t>(value << 1 | (carry_in ? 1 : 0));
    P = static_cast<uint8_t>((P & ~FLAG_C) | (value >> 7));
    write(l, result);
    return result;
}

uint8_t CPU::shift_right(Location l, bool carry_in) {
    const uint8_t value = read(l, true);
    const uint8_t result = static_cast<uint8_t>(value >> 1 | (carry_in ? 0x80 : 0));
    P = static_cast<uint8_t>((P & ~FLAG_C) | (value & 1));
    write(l, result);
    return result;
}

// SHA, SHX, SHY, TAS: store value & (high byte of the base address + 1). When
// indexing crosses a page the stored value also replaces the target's high byte.
void CPU::store_high_and(Location l, uint8_t index, uint8_t value) {
    uint16_t address = static_cast<uint16_t>(get_addr(l));
    const uint16_t base = static_cast<uint16_t>(address - index);
    const uint8_t stored = static_cast<uint8_t>(value & ((base >> 8) + 1));
    if ((base & 0xFF) + index > 0xFF) address = static_cast<uint16_t>(stored << 8 | (address & 0xFF));
    write_address(address, stored);
}

// ---------------------------------------------------------------- loads, stores, transfers

void CPU::LDA(Location l) { set_zn(A = read(l, true)); }
void CPU::LDX(Location l) { set_zn(X = read(l, true)); }
void CPU::LDY(Location l) { set_zn(Y = read(l, true)); }
void CPU::STA(Location l) { write(l, A); }
void CPU::STX(Location l) { write(l, X); }
void CPU::STY(Location l) { write(l, Y); }
void CPU::TAX(Location) { set_zn(X = A); }
void CPU::TAY(Location) { set_zn(Y = A); }
void CPU::TXA(Location) { set_zn(A = X); }
void CPU::TYA(Location) { set_zn(A = Y); }
void CPU::TSX(Location) { set_zn(X = SP); }
void CPU::TXS(Location) { SP = X; }

// ---------------------------------------------------------------- arithmetic and logic

void CPU::ADC(Location l) { add_with_carry(read(l, true)); }
void CPU::SBC(Location l) { add_with_carry(static_cast<uint8_t>(~read(l, true))); }
void CPU::AND(Location l) { set_zn(A &= read(l, true)); }
void CPU::ORA(Location l) { set_zn(A |= read(l, true)); }
void CPU::EOR(Location l) { set_zn(A ^= read(l, true)); }
void CPU::CMP(Location l) { compare(A, read(l, true)); }
void CPU::CPX(Location l) { compare(X, read(l, true)); }
void CPU::CPY(Location l) { compare(Y, read(l, true)); }

void CPU::BIT(Location l) {
    const uint8_t value = read(l, true);
    P = static_cast<uint8_t>((P & ~(FLAG_N | FLAG_V | FLAG_Z)) | (value & (FLAG_N | FLAG_V)) |
                             ((A & value) == 0 ? FLAG_Z : 0));
}

void CPU::INC(Location l) {
    const uint8_t result = static_cast<uint8_t>(read(l, true) + 1);
    write(l, result);
    set_zn(result);
}

void CPU::DEC(Location l) {
    const uint8_t result = static_cast<uint8_t>(read(l, true) - 1);
    write(l, result);
    set_zn(result);
}

void CPU::INX(Location) { set_zn(++X); }
void CPU::INY(Location) { set_zn(++Y); }
void CPU::DEX(Location) { set_zn(--X); }
void CPU::DEY(Location) { set_zn(--Y); }

void CPU::ASL(Location l) { set_zn(shift_left(l, false)); }
void CPU::ROL(Location l) { set_zn(shift_left(l, P & FLAG_C)); }
void CPU::LSR(Location l) { set_zn(shift_right(l, false)); }
void CPU::ROR(Location l) { set_zn(shift_right(l, P & FLAG_C)); }

// ---------------------------------------------------------------- flags, stack, misc

void CPU::CLC(Location) { P &= ~FLAG_C; }
void CPU::CLD(Location) { P &= ~FLAG_D; }
void CPU::CLI(Location) { P &= ~FLAG_I; }
void CPU::CLV(Location) { P &= ~FLAG_V; }
void CPU::SEC(Location) { P |= FLAG_C; }
void CPU::SED(Location) { P |= FLAG_D; }
void CPU::SEI(Location) { P |= FLAG_I; }

void CPU::PHA(Location) { stack_push(A); }
void CPU::PHP(Location) { stack_push(P | FLAG_B | FLAG_5); }
void CPU::PLA(Location) { set_zn(A = stack_pull()); }
void CPU::PLP(Location) { P = stack_pull(); }

// Reads its operand and discards it (implied forms read the next byte, as
// the 6502 does).
void CPU::NOP(Location l) { read(l, true); }

// ---------------------------------------------------------------- control flow
// PC is left at target - ins_size; the step adds ins_size.

void CPU::BPL(Location l) { branch(!(P & FLAG_N), l); }
void CPU::BMI(Location l) { branch(P & FLAG_N, l); }
void CPU::BVC(Location l) { branch(!(P & FLAG_V), l); }
void CPU::BVS(Location l) { branch(P & FLAG_V, l); }
void CPU::BCC(Location l) { branch(!(P & FLAG_C), l); }
void CPU::BCS(Location l) { branch(P & FLAG_C, l); }
void CPU::BNE(Location l) { branch(!(P & FLAG_Z), l); }
void CPU::BEQ(Location l) { branch(P & FLAG_Z, l); }

void CPU::JMP(Location l) { PC = static_cast<uint16_t>(get_addr(l) - ins_size); }

void CPU::JSR(Location l) {
    const uint16_t last_byte = static_cast<uint16_t>(PC + 2);
    stack_push(static_cast<uint8_t>(last_byte >> 8));
    stack_push(static_cast<uint8_t>(last_byte));
    PC = static_cast<uint16_t>(get_addr(l) - ins_size);
}

void CPU::RTS(Location) {
    const uint8_t lo = stack_pull();
    const uint8_t hi = stack_pull();
    PC = static_cast<uint16_t>((lo | hi << 8) + 1 - ins_size);
}

void CPU::RTI(Location) {
    P = stack_pull();
    const uint8_t lo = stack_pull();
    const uint8_t hi = stack_pull();
    PC = static_cast<uint16_t>((lo | hi << 8) - ins_size);
}

void CPU::BRK(Location) {
    const uint16_t return_address = static_cast<uint16_t>(PC + 2);
    stack_push(static_cast<uint8_t>(return_address >> 8));
    stack_push(static_cast<uint8_t>(return_address));
    P |= FLAG_B | FLAG_5;
    stack_push(P);
    P |= FLAG_I;
    PC = static_cast<uint16_t>(read_word(irq_vector) - ins_size);
}

// ---------------------------------------------------------------- unofficial operations

void CPU::LAX(Location l) { set_zn(A = X = read(l, true)); }
void CPU::SAX(Location l) { write(l, A & X); }

void CPU::DCP(Location l) {
    const uint8_t result = static_cast<uint8_t>(read(l, true) - 1);
    write(l, result);
    compare(A, result);
}

void CPU::ISC(Location l) {
    const uint8_t result = static_cast<uint8_t>(read(l, true) + 1);
    write(l, result);
    add_with_carry(static_cast<uint8_t>(~result));
}

void CPU::SLO(Location l) { set_zn(A |= shift_left(l, false)); }
void CPU::RLA(Location l) { set_zn(A &= shift_left(l, P & FLAG_C)); }
void CPU::SRE(Location l) { set_zn(A ^= shift_right(l, false)); }
void CPU::RRA(Location l) { add_with_carry(shift_right(l, P & FLAG_C)); }

void CPU::ANC(Location l) {
    set_zn(A &= read(l, true));
    P = static_cast<uint8_t>((P & ~FLAG_C) | (A >> 7));
}

void CPU::ALR(Location l) {
    A &= read(l, true);
    P = static_cast<uint8_t>((P & ~FLAG_C) | (A & 1));
    set_zn(A >>= 1);
}

// AND, then ROR A; C comes from bit 6 of the result and V from bit 6 xor bit 5.
void CPU::ARR(Location l) {
    A = static_cast<uint8_t>((A & read(l, true)) >> 1 | ((P & FLAG_C) << 7));
    set_zn(A);
    const uint8_t bit6 = (A >> 6) & 1;
    const uint8_t bit5 = (A >> 5) & 1;
    P = static_cast<uint8_t>((P & ~(FLAG_C | FLAG_V)) | bit6 | ((bit6 ^ bit5) ? FLAG_V : 0));
}

void CPU::AXS(Location l) {
    const uint8_t value = read(l, true);
    const uint8_t both = A & X;
    P = static_cast<uint8_t>((P & ~FLAG_C) | (both >= value ? FLAG_C : 0));
    set_zn(X = static_cast<uint8_t>(both - value));
}

void CPU::LAS(Location l) { set_zn(A = X = SP = read(l, true) & SP); }
void CPU::XAA(Location l) { set_zn(A = (A | UNSTABLE_MAGIC) & X & read(l, true)); }
void CPU::LXA(Location l) { set_zn(A = X = (A | UNSTABLE_MAGIC) & read(l, true)); }

void CPU::SHA(Location l) { store_high_and(l, Y, A & X); }
void CPU::SHX(Location l) { store_high_and(l, Y, X); }
void CPU::SHY(Location l) { store_high_and(l, X, Y); }

void CPU::TAS(Location l) {
    SP = A & X;
    store_high_and(l, Y, SP);
}

// Halts the CPU on this opcode until reset; the step then only burns cycles.
void CPU::JAM(Location) {
    jammed = true;
    cycles += 2;
    PC = static_cast<uint16_t>(PC - ins_size);
}

}  // namespace NES
