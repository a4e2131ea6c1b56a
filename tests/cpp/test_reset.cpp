// The console's Reset button, unit by unit, and the start-up lines' switch.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "glob_const.h"
#include "machine.h"
#include "portable.h"

namespace {

// 16 KB NROM: the sound channels and the picture on, then a counter in RAM.
TestMachine reset_machine() {
    std::vector<uint8_t> image = make_ines(1, 0);
    const std::vector<uint8_t> program = {
        0xA9, 0x0F, 0x8D, 0x15, 0x40,  // LDA #$0F; STA $4015
        0xA9, 0xF8, 0x8D, 0x03, 0x40,  // LDA #$F8; STA $4003 (pulse 1 length)
        0xA9, 0x1E, 0x8D, 0x01, 0x20,  // LDA #$1E; STA $2001
        0xA9, 0x11, 0x8D, 0x00, 0x20,  // LDA #$11; STA $2000
        0xA9, 0x05, 0x8D, 0x05, 0x20,  // LDA #$05; STA $2005 (w = 1, x = 5)
        0xE6, 0x20, 0x4C, 0x19, 0x80,  // loop: INC $20; JMP loop
    };
    std::copy(program.begin(), program.end(), image.begin() + 16);
    image[16 + 0x3FFC] = 0x00;
    image[16 + 0x3FFD] = 0x80;
    return TestMachine::from_bytes(image);
}

TEST(ResetButton, CpuRunsTheResetSequenceAndKeepsRegistersAndMemory) {
    TestMachine m = reset_machine();
    m.run_frames(2);
    NES::CPU& cpu = *m.cpu;
    cpu.A = 0x12;
    cpu.X = 0x34;
    cpu.P = 0x81;  // N and C set, interrupts enabled
    cpu.SP = 0x01;
    cpu.jammed = true;
    const uint8_t counter = cpu.memory[0x20];
    const int64_t cycles = cpu.cycles;
    cpu.press_reset();
    EXPECT_EQ(cpu.PC, 0x8000);
    EXPECT_EQ(cpu.SP, 0xFE);  // three down, wrapping, nothing written
    EXPECT_EQ(cpu.P, 0x85);
    EXPECT_EQ(cpu.A, 0x12);
    EXPECT_EQ(cpu.X, 0x34);
    EXPECT_FALSE(cpu.jammed);
    EXPECT_EQ(cpu.cycles, cycles + 7);
    EXPECT_EQ(cpu.memory[0x20], counter);
}

TEST(ResetButton, ApuFallsSilentAndStartsItsSequencesOver) {
    TestMachine m = reset_machine();
    m.run_frames(1);
    NES::APU& apu = *m.apu;
    ASSERT_NE(apu.length[0], 0);
    apu.triangle.tri_pos = 9;
    apu.dmc_unit.dmc_level = 0x45;
    m.cpu->raise_irq(NES::IRQ_FRAME, m.cpu->cycles);
    m.cpu->raise_irq(NES::IRQ_DMC, m.cpu->cycles);
    apu.press_reset();
    EXPECT_EQ(m.cpu->irq_sources, 0);
    EXPECT_EQ(apu.length[0], 0);
    EXPECT_FALSE(apu.enable_pulse1 || apu.enable_pulse2 || apu.enable_triangle || apu.enable_noise ||
                 apu.enable_dmc);
    EXPECT_EQ(apu.read_status(), 0);
    EXPECT_EQ(m.cpu->memory[0x4015], 0);
    EXPECT_EQ(apu.triangle.tri_pos, 0);
    EXPECT_EQ(apu.dmc_unit.dmc_level, 1);
    // Restarted as by a $4017 write 10 cycles before the first instruction
    // after the 7 cycles of the reset sequence: 3 or 4 cycles after that write.
    const int64_t write = apu.cpu_cycles + NES::INTERRUPT_CYCLES - NES::RESET_4017_LEAD;
    EXPECT_GE(apu.frame_start, write + 3);
    EXPECT_LE(apu.frame_start, write + 4);
}

TEST(ResetButton, PpuClearsItsRegistersAndKeepsMemoryAndPosition) {
    TestMachine m = reset_machine();
    m.run_frames(1);
    NES::PPU& ppu = *m.ppu;
    ASSERT_EQ(ppu.w, 1);
    ASSERT_EQ(ppu.x, 5);
    ppu.read_buffer = 0x77;
    ppu.v = 0x2345;
    ppu.memory[0x2000] = 0x99;
    const int64_t dots = ppu.total_cycles;
    ppu.press_reset();
    EXPECT_EQ(m.cpu->memory[0x2000], 0);
    EXPECT_EQ(m.cpu->memory[0x2001], 0);
    EXPECT_EQ(ppu.w, 0);
    EXPECT_EQ(ppu.x, 0);
    EXPECT_EQ(ppu.t, 0);
    EXPECT_EQ(ppu.read_buffer, 0);
    EXPECT_EQ(ppu.v, 0x2345);
    EXPECT_EQ(ppu.memory[0x2000], 0x99);
    EXPECT_EQ(ppu.total_cycles, dots);
    m.cpu->press_reset();
    m.run_frames(1);  // the program runs again from its start and turns the picture back on
    EXPECT_EQ(m.cpu->memory[0x2001], 0x1E);
}

TEST(StartupLines, VintaraQuietSilencesThemUnlessEmptyOrZero) {
    const SavedEnv saved("VINTARA_QUIET");
    for (const auto& [value, quiet] : std::vector<std::pair<const char*, bool>>{
             {"1", true}, {"yes", true}, {"0", false}, {"", false}}) {
        set_env("VINTARA_QUIET", value);
        EXPECT_EQ(NES::startup_quiet(), quiet) << value;
    }
    unset_env("VINTARA_QUIET");
    EXPECT_FALSE(NES::startup_quiet());
}

}  // namespace
