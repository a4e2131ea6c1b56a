// Multicart and unlicensed boards beyond their bank windows (which the
// board table of test cartridges covers): what the Reset button does to
// them, the registers they answer reads with, and the bytes a board copies
// from elsewhere than its windows' banks.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "machine.h"
#include "test_mapper_bench.h"

namespace {

using board_test::pieces_at;
using board_test::run;
using board_test::tagged_image;

std::vector<int> prg_pieces(TestMachine& m, uint16_t address, int count) {
    return pieces_at(m.rom->prg, m.cpu->memory + address, count);
}

uint16_t reset_vector(TestMachine& m) { return uint16_t(m.cpu->memory[0xFFFC] | m.cpu->memory[0xFFFD] << 8); }

struct ResetCase {
    const char* name;
    int mapper;
    int prg_units;  // 16 KB
    std::vector<std::pair<uint16_t, uint8_t>> writes;  // choose a game
    int game;         // the first PRG piece at $8000 then
    int after_reset;  // and after the Reset button
    int32_t mirroring_after;
};

void PrintTo(const ResetCase& c, std::ostream* out) { *out << c.name; }

const ResetCase RESET_CASES[] = {
    // Registers the Reset button clears: the menu in the first banks again.
    {"K-1029", 15, 16, {{0x8001, 0x45}}, 5 * 16, 0, NES::MIRROR_VERTICAL},
    {"Caltron 6-in-1", 41, 16, {{0x6000 | 0x23, 0}}, 3 * 32, 0, NES::MIRROR_VERTICAL},
    {"Rumble Station", 46, 16, {{0x6000, 0x03}, {0x8000, 0x01}}, 7 * 32, 0, -1},
    {"64-in-1", 225, 64, {{0x8000 | 0x2000 | 0x1000 | (9 << 6), 0}}, 9 * 16, 0, NES::MIRROR_VERTICAL},
    {"76-in-1", 226, 64, {{0x8000, 0x65}, {0x8001, 0x01}}, (64 + 5) * 16 % 1024, 0, NES::MIRROR_HORIZONTAL},
    // 42-in-1: every Reset turns over the 512 KB half, the other menu.
    {"42-in-1", 233, 64, {{0x8000, 0x06}}, 6 * 16, (32 + 6) * 16, -1},
};

class ResetButton : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetButton, ShowsTheBanksTheBoardHasAfterItBeforeTheVectorIsRead) {
    const ResetCase& c = GetParam();
    testing::internal::CaptureStdout();
    TestMachine m = TestMachine::from_bytes(tagged_image(c.prg_units, c.mapper == 226 || c.mapper == 233 ? 0 : 8,
                                                         c.mapper, 0x01));
    testing::internal::GetCapturedStdout();
    for (const auto& [address, value] : c.writes) m.cpu->write_address(address, value);
    ASSERT_EQ(prg_pieces(m, 0x8000, 1), run(c.game, 1));
    m.press_reset();
    EXPECT_EQ(prg_pieces(m, 0x8000, 1), run(c.after_reset, 1));
    EXPECT_EQ(m.cpu->PC, reset_vector(m)) << "the vector of the banks the Reset brought";
    if (c.mirroring_after >= 0) EXPECT_EQ(m.ppu->mirroring, c.mirroring_after);
}

INSTANTIATE_TEST_SUITE_P(Boards, ResetButton, ::testing::ValuesIn(RESET_CASES));

TEST(ResetButton, FortyTwoInOneAlternatesItsHalvesAndKeepsTheLatch) {
    testing::internal::CaptureStdout();
    TestMachine m = TestMachine::from_bytes(tagged_image(64, 0, 233, 0x01));
    testing::internal::GetCapturedStdout();
    m.cpu->write_address(0x8000, 0x23);  // 16 KB bank 3 in both halves
    for (const int half : {1, 0, 1}) {
        m.press_reset();
        EXPECT_EQ(prg_pieces(m, 0x8000, 1), run((half * 32 + 3) * 16, 1));
        EXPECT_EQ(prg_pieces(m, 0xC000, 1), run((half * 32 + 3) * 16, 1));
    }
}

TEST(ResetButton, BoardsWithoutResetLogicKeepTheirBanks) {
    testing::internal::CaptureStdout();
    TestMachine m = TestMachine::from_bytes(tagged_image(32, 8, 58, 0x01));
    testing::internal::GetCapturedStdout();
    m.cpu->write_address(0x8045, 0);  // 16 KB bank 5 in both halves
    m.press_reset();
    EXPECT_EQ(prg_pieces(m, 0x8000, 1), run(5 * 16, 1));
}

// ---------------------------------------------------------------- registers that answer reads

TEST(Multicart64, TheFourNibblesOfRamReadBackUnderTheOpenBusAndOutliveAReset) {
    testing::internal::CaptureStdout();
    TestMachine m = TestMachine::from_bytes(tagged_image(16, 8, 225, 0x01));
    testing::internal::GetCapturedStdout();
    const uint8_t values[4] = {0x3A, 0xF5, 0x00, 0x9C};
    for (int i = 0; i < 4; ++i) m.cpu->write_address(uint16_t(0x5800 + i), values[i]);
    m.press_reset();
    for (const uint16_t base : {0x5800, 0x5804, 0x5FFC})
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(m.cpu->read_address(uint16_t(base + i)), uint8_t((base >> 8 & 0xF0) | (values[i] & 0x0F)))
                << std::hex << base + i;
}

TEST(SachenSA020A, TheDataPortReadsTheSelectedRegister) {
    testing::internal::CaptureStdout();
    TestMachine m = TestMachine::from_bytes(tagged_image(8, 16, 243, 0x01));
    testing::internal::GetCapturedStdout();
    for (int r = 0; r < 8; ++r) {
        m.cpu->write_address(0x4100, uint8_t(r));
        m.cpu->write_address(0x4101, uint8_t(0xF8 | (7 - r)));  // three bits are kept
    }
    for (int r = 0; r < 8; ++r) {
        m.cpu->write_address(0x4100, uint8_t(r));
        EXPECT_EQ(m.cpu->read_address(0x4101), uint8_t(0x40 | (7 - r))) << r;
        EXPECT_EQ(m.cpu->read_address(0x4301), uint8_t(0x40 | (7 - r))) << "mask $C101";
    }
    EXPECT_EQ(m.cpu->read_address(0x4100), 0x41) << "the index is not read back: open bus";
}

// ---------------------------------------------------------------- bytes from elsewhere

TEST(FongShenBang, TheVectorsComeFromTheLastWindowsBankWithBit4Set) {
    testing::internal::CaptureStdout();
    TestMachine m = TestMachine::from_bytes(tagged_image(32, 16, 246, 0x01));
    testing::internal::GetCapturedStdout();
    for (const uint8_t bank : {0x00, 0x05, 0x13, 0xFF}) {
        SCOPED_TRACE(int(bank));
        m.cpu->write_address(0x6003, bank);
        const size_t from = size_t((bank & 0x3F) | 0x10) * 8192 % m.rom->prg.size();
        const size_t own = size_t(bank & 0x3F) * 8192 % m.rom->prg.size();
        for (int at = 0xE000; at <= 0xFFFF; ++at) {
            const bool vector_group = at >= 0xFFE0 && (at & 0x04) != 0;
            const size_t source = (vector_group ? from : own) + size_t(at & 0x1FFF);
            ASSERT_EQ(m.cpu->memory[at], m.rom->prg[source]) << std::hex << at;
        }
    }
}

}  // namespace
