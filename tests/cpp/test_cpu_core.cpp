// The instruction step: registers, stack, cycle costs, addressing wraps,
// operations, interrupts, JAM and the trace text. Programs are poked straight
// into a bare CPU's memory (no cartridge: nothing is folded above $2000).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cpu/cpu.h"
#include "machine.h"
#include "ppu.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Pokes = std::vector<std::pair<uint16_t, uint8_t>>;

std::unique_ptr<NES::CPU> bare_cpu(bool debug = false) { return std::make_unique<NES::CPU>(debug); }

void poke(NES::CPU& cpu, uint16_t at, const Bytes& bytes) {
    for (uint8_t b : bytes) cpu.memory[at++] = b;
}

void poke(NES::CPU& cpu, const Pokes& pokes) {
    for (const auto& [address, value] : pokes) cpu.memory[address] = value;
}

TEST(CpuCore, ConstructionStateAndResetLoadsOnlyPc) {
    auto cpu = bare_cpu();
    EXPECT_EQ(cpu->SP, 0xFD) << "as the power-on reset sequence leaves it";
    EXPECT_EQ(cpu->P, 0x24);
    EXPECT_EQ(cpu->A | cpu->X | cpu->Y, 0);
    EXPECT_EQ(cpu->cycles, 0);
    EXPECT_EQ(cpu->clock_speed, 1789773);

    poke(*cpu, 0xFFFC, {0x80, 0xC0});
    testing::internal::CaptureStdout();
    cpu->reset();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(cpu->PC, 0xC080);
    EXPECT_EQ(cpu->SP, 0xFD);
    EXPECT_EQ(cpu->P, 0x24);
    EXPECT_EQ(cpu->cycles, 0);
    EXPECT_EQ(out.find("Before: fffc\n"), 0u) << out;
    EXPECT_NE(out.find("\nAfter: fffc\n80 c0\n"), std::string::npos) << out;
}

TEST(CpuCore, FlagsByLetter) {
    const std::pair<char, uint8_t> letters[] = {{'N', 0x80}, {'V', 0x40}, {'B', 0x10}, {'D', 0x08},
                                                {'I', 0x04}, {'Z', 0x02}, {'C', 0x01}};
    auto cpu = bare_cpu();
    for (const auto& [letter, bit] : letters) {
        cpu->P = 0;
        cpu->set_flag(letter, true);
        EXPECT_EQ(cpu->P, bit) << letter;
        EXPECT_TRUE(cpu->get_flag(letter)) << letter;
        cpu->P = 0xFF;
        cpu->set_flag(letter, false);
        EXPECT_EQ(cpu->P, 0xFF ^ bit) << letter;
    }
    cpu->P = 0xFF;
    cpu->set_flag('X', false);
    EXPECT_EQ(cpu->P, 0xFF);
    EXPECT_FALSE(cpu->get_flag('X'));
}

TEST(CpuCore, StackWrapsWithinPageOne) {
    auto cpu = bare_cpu();
    cpu->SP = 0x00;
    cpu->stack_push(0xAB);
    EXPECT_EQ(cpu->memory[0x0100], 0xAB);
    EXPECT_EQ(cpu->SP, 0xFF);
    EXPECT_EQ(cpu->memory[0x0200], 0);
    EXPECT_EQ(cpu->stack_pull(), 0xAB);
    EXPECT_EQ(cpu->SP, 0x00);
}

TEST(CpuCore, ProgramCounterWrapsAtTopOfMemory) {
    auto cpu = bare_cpu();
    cpu->memory[0xFFFF] = 0xEA;  // NOP
    cpu->PC = 0xFFFF;
    cpu->clock();
    EXPECT_EQ(cpu->PC, 0x0000);

    cpu->memory[0xFFFF] = 0xA9;  // LDA #, operand at $0000
    cpu->memory[0x0000] = 0x5C;
    cpu->PC = 0xFFFF;
    cpu->clock();
    EXPECT_EQ(cpu->A, 0x5C);
    EXPECT_EQ(cpu->PC, 0x0001);
}

struct CycleCase {
    const char* name;
    uint16_t at;
    Bytes program;
    uint8_t x, y, p;
    Pokes memory;
    int cycles;
    uint16_t next_pc;
};

