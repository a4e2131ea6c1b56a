// The boards' interrupt counters (CPU-cycle and line counters), the bulk
// counting against cycle-by-cycle counting, the checks of loaded board
// fields, the registry, and what a board keeps beyond the CPU's memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <random>
#include <utility>
#include <vector>

#include "board_program.h"
#include "boards/registry.h"
#include "machine.h"
#include "savestate.h"
#include "state.h"
#include "state_fields.h"
#include "test_mapper_bench.h"

namespace {

using board_test::Bench;
using board_test::IrqProgram;
using board_test::Write;

std::vector<uint8_t> board_image(int mapper, int submapper = -1, int prg_units = 16, int chr_units = 16) {
    std::vector<uint8_t> image = board_test::tagged_image(prg_units, chr_units, mapper);
    if (submapper >= 0) {
        image[7] |= 0x08;
        image[8] = uint8_t(submapper << 4);
    }
    return image;
}

// ---------------------------------------------------------------- CPU-cycle counters

struct CycleCase {
    const char* name;
    int mapper, submapper;
    std::vector<Write> setup;   // starts the counter; cycle 0 is right after it
    std::vector<Write> ack;     // after each IRQ
    std::vector<int64_t> irqs;  // the CPU cycles (from cycle 0) at which the IRQ rises
    int64_t quiet_after = 10;   // cycles after the last one without an IRQ
};

void PrintTo(const CycleCase& c, std::ostream* out) { *out << c.name; }

const CycleCase CYCLE_CASES[] = {
    // VRC4a (A0 = CPU A1, A1 = CPU A2): latch $F0, cycle mode, enable after acknowledge.
    {"VRC4 cycle mode", 21, 1, {{0xF000, 0x0}, {0xF002, 0xF}, {0xF004, 0x07}}, {{0xF006, 0}}, {16, 32, 48}},
    // Scanline mode: the prescaler clocks every 113 2/3 cycles (114, 228, 341, 455, ...); latch $FE
    // needs two clocks.
    {"VRC4 scanline mode", 21, 1, {{0xF000, 0xE}, {0xF002, 0xF}, {0xF004, 0x03}}, {{0xF006, 0}}, {228, 455, 682}},
    // Without acknowledge-enable the acknowledge stops the counter.
    {"VRC4 one-shot", 21, 1, {{0xF000, 0x0}, {0xF002, 0xF}, {0xF004, 0x06}}, {{0xF006, 0}}, {16}, 5000},
    // VRC3: latch $FFF0; 16-bit and 8-bit modes.
    {"VRC3 16-bit", 73, -1, {{0x8000, 0}, {0x9000, 0xF}, {0xA000, 0xF}, {0xB000, 0xF}, {0xC000, 0x03}}, {{0xD000, 0}},
     {16, 32, 48}},
    {"VRC3 8-bit", 73, -1, {{0x8000, 0}, {0x9000, 0xF}, {0xA000, 0x2}, {0xB000, 0x1}, {0xC000, 0x07}}, {{0xD000, 0}},
     {16, 32, 48}},
    // FME-7: counter $0010 counts down and raises the IRQ when it passes 0; it goes on from $FFFF.
    {"FME-7", 69, -1, {{0x8000, 0x0E}, {0xA000, 0x10}, {0x8000, 0x0F}, {0xA000, 0x00}, {0x8000, 0x0D}, {0xA000, 0x81}},
     {{0x8000, 0x0D}, {0xA000, 0x81}}, {17, 17 + 65536}},
    // Irem H3001: $0010 counts down to 0 and stops there.
    {"Irem H3001", 65, -1, {{0x9005, 0x00}, {0x9006, 0x10}, {0x9004, 0}, {0x9003, 0x80}}, {{0x9003, 0x80}}, {16},
     100000},
    // Sunsoft-3: $0010 counts down; the wrap to $FFFF raises the IRQ and stops the count, which the
    // handler loads and starts again.
    {"Sunsoft-3", 67, -1, {{0xC800, 0x00}, {0xC800, 0x10}, {0xD800, 0x10}},
     {{0x8000, 0}, {0xC800, 0x00}, {0xC800, 0x10}, {0xD800, 0x10}}, {17, 34, 51}},
    {"Sunsoft-3 stops after the wrap", 67, -1, {{0xC800, 0x00}, {0xC800, 0x10}, {0xD800, 0x10}}, {{0x9000, 0}}, {17},
     100000},
    // Jaleco SS88006: reload $0010 (and $1232) counted in 16, 8 or 4 bits; the IRQ at each wrap of those
    // bits, the bits above kept.
    {"Jaleco SS88006 16-bit", 18, -1,
     {{0xE000, 0x0}, {0xE001, 0x1}, {0xE002, 0x0}, {0xE003, 0x0}, {0xF000, 0}, {0xF001, 0x01}}, {{0xF001, 0x01}},
     {17, 17 + 65536}},
    {"Jaleco SS88006 8-bit", 18, -1,
     {{0xE000, 0x2}, {0xE001, 0x3}, {0xE002, 0x2}, {0xE003, 0x1}, {0xF000, 0}, {0xF001, 0x05}}, {{0xF001, 0x05}},
     {51, 307, 563}},
    {"Jaleco SS88006 4-bit", 18, -1,
     {{0xE000, 0x2}, {0xE001, 0x3}, {0xE002, 0x2}, {0xE003, 0x1}, {0xF000, 0}, {0xF001, 0x09}}, {{0xF001, 0x09}},
     {3, 19, 35}},
    // Bandai: the counter reaches 0 after 16 cycles and goes on from $FFFF. The LZ93D50's $800A loads
    // it from the latch, the FCG-1/2's counter is written itself.
    {"Bandai LZ93D50", 16, 5, {{0x800B, 0x10}, {0x800C, 0x00}, {0x800A, 0x01}}, {{0x800A, 0x01}}, {16, 32, 48}},
    {"Bandai FCG-1/2", 16, 4, {{0x600B, 0x10}, {0x600C, 0x00}, {0x600A, 0x01}}, {{0x600A, 0x01}}, {16, 16 + 65536}},
    {"Bandai LZ93D50 with 24C01", 159, -1, {{0x800B, 0x10}, {0x800C, 0x00}, {0x800A, 0x01}}, {{0x800A, 0x01}},
     {16, 32, 48}},
    // RAMBO-1 in cycle mode counts every fourth cycle: the reload request loads latch + 1.
    {"RAMBO-1 cycle mode", 64, -1, {{0xC000, 4}, {0xC001, 1}, {0xE001, 0}}, {{0xE000, 0}, {0xE001, 0}}, {24, 44, 64}},
};

class CycleCounter : public ::testing::TestWithParam<CycleCase> {};

// Counts one cycle at a time, as the console's CPU passes them, keeping the
// PPU's dot count in step; returns the cycle of each IRQ rise.
std::vector<int64_t> irq_cycles(Bench& bench, const CycleCase& c, int64_t cycles, bool check_plan) {
    NES::Mapper& board = *bench.rom->mapper;
    std::vector<int64_t> rises;
    // The console's CPU cycle of the test's cycle 1.
    const int64_t first = bench.ppu->total_cycles / 3;
    for (int64_t cycle = 1; cycle <= cycles; ++cycle) {
        if (check_plan && cycle == 1) {
            const int64_t next = rises.size() < c.irqs.size() ? c.irqs[rises.size()] : -1;
            if (next > 0) EXPECT_EQ(board.dots_to_irq(*bench.ppu), 3 * next) << "the plan before cycle 1";
        }
        bench.ppu->total_cycles += 3;
        board.count_cycles(1);
        if (bench.cpu->irq_sources & NES::IRQ_BOARD) {
            rises.push_back(cycle);
            EXPECT_EQ(bench.cpu->irq_rise, first + cycle - 1) << "the line rose in the cycle that counted";
            bench.cpu->acknowledge_irq(NES::IRQ_BOARD);
            for (const Write& w : c.ack) bench.write(w.address, w.value);
            if (check_plan && rises.size() < c.irqs.size()) {
                const int64_t dots = board.dots_to_irq(*bench.ppu);
                EXPECT_EQ(dots, 3 * (c.irqs[rises.size()] - cycle)) << "the plan after the IRQ at cycle " << cycle;
            }
        }
    }
    return rises;
}

TEST_P(CycleCounter, RaisesTheIrqOnTheDocumentedCycles) {
    const CycleCase& c = GetParam();
    Bench bench(board_image(c.mapper, c.submapper));
    for (const Write& w : c.setup) bench.write(w.address, w.value);
    const int64_t span = c.irqs.back() + c.quiet_after;
    EXPECT_EQ(irq_cycles(bench, c, span, true), c.irqs);
}

// count_cycles takes whole runs of cycles at once: runs of any length reach
// the state and the IRQ that cycle-by-cycle counting reaches, the IRQ rising
// in the same CPU cycle.
TEST_P(CycleCounter, RunsOfCyclesCountAsSingleCycles) {
    const CycleCase& c = GetParam();
    Bench single(board_image(c.mapper, c.submapper));
    Bench runs(board_image(c.mapper, c.submapper));
    for (const Write& w : c.setup) {
        single.write(w.address, w.value);
        runs.write(w.address, w.value);
    }
    std::mt19937 random(int(c.mapper) * 977 + c.submapper);
    int64_t done = 0;
    while (done < 3 * 65536 + 1000) {
        const int64_t run = std::uniform_int_distribution<int64_t>(1, done < 4000 ? 40 : 3000)(random);
        for (int64_t i = 0; i < run; ++i) {
            single.ppu->total_cycles += 3;
            single.rom->mapper->count_cycles(1);
        }
        runs.ppu->total_cycles += 3 * run;
        runs.rom->mapper->count_cycles(run);
        done += run;
        ASSERT_EQ(fields(*single.rom->mapper), fields(*runs.rom->mapper)) << "after " << done << " cycles";
        ASSERT_EQ(single.cpu->irq_sources, runs.cpu->irq_sources) << "after " << done << " cycles";
        ASSERT_EQ(single.cpu->irq_rise, runs.cpu->irq_rise) << "after " << done << " cycles";
        if ((single.cpu->irq_sources & NES::IRQ_BOARD) && done % 2 == 0) {  // acknowledged now and then
            single.cpu->acknowledge_irq(NES::IRQ_BOARD);
            runs.cpu->acknowledge_irq(NES::IRQ_BOARD);
            for (const Write& w : c.ack) {
                single.write(w.address, w.value);
                runs.write(w.address, w.value);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, CycleCounter, ::testing::ValuesIn(CYCLE_CASES));

// ---------------------------------------------------------------- line counters in a console

struct LineCase {
    const char* name;
    IrqProgram program;
    std::vector<std::pair<int64_t, int32_t>> rises;  // (frame, line)
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::pair<int64_t, int32_t>> lines_from(int64_t frame, int first, int period, int last) {
    std::vector<std::pair<int64_t, int32_t>> rises;
    for (int line = first; line <= last; line += period) rises.emplace_back(frame, line);
    return rises;
}

std::vector<LineCase> line_cases() {
    IrqProgram tc0690;
    tc0690.mapper = 48;
    tc0690.take_irqs = false;
    tc0690.setup = {{0xC000, 0xFF - 10}, {0xC001, 0}, {0xC002, 0}};  // the latch is written inverted
    IrqProgram rambo;
    rambo.mapper = 64;
    rambo.take_irqs = false;
    rambo.setup = {{0xC000, 10}, {0xC001, 0}, {0xE001, 0}};
    IrqProgram txsrom = tc0690;
    txsrom.mapper = 118;
    txsrom.setup = {{0xC000, 10}, {0xC001, 0}, {0xE001, 0}};
    // Set up in frame 0's vblank: line 261 reloads the counter. The TC0690
    // counts as the MMC3 (line 9, then every eleventh line); the RAMBO-1's
    // reload request loads latch + 1, so its first IRQ comes a line later.
    auto mmc3_like = lines_from(1, 9, 11, 240);
    auto rambo_lines = lines_from(1, 10, 11, 240);
    rambo_lines.emplace_back(1, 261);  // reloaded on line 231, it reaches 0 on the pre-render line
    // The TxSROM's counter is the MMC3's, clocked by A12 (sprites at $1000):
    // only the lines that fetch count (0-239 and the pre-render line, not
    // line 240), so the IRQ after line 229 comes on the pre-render line.
    auto a12_lines = lines_from(1, 9, 11, 229);
    a12_lines.emplace_back(1, 261);
    // The Waixing F003 keeps the MMC3's counter, with CHR-RAM.
    IrqProgram waixing = txsrom;
    waixing.mapper = 245;
    waixing.chr_units = 0;
    return {{"Taito TC0690", tc0690, mmc3_like}, {"RAMBO-1", rambo, rambo_lines}, {"TxSROM", txsrom, a12_lines},
            {"Waixing F003", waixing, a12_lines}};
}

class LineCounter : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineCounter, RaisesTheIrqOnTheLinesTheLatchSelects) {
    const LineCase& c = GetParam();
    testing::internal::CaptureStdout();
    TestMachine m = TestMachine::from_bytes(board_test::irq_program_image(c.program));
    testing::internal::GetCapturedStdout();
    std::vector<std::pair<int64_t, int32_t>> rises;
    while (m.ppu->frames < 2) {
        m.step();
        if (m.cpu->irq_sources & NES::IRQ_BOARD) {
            rises.emplace_back(m.ppu->frames, m.ppu->scanline);
            m.cpu->acknowledge_irq(NES::IRQ_BOARD);
        }
    }
    EXPECT_EQ(rises, c.rises);
}

INSTANTIATE_TEST_SUITE_P(Boards, LineCounter, ::testing::ValuesIn(line_cases()));

// ---------------------------------------------------------------- loaded fields

// Board fields as a state carries them, with some bytes changed (offset, value).
template <class Board>
const char* error_after_changing(Board& board, std::vector<std::pair<size_t, uint8_t>> changes) {
    std::vector<uint8_t> fields;
    NES::StateIO writer(fields);
    board.state(writer);
    for (const auto& [offset, value] : changes) {
        EXPECT_LT(offset, fields.size());
        if (offset < fields.size()) fields[offset] = value;
    }
    NES::StateIO reader(fields.data(), fields.size());
    board.state(reader);
    EXPECT_FALSE(reader.overrun());
    return board.state_error();
}

TEST(BoardState, FieldsThatCannotRunAreRefused) {
    NES::BoardFacts facts;
    {
        NES::CPROM cprom(facts);  // latch, 16 KB of pages, then the page each slot shows (16-bit)
        const size_t shown = 1 + 16384;
        EXPECT_EQ(error_after_changing(cprom, {{shown, 3}, {shown + 1, 0}}), nullptr);
        EXPECT_NE(error_after_changing(cprom, {{shown, 16}, {shown + 1, 0}}), nullptr);
        EXPECT_NE(error_after_changing(cprom, {{shown, 0}, {shown + 1, 0x80}}), nullptr);
    }
    {
        NES::VRC2_4 vrc4(21, facts);  // prg (2), swapped (1), chr (16), latch, counter, prescaler (16-bit)
        EXPECT_EQ(error_after_changing(vrc4, {{21, 0x55}, {22, 0x01}}), nullptr);
        EXPECT_NE(error_after_changing(vrc4, {{21, 0x00}, {22, 0x00}}), nullptr);
        EXPECT_NE(error_after_changing(vrc4, {{21, 0x56}, {22, 0x01}}), nullptr);
    }
    {
        NES::RAMBO1 rambo;  // bank select, 11 registers, latch, counter, 3 flags, prescaler
        EXPECT_EQ(error_after_changing(rambo, {{17, 3}}), nullptr);
        EXPECT_NE(error_after_changing(rambo, {{17, 4}}), nullptr);
    }
    {
        NES::Action53 a53(facts);
        EXPECT_NE(error_after_changing(a53, {{0, 4}}), nullptr);
    }
    {
        // Banks, latch, counter and flags (16 bytes), then the EEPROM's transfer: mode, bit, shift, address, ...
        NES::BandaiFCG lz93d50(facts, NES::BandaiFCG::Kind::eeprom159);  // 128 bytes
        EXPECT_EQ(error_after_changing(lz93d50, {{16, 4}, {17, 9}, {19, 0x7F}}), nullptr);
        EXPECT_NE(error_after_changing(lz93d50, {{16, 5}}), nullptr);
        EXPECT_NE(error_after_changing(lz93d50, {{17, 10}}), nullptr);
        EXPECT_NE(error_after_changing(lz93d50, {{19, 0x80}}), nullptr);
    }
    {
        NES::NESEvent event(facts);  // the MMC1's fields, then the 30-bit timer and three bytes
        std::vector<uint8_t> fields;
        NES::StateIO writer(fields);
        event.state(writer);
        const size_t timer = fields.size() - 7;
        EXPECT_EQ(error_after_changing(event, {{timer, 0xFF}}), nullptr);
        EXPECT_NE(error_after_changing(event, {{timer, 0x40}, {timer + 3, 0x40}}), nullptr);
    }
}

// A register select loaded from a state is only masked when used, so any
// byte there stays inside the board's arrays.
TEST(BoardState, AnyLoadedRegisterSelectStaysInsideTheBoard) {
    Bench fme7(board_image(69));
    fme7.board<NES::FME7>().command = 0xF7;  // command 7: CHR $1C00
    fme7.write(0xA000, 0x21);
    EXPECT_EQ(fme7.board<NES::FME7>().chr[7], 0x21);
    EXPECT_EQ(fme7.ppu_pieces(0x1C00, 1), board_test::run(0x21, 1));

    Bench namco(board_image(206));
    namco.board<NES::Namco108>().bank_select = 0xFA;  // R2: CHR $1000
    namco.write(0x8001, 0x13);
    EXPECT_EQ(namco.board<NES::Namco108>().regs[2], 0x13);
    EXPECT_EQ(namco.ppu_pieces(0x1000, 1), board_test::run(0x13, 1));
}

// ---------------------------------------------------------------- what boards keep

TEST(FME7, TheBatteryFileGetsTheRamWhileRomIsShownAtItsPlace) {
    std::vector<uint8_t> image = board_image(69);
    image[6] |= 0x02;  // battery
    Bench bench(image);
    bench.write(0x8000, 8);
    bench.write(0xA000, 0xC0);  // RAM at $6000, enabled
    bench.write(0x6000, 0x42);
    bench.write(0x7FFF, 0x24);
    bench.write(0xA000, 0x05);  // ROM bank 5 at $6000
    EXPECT_EQ(bench.cpu_pieces(0x6000, 8), board_test::run(40, 8));
    uint8_t saved[NES::BATTERY_SIZE];
    bench.cpu->save_ram(saved);
    EXPECT_EQ(saved[0], 0x42);
    EXPECT_EQ(saved[0x1FFF], 0x24);
    bench.write(0x6000, 0x99);  // refused: ROM is there
    bench.write(0xA000, 0xC0);
    EXPECT_EQ(bench.cpu->memory[0x6000], 0x42);
}

TEST(TaitoX1005, TheChipsRamAnswersOnlyWithItsKeyAndRepeatsOnce) {
    for (const int mapper : {80, 207}) {
        SCOPED_TRACE(mapper);
        TestMachine m = TestMachine::from_bytes(board_image(mapper, -1, 8, 16));
        m.cpu->write_address(0x7F10, 0x11);  // locked: lost
        m.cpu->write_address(0x7EF8, 0xA3);
        EXPECT_NE(m.cpu->read_address(0x7F10), 0x11);
        m.cpu->write_address(0x7F10, 0x22);
        EXPECT_EQ(m.cpu->read_address(0x7F90), 0x22) << "128 bytes, twice";
        m.cpu->write_address(0x7FFF, 0x33);
        EXPECT_EQ(m.cpu->read_address(0x7F7F), 0x33);
        m.cpu->write_address(0x6000, 0x44);  // no RAM there
        EXPECT_EQ(m.cpu->read_address(0x6000), 0x60);
        const std::vector<uint8_t> saved = NES::save_machine(*m.cpu, *m.ppu, *m.apu);
        m.cpu->write_address(0x7EF9, 0x00);  // the other key register locks it too
        EXPECT_EQ(m.cpu->read_address(0x7F10), 0x7F);
        m.cpu->write_address(0x7F10, 0x55);
        ASSERT_EQ(NES::load_machine(saved.data(), saved.size(), *m.cpu, *m.ppu, *m.apu), "");
        EXPECT_EQ(m.cpu->read_address(0x7F10), 0x22);
    }
}

// ---------------------------------------------------------------- serial EEPROMs

// The board's I2C lines as a game drives them through $800D: bit 5 SCL,
// bit 6 SDA, bit 7 lets the EEPROM drive SDA; its SDA reads in bit 4 of
// $6000-$7FFF.
struct I2cBus {
    TestMachine& m;

    void lines(bool scl, bool sda) { m.cpu->write_address(0x800D, uint8_t((scl ? 0x20 : 0) | (sda ? 0x40 : 0))); }
    void released(bool scl) { m.cpu->write_address(0x800D, uint8_t(0x80 | (scl ? 0x20 : 0))); }
    bool sda() { return (m.cpu->read_address(0x6000) & 0x10) != 0; }
    void start() {
        lines(false, true);
        lines(true, true);
        lines(true, false);
        lines(false, false);
    }
    void stop() {
        lines(false, false);
        lines(true, false);
        lines(true, true);
    }
    // Sends a byte; true when the EEPROM acknowledged it.
    bool send(uint8_t byte) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool b = ((byte >> bit) & 1) != 0;
            lines(false, b);
            lines(true, b);
            lines(false, b);
        }
        released(false);
        released(true);
        const bool ack = !sda();
        released(false);
        return ack;
    }
    uint8_t receive(bool ack) {
        uint8_t byte = 0;
        for (int bit = 0; bit < 8; ++bit) {
            released(false);
            released(true);
            byte = uint8_t(byte << 1 | (sda() ? 1 : 0));
        }
        released(false);
        lines(false, !ack);
        lines(true, !ack);
        lines(false, !ack);
        return byte;
    }
};

std::vector<uint8_t> eeprom_image(int mapper, int submapper, int nvram_shift) {
    std::vector<uint8_t> image = board_image(mapper, submapper, 8, 16);
    image[6] |= 0x02;  // battery
    if (submapper >= 0) image[10] = uint8_t(nvram_shift << 4);
    return image;
}

TEST(SerialEeprom, The24C02TakesPagesAndGivesSequentialReadsAndIsTheBatteryFile) {
    TestMachine m = TestMachine::from_bytes(eeprom_image(16, 5, 2));  // 256 bytes of PRG-NVRAM
    I2cBus bus{m};
    ASSERT_EQ(m.cpu->battery_size(), 256u);
    bus.start();
    EXPECT_FALSE(bus.send(0xB0)) << "not the EEPROM's device code";
    bus.stop();
    bus.start();
    ASSERT_TRUE(bus.send(0xA0));
    ASSERT_TRUE(bus.send(0x1E));
    for (const uint8_t value : {0xAA, 0xBB, 0xCC}) EXPECT_TRUE(bus.send(value));
    bus.stop();
    // A random read: the word address written, then a read from there on.
    bus.start();
    bus.send(0xA0);
    bus.send(0x18);
    bus.start();
    ASSERT_TRUE(bus.send(0xA1));
    EXPECT_EQ(bus.receive(true), 0xCC) << "the page of 8 bytes wrapped";
    EXPECT_EQ(bus.receive(true), 0xFF);
    bus.stop();
    bus.start();
    bus.send(0xA0);
    bus.send(0x1E);
    bus.start();
    bus.send(0xA1);
    EXPECT_EQ(bus.receive(true), 0xAA);
    EXPECT_EQ(bus.receive(false), 0xBB);
    bus.stop();

    std::vector<uint8_t> battery(m.cpu->battery_size());
    m.cpu->save_ram(battery.data());
    EXPECT_EQ(battery[0x1E], 0xAA);
    EXPECT_EQ(battery[0x1F], 0xBB);
    EXPECT_EQ(battery[0x18], 0xCC);
    // A battery file read back goes into the EEPROM.
    battery[0x40] = 0x5D;
    m.rom->mapper->load_nvram(*m.cpu, battery.data(), battery.size());
    bus.start();
    bus.send(0xA0);
    bus.send(0x40);
    bus.start();
    bus.send(0xA1);
    EXPECT_EQ(bus.receive(false), 0x5D);
    bus.stop();

    // An iNES image keeps the 256 bytes as its battery file too.
    TestMachine ines = TestMachine::from_bytes(eeprom_image(16, -1, 0));
    EXPECT_EQ(ines.cpu->battery_size(), 256u);
}

TEST(SerialEeprom, TheX24C01TakesItsWordAddressFirstInFourBytePages) {
    TestMachine m = TestMachine::from_bytes(eeprom_image(159, 0, 1));  // 128 bytes
    I2cBus bus{m};
    ASSERT_EQ(m.cpu->battery_size(), 128u);
    bus.start();
    ASSERT_TRUE(bus.send(0x07 << 1));
    EXPECT_TRUE(bus.send(0x42));
    EXPECT_TRUE(bus.send(0x43));
    bus.stop();
    bus.start();
    ASSERT_TRUE(bus.send(0x04 << 1 | 1));
    EXPECT_EQ(bus.receive(true), 0x43) << "the page of 4 bytes wrapped";
    bus.stop();
    bus.start();
    bus.send(0x07 << 1 | 1);
    EXPECT_EQ(bus.receive(true), 0x42);
    EXPECT_EQ(bus.receive(false), 0xFF) << "a sequential read goes on across the page";
    bus.stop();
}

TEST(SerialEeprom, AStateSavedInTheMiddleOfAReadGoesOnFromThere) {
    TestMachine m = TestMachine::from_bytes(eeprom_image(16, 5, 2));
    I2cBus bus{m};
    bus.start();
    bus.send(0xA0);
    bus.send(0x00);
    for (int k = 0; k < 6; ++k) bus.send(uint8_t(0x10 + k));
    bus.stop();
    bus.start();
    bus.send(0xA0);
    bus.send(0x00);
    bus.start();
    bus.send(0xA1);
    EXPECT_EQ(bus.receive(true), 0x10);
    for (int bit = 0; bit < 3; ++bit) {  // three bits into the second byte
        bus.released(false);
        bus.released(true);
    }
    const std::vector<uint8_t> saved = NES::save_machine(*m.cpu, *m.ppu, *m.apu);
    auto rest = [&] {
        uint8_t byte = 0;
        for (int bit = 0; bit < 5; ++bit) {
            bus.released(false);
            bus.released(true);
            byte = uint8_t(byte << 1 | (bus.sda() ? 1 : 0));
        }
        bus.released(false);
        bus.lines(false, false);
        bus.lines(true, false);
        bus.lines(false, false);
        return std::pair{byte, bus.receive(false)};
    };
    const auto first = rest();
    EXPECT_EQ(first.first, 0x11 & 0x1F);
    EXPECT_EQ(first.second, 0x12);
    ASSERT_EQ(NES::load_machine(saved.data(), saved.size(), *m.cpu, *m.ppu, *m.apu), "");
    EXPECT_EQ(rest(), first);
}

TEST(Registry, NamesBoardsItRunsAndCommonOnesItDoesNot) {
    for (size_t i = 0; i < NES::BOARD_COUNT; ++i) EXPECT_STREQ(NES::board_name(NES::BOARDS[i].number), NES::BOARDS[i].name);
    for (const auto& [number, name] : {std::pair<int, const char*>{157, "Bandai Datach"}}) {
        EXPECT_EQ(NES::find_board(number), nullptr);
        EXPECT_STREQ(NES::board_name(number), name);
    }
    EXPECT_STREQ(NES::board_name(300), "unknown board");
    EXPECT_STREQ(NES::board_name(-1), "unknown board");
}

TEST(Registry, RowsAreInOrderAndEachBuildsItsBoard) {
    for (size_t i = 0; i < NES::BOARD_COUNT; ++i) {
        const NES::BoardRow& row = NES::BOARDS[i];
        SCOPED_TRACE(row.name);
        if (i > 0) EXPECT_LT(NES::BOARDS[i - 1].number, row.number);
        EXPECT_EQ(NES::find_board(row.number), &row);
        const auto board = NES::make_mapper(row.number);
        EXPECT_EQ(board->number, row.number);
        EXPECT_EQ(board->watched_from, row.watched_from);
        EXPECT_LE(board->banks_from, 0x8000u);
        EXPECT_EQ(board->clocked, row.counter != NES::Mapper::Counter::none);
        EXPECT_EQ(board->watches_fetches, (row.traits & NES::BoardRow::FETCHES) != 0);
        EXPECT_EQ(board->watches_ppu_writes, (row.traits & NES::BoardRow::PPU_WRITES) != 0);
        EXPECT_EQ(board->irq_ends_when_taken, (row.traits & NES::BoardRow::IRQ_ENDS_WHEN_TAKEN) != 0);
        EXPECT_EQ(board->draws_tiles, (row.traits & NES::BoardRow::TILES) != 0);
        EXPECT_EQ(board->plain_ram_writes, (row.traits & NES::BoardRow::PLAIN_RAM_WRITES) != 0);
        EXPECT_EQ(board->rom_nametables, (row.traits & NES::BoardRow::ROM_NAMETABLES) != 0);
        EXPECT_EQ(board->reads_from,
                  (row.traits & NES::BoardRow::REGISTER_READS) != 0 ? row.watched_from : 0x10000u);
    }
}

TEST(Registry, Nes2HeadersCarryMapperNumbersPast255) {
    std::vector<uint8_t> image = make_ines(1, 1, 4);
    image[7] |= 0x08;  // NES 2.0
    image[8] = 0x21;   // submapper 2, mapper bits 8-11 = 1
    testing::internal::CaptureStdout();
    NES::ROM rom(image.size(), image.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No Battery\nUNRECOGNIZED MAPPER!\n");
    EXPECT_EQ(rom.mapper->number, 260);
    EXPECT_EQ(rom.submapper, 2);
}

}  // namespace

// ---------------------------------------------------------------- CHR-ROM is read-only

namespace chr_rom {

// $2007 writes of `value` over the whole pattern space (rendering is off).
void write_patterns(TestMachine& m, uint8_t value) {
    m.cpu->write_address(0x2006, 0x00);
    m.cpu->write_address(0x2006, 0x00);
    for (int address = 0; address < 0x2000; ++address) m.cpu->write_address(0x2007, value);
}

// Boards whose pattern tables are RAM whatever the header says.
bool chr_is_ram_by_design(int number) {
    return number == 13 || number == 28 || number == 30 || number == 111 || number == 218;
}
// Boards whose CHR-ROM shares the pattern tables with RAM (tested below).
bool chr_ram_beside_rom(int number) { return number == 77; }

TEST(ChrRom, WritesToPatternTablesBackedByRomChangeNothingOnEveryBoard) {
    for (size_t i = 0; i < NES::BOARD_COUNT; ++i) {
        const NES::BoardRow& row = NES::BOARDS[i];
        if (chr_is_ram_by_design(row.number) || chr_ram_beside_rom(row.number)) continue;
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> image = board_image(row.number, -1, 8, 16);
        TestMachine m = TestMachine::from_bytes(image);
        const std::vector<uint8_t> chr = m.rom->chr;
        const std::vector<uint8_t> shown(m.ppu->memory, m.ppu->memory + 0x2000);
        write_patterns(m, 0x5A);
        EXPECT_EQ(std::vector<uint8_t>(m.ppu->memory, m.ppu->memory + 0x2000), shown);
        EXPECT_EQ(m.rom->chr, chr);
        // The same bytes come back through $2007 (after the read buffer's byte).
        m.cpu->write_address(0x2006, 0x01);
        m.cpu->write_address(0x2006, 0x23);
        m.cpu->read_address(0x2007);
        EXPECT_EQ(m.cpu->read_address(0x2007), shown[0x123]);
    }
}

TEST(ChrRom, BoardsWithRamBesideTheRomWriteOnlyTheirRam) {
    // TQROM: a CHR value with bit 6 set shows RAM page (bits 0-2); here the
    // 2 KB register 0 puts RAM pages 0-1 at $0000-$07FF, ROM stays elsewhere.
    TestMachine m = TestMachine::from_bytes(board_image(119, -1, 8, 8));
    m.cpu->write_address(0x8000, 0x00);
    m.cpu->write_address(0x8001, 0x40);
    const std::vector<uint8_t> chr = m.rom->chr;
    const std::vector<uint8_t> rom_part(m.ppu->memory + 0x0800, m.ppu->memory + 0x2000);
    write_patterns(m, 0x5A);
    EXPECT_TRUE(std::all_of(m.ppu->memory, m.ppu->memory + 0x0800, [](uint8_t b) { return b == 0x5A; }));
    EXPECT_EQ(std::vector<uint8_t>(m.ppu->memory + 0x0800, m.ppu->memory + 0x2000), rom_part);
    EXPECT_EQ(m.rom->chr, chr);
    // ROM at $0000 again, then the RAM pages back: the RAM kept the writes.
    m.cpu->write_address(0x8001, 0x00);
    EXPECT_NE(m.ppu->memory[0x10], 0x5A);
    m.cpu->write_address(0x8001, 0x40);
    EXPECT_EQ(m.ppu->memory[0x10], 0x5A);

    // Irem's Napoleon Senki board: a 2 KB CHR-ROM bank at $0000, RAM at
    // $0800-$1FFF that keeps its bytes while the ROM bank changes.
    TestMachine irem = TestMachine::from_bytes(board_image(77, -1, 8, 16));
    const std::vector<uint8_t> irem_chr = irem.rom->chr;
    const std::vector<uint8_t> irem_rom(irem.ppu->memory, irem.ppu->memory + 0x0800);
    write_patterns(irem, 0x5A);
    EXPECT_EQ(std::vector<uint8_t>(irem.ppu->memory, irem.ppu->memory + 0x0800), irem_rom);
    EXPECT_TRUE(std::all_of(irem.ppu->memory + 0x0800, irem.ppu->memory + 0x2000, [](uint8_t b) { return b == 0x5A; }));
    for (uint32_t at = 0x8000; at <= 0xFFFF; ++at)
        if (irem.cpu->memory[at] == 0x30) {  // CHR bank 3, PRG bank 0: no bus conflict
            irem.cpu->write_address(uint16_t(at), 0x30);
            break;
        }
    EXPECT_EQ(irem.ppu->memory[0], irem_chr[3 * 2048]);
    EXPECT_TRUE(std::all_of(irem.ppu->memory + 0x0800, irem.ppu->memory + 0x2000, [](uint8_t b) { return b == 0x5A; }));
    EXPECT_EQ(irem.rom->chr, irem_chr);

    // A cartridge without CHR-ROM keeps every write.
    TestMachine ram = TestMachine::from_bytes(board_image(4, -1, 8, 0));
    write_patterns(ram, 0x33);
    EXPECT_TRUE(std::all_of(ram.ppu->memory, ram.ppu->memory + 0x2000, [](uint8_t b) { return b == 0x33; }));
}

TEST(ChrRom, Namco163PatternSlotsShowingNametableRamWriteIt) {
    TestMachine m = TestMachine::from_bytes(board_image(19, -1, 8, 32));
    for (const uint16_t reg : {0xC000, 0xC800, 0xD000, 0xD800})  // pages 0, 1, 0, 1: page 1 at $2400
        m.cpu->write_address(reg, uint8_t(0xE0 | ((reg >> 11) & 1)));
    auto write_ppu = [&](uint16_t address, uint8_t value) {
        m.cpu->write_address(0x2006, uint8_t(address >> 8));
        m.cpu->write_address(0x2006, uint8_t(address));
        m.cpu->write_address(0x2007, value);
    };
    m.cpu->write_address(0xE800, 0x00);  // values $E0 and up: the console's pages
    m.cpu->write_address(0x8000, 0xE0);  // slot 0: page 0
    m.cpu->write_address(0x8800, 0xE3);  // slot 1: page 1
    m.cpu->write_address(0xA000, 0xE0);  // slot 4 ($E800 bit 7 clear): page 0 as well
    write_ppu(0x0005, 0x11);             // into page 0 through the pattern slot
    write_ppu(0x2407, 0x22);             // into page 1 through the nametable
    write_ppu(0x1005, 0x33);             // slot 4 shows page 0 too
    EXPECT_EQ(m.ppu->memory[0x2005], 0x33);
    EXPECT_EQ(m.ppu->memory[0x0005], 0x33);
    EXPECT_EQ(m.ppu->memory[0x0407], 0x22);
    // With $E800 bits 6-7 set the same values select CHR-ROM, which ignores writes.
    m.cpu->write_address(0xE800, 0xC0);
    const std::vector<uint8_t> chr = m.rom->chr;
    const uint8_t rom_byte = m.ppu->memory[0x0005];
    EXPECT_EQ(rom_byte, chr[0xE0 * 1024 + 5]);  // 256 KB: 256 pages
    write_ppu(0x0005, 0x44);
    EXPECT_EQ(m.ppu->memory[0x0005], rom_byte);
    EXPECT_EQ(m.ppu->memory[0x2005], 0x33);
    EXPECT_EQ(m.rom->chr, chr);
}

TEST(ChrRom, NametablesFromChrRomIgnoreWritesToo) {
    struct Case {
        const char* name;
        int number;
        std::vector<std::pair<uint16_t, uint8_t>> setup;  // CHR-ROM page 5 of 128 KB as nametable 0
    };
    const Case cases[] = {
        {"Namco 163", 19, {{0xC000, 0x05}}},
        {"Sunsoft-4", 68, {{0xC000, 0x05}, {0xD000, 0x06}, {0xE000, 0x10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestMachine m = TestMachine::from_bytes(board_image(c.number, -1, 8, 32));
        for (const auto& [address, value] : c.setup) m.cpu->write_address(address, value);
        const std::vector<uint8_t> chr = m.rom->chr;
        const std::vector<uint8_t> page(m.ppu->memory + 0x3000, m.ppu->memory + 0x3400);
        ASSERT_EQ(page, std::vector<uint8_t>(chr.begin() + (c.number == 68 ? 0x85 : 5) * 1024,
                                             chr.begin() + (c.number == 68 ? 0x86 : 6) * 1024));
        m.cpu->write_address(0x2006, 0x20);
        m.cpu->write_address(0x2006, 0x00);
        for (int i = 0; i < 0x400; ++i) m.cpu->write_address(0x2007, 0x5A);
        EXPECT_EQ(std::vector<uint8_t>(m.ppu->memory + 0x3000, m.ppu->memory + 0x3400), page);
        EXPECT_EQ(m.rom->chr, chr);
    }
}

}  // namespace chr_rom

// ---------------------------------------------------------------- PRG-RAM the header gives

namespace prg_ram {

// Boards that show something else than RAM at $6000-$7FFF at power-on, with
// the writes that bring the RAM in (none: the board has registers there).
struct RamSetup {
    int number;
    bool probed;
    std::vector<std::pair<uint16_t, uint8_t>> writes;
};

const RamSetup* setup_of(int number) {
    static const std::vector<RamSetup> setups = {
        {5, true, {{0x5102, 2}, {0x5103, 1}}},       // MMC5: the RAM write enables
        {19, true, {{0xF800, 0x40}}},                // Namco 163: writes allowed
        {24, true, {{0xB003, 0x80}}}, {26, true, {{0xB003, 0x80}}},  // VRC6: RAM on
        {68, true, {{0xF000, 0x10}}},                // Sunsoft-4: RAM on
        {85, true, {{0xE000, 0x80}}},                // VRC7: RAM on
        {40, false, {}},                             // NTDEC 2722: PRG-ROM at $6000
        {69, true, {{0x8000, 0x08}, {0xA000, 0xC0}}},  // FME-7: RAM, enabled, at $6000
        {87, false, {}}, {140, false, {}}, {184, false, {}},  // latches at $6000-$7FFF
        {111, false, {}},                            // GTROM: its register at $7000-$7FFF too
        {86, false, {}},                                       // Jaleco JF-13: registers there
        {18, true, {{0x9002, 0x03}}},                          // Jaleco SS88006: RAM on and writable
        {16, false, {}}, {159, false, {}},                     // Bandai: a serial EEPROM, no RAM
        {153, true, {{0x800D, 0x20}}},                         // Bandai LZ93D50 with RAM: RAM on
        {80, false, {}}, {82, false, {}}, {207, false, {}},  // Taito X1-005, X1-017: the chip's own RAM
        {210, true, {{0xC000, 0x01}}},                         // Namco 175: RAM on
    };
    for (const RamSetup& s : setups)
        if (s.number == number) return &s;
    return nullptr;
}

// An image of `number` with an iNES header (prg_ram_shift < 0) or a NES 2.0
// header declaring 64 << prg_ram_shift bytes of PRG-RAM (0: none).
std::vector<uint8_t> image_with_ram(int number, int prg_ram_shift) {
    std::vector<uint8_t> image = board_image(number, prg_ram_shift < 0 ? -1 : 0, 8, 16);
    if (prg_ram_shift >= 0) image[10] = uint8_t(prg_ram_shift);
    return image;
}

TEST(PrgRam, EveryBoardHasTheRamTheHeaderGivesAndOpenBusWithout) {
    const uint16_t probes[] = {0x6000, 0x6123, 0x6FFF, 0x7ABC};
    for (size_t i = 0; i < NES::BOARD_COUNT; ++i) {
        const NES::BoardRow& row = NES::BOARDS[i];
        const RamSetup* setup = setup_of(row.number);
        if (setup != nullptr && !setup->probed) continue;
        for (const int shift : {-1, 7, 0}) {
            SCOPED_TRACE(std::string(row.name) + (shift < 0 ? " iNES" : shift ? " NES 2.0, 8 KB" : " NES 2.0, none"));
            TestMachine m = TestMachine::from_bytes(image_with_ram(row.number, shift));
            if (setup != nullptr)
                for (const auto& [address, value] : setup->writes) m.cpu->write_address(address, value);
            for (const uint16_t at : probes) m.cpu->write_address(at, uint8_t(at ^ 0xA5));
            for (const uint16_t at : probes) {
                const uint8_t expected = shift == 0 ? uint8_t(at >> 8) : uint8_t(at ^ 0xA5);
                EXPECT_EQ(m.cpu->read_address(at), expected) << std::hex << at;
            }
        }
    }
}

TEST(PrgRam, RamSmallerThan8KbRepeatsThroughTheWindow) {
    TestMachine m = TestMachine::from_bytes(image_with_ram(0, 5));  // 2 KB
    m.cpu->write_address(0x6001, 0x11);
    m.cpu->write_address(0x7FFF, 0x22);
    for (const uint16_t base : {0x6000, 0x6800, 0x7000, 0x7800}) {
        EXPECT_EQ(m.cpu->read_address(uint16_t(base + 1)), 0x11);
        EXPECT_EQ(m.cpu->read_address(uint16_t(base + 0x7FF)), 0x22);
    }
}

TEST(PrgRam, Mmc5MapsTheHeadersRamUpTo128Kb) {
    for (const int shift : {7, 8, 9, 10, 11}) {
        const int banks = (64 << shift) / 8192;
        SCOPED_TRACE(banks);
        TestMachine m = TestMachine::from_bytes(image_with_ram(5, shift));
        m.cpu->write_address(0x5102, 2);
        m.cpu->write_address(0x5103, 1);
        // Each bank number 0-15 at $6000 gets its number; the bank a number
        // reaches then holds the last number written that reaches it.
        auto bank_of = [&](int number) { return banks == 2 ? (number >> 2) & 1 : number % banks; };
        for (int number = 0; number < 16; ++number) {
            m.cpu->write_address(0x5113, uint8_t(number));
            m.cpu->write_address(0x6010, uint8_t(0x40 + number));
        }
        for (int number = 0; number < 16; ++number) {
            int last = number;
            for (int later = 0; later < 16; ++later)
                if (bank_of(later) == bank_of(number)) last = later;
            m.cpu->write_address(0x5113, uint8_t(number));
            EXPECT_EQ(m.cpu->read_address(0x6010), 0x40 + last) << number;
        }
    }
}

}  // namespace prg_ram

// ---------------------------------------------------------------- CHR-RAM the header gives

namespace chr_ram {

// An image without CHR-ROM whose NES 2.0 header gives 64 << shift bytes of CHR-RAM.
std::vector<uint8_t> image_with_chr_ram(int number, int shift) {
    std::vector<uint8_t> image = board_image(number, 0, 8, 0);
    image[10] = 0x07;  // 8 KB of PRG-RAM
    image[11] = uint8_t(shift);
    return image;
}

void set_address(TestMachine& m, uint16_t address) {
    m.cpu->write_address(0x2006, uint8_t(address >> 8));
    m.cpu->write_address(0x2006, uint8_t(address));
}

uint8_t read_pattern(TestMachine& m, uint16_t address) {
    set_address(m, address);
    m.cpu->read_address(0x2007);  // the read buffer's old byte
    return m.cpu->read_address(0x2007);
}

// How a board shows CHR-RAM page `page` (of `kb` KB) at PPU `window`.
struct Banking {
    const char* name;
    int number;
    int kb;          // bank size
    uint16_t window;  // where the bank shows
    std::function<void(TestMachine&, int)> select;
};

std::vector<Banking> bankings() {
    return {
        {"MMC3", 4, 1, 0x1000,
         [](TestMachine& m, int page) {
             m.cpu->write_address(0x8000, 2);
             m.cpu->write_address(0x8001, uint8_t(page));
         }},
        {"Color Dreams", 11, 8, 0x0000,
         [](TestMachine& m, int page) {
             // The ROM drives the bus too: a byte there that keeps the bits.
             const uint8_t value = uint8_t(page << 4);
             for (uint32_t at = 0x8000; at <= 0xFFFF; ++at)
                 if ((m.cpu->memory[at] & value) == value && (m.cpu->memory[at] & 0x0F) == 0) {
                     m.cpu->write_address(uint16_t(at), value);
                     return;
                 }
             FAIL() << "no ROM byte keeps the bank bits";
         }},
    };
}

TEST(ChrRam, BoardsSwitchTheHeadersCharacterRamInPages) {
    for (const Banking& b : bankings()) {
        SCOPED_TRACE(b.name);
        TestMachine m = TestMachine::from_bytes(image_with_chr_ram(b.number, 9));  // 32 KB
        const int pages = 32 / b.kb;
        for (int page = 0; page < pages; ++page) {
            b.select(m, page);
            set_address(m, uint16_t(b.window + 5));
            m.cpu->write_address(0x2007, uint8_t(0x40 + page));
        }
        for (int page = 0; page < pages; ++page) {
            b.select(m, page);
            EXPECT_EQ(read_pattern(m, uint16_t(b.window + 5)), 0x40 + page) << page;
        }

        // An exact state keeps every page and what the slots show.
        b.select(m, 1);
        const std::vector<uint8_t> image = NES::save_machine(*m.cpu, *m.ppu, *m.apu);
        EXPECT_EQ(image.size(), NES::state_image_size(*m.cpu, *m.ppu, *m.apu));
        for (int page = 0; page < pages; ++page) {
            b.select(m, page);
            set_address(m, uint16_t(b.window + 5));
            m.cpu->write_address(0x2007, 0);
        }
        ASSERT_EQ(NES::load_machine(image.data(), image.size(), *m.cpu, *m.ppu, *m.apu), "");
        EXPECT_EQ(m.ppu->memory[b.window + 5], 0x41);
        for (int page = 0; page < pages; ++page) {
            b.select(m, page);
            EXPECT_EQ(read_pattern(m, uint16_t(b.window + 5)), 0x40 + page) << page;
        }
    }
}

TEST(ChrRam, ImagesWithout8KbMoreKeepThePatternTablesAsTheirRam) {
    for (const int shift : {-1, 7}) {
        SCOPED_TRACE(shift);
        std::vector<uint8_t> image = shift < 0 ? board_image(4, -1, 8, 0) : image_with_chr_ram(4, shift);
        TestMachine m = TestMachine::from_bytes(image);
        EXPECT_TRUE(m.rom->chr_ram_pages.empty());
        EXPECT_EQ(m.rom->chr_ram, m.ppu->memory);
    }
}

}  // namespace chr_ram

// ---------------------------------------------------------------- MMC1 PRG-RAM banks

namespace mmc1_ram {

// The five serial writes of `value` to the MMC1 register at `address`
// (one CPU cycle apart is ignored: the clock moves on between them).
void mmc1_write(TestMachine& m, uint16_t address, uint8_t value) {
    for (int bit = 0; bit < 5; ++bit) {
        m.cpu->cycles += 2;
        m.cpu->timeline.access_cycle = m.cpu->cycles;
        m.cpu->write_address(address, uint8_t((value >> bit) & 1));
    }
}

TEST(Mmc1PrgRam, SoromAndSxromSwitchTheirBanksWithTheFirstChrRegister) {
    struct Case {
        const char* name;
        int shift;  // 64 << shift bytes of PRG-RAM
        int banks;
        uint8_t (*bank_bits)(int bank);
    };
    const Case cases[] = {
        {"SOROM", 8, 2, [](int bank) { return uint8_t(bank << 3); }},
        {"SXROM", 9, 4, [](int bank) { return uint8_t(bank << 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = board_image(1, 0, 16, 0);
        image[10] = uint8_t(c.shift);
        TestMachine m = TestMachine::from_bytes(image);
        mmc1_write(m, 0x8000, 0x0C);  // 8 KB CHR mode
        for (int bank = 0; bank < c.banks; ++bank) {
            mmc1_write(m, 0xA000, c.bank_bits(bank) | 0x01);  // bit 0 (the CHR bank) plays no part
            m.cpu->write_address(0x6000, uint8_t(0x10 + bank));
            m.cpu->write_address(0x7FFF, uint8_t(0x20 + bank));
        }
        for (int bank = c.banks - 1; bank >= 0; --bank) {
            mmc1_write(m, 0xA000, c.bank_bits(bank));
            EXPECT_EQ(m.cpu->read_address(0x6000), 0x10 + bank);
            EXPECT_EQ(m.cpu->read_address(0x7FFF), 0x20 + bank);
        }
        // An exact state keeps the banks not shown.
        const std::vector<uint8_t> saved = NES::save_machine(*m.cpu, *m.ppu, *m.apu);
        mmc1_write(m, 0xA000, c.bank_bits(1));
        m.cpu->write_address(0x6000, 0xEE);
        ASSERT_EQ(NES::load_machine(saved.data(), saved.size(), *m.cpu, *m.ppu, *m.apu), "");
        mmc1_write(m, 0xA000, c.bank_bits(1));
        EXPECT_EQ(m.cpu->read_address(0x6000), 0x11);
    }

    // iNES images keep one 8 KB bank whatever the CHR bits.
    TestMachine m = TestMachine::from_bytes(board_image(1, -1, 16, 0));
    m.cpu->write_address(0x6000, 0x42);
    mmc1_write(m, 0xA000, 0x0C);
    EXPECT_EQ(m.cpu->read_address(0x6000), 0x42);
}

}  // namespace mmc1_ram

// ---------------------------------------------------------------- PRG-RAM enable and write-protect bits

namespace ram_protection {

using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

struct Case {
    const char* name;
    int mapper, submapper, prg_ram_shift;  // submapper -1: iNES header
    Writes on;       // RAM on and writable
    Writes control;  // the bits under test
    uint8_t seen[3];  // $6000, $7000, $7200 read under `control` after writing 44, 55, 66 there
    uint8_t kept[3];  // the same with the RAM on again
};

constexpr uint16_t PROBES[3] = {0x6000, 0x7000, 0x7200};

const Case CASES[] = {
    {"MMC3 iNES: always on", 4, -1, 0, {}, {{0xA001, 0x00}}, {0x44, 0x55, 0x66}, {0x44, 0x55, 0x66}},
    {"MMC3 iNES: never protected", 4, -1, 0, {}, {{0xA001, 0xC0}}, {0x44, 0x55, 0x66}, {0x44, 0x55, 0x66}},
    {"MMC3 off", 4, 0, 7, {{0xA001, 0x80}}, {{0xA001, 0x00}}, {0x60, 0x70, 0x72}, {0x11, 0x22, 0x33}},
    {"MMC3 off, protect bit alone", 4, 0, 7, {{0xA001, 0x80}}, {{0xA001, 0x40}}, {0x60, 0x70, 0x72}, {0x11, 0x22, 0x33}},
    {"MMC3 write-protected", 4, 0, 7, {{0xA001, 0x80}}, {{0xA001, 0xC0}}, {0x11, 0x22, 0x33}, {0x11, 0x22, 0x33}},
    {"MMC3 on", 4, 0, 7, {{0xA001, 0x80}}, {{0xA001, 0x80}}, {0x44, 0x55, 0x66}, {0x44, 0x55, 0x66}},
    {"TxSROM off", 118, 0, 7, {{0xA001, 0x80}}, {{0xA001, 0x00}}, {0x60, 0x70, 0x72}, {0x11, 0x22, 0x33}},
    // MMC6: $6000-$6FFF is open bus whatever the bits; $7000 and $7200 are the two halves.
    {"MMC6 both halves", 4, 1, 4, {{0x8000, 0x20}, {0xA001, 0xF0}}, {}, {0x60, 0x55, 0x66}, {0x60, 0x55, 0x66}},
    {"MMC6 low half only", 4, 1, 4, {{0x8000, 0x20}, {0xA001, 0xF0}}, {{0xA001, 0x30}}, {0x60, 0x55, 0x00},
     {0x60, 0x55, 0x33}},
    {"MMC6 low half read-only", 4, 1, 4, {{0x8000, 0x20}, {0xA001, 0xF0}}, {{0xA001, 0x20}}, {0x60, 0x22, 0x00},
     {0x60, 0x22, 0x33}},
    {"MMC6 high half; low writable but not readable", 4, 1, 4, {{0x8000, 0x20}, {0xA001, 0xF0}}, {{0xA001, 0xD0}},
     {0x60, 0x00, 0x66}, {0x60, 0x22, 0x66}},
    {"MMC6 neither half", 4, 1, 4, {{0x8000, 0x20}, {0xA001, 0xF0}}, {{0xA001, 0x00}}, {0x60, 0x70, 0x72},
     {0x60, 0x22, 0x33}},
    {"MMC6 off: $A001 held at 0", 4, 1, 4, {{0x8000, 0x20}, {0xA001, 0xF0}}, {{0x8000, 0x00}, {0xA001, 0xF0}},
     {0x60, 0x70, 0x72}, {0x60, 0x22, 0x33}},
    {"FME-7 RAM not enabled", 69, -1, 0, {{0x8000, 0x08}, {0xA000, 0xC0}}, {{0xA000, 0x40}}, {0x60, 0x70, 0x72},
     {0x11, 0x22, 0x33}},
    {"VRC6 RAM off", 24, -1, 0, {{0xB003, 0x80}}, {{0xB003, 0x00}}, {0x60, 0x70, 0x72}, {0x11, 0x22, 0x33}},
    {"VRC6b RAM off", 26, -1, 0, {{0xB003, 0xA0}}, {{0xB003, 0x20}}, {0x60, 0x70, 0x72}, {0x11, 0x22, 0x33}},
    {"VRC7 RAM off", 85, -1, 0, {{0xE000, 0x80}}, {{0xE000, 0x40}}, {0x60, 0x70, 0x72}, {0x11, 0x22, 0x33}},
    {"Sunsoft-4 RAM off", 68, -1, 0, {{0xF000, 0x10}}, {{0xF000, 0x03}}, {0x60, 0x70, 0x72}, {0x11, 0x22, 0x33}},
    // Namco 163: $F800's high nibble 4 lets writes through, bits 0-3 guard the 2 KB quarters.
    {"Namco 163 guarded", 19, -1, 0, {{0xF800, 0x40}}, {{0xF800, 0x7F}}, {0x11, 0x22, 0x33}, {0x11, 0x22, 0x33}},
    {"Namco 163 auto-increment", 19, -1, 0, {{0xF800, 0x40}}, {{0xF800, 0x80}}, {0x11, 0x22, 0x33},
     {0x11, 0x22, 0x33}},
    {"Namco 163 quarter $7000 guarded", 19, -1, 0, {{0xF800, 0x40}}, {{0xF800, 0x44}}, {0x44, 0x22, 0x33},
     {0x44, 0x22, 0x33}},
    {"Namco 163 quarters $6000, $6800, $7800 guarded", 19, -1, 0, {{0xF800, 0x40}}, {{0xF800, 0x4B}},
     {0x11, 0x55, 0x66}, {0x11, 0x55, 0x66}},
    {"Namco 163 writable", 19, -1, 0, {{0xF800, 0x40}}, {{0xF800, 0x40}}, {0x44, 0x55, 0x66}, {0x44, 0x55, 0x66}},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Bits : public ::testing::TestWithParam<Case> {};

std::vector<uint8_t> image_of(const Case& c) {
    std::vector<uint8_t> image = board_image(c.mapper, c.submapper, 8, 16);
    if (c.submapper >= 0) image[10] = uint8_t(c.prg_ram_shift);
    return image;
}

void write_all(TestMachine& m, const Writes& writes) {
    for (const auto& [address, value] : writes) m.cpu->write_address(address, value);
}

std::vector<uint8_t> read_probes(TestMachine& m) {
    std::vector<uint8_t> seen;
    for (const uint16_t at : PROBES) seen.push_back(m.cpu->read_address(at));
    return seen;
}

TEST_P(Bits, ReadsAndWritesFollowTheBitsAndTheRamKeepsItsBytes) {
    const Case& c = GetParam();
    TestMachine m = TestMachine::from_bytes(image_of(c));
    write_all(m, c.on);
    const uint8_t first[3] = {0x11, 0x22, 0x33};
    for (int i = 0; i < 3; ++i) m.cpu->write_address(PROBES[i], first[i]);
    write_all(m, c.control);
    for (int i = 0; i < 3; ++i) m.cpu->write_address(PROBES[i], uint8_t(0x44 + 0x11 * i));
    EXPECT_EQ(read_probes(m), std::vector<uint8_t>(c.seen, c.seen + 3));
    // The CPU's memory (what cpuMem, the battery file and states see) holds the RAM's bytes.
    EXPECT_EQ(m.cpu->memory[0x7000], c.kept[1]);
    EXPECT_EQ(m.cpu->memory[0x7200], c.kept[2]);

    // An exact state brings the bits back with the bytes.
    const std::vector<uint8_t> saved = NES::save_machine(*m.cpu, *m.ppu, *m.apu);
    write_all(m, c.on);
    ASSERT_EQ(NES::load_machine(saved.data(), saved.size(), *m.cpu, *m.ppu, *m.apu), "");
    EXPECT_EQ(read_probes(m), std::vector<uint8_t>(c.seen, c.seen + 3)) << "after loading the state";

    write_all(m, c.on);
    EXPECT_EQ(read_probes(m), std::vector<uint8_t>(c.kept, c.kept + 3));
}

INSTANTIATE_TEST_SUITE_P(Boards, Bits, ::testing::ValuesIn(CASES));

TEST(RamProtection, Mmc6BatteryKeepsTheChipsKilobyte) {
    std::vector<uint8_t> image = board_image(4, 1, 8, 16);
    image[6] |= 0x02;   // battery
    image[10] = 0x70;   // 8 KB of NVRAM declared: the chip still has 1 KB
    TestMachine m = TestMachine::from_bytes(image);
    EXPECT_EQ(m.cpu->battery_size(), 1024u);
    std::vector<uint8_t> file(1024);
    for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 7 + 1);
    m.rom->mapper->load_nvram(*m.cpu, file.data(), file.size());
    m.cpu->write_address(0x8000, 0x20);
    m.cpu->write_address(0xA001, 0xA0);  // both halves readable
    for (const uint16_t at : {0x7000, 0x7005, 0x73FF, 0x7800, 0x7FFF})
        EXPECT_EQ(m.cpu->read_address(at), file[at & 0x3FF]) << std::hex << at;
    m.cpu->write_address(0xA001, 0x00);  // the battery file has the bytes even with the RAM off
    std::vector<uint8_t> saved(m.cpu->battery_size());
    m.cpu->save_ram(saved.data());
    EXPECT_EQ(saved, file);
}

}  // namespace ram_protection
