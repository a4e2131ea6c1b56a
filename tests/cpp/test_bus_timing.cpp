// The bus at the cycle of each access: register reads and writes act with
// the PPU caught up to their own cycle of the instruction, read-modify-write
// instructions write twice, indexed instructions make their dummy reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "boards/mmc1.h"
#include "cpu/cpu.h"
#include "machine.h"
#include "ppu.h"

namespace {

constexpr int DOTS_PER_LINE = 341;

// A console on an NROM cartridge whose program is poked at $8000.
struct BusMachine {
    TestMachine machine;
    NES::CPU& cpu = *machine.cpu;
    NES::PPU& ppu = *machine.ppu;

    // The NMI handler at $9000 is a row of NOPs.
    explicit BusMachine(std::initializer_list<uint8_t> program, int mapper = 0)
        : machine(TestMachine::from_bytes(make_ines(2, 1, mapper))) {
        uint16_t at = 0x8000;
        for (uint8_t byte : program) cpu.memory[at++] = byte;
        for (int i = 0; i < 0x100; ++i) cpu.memory[0x9000 + i] = 0xEA;
        cpu.memory[0xFFFA] = 0x00;
        cpu.memory[0xFFFB] = 0x90;
        cpu.PC = 0x8000;
    }

    // Puts the PPU `dots` dots before (line, dot), in step with the CPU.
    void place_ppu(int line, int dot, int dots) {
        int64_t position = int64_t(line) * DOTS_PER_LINE + dot - dots;
        ppu.scanline = static_cast<int32_t>(position / DOTS_PER_LINE);
        ppu.dot = static_cast<int32_t>(position % DOTS_PER_LINE);
        ppu.post_render = ppu.scanline > 239;
        ppu.total_cycles = 3 * cpu.cycles;
    }
};

// LDA $2002 (4 cycles) reads in its last cycle, with the PPU 3 x 3 + 1 = 10
// dots past the instruction's start. The VBL flag is set by dot 1 of line
// 241: a read just before that dot misses it and suppresses it; one after
// it sees it but, before the CPU has sampled its NMI input (here the
// first two dots), still suppresses the NMI. Earlier reads miss the flag,
// later ones see it. (Reading at the instruction's start, none would.)
TEST(BusTiming, StatusReadActsInTheInstructionsLastCycle) {
    struct Case {
        int dots_before;  // from the instruction's start to dot 1 of line 241
        bool seen;        // bit 7 of the value read
        bool nmi;         // whether that frame's NMI still comes
    } cases[] = {{12, false, true}, {11, false, true}, {10, false, false}, {9, true, false},
                 {8, true, false},  {7, true, true},   {0, true, true}};
    for (const Case& c : cases) {
        BusMachine m({0xAD, 0x02, 0x20, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA});
        m.cpu.memory[0x2000] = 0x80;  // NMI on
        m.place_ppu(241, 1, c.dots_before);
        m.machine.step();
        EXPECT_EQ((m.cpu.A & 0x80) != 0, c.seen) << c.dots_before << " dots before";
        for (int i = 0; i < 8; ++i) m.machine.step();
        EXPECT_EQ(m.cpu.PC >= 0x9000, c.nmi) << c.dots_before << " dots before";
    }
}

// A write to $2000 that enables the NMI while the VBL flag is up gives an
// NMI after the next instruction (the write is in the last cycle, past the
// poll point).
TEST(BusTiming, EnablingTheNmiInVblankTakesItAfterTheNextInstruction) {
    BusMachine m({0xA9, 0x80, 0x8D, 0x00, 0x20, 0xEA, 0xEA, 0xEA});
    m.place_ppu(245, 0, 0);
    m.ppu.nmi_flag = true;
    m.machine.step();  // LDA
    m.machine.step();  // STA $2000
    m.machine.step();  // NOP
    EXPECT_EQ(m.cpu.PC, 0x8006);
    m.machine.step();  // the NMI sequence
    EXPECT_EQ(m.cpu.PC, 0x9000);
}

// INC $9FFF on an MMC1 writes the byte it read ($FF: a reset) and then the
// result one cycle later, which the serial port ignores: the reset idiom.
// Writes in cycles apart all reach the port.
TEST(BusTiming, ReadModifyWriteWritesTwiceAndTheMmc1IgnoresTheSecond) {
    BusMachine m({0xA9, 0x01,        // LDA #$01
                  0x8D, 0x00, 0xE0,  // STA $E000   one bit into the serial port
                  0xEE, 0xFF, 0x9F,  // INC $9FFF   ($FF there: reset, then $00 ignored)
                  0x8D, 0x00, 0xE0,  // STA $E000
                  0x8D, 0x00, 0xE0}, // STA $E000   two bits in: both count
                 1);
    m.cpu.memory[0x9FFF] = 0xFF;  // the PRG byte INC reads (only the CPU's copy matters)
    auto& board = static_cast<NES::MMC1&>(*m.machine.rom->mapper);
    m.machine.step();
    m.machine.step();
    EXPECT_EQ(board.shift, 0x18) << "one bit shifted in";
    m.machine.step();
    EXPECT_EQ(board.shift, 0x10) << "reset by the first write; the second, in the next cycle, ignored";
    EXPECT_EQ(board.prg_mode, 3);
    m.machine.step();
    m.machine.step();
    EXPECT_EQ(board.shift, 0x1C) << "writes four cycles apart both shift";
}

// Indexed reads that carry into the high byte read first at the address
// without the carry; indexed stores always read their target first.
TEST(BusTiming, IndexedInstructionsMakeTheirDummyReads) {
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> program;
        uint8_t x;
        bool status_seen;   // bit 7 of A: $2002 was read only once
        uint16_t v_after;   // from v = $2000
    } cases[] = {
        {"LDA $2000,X (no carry)", {0xBD, 0x00, 0x20}, 2, true, 0x2000},
        {"LDA $20FF,X (carry: $2002 read at $2002 first)", {0xBD, 0xFF, 0x20}, 3, false, 0x2000},
        {"STA $2007,X (reads $2007, then writes it)", {0x9D, 0x07, 0x20}, 0, false, 0x2002},
        {"LDA $2007,X (no carry: one read)", {0xBD, 0x07, 0x20}, 0, false, 0x2001},
    };
    for (const Case& c : cases) {
        BusMachine m(c.program);
        m.cpu.X = c.x;
        m.cpu.A = 0;
        m.cpu.memory[0x2002] = 0x80;
        m.ppu.v = 0x2000;
        m.place_ppu(100, 10, 0);
        m.machine.step();
        if (c.program.begin()[2] == 0x20 && c.program.begin()[1] != 0x07)
            EXPECT_EQ((m.cpu.A & 0x80) != 0, c.status_seen) << c.name;
        EXPECT_EQ(m.ppu.v, c.v_after) << c.name;
    }
}

