// The frame driver (NES::run_frame), which lets the PPU and the APU fall
// behind the CPU between the moments anything can see them, reaches exactly
// the machine states that stepping instruction by instruction (NES::step)
// reaches.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "board_program.h"
#include "boards/nes_event.h"
#include "controller.h"
#include "cpu/watcher.h"
#include "machine.h"
#include "boards/registry.h"
#include "state.h"
#include "state_fields.h"
#include "test_roms.h"

namespace {

// Everything of the machine that a game, Python or a later step can see.
void expect_same_machine(TestMachine& a, TestMachine& b, int frame) {
    SCOPED_TRACE(testing::Message() << "after frame " << frame);
    const NES::CPU& c1 = *a.cpu;
    const NES::CPU& c2 = *b.cpu;
    ASSERT_EQ(c1.PC, c2.PC);
    ASSERT_EQ(c1.A, c2.A);
    ASSERT_EQ(c1.X, c2.X);
    ASSERT_EQ(c1.Y, c2.Y);
    ASSERT_EQ(c1.P, c2.P);
    ASSERT_EQ(c1.SP, c2.SP);
    ASSERT_EQ(0, std::memcmp(c1.memory, c2.memory, sizeof c1.memory));
    ASSERT_EQ(fields(*a.cpu), fields(*b.cpu));
    ASSERT_EQ(fields(*a.ppu), fields(*b.ppu));
    ASSERT_EQ(0, std::memcmp(a.ppu->memory, b.ppu->memory, sizeof a.ppu->memory));
    ASSERT_EQ(0, std::memcmp(a.ppu->picture, b.ppu->picture, sizeof a.ppu->picture));
    ASSERT_EQ(fields(*a.apu), fields(*b.apu));
    ASSERT_EQ(0, std::memcmp(a.apu->sample_block(), b.apu->sample_block(), NES::BUFFER_LEN * 2));
    ASSERT_EQ(fields(*a.rom->mapper), fields(*b.rom->mapper));
}

// Runs `frames` frames on two copies of a cartridge, one with the frame
// driver and one step by step, with the same buttons, comparing after each.
void expect_drivers_agree(TestMachine& deferred, TestMachine& stepped, int frames) {
    NES::Controller pad1, pad2;
    deferred.cpu->set_controller(&pad1, 0);
    stepped.cpu->set_controller(&pad2, 0);
    int64_t frames_seen[2] = {0, 0};
    for (int frame = 1; frame <= frames; ++frame) {
        // Buttons that change now and then, so that programs with menus move on.
        const uint8_t buttons = (frame / 10) % 2 == 0 ? NES::report_of_mask(1u << (frame / 20) % 8) : 0;
        pad1.press(buttons);
        pad2.press(buttons);
        NES::run_frame(*deferred.cpu, *deferred.apu, *deferred.ppu, [&] { ++frames_seen[0]; });
        const int64_t start = stepped.ppu->frames;
        while (stepped.ppu->frames == start)
            NES::step(*stepped.cpu, *stepped.apu, *stepped.ppu, [&] { ++frames_seen[1]; });
        ASSERT_EQ(frames_seen[0], frames_seen[1]);
        expect_same_machine(deferred, stepped, frame);
        if (testing::Test::HasFatalFailure()) return;
    }
}

struct DriverCase {
    const char* path;
    int frames;
    // The program spends its frames in idle loops, which the frame driver
    // skips: the comparison covers those skips.
    bool idles = false;
};

void PrintTo(const DriverCase& c, std::ostream* out) { *out << c.path; }

class FrameDriver : public ::testing::TestWithParam<DriverCase> {};

TEST_P(FrameDriver, ReachesTheStatesOfSingleSteps) {
    REQUIRE_TEST_ROM(path, GetParam().path);
    testing::internal::CaptureStdout();
    TestMachine deferred = TestMachine::from_file(path);
    TestMachine stepped = TestMachine::from_file(path);
    testing::internal::GetCapturedStdout();
    expect_drivers_agree(deferred, stepped, GetParam().frames);
    EXPECT_EQ(stepped.cpu->idle_loop.cycles_added, 0) << "single steps never skip";
    if (GetParam().idles) EXPECT_GT(deferred.cpu->idle_loop.cycles_added, 0) << "the frame driver skipped idle loops";
}

// A watcher that keeps a hit of every access to RAM and the registers and
// of some opcode fetches, and patches ROM reads with the bytes they read:
// each hit ends the CPU's run, the frame driver catches up and hears of it.
struct BusyWatcher : NES::Watcher {
    int64_t hits = 0;
    BusyWatcher() {
        for (int a = 0; a < 0x0800; ++a) marks[a] = READ | WRITE;
        for (int a = 0x2000; a < 0x4018; ++a) marks[a] = READ | WRITE;
        for (int a = 0x8000; a < 0x10000; a += 97) marks[a] = EXEC | CHEAT;
    }
    void instruction(const NES::CPU&) override {}
    void hit(uint8_t, uint16_t, uint8_t, uint16_t, int64_t) override {
        ++hits;
        hits_waiting = true;
    }
    uint8_t patch(uint16_t, uint8_t value) const override { return value; }
    bool stepped(NES::CPU&) override {
        hits_waiting = false;
        return false;
    }
};

TEST_P(FrameDriver, ReachesTheStatesOfSingleStepsWhileWatched) {
    REQUIRE_TEST_ROM(path, GetParam().path);
    testing::internal::CaptureStdout();
    TestMachine watched = TestMachine::from_file(path);
    TestMachine stepped = TestMachine::from_file(path);
    testing::internal::GetCapturedStdout();
    BusyWatcher watcher;
    watched.cpu->watcher = &watcher;
    expect_drivers_agree(watched, stepped, GetParam().frames);
    EXPECT_GT(watcher.hits, 1000);
}

// A tracing CPU takes the watched step (with a watcher that marks
// nothing) and reaches the states of the plain one.
TEST(FrameDriverTrace, TracedStepsReachTheStatesOfPlainSteps) {
    for (const DriverCase& c : {DriverCase{"cpu/instr_test-v5/03-immediate.nes", 8},
                                DriverCase{"programs/nes15-NTSC.nes", 3}, DriverCase{"programs/smwstomp.nes", 3}}) {
        REQUIRE_TEST_ROM(path, c.path);
        testing::internal::CaptureStdout();
        TestMachine traced = TestMachine::from_file(path);
        TestMachine plain = TestMachine::from_file(path);
        traced.cpu->debug = true;
        expect_drivers_agree(traced, plain, c.frames);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Cycles: "), std::string::npos) << c.path;
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Roms, FrameDriver,
                         ::testing::Values(DriverCase{"programs/nes15-NTSC.nes", 200},
                                           DriverCase{"programs/smwstomp.nes", 240, true},
                                           DriverCase{"programs/SimpleParallaxDemo.nes", 120, true},
                                           DriverCase{"programs/blargg_litewall-2.nes", 60},
                                           DriverCase{"programs/demo_jitter.nes", 60},
                                           DriverCase{"programs/max-300.nes", 60},
                                           DriverCase{"programs/window_old_ntsc.nes", 120, true},
                                           DriverCase{"programs/mapperel-M1_P128K_CR8K.nes", 120, true},
                                           DriverCase{"ppu/sprite_hit/02.alignment.nes", 120},
                                           DriverCase{"ppu/vram_access.nes", 60},
                                           DriverCase{"cpu/instr_test-v5/03-immediate.nes", 60},
                                           // Frame IRQ timing, DMC fetches and their stalls, interrupts
                                           // around sprite DMA and branches.
                                           DriverCase{"accuracy/apu_test/6-irq_flag_timing.nes", 25},
                                           DriverCase{"accuracy/apu_test/7-dmc_basics.nes", 30},
                                           DriverCase{"accuracy/apu_test/8-dmc_rates.nes", 20},
                                           DriverCase{"accuracy/cpu_interrupts_v2/1-cli_latency.nes", 20},
                                           DriverCase{"accuracy/cpu_interrupts_v2/4-irq_and_dma.nes", 75},
                                           DriverCase{"accuracy/cpu_interrupts_v2/5-branch_delays_irq.nes", 40},
                                           // $2002 reads racing the VBL flag, NMI at its cycle, NMI
                                           // switched on and off around it, taking over BRK and IRQ, odd
                                           // frames one dot shorter.
                                           DriverCase{"accuracy/ppu_vbl_nmi/02-vbl_set_time.nes", 300},
                                           DriverCase{"accuracy/ppu_vbl_nmi/05-nmi_timing.nes", 300},
                                           DriverCase{"accuracy/ppu_vbl_nmi/06-suppression.nes", 300},
                                           DriverCase{"accuracy/ppu_vbl_nmi/08-nmi_off_timing.nes", 300},
                                           DriverCase{"accuracy/ppu_vbl_nmi/10-even_odd_timing.nes", 300},
                                           DriverCase{"accuracy/cpu_interrupts_v2/2-nmi_and_brk.nes", 60},
                                           DriverCase{"accuracy/cpu_interrupts_v2/3-nmi_and_irq.nes", 60},
                                           // Read-modify-writes and indexed dummy reads on registers,
                                           // the I/O latch.
                                           DriverCase{"accuracy/cpu_dummy_writes/cpu_dummy_writes_ppumem.nes", 200},
                                           DriverCase{"accuracy/cpu_dummy_reads/cpu_dummy_reads.nes", 200},
                                           DriverCase{"accuracy/instr_misc/04-dummy_reads_apu.nes", 200},
                                           DriverCase{"accuracy/ppu_open_bus/ppu_open_bus.nes", 200},
                                           // The sprite overflow flag at its dot.
                                           DriverCase{"accuracy/sprite_overflow_tests/3.Timing.nes", 200},
                                           DriverCase{"accuracy/sprite_overflow_tests/4.Obscure.nes", 100},
                                           // The MMC3 clocked by A12 from fetches in both pattern layouts
                                           // and from $2006.
                                           DriverCase{"accuracy/mmc3_test_2/3-A12_clocking.nes", 120},
                                           DriverCase{"accuracy/mmc3_test_2/4-scanline_timing.nes", 200},
                                           // DMC DMAs halting $2007 and $4016 reads (which repeat) and
                                           // sprite DMAs, a length counter written against its clock,
                                           // instructions fetched from the PPU's registers.
                                           DriverCase{"accuracy/dmc_dma_during_read4/dma_2007_read.nes", 60},
                                           DriverCase{"accuracy/dmc_dma_during_read4/dma_4016_read.nes", 60},
                                           DriverCase{"accuracy/sprdma_and_dmc_dma/sprdma_and_dmc_dma.nes", 150},
                                           DriverCase{"accuracy/blargg_apu_2005/10.len_halt_timing.nes", 60},
                                           DriverCase{"accuracy/cpu_exec_space/test_cpu_exec_space_ppuio.nes", 45}));

// A program whose DMC plays a short sample with its IRQ on, again and again:
// the IRQ handler restarts it, reads $4015 and changes the rate, while the
// main loop writes the other channels.
std::vector<uint8_t> dmc_irq_program() {
    std::vector<uint8_t> image = make_ines(2, 1, 0);
    const uint8_t program[] = {
        0x78,              // E000 SEI
        0xA9, 0x8F,        // E001 LDA #$8F    DMC: IRQ on, fastest rate
        0x8D, 0x10, 0x40,  // E003 STA $4010
        0xA9, 0x00,        // E006 LDA #$00    sample at $C000
        0x8D, 0x12, 0x40,  // E008 STA $4012
        0xA9, 0x02,        // E00B LDA #$02    33 bytes
        0x8D, 0x13, 0x40,  // E00D STA $4013
        0xA9, 0x1F,        // E010 LDA #$1F    all channels on, DMC starts
        0x8D, 0x15, 0x40,  // E012 STA $4015
        0x58,              // E015 CLI
        0xE6, 0x00,        // E016 INC $00     main loop: pulse 1 period moves
        0xA5, 0x00,        // E018 LDA $00
        0x8D, 0x02, 0x40,  // E01A STA $4002
        0xA9, 0x08,        // E01D LDA #$08
        0x8D, 0x03, 0x40,  // E01F STA $4003
        0x4C, 0x16, 0xE0,  // E022 JMP $E016
        // IRQ handler at $E025
        0xE6, 0x01,        // E025 INC $01
        0xAD, 0x15, 0x40,  // E027 LDA $4015
        0x85, 0x02,        // E02A STA $02
        0xA5, 0x01,        // E02C LDA $01
        0x29, 0x0F,        // E02E AND #$0F
        0x09, 0x80,        // E030 ORA #$80    IRQ on, a rate that moves
        0x8D, 0x10, 0x40,  // E032 STA $4010
        0xA9, 0x1F,        // E035 LDA #$1F    restart the sample
        0x8D, 0x15, 0x40,  // E037 STA $4015
        0x40,              // E03A RTI
    };
    const size_t e000 = 16 + 0x6000;
    std::copy(std::begin(program), std::end(program), image.begin() + e000);
    for (size_t i = 0; i < 0x2000; ++i) image[16 + 0x4000 + i] = static_cast<uint8_t>(i * 37 + (i >> 5));  // sample bytes
    const uint8_t vectors[6] = {0x16, 0xE0, 0x00, 0xE0, 0x25, 0xE0};
    std::copy(std::begin(vectors), std::end(vectors), image.begin() + 16 + 0x7FFA);
    return image;
}

TEST(FrameDriverSound, DmcInterruptsComeAtTheStepsOfSingleSteps) {
    testing::internal::CaptureStdout();
    TestMachine deferred = TestMachine::from_bytes(dmc_irq_program());
    TestMachine stepped = TestMachine::from_bytes(dmc_irq_program());
    testing::internal::GetCapturedStdout();
    expect_drivers_agree(deferred, stepped, 30);
    EXPECT_GT(deferred.cpu->memory[0x01], 10) << "the DMC interrupt came again and again";
}

// The frame counter's IRQ (acknowledged by reading $4015, the sequence now
// and then restarted from the handler), NMIs, and a looping DMC sample whose
// fetches stall the CPU in reads and in the write cycles of INC, STA, JSR
// and the interrupt sequences; the main loop masks the IRQ now and then.
std::vector<uint8_t> frame_irq_program() {
    std::vector<uint8_t> image = make_ines(2, 1, 0);
    const uint8_t program[] = {
        0x78,              // E000 SEI
        0xA9, 0x00,        // E001 LDA #$00
        0x8D, 0x17, 0x40,  // E003 STA $4017   4-step sequence, frame IRQ on
        0xA9, 0xCF,        // E006 LDA #$CF    DMC: loop, fastest rate
        0x8D, 0x10, 0x40,  // E008 STA $4010
        0xA9, 0x00,        // E00B LDA #$00    sample at $C000
        0x8D, 0x12, 0x40,  // E00D STA $4012
        0xA9, 0x01,        // E010 LDA #$01    17 bytes
        0x8D, 0x13, 0x40,  // E012 STA $4013
        0xA9, 0x10,        // E015 LDA #$10    DMC on
        0x8D, 0x15, 0x40,  // E017 STA $4015
        0xA9, 0x80,        // E01A LDA #$80    NMI on
        0x8D, 0x00, 0x20,  // E01C STA $2000
        0x58,              // E01F CLI
        0xEE, 0x00, 0x03,  // E020 INC $0300   main loop
        0x20, 0x40, 0xE0,  // E023 JSR $E040
        0xAD, 0x00, 0x03,  // E026 LDA $0300
        0x29, 0x3F,        // E029 AND #$3F
        0xD0, 0xF3,        // E02B BNE $E020
        0x78,              // E02D SEI
        0x58,              // E02E CLI
        0x4C, 0x20, 0xE0,  // E02F JMP $E020
    };
    const uint8_t subroutine[] = {0x8D, 0x01, 0x03, 0x60};  // E040 STA $0301 ; RTS
    const uint8_t irq[] = {
        0xE6, 0x01,        // E050 INC $01
        0xAD, 0x15, 0x40,  // E052 LDA $4015   acknowledges the frame IRQ
        0x85, 0x02,        // E055 STA $02
        0xA5, 0x01,        // E057 LDA $01
        0x29, 0x03,        // E059 AND #$03
        0xD0, 0x05,        // E05B BNE $E062
        0xA9, 0x00,        // E05D LDA #$00    every fourth time, restart the sequence
        0x8D, 0x17, 0x40,  // E05F STA $4017
        0x40,              // E062 RTI
    };
    const uint8_t nmi[] = {0xE6, 0x03, 0x2C, 0x02, 0x20, 0x40};  // E070 INC $03 ; BIT $2002 ; RTI
    const size_t e000 = 16 + 0x6000;
    std::copy(std::begin(program), std::end(program), image.begin() + e000);
    std::copy(std::begin(subroutine), std::end(subroutine), image.begin() + e000 + 0x40);
    std::copy(std::begin(irq), std::end(irq), image.begin() + e000 + 0x50);
    std::copy(std::begin(nmi), std::end(nmi), image.begin() + e000 + 0x70);
    for (size_t i = 0; i < 0x100; ++i) image[16 + 0x4000 + i] = static_cast<uint8_t>(i * 73 + 11);  // sample bytes
    const uint8_t vectors[6] = {0x70, 0xE0, 0x00, 0xE0, 0x50, 0xE0};
    std::copy(std::begin(vectors), std::end(vectors), image.begin() + 16 + 0x7FFA);
    return image;
}

// The NTDEC 2722's timer IRQ, acknowledged by a $8000 write and started again
// by $A000 in the handler, which also reads $4015; rendering on, NMIs on.
std::vector<uint8_t> ntdec_irq_program() {
    std::vector<uint8_t> image = make_ines(4, 1, 40);
    const uint8_t program[] = {
        0x78,              // E000 SEI
        0xA9, 0x80,        // E001 LDA #$80
        0x8D, 0x00, 0x20,  // E003 STA $2000   NMI on
        0xA9, 0x1E,        // E006 LDA #$1E
        0x8D, 0x01, 0x20,  // E008 STA $2001   rendering on
        0x8D, 0x00, 0xA0,  // E00B STA $A000   timer IRQ on
        0x58,              // E00E CLI
        0xE6, 0x00,        // E00F INC $00     main loop
        0x4C, 0x0F, 0xE0,  // E011 JMP $E00F
    };
    const uint8_t irq[] = {
        0x8D, 0x00, 0x80,  // E020 STA $8000   stop and acknowledge
        0xE6, 0x01,        // E023 INC $01     16-bit count in $01-$02
        0xD0, 0x02,        // E025 BNE $E029
        0xE6, 0x02,        // E027 INC $02
        0xAD, 0x15, 0x40,  // E029 LDA $4015   the frame counter's too
        0xA5, 0x00,        // E02C LDA $00
        0x29, 0x03,        // E02E AND #$03
        0xD0, 0x03,        // E030 BNE $E035   now and then the timer stays off a while
        0x8D, 0x00, 0xA0,  // E032 STA $A000
        0x40,              // E035 RTI
    };
    const uint8_t nmi[] = {0x8D, 0x00, 0xA0, 0xE6, 0x03, 0x40};  // E040 STA $A000 ; INC $03 ; RTI
    // The NTDEC 2722 keeps its last 8 KB at $E000: the program goes there.
    const size_t e000 = 16 + 7 * 0x2000;
    std::copy(std::begin(program), std::end(program), image.begin() + e000);
    std::copy(std::begin(irq), std::end(irq), image.begin() + e000 + 0x20);
    std::copy(std::begin(nmi), std::end(nmi), image.begin() + e000 + 0x40);
    const uint8_t vectors[6] = {0x40, 0xE0, 0x00, 0xE0, 0x20, 0xE0};
    std::copy(std::begin(vectors), std::end(vectors), image.begin() + e000 + 0x1FFA);
    return image;
}

TEST(FrameDriverNtdec, InterruptsComeAtTheStepsOfSingleSteps) {
    testing::internal::CaptureStdout();
    TestMachine deferred = TestMachine::from_bytes(ntdec_irq_program());
    TestMachine stepped = TestMachine::from_bytes(ntdec_irq_program());
    testing::internal::GetCapturedStdout();
    expect_drivers_agree(deferred, stepped, 40);
    EXPECT_GT(deferred.cpu->memory[0x01] | deferred.cpu->memory[0x02] << 8, 40) << "the timer interrupt came again and again";
    EXPECT_GT(deferred.cpu->memory[0x03], 30) << "NMIs came";
}

TEST(FrameDriverSound, FrameInterruptsAndDmcStallsComeAtTheStepsOfSingleSteps) {
    testing::internal::CaptureStdout();
    TestMachine deferred = TestMachine::from_bytes(frame_irq_program());
    TestMachine stepped = TestMachine::from_bytes(frame_irq_program());
    testing::internal::GetCapturedStdout();
    expect_drivers_agree(deferred, stepped, 40);
    EXPECT_GT(deferred.cpu->memory[0x01], 20) << "the frame interrupt came again and again";
    EXPECT_GT(deferred.cpu->memory[0x03], 30) << "NMIs came";
    EXPECT_EQ(deferred.cpu->memory[0x02] & 0x50, 0x50) << "the handler saw the frame flag while the DMC played";
}

// A program that polls $2002 without pause while sprite 0 and a crowd of
// sprites (for the overflow flag) move from frame to frame, 8x8 and 8x16
// sprites and the background alone take turns, and NMIs come: every read
// lands in a ring in RAM and its flags in $13. The loop's length changes each frame, so that the
// reads fall on every dot around the flags' edges over the frames.
std::vector<uint8_t> status_polling_program() {
    std::vector<uint8_t> image = make_ines(2, 1, 0);
    std::fill(image.begin() + 16 + 0x8000, image.end(), 0xFF);  // every pixel opaque
    const uint8_t program[] = {
        0x78,              // E000 SEI
        0xD8,              // E001 CLD
        0xA2, 0xFF,        // E002 LDX #$FF
        0x9A,              // E004 TXS
        0x2C, 0x02, 0x20,  // E005 BIT $2002   wait for two vertical blanks
        0x10, 0xFB,        // E008 BPL $E005
        0x2C, 0x02, 0x20,  // E00A BIT $2002
        0x10, 0xFB,        // E00D BPL $E00A
        0xA2, 0x00,        // E00F LDX #$00
        0x8A,              // E011 TXA         OAM page: byte i = i
        0x9D, 0x00, 0x02,  // E012 STA $0200,X
        0xE8,              // E015 INX
        0xD0, 0xF9,        // E016 BNE $E011
        0xA9, 0x80,        // E018 LDA #$80    NMI on
        0x8D, 0x00, 0x20,  // E01A STA $2000
        0xA9, 0x1E,        // E01D LDA #$1E    background and sprites, left columns too
        0x8D, 0x01, 0x20,  // E01F STA $2001
        0xAD, 0x02, 0x20,  // E022 LDA $2002   the polling loop
        0x9D, 0x00, 0x03,  // E025 STA $0300,X
        0x05, 0x13,        // E028 ORA $13     every flag seen
        0x85, 0x13,        // E02A STA $13
        0xE8,              // E02C INX
        0xA4, 0x11,        // E02D LDY $11
        0x88,              // E02F DEY
        0xD0, 0xFD,        // E030 BNE $E02F
        0x4C, 0x22, 0xE0,  // E032 JMP $E022
    };
    const uint8_t nmi[] = {
        0x48, 0x8A, 0x48, 0x98, 0x48,  // E040 PHA ; TXA ; PHA ; TYA ; PHA
        0xE6, 0x12,        // E045 INC $12     frame count
        0xA5, 0x12,        // E047 LDA $12
        0x29, 0x07,        // E049 AND #$07
        0x85, 0x11,        // E04B STA $11     the loop's delay
        0xA5, 0x12,        // E04D LDA $12
        0x0A,              // E04F ASL A
        0x65, 0x12,        // E050 ADC $12
        0x8D, 0x00, 0x02,  // E052 STA $0200   sprite 0's Y
        0xA5, 0x12,        // E055 LDA $12
        0x8D, 0x03, 0x02,  // E057 STA $0203   and X
        0xA5, 0x12,        // E05A LDA $12
        0x29, 0x7F,        // E05C AND #$7F
        0x69, 0x28,        // E05E ADC #$28
        0xA2, 0x28,        // E060 LDX #40     sprites 1-10 on the same lines
        0x9D, 0x00, 0x02,  // E062 STA $0200,X
        0xCA, 0xCA, 0xCA, 0xCA,  // E065 DEX x4
        0xD0, 0xF7,        // E069 BNE $E062
        0xA9, 0x00,        // E06B LDA #$00
        0x8D, 0x03, 0x20,  // E06D STA $2003
        0xA9, 0x02,        // E070 LDA #$02
        0x8D, 0x14, 0x40,  // E072 STA $4014   sprite DMA
        0xA5, 0x12,        // E075 LDA $12
        0x29, 0x10,        // E077 AND #$10
        0x0A,              // E079 ASL A       8x16 sprites every other 16 frames
        0x09, 0x80,        // E07A ORA #$80
        0x8D, 0x00, 0x20,  // E07C STA $2000
        0xA5, 0x12,        // E07F LDA $12
        0x29, 0x60,        // E081 AND #$60
        0xC9, 0x60,        // E083 CMP #$60
        0xF0, 0x04,        // E085 BEQ $E08B
        0xA9, 0x1E,        // E087 LDA #$1E
        0xD0, 0x02,        // E089 BNE $E08D
        0xA9, 0x08,        // E08B LDA #$08    now and then the background alone
        0x8D, 0x01, 0x20,  // E08D STA $2001
        0x68, 0xA8, 0x68, 0xAA, 0x68,  // E090 PLA ; TAY ; PLA ; TAX ; PLA
        0x40,              // E095 RTI
    };
    const size_t e000 = 16 + 0x6000;
    std::copy(std::begin(program), std::end(program), image.begin() + e000);
    std::copy(std::begin(nmi), std::end(nmi), image.begin() + e000 + 0x40);
    const uint8_t vectors[6] = {0x40, 0xE0, 0x00, 0xE0, 0x95, 0xE0};
    std::copy(std::begin(vectors), std::end(vectors), image.begin() + 16 + 0x7FFA);
    return image;
}

TEST(FrameDriverStatus, PollingReadsSeeWhatSingleStepsSee) {
    testing::internal::CaptureStdout();
    TestMachine deferred = TestMachine::from_bytes(status_polling_program());
    TestMachine stepped = TestMachine::from_bytes(status_polling_program());
    testing::internal::GetCapturedStdout();
    expect_drivers_agree(deferred, stepped, 200);
    EXPECT_EQ(deferred.cpu->memory[0x13] & 0xE0, 0xE0) << "the reads saw the vertical blank, sprite 0 hit and overflow flags";
    EXPECT_GT(deferred.cpu->memory[0x12], 150) << "NMIs came";
}

// BRKs in a loop of changing length and the frame counter's IRQ, left
// raised every other frame (the handler does not acknowledge it, so IRQ
// follows IRQ), while NMIs come: NMIs rise in BRK and IRQ sequences at
// every cycle over the frames and take some of them over.
std::vector<uint8_t> interrupt_storm_program() {
    std::vector<uint8_t> image = make_ines(2, 1, 0);
    const uint8_t program[] = {
        0x78,              // E000 SEI
        0xD8,              // E001 CLD
        0xA2, 0xFF,        // E002 LDX #$FF
        0x9A,              // E004 TXS
        0xA9, 0x80,        // E005 LDA #$80    NMI on
        0x8D, 0x00, 0x20,  // E007 STA $2000
        0xA9, 0x00,        // E00A LDA #$00    4-step sequence, frame IRQ on
        0x8D, 0x17, 0x40,  // E00C STA $4017
        0x58,              // E00F CLI
        0x00, 0xEA,        // E010 BRK
        0xA4, 0x11,        // E012 LDY $11
        0x88,              // E014 DEY
        0xD0, 0xFD,        // E015 BNE $E014
        0xE6, 0x10,        // E017 INC $10
        0x4C, 0x10, 0xE0,  // E019 JMP $E010
    };
    const uint8_t irq[] = {
        0x48,              // E040 PHA
        0xE6, 0x14,        // E041 INC $14
        0xBA,              // E043 TSX
        0xBD, 0x02, 0x01,  // E044 LDA $0102,X  the P pushed (B tells BRK from IRQ)
        0x85, 0x15,        // E047 STA $15
        0x68,              // E049 PLA
        0x40,              // E04A RTI
    };
    const uint8_t nmi[] = {
        0x48,              // E060 PHA
        0xE6, 0x12,        // E061 INC $12
        0xA5, 0x12,        // E063 LDA $12
        0x29, 0x07,        // E065 AND #$07
        0x85, 0x11,        // E067 STA $11     the loop's delay
        0x29, 0x01,        // E069 AND #$01
        0xF0, 0x03,        // E06B BEQ $E070
        0xAD, 0x15, 0x40,  // E06D LDA $4015   every other frame the IRQ is acknowledged
        0x68,              // E070 PLA
        0x40,              // E071 RTI
    };
    const size_t e000 = 16 + 0x6000;
    std::copy(std::begin(program), std::end(program), image.begin() + e000);
    std::copy(std::begin(irq), std::end(irq), image.begin() + e000 + 0x40);
    std::copy(std::begin(nmi), std::end(nmi), image.begin() + e000 + 0x60);
    const uint8_t vectors[6] = {0x60, 0xE0, 0x00, 0xE0, 0x40, 0xE0};
    std::copy(std::begin(vectors), std::end(vectors), image.begin() + 16 + 0x7FFA);
    return image;
}

TEST(FrameDriverInterrupts, NmisTakeOverTheSequencesOfSingleSteps) {
    testing::internal::CaptureStdout();
    TestMachine deferred = TestMachine::from_bytes(interrupt_storm_program());
    TestMachine stepped = TestMachine::from_bytes(interrupt_storm_program());
    testing::internal::GetCapturedStdout();
    expect_drivers_agree(deferred, stepped, 150);
    EXPECT_GT(deferred.cpu->memory[0x12], 140) << "NMIs came";
    EXPECT_GT(deferred.cpu->memory[0x10], 0) << "the main loop ran";
}

// Boards with interrupts, and boards whose registers lie below $8000 (see
// board_test::interrupt_programs): the driver's plans (dots_to_irq) must
// never let the PPU miss an interrupt, and writes below $8000 must see the
// PPU caught up.
using BoardDriverCase = board_test::NamedProgram;

void PrintTo(const BoardDriverCase& c, std::ostream* out) { *out << c.name; }

class FrameDriverBoards : public ::testing::TestWithParam<BoardDriverCase> {};

TEST_P(FrameDriverBoards, ReachTheStatesOfSingleSteps) {
    const std::vector<uint8_t> image = board_test::irq_program_image(GetParam().program);
    testing::internal::CaptureStdout();
    TestMachine deferred = TestMachine::from_bytes(image);
    TestMachine stepped = TestMachine::from_bytes(image);
    testing::internal::GetCapturedStdout();
    expect_drivers_agree(deferred, stepped, 40);
    if (!GetParam().program.ack.empty()) EXPECT_GT(deferred.cpu->memory[0x01], 20) << "the board's IRQ came again and again";
}

// NES-EVENT: its timer reaches the DIP switches' target minutes after it
// starts, so both machines' timers are put a quarter of a frame before it
// once the program has started the count; the handler holds the timer and
// lets it run again.
TEST(FrameDriverNesEvent, TheTimersInterruptComesAtTheStepOfSingleSteps) {
    auto serial = [](std::vector<board_test::Write>& out, uint8_t value) {
        for (int bit = 0; bit < 5; ++bit) out.push_back({0xA000, uint8_t((value >> bit) & 1)});
    };
    board_test::IrqProgram p;
    p.mapper = 105;
    p.chr_units = 0;
    for (const uint8_t value : {0x00, 0x10, 0x00}) serial(p.setup, value);
    for (const uint8_t value : {0x10, 0x00}) serial(p.ack, value);
    for (int k = 0; k < 5; ++k) p.loop.push_back({0xE000, 0, true});
    std::vector<uint8_t> image = board_test::irq_program_image(p);
    // The board shows the first 32 KB until the program unlocks it: the program there too.
    const size_t last_bank = image.size() - 8192;
    std::copy(image.begin() + last_bank, image.end(), image.begin() + 16 + 0x6000);
    testing::internal::CaptureStdout();
    TestMachine deferred = TestMachine::from_bytes(image);
    TestMachine stepped = TestMachine::from_bytes(image);
    testing::internal::GetCapturedStdout();
    expect_drivers_agree(deferred, stepped, 2);
    for (TestMachine* m : {&deferred, &stepped}) {
        auto& board = dynamic_cast<NES::NESEvent&>(*m->rom->mapper);
        ASSERT_GT(board.timer.count, 0u) << "the program started the timer";
        board.timer.count = board.timer.target() - 7500;
    }
    expect_drivers_agree(deferred, stepped, 6);
    EXPECT_EQ(deferred.cpu->memory[0x01], 1) << "the timer's IRQ came once";
}

// "MMC3, background at $1000" -> MMC3_background_at_1000: the letters and
// digits of the case's name, as GoogleTest's names allow.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += *c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

INSTANTIATE_TEST_SUITE_P(Boards, FrameDriverBoards, ::testing::ValuesIn(board_test::interrupt_programs()),
                         case_name<BoardDriverCase>);

// A board with a counter gets its interrupt program above: the driver's plans
// for it are proven only there.
TEST(FrameDriverBoardList, EveryBoardWithACounterHasAnInterruptProgram) {
    std::set<int> taking_irqs;
    for (const board_test::NamedProgram& c : board_test::interrupt_programs())
        if (!c.program.ack.empty()) taking_irqs.insert(c.program.mapper);
    // NES-EVENT's timer comes minutes after it starts: FrameDriverNesEvent brings it closer first.
    taking_irqs.insert(105);
    for (size_t i = 0; i < NES::BOARD_COUNT; ++i) {
        const NES::BoardRow& row = NES::BOARDS[i];
        if (row.counter == NES::Mapper::Counter::none) continue;
        EXPECT_EQ(taking_irqs.count(row.number), 1u)
            << row.name << " (mapper " << row.number << ") has a counter but no interrupt program";
    }
}

// Idle loops: the frame driver adds whole iterations of a loop that ends
// where it began with nothing else touched (cpu/idle.h). Each case is a
// program that, after two vertical blanks, runs its setup, turns NMIs and
// rendering on and jumps to its loop at `loop_at`; its NMI handler lies at
// $E200, its IRQ handler at $E300. The frame counter's IRQ runs from power
// on, so its line is high (and masked) unless the setup says otherwise.
struct IdleCase {
    const char* name;
    std::vector<uint8_t> setup;
    std::vector<uint8_t> loop;
    std::vector<uint8_t> nmi;
    std::vector<uint8_t> irq;
    bool skips;  // whether the frame driver may skip iterations of the loop
    uint16_t loop_at = 0xE400;
    int mapper = 0;       // a board whose last 8 KB are fixed at $E000
    uint8_t ctrl = 0x80;  // PPUCTRL: NMI on
};

void PrintTo(const IdleCase& c, std::ostream* out) { *out << c.name; }

std::vector<uint8_t> idle_image(const IdleCase& c) {
    std::vector<uint8_t> image = make_ines(2, 1, c.mapper, 0x01);
    for (size_t i = 16; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 29 + (i >> 7));  // DMC samples, tiles
    board_test::Program m;
    m.bytes({0x78, 0xD8, 0xA2, 0xFF, 0x9A});  // SEI CLD LDX #$FF TXS
    for (int n = 0; n < 2; ++n) {
        const uint16_t wait = m.here();
        m.absolute(0x2C, 0x2002);                         // BIT $2002
        m.bytes({0x10, uint8_t(wait - (m.here() + 2))});  // BPL wait
    }
    m.code.insert(m.code.end(), c.setup.begin(), c.setup.end());
    m.write({0x2000, c.ctrl});
    m.write({0x2001, 0x1E});
    m.absolute(0x4C, c.loop_at);  // JMP loop
    const size_t e000 = 16 + 0x6000;
    auto place = [&](uint16_t address, const std::vector<uint8_t>& code) {
        std::copy(code.begin(), code.end(), image.begin() + e000 + (address - 0xE000));
    };
    place(0xE000, m.code);
    place(c.loop_at, c.loop);
    place(0xE200, c.nmi);
    place(0xE300, c.irq);
    place(0xFFFA, {0x00, 0xE2, 0x00, 0xE0, 0x00, 0xE3});
    return image;
}

// Loops and handlers the cases share.
const std::vector<uint8_t> COUNT_NMI = {0xE6, 0x10, 0x40};  // INC $10 ; RTI
const std::vector<uint8_t> LONE_RTI = {0x40};
// Waits until $02 is set, clears it and counts in $11.
const std::vector<uint8_t> POLL_02 = {
    0xA5, 0x02,        // L+0  LDA $02
    0xF0, 0xFC,        // L+2  BEQ L+0
    0xA9, 0x00,        // L+4  LDA #$00
    0x85, 0x02,        // L+6  STA $02
    0xE6, 0x11,        // L+8  INC $11
    0x4C, 0x00, 0xE4,  // L+10 JMP $E400
};
// Sets the polled byte $02 (and counts in $10).
const std::vector<uint8_t> SET_02 = {0x48, 0xA9, 0x01, 0x85, 0x02, 0xE6, 0x10, 0x68, 0x40};
// Counts in $10 and acknowledges the frame counter's IRQ every other frame.
const std::vector<uint8_t> ACK_FRAME_IRQ_NOW_AND_THEN = {
    0x48,              // PHA
    0xE6, 0x10,        // INC $10
    0xA5, 0x10,        // LDA $10
    0x29, 0x01,        // AND #$01
    0xF0, 0x03,        // BEQ +3
    0xAD, 0x15, 0x40,  // LDA $4015
    0x68,              // PLA
    0x40,              // RTI
};
// The flag raised since power on acknowledged, the sequence restarted.
const std::vector<uint8_t> FRAME_IRQ_ON = {0xAD, 0x15, 0x40, 0xA9, 0x00, 0x8D, 0x17, 0x40};  // LDA $4015 ; LDA #0 ; STA $4017
const std::vector<uint8_t> FRAME_IRQ_OFF = {0xA9, 0x40, 0x8D, 0x17, 0x40};  // LDA #$40 ; STA $4017
// The DMC loops a 17-byte sample at the fastest rate: a DMA every 432 cycles.
const std::vector<uint8_t> DMC_LOOPING = {
    0xA9, 0x4F, 0x8D, 0x10, 0x40,  // LDA #$4F ; STA $4010   loop, fastest rate
    0xA9, 0x00, 0x8D, 0x12, 0x40,  // LDA #$00 ; STA $4012   sample at $C000
    0xA9, 0x01, 0x8D, 0x13, 0x40,  // LDA #$01 ; STA $4013   17 bytes
    0xA9, 0x10, 0x8D, 0x15, 0x40,  // LDA #$10 ; STA $4015   DMC on
};

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<IdleCase> idle_cases() {
    const std::vector<uint8_t> jmp_self = {0x4C, 0x00, 0xE4};  // JMP $E400
    const std::vector<uint8_t> cli = {0x58};
    auto read_loop = [](uint16_t address) {
        // LDA address ; AND #$00 ; BEQ L: the same registers every time.
        return std::vector<uint8_t>{0xAD, uint8_t(address), uint8_t(address >> 8), 0x29, 0x00, 0xF0, 0xF9};
    };
    return {
        {"JMP to itself", {}, jmp_self, COUNT_NMI, LONE_RTI, true},
        {"JMP indirect to itself",
         {0xA9, 0x00, 0x85, 0x30, 0xA9, 0xE4, 0x85, 0x31},  // the pointer at $30: $E400
         {0x6C, 0x30, 0x00}, COUNT_NMI, LONE_RTI, true},
        {"branch to itself", {}, {0xD0, 0xFE}, COUNT_NMI, LONE_RTI, true},  // BNE *, A = $1E
        {"RAM poll ended by the NMI handler", {}, POLL_02, SET_02, LONE_RTI, true},
        {"compare with RAM until the NMI handler changes it", {},
         {
             0xA5, 0xFF,        // L+0 LDA $FF
             0xC5, 0xFF,        // L+2 CMP $FF
             0xF0, 0xFC,        // L+4 BEQ L+2
             0xE6, 0x11,        // L+6 INC $11
             0x4C, 0x00, 0xE4,  // L+8 JMP $E400
         },
         {0xE6, 0xFF, 0xE6, 0x10, 0x40}, LONE_RTI, true},  // INC $FF ; INC $10 ; RTI
        {"RAM poll across a page (the branch takes 4 cycles)", {},
         {0xA5, 0x02, 0xF0, 0xFC, 0xA9, 0x00, 0x85, 0x02, 0xE6, 0x11, 0x4C, 0xFC, 0xE4}, SET_02, LONE_RTI, true,
         0xE4FC},
        {"a store of the byte already there", {},
         {0xA9, 0x00, 0x85, 0x20, 0xA5, 0x21, 0xF0, 0xF8},  // LDA #0 ; STA $20 ; LDA $21 ; BEQ L
         COUNT_NMI, LONE_RTI, true},
        {"a store that changes memory", {},
         {0xE6, 0x20, 0xA5, 0x21, 0xF0, 0xFA},  // INC $20 ; LDA $21 ; BEQ L
         COUNT_NMI, LONE_RTI, false},
        {"a controller read", {}, read_loop(0x4016), COUNT_NMI, LONE_RTI, false},
        {"an APU status read", {}, read_loop(0x4015), COUNT_NMI, LONE_RTI, false},
        {"an open-bus read", {}, read_loop(0x5000), COUNT_NMI, LONE_RTI, false},
        {"a register write", {}, {0xA9, 0x00, 0x8D, 0x16, 0x40, 0xF0, 0xF9}, COUNT_NMI, LONE_RTI, false},
        {"IRQ storm of the frame counter (the handler a lone RTI)", joined({FRAME_IRQ_ON, cli}), jmp_self,
         ACK_FRAME_IRQ_NOW_AND_THEN, LONE_RTI, true},
        {"IRQ storm of the MMC3 (the NMI handler acknowledges it)",
         joined({FRAME_IRQ_OFF,
                 {0xA9, 0x14, 0x8D, 0x00, 0xC0, 0x8D, 0x01, 0xC0, 0x8D, 0x01, 0xE0},  // line 20, reload, on
                 cli}),
         jmp_self,
         {0x48, 0x8D, 0x00, 0xE0, 0x8D, 0x01, 0xE0, 0xE6, 0x10, 0x68, 0x40},  // PHA ; STA $E000 ; STA $E001 ; INC $10 ; PLA ; RTI
         LONE_RTI, true, 0xE400, 4, 0x88},
        {"IRQ taken after SEI in a loop of CLI and SEI", FRAME_IRQ_ON,
         {0x58, 0x78, 0x4C, 0x00, 0xE4},  // CLI ; SEI ; JMP L
         COUNT_NMI, LONE_RTI, true},
        {"NMI and IRQ handlers in the middle of an iteration", joined({FRAME_IRQ_ON, cli}),
         {
             0xA5, 0x02,        // L+0  LDA $02
             0xEA,              // L+2  NOP
             0xA6, 0x03,        // L+3  LDX $03
             0xEA,              // L+5  NOP
             0xC9, 0x00,        // L+6  CMP #$00
             0xF0, 0xF6,        // L+8  BEQ L+0
             0xE6, 0x11,        // L+10 INC $11
             0xA9, 0x00,        // L+12 LDA #$00
             0x85, 0x02,        // L+14 STA $02
             0x4C, 0x00, 0xE4,  // L+16 JMP $E400
         },
         // PHA ; INC $10 ; LDA $10 ; STA $03 ; AND #1 ; STA $02 ; PLA ; RTI
         {0x48, 0xE6, 0x10, 0xA5, 0x10, 0x85, 0x03, 0x29, 0x01, 0x85, 0x02, 0x68, 0x40},
         {0x48, 0xAD, 0x15, 0x40, 0xE6, 0x12, 0x68, 0x40},  // PHA ; LDA $4015 ; INC $12 ; PLA ; RTI
         true},
        {"DMC DMAs during a RAM poll", joined({FRAME_IRQ_OFF, DMC_LOOPING}), POLL_02, SET_02, LONE_RTI, true},
        {"DMC DMAs during an IRQ storm", joined({DMC_LOOPING, FRAME_IRQ_ON, cli}), jmp_self,
         ACK_FRAME_IRQ_NOW_AND_THEN, LONE_RTI, true},
    };
}

class FrameDriverIdleLoops : public ::testing::TestWithParam<IdleCase> {};

TEST_P(FrameDriverIdleLoops, ReachTheStatesOfSingleSteps) {
    const IdleCase& c = GetParam();
    const std::vector<uint8_t> image = idle_image(c);
    testing::internal::CaptureStdout();
    TestMachine deferred = TestMachine::from_bytes(image);
    TestMachine stepped = TestMachine::from_bytes(image);
    testing::internal::GetCapturedStdout();
    const int frames = 40;
    expect_drivers_agree(deferred, stepped, frames);
    EXPECT_GT(deferred.cpu->memory[0x10], frames - 5) << "NMIs came";
    EXPECT_EQ(stepped.cpu->idle_loop.cycles_added, 0) << "single steps never skip";
    if (c.skips)
        EXPECT_GT(deferred.cpu->idle_loop.cycles_added, frames * 5000) << "the frame driver skipped most of the loop";
    else
        EXPECT_EQ(deferred.cpu->idle_loop.cycles_added, 0) << "the loop changes something: nothing may be skipped";
}

INSTANTIATE_TEST_SUITE_P(Programs, FrameDriverIdleLoops, ::testing::ValuesIn(idle_cases()), case_name<IdleCase>);

}  // namespace
