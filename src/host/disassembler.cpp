// 6502 disassembly from the opcode rows (see disassembler.h).
#include "disassembler.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cpu/opcodes.h"

namespace disassembler {

namespace {

using NES::opcodes::OPCODES;
using NES::opcodes::one_of;
using NES::opcodes::same_text;

bool is_mode(uint8_t opcode, const char* mode) { return same_text(OPCODES[opcode].mode, mode); }

// The 151 opcodes of the documented instruction set are the only ones whose
// handler is documented, apart from the NOPs (only $EA) and SBC (not $EB).
bool unofficial(uint8_t opcode) {
    const char* op = OPCODES[opcode].op;
    if (same_text(op, "NOP")) return opcode != 0xEA;
    if (same_text(op, "SBC")) return opcode == 0xEB;
    return one_of(op, "SLO", "RLA", "SRE", "RRA", "SAX", "LAX", "DCP", "ISC", "ANC", "ALR", "ARR", "XAA", "LXA",
                  "AXS", "LAS", "SHA", "SHX", "SHY", "TAS", "JAM");
}

std::string hex(unsigned value, int digits) {
    char text[8];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

uint16_t word(const Instruction& i) { return static_cast<uint16_t>(i.bytes[1] | i.bytes[2] << 8); }

uint16_t peek_word(const Peek& peek, uint16_t low, uint16_t high) {
    return static_cast<uint16_t>(peek(low) | peek(high) << 8);
}

}  // namespace

int size_of(uint8_t opcode) {
    const char* mode = OPCODES[opcode].mode;
    if (one_of(mode, "impl", "acc")) return 1;
    if (one_of(mode, "abs", "absx", "absy", "ind")) return 3;
    return 2;
}

Instruction decode(uint16_t address, const Peek& peek) {
    Instruction i;
    i.address = address;
    i.bytes[0] = peek(address);
    const uint8_t opcode = i.bytes[0];
    i.size = size_of(opcode);
    for (int k = 1; k < i.size; ++k) i.bytes[k] = peek(static_cast<uint16_t>(address + k));
    i.unofficial = unofficial(opcode);
    // ISB is the name the nestest-log form gives ISC.
    i.mnemonic = same_text(OPCODES[opcode].op, "ISC") ? "ISB" : OPCODES[opcode].op;
    const std::string zp = "$" + hex(i.bytes[1], 2);
    const std::string absolute = "$" + hex(word(i), 4);
    const char* mode = OPCODES[opcode].mode;
    if (same_text(mode, "acc")) i.operand = "A";
    else if (same_text(mode, "imm")) i.operand = "#" + zp;
    else if (same_text(mode, "zpg")) i.operand = zp;
    else if (same_text(mode, "zpgx")) i.operand = zp + ",X";
    else if (same_text(mode, "zpgy")) i.operand = zp + ",Y";
    else if (same_text(mode, "abs")) i.operand = absolute;
    else if (same_text(mode, "absx")) i.operand = absolute + ",X";
    else if (same_text(mode, "absy")) i.operand = absolute + ",Y";
    else if (same_text(mode, "ind")) i.operand = "(" + absolute + ")";
    else if (same_text(mode, "xind")) i.operand = "(" + zp + ",X)";
    else if (same_text(mode, "indy")) i.operand = "(" + zp + "),Y";
    else if (same_text(mode, "rel"))
        i.operand = "$" + hex(static_cast<uint16_t>(address + 2 + static_cast<int8_t>(i.bytes[1])), 4);
    return i;
}

namespace {

std::string head(const Instruction& i) {
    std::string bytes;
    for (int k = 0; k < i.size; ++k) bytes += (k ? " " : "") + hex(i.bytes[k], 2);
    char text[32];
    std::snprintf(text, sizeof text, "%04X  %-8s %c", i.address, bytes.c_str(), i.unofficial ? '*' : ' ');
    return text;
}

std::string body(const Instruction& i, const std::string& operand) {
    return operand.empty() ? i.mnemonic : i.mnemonic + " " + operand;
}

}  // namespace

std::string line(const Instruction& i) { return head(i) + body(i, i.operand); }

std::string annotated_operand(const Instruction& i, const Registers& r, const Peek& peek) {
    const uint8_t opcode = i.bytes[0];
    const uint8_t z = i.bytes[1];
    const auto at = [&peek](uint16_t address) { return " = " + hex(peek(address), 2); };
    if (is_mode(opcode, "zpg")) return i.operand + at(z);
    if (is_mode(opcode, "zpgx") || is_mode(opcode, "zpgy")) {
        const uint8_t effective = static_cast<uint8_t>(z + (is_mode(opcode, "zpgx") ? r.x : r.y));
        return i.operand + " @ " + hex(effective, 2) + at(effective);
    }
    if (is_mode(opcode, "abs")) {
        if (one_of(OPCODES[opcode].op, "JMP", "JSR")) return i.operand;
        return i.operand + at(word(i));
    }
    if (is_mode(opcode, "absx") || is_mode(opcode, "absy")) {
        const uint16_t effective = static_cast<uint16_t>(word(i) + (is_mode(opcode, "absx") ? r.x : r.y));
        return i.operand + " @ " + hex(effective, 4) + at(effective);
    }
    if (is_mode(opcode, "ind")) {
        // The pointer's high byte comes from the same page ($xxFF, then $xx00).
        const uint16_t pointer = word(i);
        const uint16_t target = peek_word(peek, pointer, static_cast<uint16_t>((pointer & 0xFF00) | ((pointer + 1) & 0xFF)));
        return i.operand + " = " + hex(target, 4);
    }
    if (is_mode(opcode, "xind")) {
        const uint8_t pointer = static_cast<uint8_t>(z + r.x);
        const uint16_t effective = peek_word(peek, pointer, static_cast<uint8_t>(pointer + 1));
        return i.operand + " @ " + hex(pointer, 2) + " = " + hex(effective, 4) + at(effective);
    }
    if (is_mode(opcode, "indy")) {
        const uint16_t base = peek_word(peek, z, static_cast<uint8_t>(z + 1));
        const uint16_t effective = static_cast<uint16_t>(base + r.y);
        return i.operand + " = " + hex(base, 4) + " @ " + hex(effective, 4) + at(effective);
    }
    return i.operand;
}

std::string trace_line(const Instruction& i, const Registers& r, const Peek& peek, int line, int dot,
                       int64_t cycle) {
    char registers[80];
    std::snprintf(registers, sizeof registers, "A:%02X X:%02X Y:%02X P:%02X SP:%02X PPU:%3d,%3d CYC:%" PRId64, r.a,
                  r.x, r.y, r.p, r.sp, line, dot, cycle);
    std::string text = head(i) + body(i, annotated_operand(i, r, peek));
    if (text.size() < 48) text.resize(48, ' ');
    else text += ' ';
    return text + registers;
}

}  // namespace disassembler
