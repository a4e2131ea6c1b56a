#pragma once
// 6502 disassembly in the usual syntax, one instruction at a time, from the
// opcode rows: "JMP $C5F5", "LDA ($80,X)", "*NOP $A9" for the unofficial
// ones. The trace adds what the instruction is about to touch, in the
// nestest-log form ("STX $00 = 00", "LDA ($80,X) @ 80 = 0200 = 5A").
#include <cstdint>
#include <functional>
#include <string>

namespace disassembler {

// A byte of CPU memory as the CPU would read it, without side effects.
using Peek = std::function<uint8_t(uint16_t)>;

struct Instruction {
    uint16_t address = 0;
    uint8_t bytes[3] = {};
    int size = 1;
    bool unofficial = false;
    std::string mnemonic;  // "JMP", "ISB"
    std::string operand;   // "$C5F5", "#$00", "A", "" (implied)
};

// The bytes of the instruction with `opcode`, its operand included.
int size_of(uint8_t opcode);
Instruction decode(uint16_t address, const Peek& peek);

// "C000  4C F5 C5  JMP $C5F5": address, bytes, a '*' before an unofficial
// mnemonic, the operand.
std::string line(const Instruction& instruction);

// The registers an annotation needs.
struct Registers {
    uint8_t a = 0, x = 0, y = 0, p = 0, sp = 0;
};

// The operand with the effective address and the byte there, as the
// instruction at `instruction.address` finds them with `registers`.
std::string annotated_operand(const Instruction& instruction, const Registers& registers, const Peek& peek);

// A trace line in the nestest-log form: the disassembly with its annotation
// padded to 48 columns, then the registers, the PPU's line and dot and the
// CPU's cycle count.
std::string trace_line(const Instruction& instruction, const Registers& registers, const Peek& peek, int line,
                       int dot, int64_t cycle);

}  // namespace disassembler
