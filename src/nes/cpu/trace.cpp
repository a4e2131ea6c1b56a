// The debug trace: a line per instruction (registers, operand, stack) and
// the opcode names it shows.
#include <cinttypes>
#include <cstdio>

#include "cpu/cpu.h"
#include "cpu/opcodes.h"

namespace NES {

void CPU::define_opcodes() {
    for (int opcode = 0; opcode < 256; ++opcode) {
        op_names[opcode] = opcodes::OPCODES[opcode].op;
        mode_names[opcode] = opcodes::OPCODES[opcode].mode;
    }
}

void CPU::ins_str(char* buffer, uint8_t opcode) const {
    if (op_names[opcode] && mode_names[opcode]) {
        sprintf(buffer, "0x%02x: %s, %s, PC=$%04x - A=%u - X=%u - Y=%u", opcode, op_names[opcode], mode_names[opcode],
                PC, A, X, Y);
    } else {
        sprintf(buffer, "0x%02x: ---", opcode);
    }
}

// The accumulator has no address: its line shows "A" in the address field.
void CPU::ins_str_mem(char* buffer, Location instruction, Location operand) {
    map_memory(instruction);
    map_memory(operand);
    const uint16_t at = static_cast<uint16_t>(get_addr(instruction));
    const uint8_t opcode = memory[at];
    if (!op_names[opcode] || !mode_names[opcode]) {
        sprintf(buffer, "0x%02x: ---", opcode);
        return;
    }
    unsigned argument = 0;
    for (int i = ins_size - 1; i >= 1; --i)
        argument = argument << 8 | memory[fold(static_cast<uint16_t>(at + i))];
    char target[16];
    if (operand == &A) {
        sprintf(target, "A=%02x", A);
    } else {
        sprintf(target, "%04x=%02x", static_cast<unsigned>(get_addr(operand)), *operand);
    }
    sprintf(buffer, "Cycles: %" PRId64 ", 0x%02x: %s, %s $%04x->%s, PC=$%04x - A=%02x - X=%02x - Y=%02x - P=%02x",
            cycles, opcode, op_names[opcode], mode_names[opcode], argument, target, PC, A, X, Y, P);
}

void CPU::print_trace(Location instruction, Location operand) {
    char line[256] = {};
    ins_str_mem(line, instruction, operand);
    printf("%s ", line);
    printf("SP: %02x [", SP);
    if (SP < 0xFF) printf("%02x", memory[0x01FF]);
    for (int address = 0x01FE; address > 0x0100 + SP; --address) printf(",%02x", memory[address]);
    printf("]\n");
}

}  // namespace NES