// Reads of the write-only registers and of $2002's low five bits return
// the PPU's I/O latch: the last value written to any register, refreshed
// by reads bit by bit, fading to 0 when not refreshed for about 600 ms.
TEST(BusTiming, WriteOnlyRegistersReadTheIoLatch) {
    BusMachine m({});
    NES::CPU& cpu = m.cpu;
    cpu.write_address(0x2001, 0x5A);
    for (uint16_t address : {0x2000, 0x2001, 0x2003, 0x2005, 0x2006, 0x3FFD})
        EXPECT_EQ(cpu.read_address(address), 0x5A) << std::hex << address;
    cpu.memory[0x2002] = 0x80;
    EXPECT_EQ(cpu.read_address(0x2002), 0x9A) << "status bits 7-5 over the latch's low five";
    EXPECT_EQ(cpu.read_address(0x2000), 0x9A) << "the status read refreshed bits 7-5";
    EXPECT_EQ(cpu.memory[0x2001], 0x5A) << "the CPU's memory keeps the byte stored";
    m.ppu.oam[0] = 0x21;
    cpu.write_address(0x2003, 0x00);
    EXPECT_EQ(cpu.read_address(0x2004), 0x21);
    EXPECT_EQ(cpu.read_address(0x2006), 0x21) << "an OAM read refreshes every bit";
    m.ppu.total_cycles += 5369318 * 6 / 10 + 1;  // 600 ms later
    EXPECT_EQ(cpu.read_address(0x2006), 0x00) << "faded";
}

}  // namespace
