// The CPU bus and its I/O registers, the controller ports, cartridge
// mounting with the battery lookup, and the state and battery images.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apu.h"
#include "cpu/cpu.h"
#include "glob_const.h"
#include "boards/boards.h"
#include "machine.h"
#include "ppu.h"
#include "rom.h"

namespace {

// A board that records what it is told and may replace written values.
class RecordingBoard : public NES::Mapper {
public:
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    int replacement = -1;

    RecordingBoard() { watched_from = 0; }
    void map_write(uint16_t address, uint8_t& value) override {
        writes.emplace_back(address, value);
        if (replacement >= 0) value = static_cast<uint8_t>(replacement);
    }
};

class CpuBus : public ::testing::Test {
protected:
    TestMachine machine = TestMachine::from_bytes(make_ines(2, 1));
    NES::CPU& cpu = *machine.cpu;
    NES::PPU& ppu = *machine.ppu;

    RecordingBoard& install_recorder() {
        auto board = std::make_unique<RecordingBoard>();
        RecordingBoard& recorder = *board;
        machine.rom->mapper = std::move(board);
        return recorder;
    }

    void run(const std::vector<uint8_t>& program) {
        std::memcpy(cpu.memory + 0x8000, program.data(), program.size());
        cpu.PC = 0x8000;
        while (cpu.PC < 0x8000 + program.size()) cpu.clock();
    }
};

TEST_F(CpuBus, RamMirrorsFoldOntoTheFirst2K) {
    cpu.write_address(0x0801, 0x5A);
    for (uint16_t address : {0x0001, 0x0801, 0x1001, 0x1801}) EXPECT_EQ(cpu.read_address(address, true), 0x5A);
    EXPECT_EQ(cpu.memory[0x0001], 0x5A);
    EXPECT_EQ(cpu.memory[0x0801], 0x00);
}

TEST_F(CpuBus, RegisterMirrorsActAsTheRegister) {
    cpu.write_address(0x3456, 0x21);  // $2006
    cpu.write_address(0x2FFE, 0x08);  // $2006 again
    EXPECT_EQ(ppu.v, 0x2108);
    EXPECT_EQ(ppu.w, 0);
    EXPECT_EQ(cpu.memory[0x3456], 0x00);
}

TEST(CpuBusFold, SixteenKilobytePrgAnswersInBothHalvesOnNromAndCnromOnly) {
    const struct {
        int mapper, prg_units;
        bool folds;
    } cases[] = {{0, 1, true}, {0, 2, false}, {3, 1, true}, {3, 2, false}, {2, 1, false}, {1, 1, false}};
    for (const auto& c : cases) {
        std::vector<uint8_t> image = make_ines(c.prg_units, 1, c.mapper);
        image[16 + 0x0123] = 0xAB;
        TestMachine machine = TestMachine::from_bytes(image);
        machine.cpu->memory[0xC123] = 0x77;
        const uint8_t expected = c.folds ? 0xAB : 0x77;
        EXPECT_EQ(machine.cpu->read_address(0xC123, true), expected) << "mapper " << c.mapper << ", " << c.prg_units;
    }
}

TEST_F(CpuBus, EveryWriteTellsTheBoardWhichMayChangeTheValue) {
    RecordingBoard& board = install_recorder();
    const struct {
        uint16_t address;
        bool stored;
    } cases[] = {{0x0300, true}, {0x6000, true}, {0x4018, true}, {0x2002, false}, {0x8000, false}, {0xFFFF, false}};
    for (const auto& c : cases) {
        const uint8_t before = cpu.memory[c.address];
        cpu.write_address(c.address, 0x42);
        ASSERT_FALSE(board.writes.empty());
        EXPECT_EQ(board.writes.back(), std::make_pair(c.address, uint8_t{0x42}));
        EXPECT_EQ(cpu.memory[c.address], c.stored ? 0x42 : before) << std::hex << c.address;
    }
    board.replacement = 0x11;
    cpu.write_address(0x0300, 0x42);
    EXPECT_EQ(cpu.memory[0x0300], 0x11);
}

// A board that watches part of internal RAM hears the instructions' writes
// there (through the mirrors, folded; a read-modify-write twice) and none
// below it.
TEST_F(CpuBus, InstructionsTellABoardWatchingRamOfItsWritesThere) {
    using Writes = std::vector<std::pair<uint16_t, uint8_t>>;
    const struct {
        std::vector<uint8_t> program;
        Writes heard;
    } cases[] = {
        {{0x8D, 0xFF, 0x02}, {}},                                // STA $02FF
        {{0x85, 0x10}, {}},                                      // STA $10
        {{0x8D, 0x00, 0x03}, {{0x0300, 0x42}}},                  // STA $0300
        {{0x9D, 0x00, 0x0B}, {{0x0301, 0x42}}},                  // STA $0B00,X
        {{0xEE, 0x00, 0x13}, {{0x0300, 0x07}, {0x0300, 0x08}}},  // INC $1300
        {{0x0E, 0xFF, 0x02}, {}},                                // ASL $02FF
    };
    for (const auto& c : cases) {
        RecordingBoard& board = install_recorder();
        board.watched_from = 0x0300;
        cpu.A = 0x42;
        cpu.X = 0x01;
        cpu.memory[0x0300] = 0x07;
        run(c.program);
        EXPECT_EQ(board.writes, c.heard) << std::hex << +c.program[0];
    }
}

TEST_F(CpuBus, AccumulatorShiftsNeverReachTheBus) {
    RecordingBoard& board = install_recorder();
    cpu.A = 0x81;
    run({0x0A, 0x2A, 0x4A, 0x6A});  // ASL A ; ROL A ; LSR A ; ROR A
    EXPECT_TRUE(board.writes.empty());
}

// A read-modify-write writes the byte it read, then the result: INC $2007
// reads the buffer (v moves on), stores it unchanged and then + 1, each at
// the next address.
TEST_F(CpuBus, IncOfPpuDataReadsOnceAndWritesTwice) {
    ppu.v = 0x2000;
    ppu.read_buffer = 0x05;
    run({0xEE, 0x07, 0x20});  // INC $2007
    EXPECT_EQ(ppu.read(0x2001), 0x05);
    EXPECT_EQ(ppu.read(0x2002), 0x06);
    EXPECT_EQ(ppu.v, 0x2003);
}

TEST_F(CpuBus, PpuStatusReadRacesTheStartOfVerticalBlank) {
    const struct {
        int scanline, dot;
        uint8_t returned;
        bool nmi_flag_after, suppressed;
    } cases[] = {
        {241, 1, 0x40, false, true},  {241, 2, 0xC0, false, true},   {261, 2, 0x40, true, false},
        {261, 200, 0x40, true, false}, {261, 1, 0xC0, false, false}, {100, 50, 0xC0, false, false},
    };
    for (const auto& c : cases) {
        ppu.scanline = c.scanline;
        ppu.dot = c.dot;
        ppu.nmi_flag = true;
        ppu.vblank_suppressed = ppu.nmi_suppressed = false;
        ppu.w = 1;
        cpu.memory[0x2002] = 0xC0;
        const std::string where = std::to_string(c.scanline) + "/" + std::to_string(c.dot);
        EXPECT_EQ(cpu.read_address(0x2002, true), c.returned) << where;
        EXPECT_EQ(cpu.memory[0x2002], 0x40) << where;
        EXPECT_EQ(ppu.w, 0) << where;
        EXPECT_EQ(ppu.nmi_flag, c.nmi_flag_after) << where;
        EXPECT_EQ(ppu.nmi_suppressed, c.suppressed) << where;
        EXPECT_EQ(ppu.vblank_suppressed, c.suppressed) << where;
    }
}

TEST_F(CpuBus, ScrollAndAddressLatches) {
    cpu.write_address(0x2000, 0x03);
    EXPECT_EQ(ppu.t & 0x0C00, 0x0C00);
    cpu.write_address(0x2005, 0x7D);  // coarse X 15, fine X 5
    EXPECT_EQ(ppu.x, 5);
    EXPECT_EQ(ppu.t & 0x001F, 15);
    EXPECT_EQ(ppu.w, 1);
    cpu.write_address(0x2005, 0x5E);  // coarse Y 11, fine Y 6
    EXPECT_EQ(ppu.t, 0x6C00 | (11 << 5) | 15);
    EXPECT_EQ(ppu.w, 0);
    cpu.write_address(0x2006, 0x21);
    EXPECT_EQ(ppu.v, 0) << "v changes only on the second $2006 write";
    cpu.write_address(0x2006, 0x08);
    EXPECT_EQ(ppu.v, 0x2108);
    EXPECT_EQ(ppu.w, 0);
}

TEST_F(CpuBus, PpuDataReadsAreBufferedExceptPaletteReads) {
    for (const auto& [ctrl, next_v] : {std::make_pair(0x00, 0x2109), std::make_pair(0x04, 0x2128)}) {
        cpu.memory[0x2000] = static_cast<uint8_t>(ctrl);
        ppu.write(0x2108, 0x42);
        ppu.read_buffer = 0x99;
        cpu.write_address(0x2006, 0x21);
        cpu.write_address(0x2006, 0x08);
        EXPECT_EQ(cpu.read_address(0x2007, true), 0x99);
        EXPECT_EQ(ppu.read_buffer, 0x42);
        EXPECT_EQ(ppu.v, next_v);
    }
    cpu.write_address(0x2000, 0);  // the I/O latch, whose top bits a palette read shows, is 0
    ppu.write(0x3F01, 0x2A);
    ppu.write(0x2F01, 0x3C);  // the nametable byte under the palette
    ppu.read_buffer = 0x99;
    ppu.v = 0x3F01;
    EXPECT_EQ(cpu.read_address(0x2007, true), 0x2A) << "palette reads are not delayed";
    EXPECT_EQ(ppu.read_buffer, 0x3C);
    EXPECT_EQ(ppu.v, 0x3F02);

    ppu.v = 0x2345;
    cpu.write_address(0x2007, 0x55);
    EXPECT_EQ(ppu.read(0x2345), 0x55);
    EXPECT_EQ(ppu.v, 0x2346);
}

TEST_F(CpuBus, OamDataPortMasksAttributeBytes) {
    ppu.oam_addr = 2;
    cpu.write_address(0x2004, 0xFF);
    EXPECT_EQ(ppu.oam[2], 0xE3);
    EXPECT_EQ(cpu.memory[0x2004], 0xE3);
    EXPECT_EQ(ppu.oam_addr, 3);

    ppu.oam[5] = 0x66;
    ppu.oam_addr = 5;
    EXPECT_EQ(cpu.read_address(0x2004, true), 0x66);
    EXPECT_EQ(ppu.oam_addr, 5);
}

TEST_F(CpuBus, OamDmaCopiesAPageFromOamAddr) {
    for (int i = 0; i < 256; ++i) cpu.memory[0x0200 + i] = static_cast<uint8_t>(0xFF - i);
    // Masking follows the OAM index, not the source offset.
    for (uint8_t start : {4, 1}) {
        ppu.oam_addr = start;
        const int64_t cycles = cpu.cycles;
        cpu.write_address(0x4014, 0x02);
        EXPECT_EQ(ppu.oam[start], 0xFF) << "from $0200";
        for (int index = 0; index < 256; ++index) {
            const uint8_t source = static_cast<uint8_t>(0xFF - ((index - start) & 0xFF));
            EXPECT_EQ(ppu.oam[index], (index & 3) == 2 ? (source & 0xE3) : source) << +start << ": " << index;
        }
        EXPECT_EQ(ppu.oam_addr, start);
        EXPECT_EQ(cpu.cycles, cycles + 513 + (cycles & 1));
        EXPECT_EQ(cpu.memory[0x4014], 0x02);
    }
    EXPECT_EQ(ppu.oam[0], 0xFF - 0xFF) << "from $02FF";
}

TEST_F(CpuBus, OamDmaHaltsTheCpu513CyclesOr514FromAnOddCycle) {
    // STA $4014 (4 cycles) at $0300, started at an even and at an odd cycle.
    const uint8_t program[] = {0x8D, 0x14, 0x40};
    std::copy(std::begin(program), std::end(program), cpu.memory + 0x0300);
    for (const int64_t start : {int64_t(1000), int64_t(1001)}) {
        SCOPED_TRACE(start);
        cpu.PC = 0x0300;
        cpu.cycles = start;
        cpu.clock();
        const int64_t after_store = start + 4;
        EXPECT_EQ(cpu.cycles - start, 4 + 513 + (after_store & 1));
        EXPECT_EQ(cpu.PC, 0x0303);
    }
}

// A DMC DMA halts the CPU in the first cycle from its request on in which
// the CPU reads (its write cycles let it wait), reads again in a dummy cycle
// and, before a put (even) cycle, in an alignment cycle, then gets the byte
// in a get (odd) cycle. Inside a sprite DMA it takes one of that DMA's gets:
// 2 cycles, or 1 and 3 when it comes in the second-to-last and the last of
// its put cycles. The CPU's later cycles and its interrupt poll move on.
TEST(CpuDmcDma, HaltAndAlignmentCycles) {
    const struct {
        const char* what;
        uint8_t opcode;
        int64_t end;      // the instruction's end (the next one's first cycle)
        int64_t request;  // the cycle the DMA asks to halt in
        bool sprite_dma;  // a sprite DMA from 1000 to 1512 follows the instruction
        int64_t halt, stall;
    } cases[] = {
        {"NOP, a read in a put cycle: halt, dummy, alignment, get", 0xEA, 1000, 998, false, 998, 4},
        {"NOP, a read in a get cycle: halt, dummy, get", 0xEA, 1000, 999, false, 999, 3},
        {"STA abs: a request in its write's cycle waits for the next fetch, a put", 0x8D, 1000, 999, false, 1000, 4},
        {"STA abs: a request in the write's cycle halts the next instruction", 0x8D, 1001, 1000, false, 1001, 3},
        {"INC abs: two writes, a halt in the put cycle after them", 0xEE, 1000, 998, false, 1000, 4},
        {"JSR: its two pushes", 0x20, 1000, 997, false, 999, 3},
        {"LDA abs: its operand read", 0xAD, 1000, 998, false, 998, 4},
        {"BRK: three pushes", 0x00, 1000, 995, false, 998, 4},
        {"inside a sprite DMA: one of its gets", 0x8D, 1000, 1100, true, 1100, 2},
        {"the sprite DMA's write cycle: its halt cycle", 0x8D, 1000, 999, true, 1000, 2},
        {"the sprite DMA's third-to-last put", 0x8D, 1000, 1508, true, 1508, 2},
        {"the sprite DMA's second-to-last put", 0x8D, 1000, 1510, true, 1510, 1},
        {"the sprite DMA's last get", 0x8D, 1000, 1511, true, 1511, 1},
        {"the sprite DMA's last put", 0x8D, 1000, 1512, true, 1512, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NES::CPU cpu;
        cpu.opcode = c.opcode;
        cpu.cycles = c.end;
        if (c.sprite_dma) {
            cpu.oam_dma_start = c.end;
            cpu.cycles = c.end + NES::OAM_DMA_CYCLES;
            cpu.oam_dma_end = cpu.cycles - 1;
        }
        const int64_t before = cpu.cycles;
        cpu.irq_poll = c.halt;  // a poll at or after the halt moves on with the CPU
        cpu.dmc_dma(c.request);
        EXPECT_EQ(cpu.dmc_halt, c.halt);
        EXPECT_EQ(cpu.cycles - before, c.stall);
        EXPECT_EQ(cpu.irq_poll, c.halt + c.stall);
        if (c.sprite_dma) EXPECT_EQ(cpu.oam_dma_end, cpu.cycles - 1);
    }
}

// A DMC DMA that halts a register read: the halted CPU repeats the read in
// the halt, dummy and alignment cycles, so $2007 moves its address on 2 or 3
// times more; a controller port sees those contiguous reads as one and
// shifts once more.
TEST(CpuDmcDma, AHaltedRegisterReadIsRepeated) {
    const struct {
        const char* what;
        uint16_t address;
        int64_t parity;  // of the request
        int extra;       // more reads than the one the CPU makes
    } cases[] = {
        {"$2007, put cycle: halt, dummy, alignment", 0x2007, 0, 3},
        {"$2007, get cycle: halt, dummy", 0x2007, 1, 2},
        {"$4016: one more shift", 0x4016, 0, 1},
        {"$4016 in a get cycle: one more shift", 0x4016, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestMachine m = TestMachine::from_bytes(make_ines(2, 1));
        NES::CPU& cpu = *m.cpu;
        NES::APU& apu = *m.apu;
        m.run_frames(1);
        // LDA abs at $0300, its read in the request's cycle.
        const uint8_t program[] = {0xAD, static_cast<uint8_t>(c.address), static_cast<uint8_t>(c.address >> 8)};
        std::copy(std::begin(program), std::end(program), cpu.memory + 0x0300);
        cpu.write_address(0x2006, 0x00);
        cpu.write_address(0x2006, 0x00);
        cpu.set_controller(nullptr, 0);
        cpu.write_address(0x4016, 1);
        cpu.write_address(0x4016, 0);
        apu.dmc_unit.dmc_remaining = 1;
        apu.dmc_unit.dmc_buffer_empty = true;
        apu.dmc_unit.load = -1;
        apu.reschedule();
        const int64_t request = apu.dmc_dma_cycle();  // 2 x the APU's cycle
        if (c.parity) apu.dmc_unit.load = apu.cycles;    // a load asks one cycle later
        apu.reschedule();
        cpu.PC = 0x0300;
        cpu.cycles = request + c.parity - 3;             // the read in the instruction's last cycle
        m.step();
        if (c.address == 0x2007) {
            EXPECT_EQ(m.ppu->v, 1 + c.extra);
        } else {
            EXPECT_EQ(cpu.controllers.shift[0], (1 << (1 + c.extra)) - 1) << "each shift brings in a 1";
        }
        EXPECT_FALSE(apu.dmc_unit.dmc_buffer_empty);
    }
}

// Addresses nothing drives (the write-only APU registers, $4018-$5FFF
// without a board there) read the last value on the data bus: with an
// absolute or indexed address, its high byte, fetched in the cycle before;
// the controller ports drive bit 0 only (bits 5-7 are open bus), $4015 all
// but bit 5.
TEST_F(CpuBus, UndrivenAddressesReadTheDataBus) {
    run({0xAD, 0x00, 0x40,  // LDA $4000
         0x85, 0x00,        // STA $00
         0xAD, 0x18, 0x40,  // LDA $4018
         0x85, 0x01,        // STA $01
         0xAD, 0x00, 0x5F,  // LDA $5F00
         0x85, 0x02,        // STA $02
         0xA0, 0x10,        // LDY #$10
         0xB9, 0x04, 0x40,  // LDA $4004,Y   $4014
         0x85, 0x03,        // STA $03
         0xB9, 0x06, 0x40,  // LDA $4006,Y   $4016
         0x85, 0x04});      // STA $04
    EXPECT_EQ(cpu.memory[0x00], 0x40);
    EXPECT_EQ(cpu.memory[0x01], 0x40);
    EXPECT_EQ(cpu.memory[0x02], 0x5F);
    EXPECT_EQ(cpu.memory[0x03], 0x40);
    EXPECT_EQ(cpu.memory[0x04] & 0xE0, 0x40);
}

// An instruction fetched from an undriven address is the byte on the bus:
// after JMP $4000 that is $40, RTI, which returns through the stack.
TEST_F(CpuBus, ExecutionFromOpenBusFetchesTheLastByteOnTheBus) {
    std::vector<uint8_t> program = {0xA9, 0x80, 0x48,  // LDA #$80, PHA   the return address's high byte
                                    0xA9, 0x20, 0x48,  // LDA #$20, PHA   its low byte
                                    0xA9, 0x00, 0x48,  // LDA #$00, PHA   P
                                    0x4C, 0x00, 0x40}; // JMP $4000
    program.resize(0x20, 0xEA);
    for (uint8_t byte : {0xA9, 0xAA, 0x85, 0x00}) program.push_back(byte);  // $8020: LDA #$AA, STA $00
    std::copy(program.begin(), program.end(), cpu.memory + 0x8000);
    cpu.memory[0x00] = 0;
    cpu.PC = 0x8000;
    for (int step = 0; step < 40 && cpu.PC != 0x8024; ++step) cpu.clock();
    EXPECT_EQ(cpu.PC, 0x8024);
    EXPECT_EQ(cpu.memory[0x00], 0xAA);
}

// A DMC DMA that halts LDA $2002 in an earlier cycle than its read delays
// the read and the instruction's interrupt poll (the cycle before its last);
// one that halts the read itself comes after the poll.
TEST(CpuDmcDma, TheInterruptPollMovesWithAnEarlierHalt) {
    const struct {
        const char* what;
        int64_t request;  // counted from the instruction's first cycle
        int64_t poll;     // the same
    } cases[] = {
        {"halt in the operand's high byte fetch (put): 4 cycles", 2, 2 + 4},
        {"halt in the read itself", 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestMachine m = TestMachine::from_bytes(make_ines(2, 1));
        NES::CPU& cpu = *m.cpu;
        NES::APU& apu = *m.apu;
        m.run_frames(1);
        const uint8_t program[] = {0xAD, 0x02, 0x20};  // LDA $2002
        std::copy(std::begin(program), std::end(program), cpu.memory + 0x0300);
        apu.dmc_unit.dmc_remaining = 1;
        apu.dmc_unit.dmc_buffer_empty = true;
        apu.dmc_unit.load = -1;
        apu.reschedule();
        const int64_t request = apu.dmc_dma_cycle();
        if (c.request % 2) apu.dmc_unit.load = apu.cycles;  // a load asks one cycle later
        apu.reschedule();
        const int64_t start = request - (c.request & ~int64_t(1));
        cpu.PC = 0x0300;
        cpu.cycles = start;
        m.step();
        EXPECT_EQ(cpu.irq_poll, start + c.poll);
        EXPECT_FALSE(apu.dmc_unit.dmc_buffer_empty);
    }
}

TEST_F(CpuBus, ApuStatusReadsEveryLengthCounter) {
    NES::APU& apu = *machine.apu;
    const struct {
        uint8_t lengths[4];
        uint8_t expected;
    } cases[] = {{{5, 0, 0, 0}, 0x01}, {{0, 0, 0, 0}, 0x00}, {{0, 3, 3, 3}, 0x0E}, {{1, 3, 3, 3}, 0x0F}};
    for (const auto& c : cases) {
        std::memcpy(apu.length, c.lengths, 4);
        EXPECT_EQ(cpu.read_address(0x4015, true), c.expected);
    }
}

// ---------------------------------------------------------------- controller ports

std::vector<uint8_t> reads(NES::CPU& cpu, uint16_t address, int count) {
    std::vector<uint8_t> values;
    for (int i = 0; i < count; ++i) values.push_back(cpu.read_address(address, true));
    return values;
}

void latch(NES::CPU& cpu) {
    cpu.write_address(0x4016, 1);
    cpu.write_address(0x4016, 0);
}

TEST_F(CpuBus, ControllerReportsButtonsInOrderThenOnes) {
    NES::Controller pad(0x90);  // A and Start
    cpu.set_controller(&pad, 0);
    cpu.set_controller(nullptr, 1);
    latch(cpu);
    EXPECT_EQ(reads(cpu, 0x4016, 10),
              (std::vector<uint8_t>{0x41, 0x40, 0x40, 0x41, 0x40, 0x40, 0x40, 0x40, 0x41, 0x41}));
    EXPECT_EQ(reads(cpu, 0x4017, 9),
              (std::vector<uint8_t>{0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x41}))
        << "an empty port reads as nothing pressed";
}

TEST_F(CpuBus, InstructionsReadTheControllerPortsInTheirOwnCycles) {
    NES::Controller pad(0x80);  // A
    cpu.set_controller(&pad, 0);
    cpu.set_controller(nullptr, 1);
    latch(cpu);
    const int64_t start = cpu.cycles;
    run({0xAD, 0x16, 0x40,    // LDA $4016     4 cycles
         0x85, 0x00,          // STA $00       3
         0xA2, 0x01,          // LDX #$01      2
         0xBD, 0x16, 0x40,    // LDA $4016,X   4: port 1
         0x85, 0x01,          // STA $01       3
         0xAD, 0x16, 0x40,    // LDA $4016     4
         0x85, 0x02});        // STA $02       3
    EXPECT_EQ(cpu.memory[0x00], 0x41);
    EXPECT_EQ(cpu.memory[0x01], 0x40);
    EXPECT_EQ(cpu.memory[0x02], 0x40) << "the port moved on to the next button";
    EXPECT_EQ(cpu.cycles - start, 23) << "the reads keep the clock";
}

TEST_F(CpuBus, ControllerStrobeHeldRepeatsTheFirstButton) {
    NES::Controller pad(0x80);  // A
    cpu.set_controller(&pad, 0);
    cpu.write_address(0x4016, 1);
    EXPECT_EQ(reads(cpu, 0x4016, 4), (std::vector<uint8_t>(4, 0x41)));
    cpu.write_address(0x4016, 0);
    EXPECT_EQ(reads(cpu, 0x4016, 2), (std::vector<uint8_t>{0x41, 0x40}));
}

TEST_F(CpuBus, ControllerButtonsAreSeenOnlyAtTheNextLatch) {
    NES::Controller pad;
    cpu.set_controller(&pad, 0);
    latch(cpu);
    pad.press(0x40);  // B
    EXPECT_EQ(reads(cpu, 0x4016, 2), (std::vector<uint8_t>{0x40, 0x40}));
    latch(cpu);
    EXPECT_EQ(reads(cpu, 0x4016, 2), (std::vector<uint8_t>{0x40, 0x41}));
}

TEST_F(CpuBus, EachPortShiftsOnlyItsOwnRegister) {
    NES::Controller one(0x80), two(0x40);  // A, B
    cpu.set_controller(&one, 0);
    cpu.set_controller(&two, 1);
    latch(cpu);
    EXPECT_EQ(reads(cpu, 0x4017, 2), (std::vector<uint8_t>{0x40, 0x41}));
    EXPECT_EQ(reads(cpu, 0x4016, 2), (std::vector<uint8_t>{0x41, 0x40}));
}

TEST_F(CpuBus, OnlyPortsZeroAndOneExist) {
    NES::Controller pad;
    NES::Controller* before[2] = {cpu.controllers.plugged[0], cpu.controllers.plugged[1]};
    for (uint8_t port : {2, 3, 255}) cpu.set_controller(&pad, port);
    EXPECT_EQ(cpu.controllers.plugged[0], before[0]);
    EXPECT_EQ(cpu.controllers.plugged[1], before[1]);
    cpu.set_controller(&pad, 1);
    EXPECT_EQ(cpu.controllers.plugged[1], &pad);
}

// ---------------------------------------------------------------- mounting

constexpr uint8_t UNTOUCHED = 0xEE;

// An image whose every PRG byte holds the number of its 1 KB piece.
std::vector<uint8_t> numbered_prg(int prg_units, int mapper, uint8_t flags6_low = 0) {
    std::vector<uint8_t> image = make_ines(prg_units, 1, mapper, flags6_low);
    for (int offset = 0; offset < prg_units * 16384; ++offset) image[16 + offset] = static_cast<uint8_t>(offset / 1024);
    return image;
}

void fill_cartridge_space(NES::CPU& cpu) { std::memset(cpu.memory + 0x6000, UNTOUCHED, 0xA000); }

TEST(CpuMount, BanksPlacedPerBoard) {
    const struct {
        const char* name;
        int mapper, prg_units, prg_bank;
        std::vector<std::pair<uint16_t, int>> pieces;  // first byte of each KB -> piece or -1 untouched
    } cases[] = {
        {"NROM 32K", 0, 2, 0, {{0x6000, -1}, {0x8000, 0}, {0xBC00, 15}, {0xC000, 16}, {0xFC00, 31}}},
        {"NROM 16K", 0, 1, 0, {{0x8000, 0}, {0xBC00, 15}, {0xC000, -1}, {0xFC00, -1}}},
        {"CNROM 32K", 3, 2, 0, {{0x8000, 0}, {0xFC00, 31}}},
        {"UxROM 128K, bank 32", 2, 8, 32, {{0x8000, 32}, {0xBC00, 47}, {0xC000, 112}, {0xFC00, 127}}},
        {"MMC1 256K", 1, 16, 0, {{0x8000, 0}, {0xBC00, 15}, {0xC000, 240}, {0xFC00, 255}}},
        {"MMC3 64K", 4, 4, 0, {{0x8000, -1}, {0xBC00, -1}, {0xC000, 48}, {0xFC00, 63}}},
        {"NTDEC 2722 64K", 40, 4, 0,
         {{0x6000, 48}, {0x7C00, 55}, {0x8000, 32}, {0xA000, 40}, {0xC000, -1}, {0xDC00, -1}, {0xE000, 56}, {0xFC00, 63}}},
        {"no board for 8", 8, 2, 0, {{0x8000, -1}, {0xFC00, -1}}},
    };
    for (const auto& c : cases) {
        TestMachine machine = TestMachine::from_bytes(numbered_prg(c.prg_units, c.mapper));
        NES::CPU& cpu = *machine.cpu;
        fill_cartridge_space(cpu);
        if (auto* uxrom = dynamic_cast<NES::UxROM*>(machine.rom->mapper.get())) uxrom->bank = c.prg_bank;
        cpu.loadRom(*machine.rom, false);
        for (const auto& [address, piece] : c.pieces) {
            const int expected = piece < 0 ? UNTOUCHED : piece;
            EXPECT_EQ(cpu.memory[address], expected) << c.name << " at $" << std::hex << address;
            EXPECT_EQ(cpu.memory[address + 1023], expected) << c.name << " at $" << std::hex << address + 1023;
        }
    }
}

// Battery lookup in a scratch folder standing in for the game's folder.
class CpuBattery : public ::testing::Test {
protected:
    std::filesystem::path folder;
    std::string saved_dir;
    char saved_sep = 0;

    void SetUp() override {
        saved_dir = NES::config_dir;
        saved_sep = NES::sep;
        folder = std::filesystem::temp_directory_path() /
                 ("vintara_cpu_battery_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        NES::config_dir = folder.string();
        NES::sep = '/';
    }
    void TearDown() override {
        NES::config_dir = saved_dir;
        NES::sep = saved_sep;
        std::filesystem::remove_all(folder);
    }

    std::string ram_path() const { return folder.string() + "/ram"; }  // config_dir + sep + "ram"

    void write_ram_file(size_t size) const {
        std::ofstream out(ram_path(), std::ios::binary);
        for (size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7));
    }

    // Mounts a battery NROM cartridge and returns what the mounting printed.
    std::string mount(TestMachine& machine, bool load_ram) {
        fill_cartridge_space(*machine.cpu);
        testing::internal::CaptureStdout();
        machine.cpu->loadRom(*machine.rom, load_ram);
        return testing::internal::GetCapturedStdout();
    }
};

constexpr uint8_t BATTERY = 0x02;

TEST_F(CpuBattery, FullFileFillsCartridgeRam) {
    write_ram_file(8192);
    TestMachine machine = TestMachine::from_bytes(numbered_prg(2, 0, BATTERY));
    EXPECT_EQ(mount(machine, true), "load RAM file: " + ram_path() + "\nRAM file exists: 1\n");
    for (int i = 0; i < 8192; ++i) ASSERT_EQ(machine.cpu->memory[0x6000 + i], static_cast<uint8_t>(i * 7)) << i;
    EXPECT_EQ(machine.cpu->memory[0xFC00], 31);
}

TEST_F(CpuBattery, ShortFileFillsOnlyItsBytes) {
    write_ram_file(100);
    TestMachine machine = TestMachine::from_bytes(numbered_prg(2, 0, BATTERY));
    mount(machine, true);
    EXPECT_EQ(machine.cpu->memory[0x6000 + 99], static_cast<uint8_t>(99 * 7));
    EXPECT_EQ(machine.cpu->memory[0x6000 + 100], UNTOUCHED);
}

TEST_F(CpuBattery, NoLookupWithoutBatteryOrWhenNotAsked) {
    write_ram_file(8192);
    TestMachine battery = TestMachine::from_bytes(numbered_prg(2, 0, BATTERY));
    EXPECT_EQ(mount(battery, false), "");
    EXPECT_EQ(battery.cpu->memory[0x6000], UNTOUCHED);
    TestMachine plain = TestMachine::from_bytes(numbered_prg(2, 0));
    EXPECT_EQ(mount(plain, true), "");
    EXPECT_EQ(plain.cpu->memory[0x6000], UNTOUCHED);
}

TEST_F(CpuBattery, MissingOrUnreadableFileIsSkipped) {
    TestMachine machine = TestMachine::from_bytes(numbered_prg(2, 0, BATTERY));
    EXPECT_EQ(mount(machine, true), "load RAM file: " + ram_path() + "\nRAM file exists: 0\n");
    EXPECT_EQ(machine.cpu->memory[0x6000], UNTOUCHED);
    EXPECT_EQ(machine.cpu->memory[0x8000], 0);

    std::filesystem::create_directory(ram_path());  // exists, but is no file
    EXPECT_EQ(mount(machine, true), "load RAM file: " + ram_path() + "\nRAM file exists: 1\n");
    EXPECT_EQ(machine.cpu->memory[0x6000], UNTOUCHED);
    EXPECT_EQ(machine.cpu->memory[0xFC00], 31);
}

TEST_F(CpuBattery, FileSystemErrorsStopTheMountingBeforeThePrgCopy) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows reports a name that is too long as a missing file, not as an error";
#endif
    NES::config_dir = folder.string() + "/" + std::string(300, 'x');  // name too long
    TestMachine machine = TestMachine::from_bytes(numbered_prg(2, 0, BATTERY));
    fill_cartridge_space(*machine.cpu);
    testing::internal::CaptureStdout();
    EXPECT_THROW(machine.cpu->loadRom(*machine.rom, true), std::filesystem::filesystem_error);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(machine.cpu->memory[0x8000], UNTOUCHED);
}

// ---------------------------------------------------------------- state and battery images

constexpr size_t PC_FIELD = 5, CPU_MEMORY = 13, PPU_MEMORY = 65549, BOARD_BLOCK = 81933;

TEST(CpuState, ImageLayout) {
    TestMachine machine = TestMachine::from_bytes(numbered_prg(8, 2));  // UxROM saves its bank
    NES::CPU& cpu = *machine.cpu;
    cpu.write_address(0x8000, 3);  // select bank 3
    cpu.P = 0xA5;
    cpu.A = 1;
    cpu.X = 2;
    cpu.Y = 3;
    cpu.SP = 0xF0;
    cpu.PC = 0xBEEF;
    cpu.memory[0x1234 & 0x7FF] = 0x77;
    machine.ppu->memory[0x2345] = 0x66;

    std::vector<uint8_t> image(NES::STATE_SIZE, 0xCC);
    cpu.save_state(image.data());
    EXPECT_EQ(NES::STATE_SIZE, 82189u);
    EXPECT_EQ((std::vector<uint8_t>(image.begin(), image.begin() + 13)),
              (std::vector<uint8_t>{0xA5, 1, 2, 3, 0xF0, 0xEF, 0xBE, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(image[CPU_MEMORY + (0x1234 & 0x7FF)], 0x77);
    EXPECT_EQ(image[CPU_MEMORY + 0xC000], cpu.memory[0xC000]);
    EXPECT_EQ(image[PPU_MEMORY + 0x2345], 0x66);
    EXPECT_EQ((std::vector<uint8_t>(image.begin() + BOARD_BLOCK, image.begin() + BOARD_BLOCK + 4)),
              (std::vector<uint8_t>{48, 0, 0, 0}));
    for (size_t i = BOARD_BLOCK + 4; i < NES::STATE_SIZE; ++i) ASSERT_EQ(image[i], 0) << i;
}

TEST(CpuState, RoundTripRestoresRegistersMemoryAndBoardButKeepsCycles) {
    TestMachine machine = TestMachine::from_bytes(numbered_prg(8, 2));
    NES::CPU& cpu = *machine.cpu;
    cpu.write_address(0x8000, 3);
    cpu.A = 0x12;
    cpu.PC = 0x9000;
    cpu.memory[0x0400] = 0x34;
    machine.ppu->memory[0x0100] = 0x56;
    std::vector<uint8_t> image(NES::STATE_SIZE);
    cpu.save_state(image.data());

    cpu.write_address(0x8000, 5);
    cpu.A = 0;
    cpu.PC = 0;
    cpu.memory[0x0400] = 0;
    machine.ppu->memory[0x0100] = 0;
    cpu.cycles = 1234;
    ASSERT_EQ(NES::CPU::state_error(image.data(), image.size()), nullptr);
    cpu.load_state(image.data());
    EXPECT_EQ(cpu.A, 0x12);
    EXPECT_EQ(cpu.PC, 0x9000);
    EXPECT_EQ(cpu.memory[0x0400], 0x34);
    EXPECT_EQ(machine.ppu->memory[0x0100], 0x56);
    EXPECT_EQ(cpu.memory[0x8000], 48) << "the board re-mounted its bank";
    EXPECT_EQ(cpu.cycles, 1234);
}

TEST(CpuState, StateErrorNamesTheProblem) {
    std::vector<uint8_t> valid(NES::STATE_SIZE, 0);
    valid[PC_FIELD] = 0xFF;
    valid[PC_FIELD + 1] = 0xFF;  // PC 65535
    EXPECT_EQ(NES::CPU::state_error(valid.data(), valid.size()), nullptr);

    const struct {
        const char* name;
        size_t size;
        std::vector<std::pair<size_t, uint8_t>> pokes;
        const char* mentions;
    } cases[] = {
        {"one byte short", NES::STATE_SIZE - 1, {}, "82189"},
        {"empty", 0, {}, "82189"},
        {"PC 65536", NES::STATE_SIZE, {{PC_FIELD, 0}, {PC_FIELD + 1, 0}, {PC_FIELD + 2, 1}}, "PC"},
        {"negative PC", NES::STATE_SIZE, {{PC_FIELD + 7, 0xFF}}, "PC"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> image(std::max<size_t>(c.size, 1), 0);
        for (const auto& [offset, value] : c.pokes) image[offset] = value;
        const char* message = NES::CPU::state_error(image.data(), c.size);
        ASSERT_NE(message, nullptr) << c.name;
        EXPECT_NE(std::string(message).find(c.mentions), std::string::npos) << c.name << ": " << message;
    }
}

TEST(CpuState, BatteryImageIsCartridgeRam) {
    auto cpu = std::make_unique<NES::CPU>();
    for (int i = 0; i < 8192; ++i) cpu->memory[0x6000 + i] = static_cast<uint8_t>(i ^ 0x5A);
    std::vector<uint8_t> out(NES::BATTERY_SIZE);
    cpu->save_ram(out.data());
    for (int i = 0; i < 8192; ++i) ASSERT_EQ(out[i], static_cast<uint8_t>(i ^ 0x5A));

    std::vector<uint8_t> in(10000, 0x11);
    cpu->memory[0x5FFF] = cpu->memory[0x8000] = 0x22;
    cpu->load_ram(in.data(), 100);
    EXPECT_EQ(cpu->memory[0x6000 + 99], 0x11);
    EXPECT_EQ(cpu->memory[0x6000 + 100], static_cast<uint8_t>(100 ^ 0x5A));
    cpu->load_ram(in.data(), in.size());
    EXPECT_EQ(cpu->memory[0x7FFF], 0x11);
    EXPECT_EQ(cpu->memory[0x8000], 0x22);
    EXPECT_EQ(cpu->memory[0x5FFF], 0x22);
}

}  // namespace