TEST(CpuCore, CycleCosts) {
    const CycleCase cases[] = {
        {"LDA abs,X same page", 0x8000, {0xBD, 0xF0, 0x12}, 0x0F, 0, 0x24, {}, 4, 0x8003},
        {"LDA abs,X crosses", 0x8000, {0xBD, 0xF0, 0x12}, 0x10, 0, 0x24, {}, 5, 0x8003},
        {"LDA abs,Y crosses", 0x8000, {0xB9, 0xF0, 0x12}, 0, 0x10, 0x24, {}, 5, 0x8003},
        {"LDA (zp),Y crosses", 0x8000, {0xB1, 0x40}, 0, 0x10, 0x24, {{0x40, 0xF0}, {0x41, 0x12}}, 6, 0x8002},
        {"LDA (zp),Y same page", 0x8000, {0xB1, 0x40}, 0, 0x10, 0x24, {{0x40, 0x00}, {0x41, 0x12}}, 5, 0x8002},
        {"STA abs,X crossing costs the same", 0x8000, {0x9D, 0xF0, 0x12}, 0x10, 0, 0x24, {}, 5, 0x8003},
        {"INC abs,X crossing costs the same", 0x8000, {0xFE, 0xF0, 0x12}, 0x10, 0, 0x24, {}, 7, 0x8003},
        {"unofficial NOP abs,X crosses", 0x8000, {0x1C, 0xF0, 0x12}, 0x10, 0, 0x24, {}, 5, 0x8003},
        {"LAX abs,Y crosses", 0x8000, {0xBF, 0xF0, 0x12}, 0, 0x10, 0x24, {}, 5, 0x8003},
        {"JMP (ind)", 0x8000, {0x6C, 0x00, 0x03}, 0, 0, 0x24, {{0x300, 0x34}, {0x301, 0x12}}, 5, 0x1234},
        {"branch taken into next page", 0x80FC, {0xF0, 0x02}, 0, 0, 0x26, {}, 4, 0x8100},
        {"branch taken, offset 0 at page end", 0x80FE, {0xF0, 0x00}, 0, 0, 0x26, {}, 3, 0x8100},
        {"branch taken, same page", 0x80F0, {0xF0, 0x02}, 0, 0, 0x26, {}, 3, 0x80F4},
        {"branch not taken", 0x80FC, {0xF0, 0x02}, 0, 0, 0x24, {}, 2, 0x80FE},
        {"branch backward into previous page", 0x8100, {0xD0, 0xFC}, 0, 0, 0x24, {}, 4, 0x80FE},
    };
    for (const CycleCase& c : cases) {
        auto cpu = bare_cpu();
        poke(*cpu, c.at, c.program);
        poke(*cpu, c.memory);
        cpu->PC = c.at;
        cpu->X = c.x;
        cpu->Y = c.y;
        cpu->P = c.p;
        cpu->clock();
        EXPECT_EQ(cpu->cycles, c.cycles) << c.name;
        EXPECT_EQ(cpu->PC, c.next_pc) << c.name;
    }
}

struct OperandCase {
    const char* name;
    Bytes program;
    uint8_t x, y;
    Pokes memory;
    uint8_t expected;  // loaded into A (or X for LDX)
};

