// The 2A03's opcode rows: one per opcode byte, in order, with the handler
// (named by its mnemonic), the addressing mode and the cycle counts. The
// instruction step's dispatch and the names of the trace are both made from
// these rows; the checks below hold them together.
#pragma once
#include <cstdint>

namespace NES {

// ROW(opcode, handler, mode, cycles, crossed): `cycles` as charged when the
// operand is read, `crossed` when an indexed address carries into its high
// byte. Branches and JAM read 0: they charge their own cycles. Undocumented
// NOPs read their operand like the instructions of their column; JAM halts
// the CPU.
#define NES_CPU_OPCODES(ROW) \
    /* 0x00 */ \
    ROW(0x00, BRK, impl, 7, 7) \
    ROW(0x01, ORA, xind, 6, 6) \
    ROW(0x02, JAM, impl, 0, 0) \
    ROW(0x03, SLO, xind, 8, 8) \
    ROW(0x04, NOP, zpg, 3, 3) \
    ROW(0x05, ORA, zpg, 3, 3) \
    ROW(0x06, ASL, zpg, 5, 5) \
    ROW(0x07, SLO, zpg, 5, 5) \
    ROW(0x08, PHP, impl, 3, 3) \
    ROW(0x09, ORA, imm, 2, 2) \
    ROW(0x0A, ASL, acc, 2, 2) \
    ROW(0x0B, ANC, imm, 2, 2) \
    ROW(0x0C, NOP, abs, 4, 4) \
    ROW(0x0D, ORA, abs, 4, 4) \
    ROW(0x0E, ASL, abs, 6, 6) \
    ROW(0x0F, SLO, abs, 6, 6) \
    /* 0x10 */ \
    ROW(0x10, BPL, rel, 0, 0) \
    ROW(0x11, ORA, indy, 5, 6) \
    ROW(0x12, JAM, impl, 0, 0) \
    ROW(0x13, SLO, indy, 8, 8) \
    ROW(0x14, NOP, zpgx, 4, 4) \
    ROW(0x15, ORA, zpgx, 4, 4) \
    ROW(0x16, ASL, zpgx, 6, 6) \
    ROW(0x17, SLO, zpgx, 6, 6) \
    ROW(0x18, CLC, impl, 2, 2) \
    ROW(0x19, ORA, absy, 4, 5) \
    ROW(0x1A, NOP, impl, 2, 2) \
    ROW(0x1B, SLO, absy, 7, 7) \
    ROW(0x1C, NOP, absx, 4, 5) \
    ROW(0x1D, ORA, absx, 4, 5) \
    ROW(0x1E, ASL, absx, 7, 7) \
    ROW(0x1F, SLO, absx, 7, 7) \
    /* 0x20 */ \
    ROW(0x20, JSR, abs, 6, 6) \
    ROW(0x21, AND, xind, 6, 6) \
    ROW(0x22, JAM, impl, 0, 0) \
    ROW(0x23, RLA, xind, 8, 8) \
    ROW(0x24, BIT, zpg, 3, 3) \
    ROW(0x25, AND, zpg, 3, 3) \
    ROW(0x26, ROL, zpg, 5, 5) \
    ROW(0x27, RLA, zpg, 5, 5) \
    ROW(0x28, PLP, impl, 4, 4) \
    ROW(0x29, AND, imm, 2, 2) \
    ROW(0x2A, ROL, acc, 2, 2) \
    ROW(0x2B, ANC, imm, 2, 2) \
    ROW(0x2C, BIT, abs, 4, 4) \
    ROW(0x2D, AND, abs, 4, 4) \
    ROW(0x2E, ROL, abs, 6, 6) \
    ROW(0x2F, RLA, abs, 6, 6) \
    /* 0x30 */ \
    ROW(0x30, BMI, rel, 0, 0) \
    ROW(0x31, AND, indy, 5, 6) \
    ROW(0x32, JAM, impl, 0, 0) \
    ROW(0x33, RLA, indy, 8, 8) \
    ROW(0x34, NOP, zpgx, 4, 4) \
    ROW(0x35, AND, zpgx, 4, 4) \
    ROW(0x36, ROL, zpgx, 6, 6) \
    ROW(0x37, RLA, zpgx, 6, 6) \
    ROW(0x38, SEC, impl, 2, 2) \
    ROW(0x39, AND, absy, 4, 5) \
    ROW(0x3A, NOP, impl, 2, 2) \
    ROW(0x3B, RLA, absy, 7, 7) \
    ROW(0x3C, NOP, absx, 4, 5) \
    ROW(0x3D, AND, absx, 4, 5) \
    ROW(0x3E, ROL, absx, 7, 7) \
    ROW(0x3F, RLA, absx, 7, 7) \
    /* 0x40 */ \
    ROW(0x40, RTI, impl, 6, 6) \
    ROW(0x41, EOR, xind, 6, 6) \
    ROW(0x42, JAM, impl, 0, 0) \
    ROW(0x43, SRE, xind, 8, 8) \
    ROW(0x44, NOP, zpg, 3, 3) \
    ROW(0x45, EOR, zpg, 3, 3) \
    ROW(0x46, LSR, zpg, 5, 5) \
    ROW(0x47, SRE, zpg, 5, 5) \
    ROW(0x48, PHA, impl, 3, 3) \
    ROW(0x49, EOR, imm, 2, 2) \
    ROW(0x4A, LSR, acc, 2, 2) \
    ROW(0x4B, ALR, imm, 2, 2) \
    ROW(0x4C, JMP, abs, 3, 3) \
    ROW(0x4D, EOR, abs, 4, 4) \
    ROW(0x4E, LSR, abs, 6, 6) \
    ROW(0x4F, SRE, abs, 6, 6) \
    /* 0x50 */ \
    ROW(0x50, BVC, rel, 0, 0) \
    ROW(0x51, EOR, indy, 5, 6) \
    ROW(0x52, JAM, impl, 0, 0) \
    ROW(0x53, SRE, indy, 8, 8) \
    ROW(0x54, NOP, zpgx, 4, 4) \
    ROW(0x55, EOR, zpgx, 4, 4) \
    ROW(0x56, LSR, zpgx, 6, 6) \
    ROW(0x57, SRE, zpgx, 6, 6) \
    ROW(0x58, CLI, impl, 2, 2) \
    ROW(0x59, EOR, absy, 4, 5) \
    ROW(0x5A, NOP, impl, 2, 2) \
    ROW(0x5B, SRE, absy, 7, 7) \
    ROW(0x5C, NOP, absx, 4, 5) \
    ROW(0x5D, EOR, absx, 4, 5) \
    ROW(0x5E, LSR, absx, 7, 7) \
    ROW(0x5F, SRE, absx, 7, 7) \
    /* 0x60 */ \
    ROW(0x60, RTS, impl, 6, 6) \
    ROW(0x61, ADC, xind, 6, 6) \
    ROW(0x62, JAM, impl, 0, 0) \
    ROW(0x63, RRA, xind, 8, 8) \
    ROW(0x64, NOP, zpg, 3, 3) \
    ROW(0x65, ADC, zpg, 3, 3) \
    ROW(0x66, ROR, zpg, 5, 5) \
    ROW(0x67, RRA, zpg, 5, 5) \
    ROW(0x68, PLA, impl, 4, 4) \
    ROW(0x69, ADC, imm, 2, 2) \
    ROW(0x6A, ROR, acc, 2, 2) \
    ROW(0x6B, ARR, imm, 2, 2) \
    ROW(0x6C, JMP, ind, 5, 5) \
    ROW(0x6D, ADC, abs, 4, 4) \
    ROW(0x6E, ROR, abs, 6, 6) \
    ROW(0x6F, RRA, abs, 6, 6) \
    /* 0x70 */ \
    ROW(0x70, BVS, rel, 0, 0) \
    ROW(0x71, ADC, indy, 5, 6) \
    ROW(0x72, JAM, impl, 0, 0) \
    ROW(0x73, RRA, indy, 8, 8) \
    ROW(0x74, NOP, zpgx, 4, 4) \
    ROW(0x75, ADC, zpgx, 4, 4) \
    ROW(0x76, ROR, zpgx, 6, 6) \
    ROW(0x77, RRA, zpgx, 6, 6) \
    ROW(0x78, SEI, impl, 2, 2) \
    ROW(0x79, ADC, absy, 4, 5) \
    ROW(0x7A, NOP, impl, 2, 2) \
    ROW(0x7B, RRA, absy, 7, 7) \
    ROW(0x7C, NOP, absx, 4, 5) \
    ROW(0x7D, ADC, absx, 4, 5) \
    ROW(0x7E, ROR, absx, 7, 7) \
    ROW(0x7F, RRA, absx, 7, 7) \
    /* 0x80 */ \
    ROW(0x80, NOP, imm, 2, 2) \
    ROW(0x81, STA, xind, 6, 6) \
    ROW(0x82, NOP, imm, 2, 2) \
    ROW(0x83, SAX, xind, 6, 6) \
    ROW(0x84, STY, zpg, 3, 3) \
    ROW(0x85, STA, zpg, 3, 3) \
    ROW(0x86, STX, zpg, 3, 3) \
    ROW(0x87, SAX, zpg, 3, 3) \
    ROW(0x88, DEY, impl, 2, 2) \
    ROW(0x89, NOP, imm, 2, 2) \
    ROW(0x8A, TXA, impl, 2, 2) \
    ROW(0x8B, XAA, imm, 2, 2) \
    ROW(0x8C, STY, abs, 4, 4) \
    ROW(0x8D, STA, abs, 4, 4) \
    ROW(0x8E, STX, abs, 4, 4) \
    ROW(0x8F, SAX, abs, 4, 4) \
    /* 0x90 */ \
    ROW(0x90, BCC, rel, 0, 0) \
    ROW(0x91, STA, indy, 6, 6) \
    ROW(0x92, JAM, impl, 0, 0) \
    ROW(0x93, SHA, indy, 6, 6) \
    ROW(0x94, STY, zpgx, 4, 4) \
    ROW(0x95, STA, zpgx, 4, 4) \
    ROW(0x96, STX, zpgy, 4, 4) \
    ROW(0x97, SAX, zpgy, 4, 4) \
    ROW(0x98, TYA, impl, 2, 2) \
    ROW(0x99, STA, absy, 5, 5) \
    ROW(0x9A, TXS, impl, 2, 2) \
    ROW(0x9B, TAS, absy, 5, 5) \
    ROW(0x9C, SHY, absx, 5, 5) \
    ROW(0x9D, STA, absx, 5, 5) \
    ROW(0x9E, SHX, absy, 5, 5) \
    ROW(0x9F, SHA, absy, 5, 5) \
    /* 0xA0 */ \
    ROW(0xA0, LDY, imm, 2, 2) \
    ROW(0xA1, LDA, xind, 6, 6) \
    ROW(0xA2, LDX, imm, 2, 2) \
    ROW(0xA3, LAX, xind, 6, 6) \
    ROW(0xA4, LDY, zpg, 3, 3) \
    ROW(0xA5, LDA, zpg, 3, 3) \
    ROW(0xA6, LDX, zpg, 3, 3) \
    ROW(0xA7, LAX, zpg, 3, 3) \
    ROW(0xA8, TAY, impl, 2, 2) \
    ROW(0xA9, LDA, imm, 2, 2) \
    ROW(0xAA, TAX, impl, 2, 2) \
    ROW(0xAB, LXA, imm, 2, 2) \
    ROW(0xAC, LDY, abs, 4, 4) \
    ROW(0xAD, LDA, abs, 4, 4) \
    ROW(0xAE, LDX, abs, 4, 4) \
    ROW(0xAF, LAX, abs, 4, 4) \
    /* 0xB0 */ \
    ROW(0xB0, BCS, rel, 0, 0) \
    ROW(0xB1, LDA, indy, 5, 6) \
    ROW(0xB2, JAM, impl, 0, 0) \
    ROW(0xB3, LAX, indy, 5, 6) \
    ROW(0xB4, LDY, zpgx, 4, 4) \
    ROW(0xB5, LDA, zpgx, 4, 4) \
    ROW(0xB6, LDX, zpgy, 4, 4) \
    ROW(0xB7, LAX, zpgy, 4, 4) \
    ROW(0xB8, CLV, impl, 2, 2) \
    ROW(0xB9, LDA, absy, 4, 5) \
    ROW(0xBA, TSX, impl, 2, 2) \
    ROW(0xBB, LAS, absy, 4, 5) \
    ROW(0xBC, LDY, absx, 4, 5) \
    ROW(0xBD, LDA, absx, 4, 5) \
    ROW(0xBE, LDX, absy, 4, 5) \
    ROW(0xBF, LAX, absy, 4, 5) \
    /* 0xC0 */ \
    ROW(0xC0, CPY, imm, 2, 2) \
    ROW(0xC1, CMP, xind, 6, 6) \
    ROW(0xC2, NOP, imm, 2, 2) \
    ROW(0xC3, DCP, xind, 8, 8) \
    ROW(0xC4, CPY, zpg, 3, 3) \
    ROW(0xC5, CMP, zpg, 3, 3) \
    ROW(0xC6, DEC, zpg, 5, 5) \
    ROW(0xC7, DCP, zpg, 5, 5) \
    ROW(0xC8, INY, impl, 2, 2) \
    ROW(0xC9, CMP, imm, 2, 2) \
    ROW(0xCA, DEX, impl, 2, 2) \
    ROW(0xCB, AXS, imm, 2, 2) \
    ROW(0xCC, CPY, abs, 4, 4) \
    ROW(0xCD, CMP, abs, 4, 4) \
    ROW(0xCE, DEC, abs, 6, 6) \
    ROW(0xCF, DCP, abs, 6, 6) \
    /* 0xD0 */ \
    ROW(0xD0, BNE, rel, 0, 0) \
    ROW(0xD1, CMP, indy, 5, 6) \
    ROW(0xD2, JAM, impl, 0, 0) \
    ROW(0xD3, DCP, indy, 8, 8) \
    ROW(0xD4, NOP, zpgx, 4, 4) \
    ROW(0xD5, CMP, zpgx, 4, 4) \
    ROW(0xD6, DEC, zpgx, 6, 6) \
    ROW(0xD7, DCP, zpgx, 6, 6) \
    ROW(0xD8, CLD, impl, 2, 2) \
    ROW(0xD9, CMP, absy, 4, 5) \
    ROW(0xDA, NOP, impl, 2, 2) \
    ROW(0xDB, DCP, absy, 7, 7) \
    ROW(0xDC, NOP, absx, 4, 5) \
    ROW(0xDD, CMP, absx, 4, 5) \
    ROW(0xDE, DEC, absx, 7, 7) \
    ROW(0xDF, DCP, absx, 7, 7) \
    /* 0xE0 */ \
    ROW(0xE0, CPX, imm, 2, 2) \
    ROW(0xE1, SBC, xind, 6, 6) \
    ROW(0xE2, NOP, imm, 2, 2) \
    ROW(0xE3, ISC, xind, 8, 8) \
    ROW(0xE4, CPX, zpg, 3, 3) \
    ROW(0xE5, SBC, zpg, 3, 3) \
    ROW(0xE6, INC, zpg, 5, 5) \
    ROW(0xE7, ISC, zpg, 5, 5) \
    ROW(0xE8, INX, impl, 2, 2) \
    ROW(0xE9, SBC, imm, 2, 2) \
    ROW(0xEA, NOP, impl, 2, 2) \
    ROW(0xEB, SBC, imm, 2, 2) \
    ROW(0xEC, CPX, abs, 4, 4) \
    ROW(0xED, SBC, abs, 4, 4) \
    ROW(0xEE, INC, abs, 6, 6) \
    ROW(0xEF, ISC, abs, 6, 6) \
    /* 0xF0 */ \
    ROW(0xF0, BEQ, rel, 0, 0) \
    ROW(0xF1, SBC, indy, 5, 6) \
    ROW(0xF2, JAM, impl, 0, 0) \
    ROW(0xF3, ISC, indy, 8, 8) \
    ROW(0xF4, NOP, zpgx, 4, 4) \
    ROW(0xF5, SBC, zpgx, 4, 4) \
    ROW(0xF6, INC, zpgx, 6, 6) \
    ROW(0xF7, ISC, zpgx, 6, 6) \
    ROW(0xF8, SED, impl, 2, 2) \
    ROW(0xF9, SBC, absy, 4, 5) \
    ROW(0xFA, NOP, impl, 2, 2) \
    ROW(0xFB, ISC, absy, 7, 7) \
    ROW(0xFC, NOP, absx, 4, 5) \
    ROW(0xFD, SBC, absx, 4, 5) \
    ROW(0xFE, INC, absx, 7, 7) \
    ROW(0xFF, ISC, absx, 7, 7)

namespace opcodes {

struct OpcodeRow {
    uint8_t code;
    const char* op;
    const char* mode;
    uint8_t cycles;
    uint8_t crossed;
};

#define NES_CPU_OPCODE_ENTRY(code, op, mode, cycles, crossed) {code, #op, #mode, cycles, crossed},
constexpr OpcodeRow OPCODES[] = {NES_CPU_OPCODES(NES_CPU_OPCODE_ENTRY)};
#undef NES_CPU_OPCODE_ENTRY

constexpr bool same_text(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

template <class... Names>
constexpr bool one_of(const char* text, Names... names) {
    return (same_text(text, names) || ...);
}

// The addressing modes whose index may carry into the address's high byte.
constexpr bool indexed(const char* mode) { return one_of(mode, "absx", "absy", "indy"); }

// Instructions that write their operand: stores, and the read-modify-writes
// (whose accumulator forms write nothing).
constexpr bool stores(const char* op) { return one_of(op, "STA", "STX", "STY", "SAX", "SHA", "SHX", "SHY", "TAS"); }
constexpr bool read_modify_write(const char* op) {
    return one_of(op, "ASL", "LSR", "ROL", "ROR", "INC", "DEC", "SLO", "RLA", "SRE", "RRA", "DCP", "ISC");
}

// The modes a handler may be given: each handler's operand is what its
// mode hands it (nothing, the accumulator, an address), so a row whose mode
// does not suit its handler would run the wrong operation.
constexpr bool mode_suits(const OpcodeRow& row) {
    const char* op = row.op;
    const char* mode = row.mode;
    if (one_of(op, "BPL", "BMI", "BVC", "BVS", "BCC", "BCS", "BNE", "BEQ")) return same_text(mode, "rel");
    if (same_text(mode, "rel")) return false;
    if (same_text(op, "JMP")) return one_of(mode, "abs", "ind");
    if (same_text(op, "JSR")) return same_text(mode, "abs");
    if (same_text(mode, "ind")) return false;
    if (one_of(op, "BRK", "RTI", "RTS", "PHA", "PHP", "PLA", "PLP", "JAM", "CLC", "CLD", "CLI", "CLV", "SEC", "SED",
               "SEI", "TAX", "TAY", "TXA", "TYA", "TSX", "TXS", "INX", "INY", "DEX", "DEY"))
        return same_text(mode, "impl");
    if (same_text(op, "NOP")) return !same_text(mode, "acc");
    if (same_text(mode, "impl")) return false;
    if (same_text(mode, "acc")) return one_of(op, "ASL", "LSR", "ROL", "ROR");
    if (stores(op) || read_modify_write(op)) return !same_text(mode, "imm");
    return true;
}

// Cycle counts as the 6502 takes them: 2 to 8 (0 for the branches and JAM,
// which charge their own), one more for an indexed read that carries, the
// same for indexed stores and read-modify-writes, which always take the
// extra cycle.
constexpr bool cycles_fit(const OpcodeRow& row) {
    const bool own = same_text(row.mode, "rel") || same_text(row.op, "JAM");
    if (own) return row.cycles == 0 && row.crossed == 0;
    if (row.cycles < 2 || row.cycles > 8) return false;
    if (!indexed(row.mode)) return row.crossed == row.cycles;
    const bool always_extra = stores(row.op) || read_modify_write(row.op);
    return row.crossed == row.cycles + (always_extra ? 0 : 1);
}

constexpr bool rows_agree() {
    if (sizeof OPCODES / sizeof OPCODES[0] != 256) return false;
    for (int opcode = 0; opcode < 256; ++opcode) {
        const OpcodeRow& row = OPCODES[opcode];
        if (row.code != opcode || !mode_suits(row) || !cycles_fit(row)) return false;
    }
    return true;
}
static_assert(sizeof OPCODES / sizeof OPCODES[0] == 256, "one row per opcode byte");
static_assert(rows_agree(), "every row in its place, its mode suiting its handler, its cycles in range");

}  // namespace opcodes

}  // namespace NES
