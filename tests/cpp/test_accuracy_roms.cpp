// The public accuracy suites (APU, CPU interrupts, PPU VBL/NMI, dummy reads
// and writes, PPU open bus, sprite overflow, MMC3), each read as it reports,
// run by the frame driver as the console runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "machine.h"
#include "test_roms.h"

namespace {

// Emulated-time bound (40 s); every one of them reports within a few seconds.
constexpr int MAX_FRAMES = 40 * 60;

// How a program reports: blargg's $6000 protocol (pressing Reset when it
// asks), a code in $00F8 or $00F0 once it has run its course (1 = passed), or
// only on screen ("Passed" in the nametable, or a CRC-32 the console prints).
enum class Verdict { result_protocol, code_at_f8, code_at_f0, nametable_text, dma_2007_crc };

struct AccuracyRom {
    const char* path;
    // Why the program cannot pass yet; empty when it must pass.
    const char* known_failure;
    Verdict verdict = Verdict::result_protocol;
};

void PrintTo(const AccuracyRom& rom, std::ostream* out) { *out << rom.path; }

// The printable text of the first nametable, one line per row of tiles.
std::string nametable_text(const NES::PPU& ppu) {
    std::string text;
    for (int row = 0; row < 30; ++row) {
        for (int column = 0; column < 32; ++column) {
            const uint8_t tile = ppu.memory[0x2000 + 32 * row + column];
            text += tile >= 0x20 && tile < 0x7F ? static_cast<char>(tile) : ' ';
        }
        text += '\n';
    }
    return text;
}

// Frames after which the programs without the result protocol have reported.
constexpr int SCREEN_VERDICT_FRAMES = 20 * 60;
// Frames a program asks for the Reset button ($6000 = $81) before it is
// pressed (the protocol asks for 100 ms); after a press it shows $81 until
// its reset code runs, and asks again only after showing something else.
constexpr int RESET_DELAY_FRAMES = 6;
constexpr uint8_t RESULT_NEEDS_RESET = 0x81;

// Runs the program until it reports; whether it passed and what it says.
bool run_to_verdict(TestMachine& machine, Verdict verdict, std::string& text) {
    const uint8_t* memory = machine.cpu->memory;
    if (verdict == Verdict::result_protocol) {
        int asking = 0;
        bool pressed = false;
        for (int frame = 0; frame < MAX_FRAMES; ++frame) {
            const bool needs_reset = test_roms::result_signature(memory) && memory[0x6000] == RESULT_NEEDS_RESET;
            if (test_roms::result_reported(memory) && !needs_reset) break;
            pressed = pressed && needs_reset;
            asking = needs_reset && !pressed ? asking + 1 : 0;
            if (asking >= RESET_DELAY_FRAMES) {
                machine.press_reset();
                asking = 0;
                pressed = true;
            }
            machine.run_frame();
        }
        text = test_roms::result_text(memory);
        EXPECT_TRUE(test_roms::result_reported(memory)) << "no result within " << MAX_FRAMES << " frames; text: " << text;
        return test_roms::result_reported(memory) && memory[0x6000] == 0;
    }
    for (int frame = 0; frame < SCREEN_VERDICT_FRAMES; ++frame) machine.run_frame();
    text = nametable_text(*machine.ppu);
    if (verdict == Verdict::code_at_f8 || verdict == Verdict::code_at_f0) {
        const uint8_t code = memory[verdict == Verdict::code_at_f8 ? 0xF8 : 0xF0];
        text += "code " + std::to_string(code);
        return code == 1;
    }
    // The two CRCs of the console's two CPU-PPU alignments at power.
    if (verdict == Verdict::dma_2007_crc)
        return text.find("159A7A8F") != std::string::npos || text.find("5E3DF9C4") != std::string::npos;
    return text.find("Passed") != std::string::npos;
}

// mmc3_test_2's fifth and sixth programs check the two MMC3 revisions, whose
// counters differ on a reload to 0: an iNES header cannot name the revision,
// and the console takes revision B's (the MMC3 of most games).
constexpr const char* MMC3_REVISION_A = "checks the MMC3 revision A counter; an iNES MMC3 has revision B's";
class AccuracyRoms : public ::testing::TestWithParam<AccuracyRom> {};

TEST_P(AccuracyRoms, ReportPassed) {
    const AccuracyRom& rom = GetParam();
    REQUIRE_TEST_ROM(path, std::string("accuracy/") + rom.path);
    testing::internal::CaptureStdout();
    TestMachine machine = TestMachine::from_file(path);
    testing::internal::GetCapturedStdout();
    std::string text;
    const bool passed = run_to_verdict(machine, rom.verdict, text);
    if (*rom.known_failure == '\0') {
        EXPECT_TRUE(passed) << text;
    } else {
        EXPECT_FALSE(passed) << "passes now: it is no longer a known failure (" << rom.known_failure << ")";
        std::cout << rom.path << " fails as known: " << rom.known_failure << "\n" << text << "\n";
    }
}

// The two revision programs again, their iNES header rewritten in memory as
// NES 2.0 naming the chip (submapper 0: revision B; 4: revision A, the MMC3A;
// 8 KB of RAM for the result text): each passes on its own revision only.
TEST(AccuracyRomsNes2, MMC3RevisionProgramsPassOnTheRevisionTheHeaderNames) {
    struct Case {
        const char* path;
        int submapper;
        bool passes;
    };
    const Case cases[] = {{"mmc3_test_2/6-MMC3_alt.nes", 4, true}, {"mmc3_test_2/6-MMC3_alt.nes", 0, false},
                          {"mmc3_test_2/5-MMC3.nes", 0, true}, {"mmc3_test_2/5-MMC3.nes", 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " as submapper " + std::to_string(c.submapper));
        REQUIRE_TEST_ROM(path, std::string("accuracy/") + c.path);
        std::vector<uint8_t> image = test_roms::read_file(path);
        ASSERT_GE(image.size(), 16u);
        ASSERT_EQ(image[6] >> 4 | (image[7] & 0xF0), 4) << "an MMC3 image";
        image[7] = uint8_t((image[7] & 0xF0) | 0x08);
        image[8] = uint8_t(c.submapper << 4);
        image[9] = 0;
        image[10] = 0x07;  // 64 << 7 bytes of RAM
        std::fill(image.begin() + 11, image.begin() + 16, uint8_t(0));
        testing::internal::CaptureStdout();
        TestMachine machine = TestMachine::from_bytes(image);
        testing::internal::GetCapturedStdout();
        std::string text;
        EXPECT_EQ(run_to_verdict(machine, Verdict::result_protocol, text), c.passes) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Suites, AccuracyRoms,
    ::testing::Values(AccuracyRom{"apu_test/1-len_ctr.nes", ""}, AccuracyRom{"apu_test/2-len_table.nes", ""},
                      AccuracyRom{"apu_test/3-irq_flag.nes", ""}, AccuracyRom{"apu_test/4-jitter.nes", ""},
                      AccuracyRom{"apu_test/5-len_timing.nes", ""}, AccuracyRom{"apu_test/6-irq_flag_timing.nes", ""},
                      AccuracyRom{"apu_test/7-dmc_basics.nes", ""}, AccuracyRom{"apu_test/8-dmc_rates.nes", ""},
                      AccuracyRom{"cpu_interrupts_v2/1-cli_latency.nes", ""},
                      AccuracyRom{"cpu_interrupts_v2/2-nmi_and_brk.nes", ""},
                      AccuracyRom{"cpu_interrupts_v2/3-nmi_and_irq.nes", ""},
                      AccuracyRom{"cpu_interrupts_v2/4-irq_and_dma.nes", ""},
                      AccuracyRom{"cpu_interrupts_v2/5-branch_delays_irq.nes", ""},
                      AccuracyRom{"ppu_vbl_nmi/01-vbl_basics.nes", ""}, AccuracyRom{"ppu_vbl_nmi/02-vbl_set_time.nes", ""},
                      AccuracyRom{"ppu_vbl_nmi/03-vbl_clear_time.nes", ""},
                      AccuracyRom{"ppu_vbl_nmi/04-nmi_control.nes", ""}, AccuracyRom{"ppu_vbl_nmi/05-nmi_timing.nes", ""},
                      AccuracyRom{"ppu_vbl_nmi/06-suppression.nes", ""},
                      AccuracyRom{"ppu_vbl_nmi/07-nmi_on_timing.nes", ""},
                      AccuracyRom{"ppu_vbl_nmi/08-nmi_off_timing.nes", ""},
                      AccuracyRom{"ppu_vbl_nmi/09-even_odd_frames.nes", ""},
                      AccuracyRom{"ppu_vbl_nmi/10-even_odd_timing.nes", ""},
                      AccuracyRom{"instr_misc/03-dummy_reads.nes", ""},
                      AccuracyRom{"instr_misc/04-dummy_reads_apu.nes", ""},
                      AccuracyRom{"cpu_dummy_reads/cpu_dummy_reads.nes", "", Verdict::nametable_text},
                      AccuracyRom{"cpu_dummy_writes/cpu_dummy_writes_oam.nes", ""},
                      AccuracyRom{"cpu_dummy_writes/cpu_dummy_writes_ppumem.nes", ""},
                      AccuracyRom{"ppu_open_bus/ppu_open_bus.nes", ""},
                      AccuracyRom{"sprite_overflow_tests/1.Basics.nes", "", Verdict::code_at_f8},
                      AccuracyRom{"sprite_overflow_tests/2.Details.nes", "", Verdict::code_at_f8},
                      AccuracyRom{"sprite_overflow_tests/3.Timing.nes", "", Verdict::code_at_f8},
                      AccuracyRom{"sprite_overflow_tests/4.Obscure.nes", "", Verdict::code_at_f8},
                      AccuracyRom{"sprite_overflow_tests/5.Emulator.nes", "", Verdict::code_at_f8},
                      AccuracyRom{"mmc3_test_2/1-clocking.nes", ""}, AccuracyRom{"mmc3_test_2/2-details.nes", ""},
                      AccuracyRom{"mmc3_test_2/3-A12_clocking.nes", ""},
                      AccuracyRom{"mmc3_test_2/4-scanline_timing.nes", ""},
                      AccuracyRom{"mmc3_test_2/5-MMC3.nes", ""},
                      AccuracyRom{"mmc3_test_2/6-MMC3_alt.nes", MMC3_REVISION_A},
                      AccuracyRom{"dmc_dma_during_read4/dma_2007_read.nes", "", Verdict::dma_2007_crc},
                      AccuracyRom{"dmc_dma_during_read4/dma_4016_read.nes", "", Verdict::nametable_text},
                      AccuracyRom{"sprdma_and_dmc_dma/sprdma_and_dmc_dma.nes", ""},
                      AccuracyRom{"blargg_apu_2005/09.reset_timing.nes", "", Verdict::code_at_f0},
                      AccuracyRom{"blargg_apu_2005/10.len_halt_timing.nes", "", Verdict::code_at_f0},
                      AccuracyRom{"cpu_exec_space/test_cpu_exec_space_ppuio.nes", ""},
                      AccuracyRom{"apu_reset/4017_timing.nes", ""},
                      AccuracyRom{"ppu_read_buffer/test_ppu_read_buffer.nes", ""}),
    [](const ::testing::TestParamInfo<AccuracyRom>& info) {
        std::string name = info.param.path;
        name = name.substr(0, name.find('.'));
        for (char& c : name)
            if (c == '-' || c == '/') c = '_';
        return name;
    });

}  // namespace