TEST(CpuCore, AddressingWraps) {
    const OperandCase cases[] = {
        {"LDA zp,X wraps in page 0", {0xB5, 0xF0}, 0x20, 0, {{0x10, 0x71}},
         0x71},
        {"LDX zp,Y wraps in page 0", {0xB6, 0xF0}, 0, 0x20, {{0x10, 0x72}}, 0x72},
        {"LDA (zp),Y takes the pointer high byte from $00", {0xB1, 0xFF}, 0, 0x01,
         {{0xFF, 0x20}, {0x00, 0x03}, {0x0321, 0x73}}, 0x73},
        {"LDA (zp,X) wraps the pointer address in page 0", {0xA1, 0xFE}, 0x01, 0,
         {{0xFF, 0x20}, {0x00, 0x03}, {0x0320, 0x74}}, 0x74},
        {"LDA (zp,X) index sum wraps in page 0", {0xA1, 0xF0}, 0x20, 0, {{0x10, 0x40}, {0x11, 0x03}, {0x0340, 0x75}},
         0x75},
        {"LDA abs,X wraps at $FFFF", {0xBD, 0xF0, 0xFF}, 0x20, 0, {{0x0010, 0x76}}, 0x76},
    };
    for (const OperandCase& c : cases) {
        auto cpu = bare_cpu();
        poke(*cpu, 0x8000, c.program);
        poke(*cpu, c.memory);
        cpu->PC = 0x8000;
        cpu->X = c.x;
        cpu->Y = c.y;
        cpu->clock();
        const uint8_t got = c.program[0] == 0xB6 ? cpu->X : cpu->A;
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(CpuCore, JmpIndirectDoesNotCarryIntoPointerHighByte) {
    auto cpu = bare_cpu();
    poke(*cpu, 0x8000, {0x6C, 0xFF, 0x02});
    poke(*cpu, {{0x02FF, 0x34}, {0x0200, 0x12}, {0x0300, 0x56}});
    cpu->PC = 0x8000;
    cpu->clock();
    EXPECT_EQ(cpu->PC, 0x1234);
}

struct OperationCase {
    const char* name;
    Bytes program;
    uint8_t a, p;
    Pokes memory;
    uint8_t expected_a, expected_p;
};

TEST(CpuCore, OperationResultsAndFlags) {
    const OperationCase cases[] = {
        {"ADC overflow into negative", {0x69, 0x50}, 0x50, 0x24, {}, 0xA0, 0xE4},
        {"ADC ignores decimal mode", {0x69, 0x50}, 0x50, 0x2C, {}, 0xA0, 0xEC},
        {"ADC carry out and zero", {0x69, 0x01}, 0xFF, 0x24, {}, 0x00, 0x27},
        {"SBC signed overflow, borrow", {0xE9, 0xB0}, 0x50, 0x25, {}, 0xA0, 0xE4},
        {"SBC without borrow in", {0xE9, 0x01}, 0x05, 0x25, {}, 0x04, 0x25},
        {"CMP equal sets Z and C", {0xC9, 0x50}, 0x50, 0xA4, {}, 0x50, 0x27},
        {"CMP less sets N", {0xC9, 0x51}, 0x50, 0x25, {}, 0x50, 0xA4},
        {"BIT copies bits 7 and 6, Z from AND", {0x24, 0x10}, 0x3F, 0x24, {{0x10, 0xC0}}, 0x3F, 0xE6},
        {"ASL A shifts bit 7 into C", {0x0A}, 0x81, 0x24, {}, 0x02, 0x25},
        {"LSR A clears N", {0x4A}, 0x01, 0xA4, {}, 0x00, 0x27},
        {"ROR A takes C into bit 7", {0x6A}, 0x01, 0x25, {}, 0x80, 0xA5},
        {"ROL A takes C into bit 0", {0x2A}, 0x80, 0x25, {}, 0x01, 0x25},
        {"PLA sets Z and N", {0x68}, 0x00, 0x24, {{0x0100, 0x80}}, 0x80, 0xA4},
        {"ANC copies N into C", {0x0B, 0xF0}, 0x81, 0x24, {}, 0x80, 0xA5},
        {"ALR ands then shifts", {0x4B, 0x03}, 0x03, 0x24, {}, 0x01, 0x25},
        {"ARR: C from bit 6, V from bit 6 xor 5", {0x6B, 0xFF}, 0x80, 0x25, {}, 0xC0, 0xE5},
        {"SBC duplicate $EB", {0xEB, 0x01}, 0x05, 0x25, {}, 0x04, 0x25},
    };
    for (const OperationCase& c : cases) {
        auto cpu = bare_cpu();
        poke(*cpu, 0x8000, c.program);
        poke(*cpu, c.memory);
        cpu->PC = 0x8000;
        cpu->A = c.a;
        cpu->P = c.p;
        cpu->SP = 0xFF;
        cpu->clock();
        EXPECT_EQ(cpu->A, c.expected_a) << c.name;
        EXPECT_EQ(cpu->P, c.expected_p) << c.name;
    }
}

TEST(CpuCore, ReadModifyWriteUnofficialOperations) {
    struct Case {
        const char* name;
        uint8_t opcode, a, p, m;
        uint8_t expected_m, expected_a, expected_p;
    };
    const Case cases[] = {
        {"SLO", 0x07, 0x01, 0x24, 0x81, 0x02, 0x03, 0x25},
        {"RLA", 0x27, 0xFF, 0x25, 0x40, 0x81, 0x81, 0xA4},
        {"SRE", 0x47, 0x01, 0x24, 0x03, 0x01, 0x00, 0x27},
        {"RRA", 0x67, 0x10, 0x25, 0x02, 0x81, 0x91, 0xA4},
        {"DCP", 0xC7, 0x10, 0x24, 0x11, 0x10, 0x10, 0x27},
        {"ISC", 0xE7, 0x10, 0x25, 0x0F, 0x10, 0x00, 0x27},
    };
    for (const Case& c : cases) {
        auto cpu = bare_cpu();
        poke(*cpu, 0x8000, {c.opcode, 0x10});
        cpu->memory[0x10] = c.m;
        cpu->PC = 0x8000;
        cpu->A = c.a;
        cpu->P = c.p;
        cpu->clock();
        EXPECT_EQ(cpu->memory[0x10], c.expected_m) << c.name;
        EXPECT_EQ(cpu->A, c.expected_a) << c.name;
        EXPECT_EQ(cpu->P, c.expected_p) << c.name;
        EXPECT_EQ(cpu->cycles, 5) << c.name;
    }
}

TEST(CpuCore, ShyStoresYAndHighBytePlusOneAndReplacesTheHighByteOnCross) {
    auto cpu = bare_cpu();
    poke(*cpu, 0x8000, {0x9C, 0x00, 0x02, 0x9C, 0xF0, 0x02});  // SHY $0200,X ; SHY $02F0,X
    cpu->PC = 0x8000;
    cpu->Y = 0xFF;
    cpu->X = 0x05;
    cpu->clock();
    EXPECT_EQ(cpu->memory[0x0205], 0x03);
    cpu->X = 0x20;  // $02F0 + $20 crosses: 1 & 3 is stored, at $0110 instead of $0310
    cpu->Y = 0x01;
    cpu->clock();
    EXPECT_EQ(cpu->memory[0x0110], 0x01);
    EXPECT_EQ(cpu->memory[0x0310], 0x00);
}

TEST(CpuCore, JsrRtsAndBrkUseTheStackAsThe6502) {
    auto cpu = bare_cpu();
    poke(*cpu, 0x8000, {0x20, 0x00, 0x90});  // JSR $9000
    poke(*cpu, 0x9000, {0x60});              // RTS
    cpu->PC = 0x8000;
    cpu->SP = 0xFF;
    cpu->clock();
    EXPECT_EQ(cpu->PC, 0x9000);
    EXPECT_EQ(cpu->SP, 0xFD);
    EXPECT_EQ(cpu->memory[0x01FF], 0x80);
    EXPECT_EQ(cpu->memory[0x01FE], 0x02);
    cpu->clock();
    EXPECT_EQ(cpu->PC, 0x8003);
    EXPECT_EQ(cpu->SP, 0xFF);
    EXPECT_EQ(cpu->cycles, 12);

    auto brk = bare_cpu();
    poke(*brk, 0x8000, {0x00});
    poke(*brk, 0xFFFE, {0x00, 0xA0});
    poke(*brk, 0xA000, {0x40});  // RTI
    brk->PC = 0x8000;
    brk->P = 0x20;
    brk->SP = 0xFF;
    brk->clock();
    EXPECT_EQ(brk->PC, 0xA000);
    EXPECT_EQ(brk->memory[0x01FF], 0x80);
    EXPECT_EQ(brk->memory[0x01FE], 0x02);
    EXPECT_EQ(brk->memory[0x01FD], 0x30);
    EXPECT_TRUE(brk->get_flag('I'));
    EXPECT_EQ(brk->cycles, 7);
    brk->clock();
    EXPECT_EQ(brk->PC, 0x8002);
    EXPECT_EQ(brk->P, 0x30);
}

TEST(CpuCore, PhpPushesBreakBitsAndPlpLoadsAllBits) {
    auto cpu = bare_cpu();
    poke(*cpu, 0x8000, {0x08, 0xA9, 0x00, 0x28});  // PHP ; LDA #0 ; PLP
    cpu->PC = 0x8000;
    cpu->SP = 0xFF;
    cpu->clock();
    EXPECT_EQ(cpu->memory[0x01FF], 0x34);
    EXPECT_EQ(cpu->P, 0x24);
    cpu->clock();
    cpu->clock();
    EXPECT_EQ(cpu->P, 0x34);
}

// ---------------------------------------------------------------- interrupts

// A bare CPU at $8000 with the IRQ vector at $A000 and the stack at the top.
std::unique_ptr<NES::CPU> irq_cpu(const Bytes& program, uint8_t p) {
    auto cpu = bare_cpu();
    poke(*cpu, 0x8000, program);
    poke(*cpu, 0xFFFE, {0x00, 0xA0});
    cpu->PC = 0x8000;
    cpu->P = p;
    cpu->SP = 0xFF;
    return cpu;
}

TEST(CpuInterrupts, IrqWaitsWhileIIsSetAndComesOneInstructionAfterCli) {
    auto cpu = irq_cpu({0xEA, 0x58, 0xEA, 0xEA}, 0x24);  // NOP ; CLI ; NOP ; NOP
    cpu->raise_irq(NES::IRQ_BOARD, 0);
    cpu->clock();
    cpu->clock();  // CLI: its poll still sees I set
    EXPECT_EQ(cpu->PC, 0x8002);
    EXPECT_EQ(cpu->SP, 0xFF);
    EXPECT_FALSE(cpu->get_flag('I'));
    cpu->clock();  // the one instruction after CLI
    EXPECT_EQ(cpu->PC, 0x8003);
    const int64_t before = cpu->cycles;
    cpu->clock();  // the IRQ sequence
    EXPECT_EQ(cpu->cycles - before, 7) << "interrupt entry takes 7 cycles";
    EXPECT_EQ(cpu->PC, 0xA000);
    EXPECT_TRUE(cpu->get_flag('I'));
    EXPECT_EQ(cpu->memory[0x01FF], 0x80);
    EXPECT_EQ(cpu->memory[0x01FE], 0x03);
    EXPECT_EQ(cpu->memory[0x01FD], 0x20) << "IRQ pushes P with B clear";
    EXPECT_EQ(cpu->irq_sources, NES::IRQ_BOARD) << "taking the IRQ does not acknowledge its source";
}

TEST(CpuInterrupts, TheSequencePushesBClearWhateverPHolds) {
    for (const uint8_t p : {0x00, 0x10, 0x30, 0xC3, 0xD3}) {
        auto cpu = irq_cpu({0xEA}, p);
        cpu->raise_irq(NES::IRQ_DMC, 0);
        cpu->clock();
        cpu->clock();
        EXPECT_EQ(cpu->PC, 0xA000);
        EXPECT_EQ(cpu->memory[0x01FD], (p & ~0x10) | 0x20) << std::hex << +p;
    }
}

// The poll of a step takes the IRQ when the line rose by the step's cycle
// before last (a taken branch within its page polls at its first cycle):
// else one more instruction runs first. Then CLI, SEI and PLP poll with the
// I flag they found, RTI with the one it pulled.
TEST(CpuInterrupts, PollPointOfEachKindOfInstruction) {
    const struct {
        const char* name;
        Bytes program;
        uint8_t p;
        int64_t rise;       // CPU cycle the line rises in
        uint16_t taken_at;  // return address pushed: the IRQ came after the instruction ending there
    } cases[] = {
        {"LDA abs, rise in cycle 3 of 4", {0xAD, 0x00, 0x02, 0xEA}, 0x20, 2, 0x8003},
        {"LDA abs, rise in its last cycle", {0xAD, 0x00, 0x02, 0xEA}, 0x20, 3, 0x8004},
        {"NOP, rise in its first cycle", {0xEA, 0xEA}, 0x20, 0, 0x8001},
        {"NOP, rise in its last cycle", {0xEA, 0xEA}, 0x20, 1, 0x8002},
        {"branch not taken", {0xB0, 0x10, 0xEA}, 0x20, 0, 0x8002},
        {"taken branch, rise in its first cycle", {0x90, 0x00, 0xEA}, 0x20, 0, 0x8002},
        {"taken branch polls at its first cycle only", {0x90, 0x00, 0xEA}, 0x20, 1, 0x8003},
        {"taken branch across a page polls at its third", {0x90, 0xFD}, 0x20, 2, 0x7FFF},
        {"taken branch across a page, rise in its last", {0x90, 0xFD}, 0x20, 3, 0x8000},
        {"CLI polls with I set", {0x58, 0xEA}, 0x24, 0, 0x8002},
        {"SEI polls with I clear", {0x78, 0xEA}, 0x20, 0, 0x8001},
        {"PLP setting I polls with I clear", {0x28, 0xEA}, 0x20, 0, 0x8001},
    };
    for (const auto& c : cases) {
        auto cpu = irq_cpu(c.program, c.p);
        cpu->memory[0x01FF] = 0x24;  // for PLP: I set
        cpu->SP = 0xFE;
        cpu->memory[0x7FFF] = 0xEA;
        cpu->raise_irq(NES::IRQ_FRAME, c.rise);
        for (int i = 0; i < 3 && cpu->PC != 0xA000; ++i) cpu->clock();
        EXPECT_EQ(cpu->PC, 0xA000) << c.name;
        const uint16_t pushed = static_cast<uint16_t>(cpu->memory[0x0100 + cpu->SP + 2] | cpu->memory[0x0100 + cpu->SP + 3] << 8);
        EXPECT_EQ(pushed, c.taken_at) << c.name;
    }
}

TEST(CpuInterrupts, SeiAfterCliLetsOneIrqInWithISetOnTheStack) {
    auto cpu = irq_cpu({0x58, 0x78, 0xEA}, 0x24);  // CLI ; SEI ; NOP
    cpu->raise_irq(NES::IRQ_FRAME, 0);
    cpu->clock();
    cpu->clock();
    cpu->clock();
    EXPECT_EQ(cpu->PC, 0xA000);
    EXPECT_EQ(cpu->memory[0x01FD], 0x24);
}

TEST(CpuInterrupts, RtiClearingIIsFollowedAtOnceByTheIrq) {
    auto cpu = irq_cpu({0x40}, 0x24);  // RTI to $9000 with P = $20
    poke(*cpu, 0x01FD, {0x20, 0x00, 0x90});
    cpu->SP = 0xFC;
    cpu->raise_irq(NES::IRQ_DMC, 0);
    cpu->clock();
    EXPECT_EQ(cpu->PC, 0x9000);
    cpu->clock();
    EXPECT_EQ(cpu->PC, 0xA000);
    EXPECT_EQ(cpu->memory[0x01FD], 0x20);
}

TEST(CpuInterrupts, EachSourceHoldsTheLineUntilAcknowledged) {
    auto cpu = irq_cpu({}, 0x24);
    cpu->raise_irq(NES::IRQ_FRAME, 10);
    cpu->raise_irq(NES::IRQ_BOARD, 5);
    EXPECT_EQ(cpu->irq_sources, NES::IRQ_FRAME | NES::IRQ_BOARD);
    EXPECT_EQ(cpu->irq_rise, 5) << "the line rose with the earlier source";
    cpu->acknowledge_irq(NES::IRQ_BOARD);
    EXPECT_EQ(cpu->irq_sources, NES::IRQ_FRAME) << "the frame counter still holds it";
    cpu->raise_irq(NES::IRQ_DMC, 20);
    EXPECT_EQ(cpu->irq_rise, 5) << "the line stayed high";
    cpu->acknowledge_irq(NES::IRQ_FRAME | NES::IRQ_DMC);
    cpu->raise_irq(NES::IRQ_DMC, 30);
    EXPECT_EQ(cpu->irq_rise, 30) << "a new rise";
}

// Only a board whose request ends when the CPU takes it (the NTDEC 2722's)
// loses it then; the other sources hold the line until acknowledged.
TEST(CpuInterrupts, TakingTheIrqEndsOnlyARequestThatEndsSo) {
    const struct {
        int mapper;
        uint8_t source;
        uint8_t left;
    } cases[] = {{40, NES::IRQ_BOARD, 0},         {4, NES::IRQ_BOARD, NES::IRQ_BOARD}, {40, NES::IRQ_FRAME, NES::IRQ_FRAME},
                 {40, NES::IRQ_DMC, NES::IRQ_DMC}, {69, NES::IRQ_BOARD, NES::IRQ_BOARD}};
    for (const auto& c : cases) {
        auto cpu = irq_cpu({0xEA}, 0x20);
        NES::ROM rom;
        testing::internal::CaptureStdout();
        rom.mapper = NES::make_mapper(c.mapper);
        testing::internal::GetCapturedStdout();
        cpu->rom = &rom;
        cpu->raise_irq(c.source, 0);
        cpu->clock();
        cpu->clock();
        ASSERT_EQ(cpu->PC, 0xA000);
        EXPECT_EQ(cpu->irq_sources, c.left) << "mapper " << c.mapper << ", source " << int(c.source);
        cpu->rom = nullptr;
    }
}

// NMI tests drive the CPU alone so the PPU's flag stays where the test puts it.
class CpuNmi : public ::testing::Test {
protected:
    TestMachine machine = TestMachine::from_bytes(make_ines(2, 1));
    NES::CPU& cpu = *machine.cpu;
    NES::PPU& ppu = *machine.ppu;

    void SetUp() override {
        for (int i = 0; i < 0x100; ++i) cpu.memory[0x8000 + i] = cpu.memory[0x9000 + i] = 0xEA;
        poke(cpu, 0xFFFA, {0x00, 0x90});
        cpu.PC = 0x8000;
        cpu.nmi_sample = cpu.nmi_prev = false;
        ppu.nmi_flag = false;
    }
};

// The PPU dot after which the CPU samples its NMI input in cycle `cycle`.
int64_t sample_dot(int64_t cycle) { return 3 * cycle + NES::NMI_SAMPLE_DOT; }

// An NMI edge sampled by an instruction's poll point (its next-to-last
// cycle) is taken after that instruction; one sampled in its last cycle
// after the next one. Each edge gives one NMI.
TEST_F(CpuNmi, EdgeTakenAfterTheInstructionWhosePollSawIt) {
    cpu.P = 0x34;
    cpu.SP = 0xFF;
    struct Case {
        int64_t cycle;  // of the first NOP (2 cycles) in which the edge is sampled
        uint16_t nmi_after;  // PC when the NMI sequence comes
    } cases[] = {{0, 0x8001}, {1, 0x8002}, {2, 0x8002}, {3, 0x8003}};
    for (const Case& c : cases) {
        cpu.PC = 0x8000;
        cpu.nmi_edge = NES::NO_NMI_EDGE;
        cpu.clock();  // NOP at $8000: its poll point is its first cycle
        const int64_t first = cpu.cycles - 2;
        cpu.PC = 0x8000;
        cpu.cycles = first;
        cpu.irq_poll = -1;
        cpu.nmi_rose(sample_dot(first + c.cycle));
        uint16_t pc = cpu.PC;
        while (cpu.PC < 0x9000) {
            pc = cpu.PC;
            cpu.clock();
        }
        EXPECT_EQ(pc, c.nmi_after) << "edge in cycle " << c.cycle;
        EXPECT_EQ(cpu.memory[0x01FD], 0x24) << "NMI pushes P with B clear";
        cpu.SP = 0xFF;
        for (int i = 0; i < 5; ++i) cpu.clock();
        EXPECT_EQ(cpu.PC, 0x9005) << "one NMI per edge";
    }
}

// An NMI output that falls again before the CPU sampled it leaves no edge;
// one that falls after the sample does not take the NMI back.
TEST_F(CpuNmi, OutputFallingBeforeTheSampleLeavesNoEdge) {
    for (int64_t later : {0, 1}) {
        cpu.PC = 0x8000;
        cpu.nmi_edge = NES::NO_NMI_EDGE;
        const int64_t dot = sample_dot(cpu.cycles);
        cpu.nmi_rose(dot);
        cpu.nmi_fell(dot + later);
        for (int i = 0; i < 3; ++i) cpu.clock();
        EXPECT_EQ(cpu.PC >= 0x9000, later == 1) << "fell " << later << " dots after the sample";
    }
}

TEST_F(CpuNmi, EnablingWhileTheFlagIsUpTriggersAfterTheNextStep) {
    poke(cpu, 0x8000, {0xA9, 0x80, 0x8D, 0x00, 0x20});  // LDA #$80 ; STA $2000
    ppu.nmi_flag = true;
    cpu.clock();
    cpu.clock();
    EXPECT_EQ(cpu.PC, 0x8005);
    cpu.clock();
    EXPECT_EQ(cpu.PC, 0x8006);
    cpu.clock();
    EXPECT_EQ(cpu.PC, 0x9000);
}

TEST_F(CpuNmi, NmiComesBeforeAWaitingIrq) {
    poke(cpu, 0xFFFE, {0x00, 0xA0});
    cpu.P = 0x20;
    cpu.nmi_rose(sample_dot(cpu.cycles + 2));  // sampled in the second instruction
    cpu.clock();
    cpu.raise_irq(NES::IRQ_DMC, cpu.cycles);
    cpu.clock();
    cpu.clock();
    EXPECT_EQ(cpu.PC, 0x9000);
    cpu.clock();
    EXPECT_EQ(cpu.PC, 0x9001) << "the NMI set I: the IRQ waits";
}

TEST_F(CpuNmi, FlagWithoutPpuctrlBit7GivesNoNmi) {
    ppu.nmi_flag = true;
    for (int i = 0; i < 4; ++i) cpu.clock();
    EXPECT_EQ(cpu.PC, 0x8004);
}

TEST(CpuCore, JamHaltsWithoutInterruptsWhileCyclesAdvance) {
    for (uint8_t opcode : {0x02, 0x12, 0x22, 0x32, 0x42, 0x52, 0x62, 0x72, 0x92, 0xB2, 0xD2, 0xF2}) {
        auto cpu = bare_cpu();
        EXPECT_STREQ(cpu->op_names[opcode], "JAM");
        cpu->memory[0x8000] = opcode;
        poke(*cpu, 0xFFFE, {0x00, 0xA0});
        cpu->PC = 0x8000;
        cpu->P = 0x20;
        cpu->raise_irq(NES::IRQ_DMC, 0);
        for (int i = 1; i <= 3; ++i) {
            cpu->clock();
            EXPECT_EQ(cpu->PC, 0x8000) << std::hex << +opcode;
            EXPECT_EQ(cpu->cycles, 2 * i) << std::hex << +opcode;
        }
        EXPECT_EQ(cpu->SP, 0xFD) << "no interrupt was taken";
        EXPECT_EQ(cpu->irq_sources, NES::IRQ_DMC);
    }
}

// The jammed CPU never reads its opcode again: not after its IRQ line fell,
// not with an NMI edge waiting, not in a run of many steps (the byte under
// PC is changed to show it); the Reset button lets it go on.
TEST(CpuCore, JamHoldsThroughIrqChangesNmiEdgesAndRunsUntilReset) {
    for (const bool single_steps : {true, false}) {
        auto cpu = bare_cpu();
        poke(*cpu, 0x8000, {0x02});
        poke(*cpu, 0x9000, {0xE8});  // INX, where the reset vector points
        poke(*cpu, 0xFFFA, {0x00, 0xA0, 0x00, 0x90, 0x00, 0xA0});
        cpu->PC = 0x8000;
        cpu->P = 0x20;
        cpu->clock();
        ASSERT_TRUE(cpu->jammed);
        cpu->memory[0x8000] = 0xE8;  // were it read again: INX
        cpu->raise_irq(NES::IRQ_BOARD, cpu->cycles);
        cpu->acknowledge_irq(NES::IRQ_BOARD);
        cpu->nmi_rose(NES::dots_of(cpu->cycles));
        const int64_t start = cpu->cycles;
        if (single_steps) {
            for (int i = 0; i < 10; ++i) cpu->clock();
        } else {
            cpu->run(start + 20);
        }
        EXPECT_EQ(cpu->cycles, start + 20) << single_steps;
        EXPECT_EQ(cpu->PC, 0x8000) << single_steps;
        EXPECT_EQ(cpu->X, 0) << single_steps;
        EXPECT_EQ(cpu->SP, 0xFD) << single_steps << ": no interrupt was taken";
        cpu->press_reset();
        cpu->clock();
        EXPECT_FALSE(cpu->jammed) << single_steps;
        EXPECT_EQ(cpu->PC, 0x9001) << single_steps;
        EXPECT_EQ(cpu->X, 1) << single_steps;
    }
}

TEST(CpuCore, NameTablesFollowWhatEachOpcodeDoes) {
    auto cpu = bare_cpu();
    const struct {
        uint8_t opcode;
        const char* op;
        const char* mode;
    } cases[] = {
        {0xA9, "LDA", "imm"}, {0x0A, "ASL", "acc"},  {0xE8, "INX", "impl"}, {0x6C, "JMP", "ind"},
        {0xA7, "LAX", "zpg"}, {0x03, "SLO", "xind"}, {0x1A, "NOP", "impl"}, {0x1C, "NOP", "absx"},
        {0x80, "NOP", "imm"}, {0xEB, "SBC", "imm"},  {0x9C, "SHY", "absx"}, {0xB2, "JAM", "impl"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(cpu->op_names[c.opcode], c.op) << std::hex << +c.opcode;
        EXPECT_STREQ(cpu->mode_names[c.opcode], c.mode) << std::hex << +c.opcode;
    }
}

TEST(CpuCore, EmulatedClockSpeed) {
    auto cpu = bare_cpu();
    const struct {
        int64_t cycles;
        long long ns;
        int expected;
    } cases[] = {{1789773, 0, 0}, {0, 1000, 0}, {1789773, 1000000000LL, 1789773}, {3, 2, 1500000000}, {1, 3, 333333333},
                   {INT64_MAX, 1, INT_MAX}};
    for (const auto& c : cases) {
        cpu->cycles = c.cycles;
        EXPECT_EQ(cpu->emulated_clock_speed(c.ns), c.expected) << c.cycles << " cycles in " << c.ns << " ns";
    }
}

// ---------------------------------------------------------------- trace text

std::string traced_step(NES::CPU& cpu) {
    testing::internal::CaptureStdout();
    cpu.clock();
    return testing::internal::GetCapturedStdout();
}

TEST(CpuTrace, InstructionLineAndStackPicture) {
    auto cpu = bare_cpu(true);
    poke(*cpu, 0x8000, {0xA9, 0x80, 0xE8, 0x20, 0x00, 0x90, 0x0A});
    poke(*cpu, 0x9000, {0x0A});
    cpu->PC = 0x8000;
    cpu->SP = 0xFF;
    EXPECT_EQ(traced_step(*cpu),
              "Cycles: 2, 0xa9: LDA, imm $0080->8001=80, PC=$8000 - A=00 - X=00 - Y=00 - P=24 SP: ff []\n");
    EXPECT_EQ(traced_step(*cpu),
              "Cycles: 4, 0xe8: INX, impl $0000->8003=20, PC=$8002 - A=80 - X=00 - Y=00 - P=a4 SP: ff []\n");
    traced_step(*cpu);  // JSR $9000
    EXPECT_EQ(traced_step(*cpu),
              "Cycles: 12, 0x0a: ASL, acc $0000->A=80, PC=$9000 - A=80 - X=01 - Y=00 - P=24 SP: fd [80,05]\n");
}

TEST(CpuTrace, WritesAndInsStr) {
    auto cpu = bare_cpu(true);
    poke(*cpu, 0x8000, {0x8D, 0x01, 0x08});  // STA $0801
    cpu->PC = 0x8000;
    cpu->A = 0x05;
    const std::string out = traced_step(*cpu);
    EXPECT_NE(out.find("]\n0001=>05\n"), std::string::npos) << out;

    char buffer[256] = {};
    cpu->ins_str(buffer, 0xA9);
    EXPECT_STREQ(buffer, "0xa9: LDA, imm, PC=$8003 - A=5 - X=0 - Y=0");
}

TEST(CpuTrace, OamDmaPrintsTheNewOam) {
    TestMachine machine = TestMachine::from_bytes(make_ines(2, 1));
    machine.cpu->debug = true;
    for (int i = 0; i < 256; ++i) machine.cpu->memory[0x0300 + i] = static_cast<uint8_t>(i);
    testing::internal::CaptureStdout();
    machine.cpu->write_address(0x4014, 0x03);
    const std::string out = testing::internal::GetCapturedStdout();
    std::string expected = "4014=>03\nNew OAM: [";
    for (int i = 0; i < 256; ++i) {
        char group[8];
        snprintf(group, sizeof group, "%02x,", (i & 3) == 2 ? i & 0xE3 : i);
        expected += group;
    }
    expected += "]\n";
    EXPECT_EQ(out, expected);
}

}  // namespace
