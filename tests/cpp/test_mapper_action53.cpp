// Action 53 (mapper 28): every PRG mode, game size, outer and inner bank on
// images from 32 KB to 8 MB, against the board's documented table of bank
// lines; the mirroring modes and the one-screen page bit of registers $00
// and $01; a program that walks the banks through the CPU bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_program.h"
#include "test_mapper_bench.h"

namespace {

using board_test::Bench;

// The PRG-ROM lines A22-A14 for each value of register $80 (its mirroring
// bits aside), as the board's documentation tabulates them: 'o' an outer
// bank bit (the topmost first), 'i' an inner bank bit (ending with the
// bottommost), '0' and '1' fixed.
struct BankLines {
    uint8_t first_mode, last_mode;
    const char* at_8000;
    const char* at_c000;
};
constexpr BankLines DOCUMENTED[12] = {
    {0x00, 0x07, "oooooooo0", "oooooooo1"},  // 32 KB banks, 32 KB game
    {0x08, 0x0B, "oooooooo0", "ooooooooi"},  // first half fixed at $8000
    {0x0C, 0x0F, "ooooooooi", "oooooooo1"},  // last half fixed at $C000
    {0x10, 0x17, "oooooooi0", "oooooooi1"},  // 64 KB game
    {0x18, 0x1B, "oooooooo0", "oooooooii"},
    {0x1C, 0x1F, "oooooooii", "oooooooo1"},
    {0x20, 0x27, "ooooooii0", "ooooooii1"},  // 128 KB game
    {0x28, 0x2B, "oooooooo0", "ooooooiii"},
    {0x2C, 0x2F, "ooooooiii", "oooooooo1"},
    {0x30, 0x37, "oooooiii0", "oooooiii1"},  // 256 KB game
    {0x38, 0x3B, "oooooooo0", "oooooiiii"},
    {0x3C, 0x3F, "oooooiiii", "oooooooo1"},
};

int32_t lines_value(const char* lines, uint8_t outer, uint8_t inner) {
    int inner_bits = 0;
    for (const char* c = lines; *c; ++c) inner_bits += *c == 'i';
    int next_outer = 7, next_inner = inner_bits - 1;
    int32_t value = 0;
    for (const char* c = lines; *c; ++c) {
        const int bit = *c == 'o' ? (outer >> next_outer--) & 1 : *c == 'i' ? (inner >> next_inner--) & 1 : *c - '0';
        value = value << 1 | bit;
    }
    return value;
}

// The 16 KB bank the documentation puts at $8000 (half 0) or $C000 (half 1),
// in a PRG-ROM of `banks` 16 KB banks (the lines beyond it are not wired:
// the bank repeats).
int32_t documented_bank(uint8_t mode, uint8_t outer, uint8_t inner, int half, int32_t banks) {
    for (const BankLines& row : DOCUMENTED)
        if (mode >= row.first_mode && mode <= row.last_mode)
            return lines_value(half == 0 ? row.at_8000 : row.at_c000, outer, inner) % banks;
    ADD_FAILURE() << "no documented row for mode " << int(mode);
    return -1;
}

// An Action 53 image of `prg_kb` KB, every 1 KB piece tagged with its number
// (NES 2.0 header with 32 KB of CHR-RAM beyond 4 MB, where iNES has no count).
std::vector<uint8_t> a53_image(int prg_kb) {
    const int units = prg_kb / 16;
    std::vector<uint8_t> image = make_ines(units, 0, 28, 0x01);
    if (units > 255) {
        image[7] |= 0x08;
        image[9] = uint8_t(units >> 8);
        image[11] = 0x09;  // 64 << 9 bytes of CHR-RAM
    }
    board_test::tag_pieces(image, size_t(units) * 16384, 0);
    return image;
}

int piece_at(const Bench& bench, uint16_t address) {
    return bench.cpu->memory[address] | bench.cpu->memory[address + 1] << 8;
}

void select(Bench& bench, uint8_t reg, uint8_t value) {
    bench.write(0x5000, reg);
    bench.write(0x8000, value);
}

class Action53Sizes : public testing::TestWithParam<int> {};

TEST_P(Action53Sizes, EveryModeOuterAndInnerBankMapsTheDocumentedBanks) {
    const int prg_kb = GetParam();
    const int32_t banks = prg_kb / 16;
    Bench bench(a53_image(prg_kb));
    int wrong = 0;
    for (int mode = 0; mode < 64; ++mode) {
        select(bench, 0x80, uint8_t(mode));
        for (int outer = 0; outer < 256; ++outer) {
            select(bench, 0x81, uint8_t(outer));
            bench.write(0x5000, 0x01);
            for (int inner = 0; inner < 16; ++inner) {
                bench.write(0x8000, uint8_t(inner));
                for (int half = 0; half < 2; ++half) {
                    const uint16_t window = half == 0 ? 0x8000 : 0xC000;
                    const int32_t bank = documented_bank(uint8_t(mode & 0x3C), uint8_t(outer), uint8_t(inner), half, banks);
                    // The first and the last 1 KB of the window: the whole 16 KB bank is there.
                    if (piece_at(bench, window) == bank * 16 && piece_at(bench, window + 0x3C00) == bank * 16 + 15) continue;
                    if (++wrong <= 8)
                        ADD_FAILURE() << "mode $" << std::hex << mode << " outer $" << outer << " inner $" << inner
                                      << ": $" << window << " shows piece $" << piece_at(bench, window)
                                      << ", documented bank $" << bank;
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_P(Action53Sizes, AtPowerOnTheLastBankIsAtC000) {
    const int prg_kb = GetParam();
    Bench bench(a53_image(prg_kb));
    EXPECT_EQ(piece_at(bench, 0xC000), prg_kb - 16);
    EXPECT_EQ(piece_at(bench, 0xFC00), prg_kb - 1);
}

// From one 32 KB game to the 8 MB the outer bank reaches; 384 KB is no
// power of two (the banks repeat modulo the PRG-ROM, as everywhere).
INSTANTIATE_TEST_SUITE_P(PrgSizes, Action53Sizes, testing::Values(32, 128, 384, 512, 1024, 8192),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "KB"; });

// ------------------------------------------------------------- mirroring

constexpr uint8_t MARK_A = 0xA1, MARK_B = 0xB2;

// The mark each nametable shows ("ABAB" vertical, "AABB" horizontal, "AAAA"
// and "BBBB" one page), after the CIRAM pages were marked.
std::string nametables(const Bench& bench) {
    std::string shown;
    for (int table = 0; table < 4; ++table) {
        const uint8_t byte = bench.ppu->read(uint16_t(0x2000 + 0x400 * table + 0x123));
        shown += byte == MARK_A ? 'A' : byte == MARK_B ? 'B' : '?';
    }
    return shown;
}

TEST(Action53, MirroringModesAndTheOneScreenPageBitOfRegisters00And01) {
    struct Write {
        uint8_t reg, value;
    };
    struct Case {
        const char* what;
        std::vector<Write> writes;
        const char* shown;
        uint8_t mode;  // register $80 afterwards
    };
    const Case cases[] = {
        {"one page, lower", {{0x80, 0x00}}, "AAAA", 0x00},
        {"one page, upper", {{0x80, 0x01}}, "BBBB", 0x01},
        {"vertical", {{0x80, 0x02}}, "ABAB", 0x02},
        {"horizontal", {{0x80, 0x03}}, "AABB", 0x03},
        {"bit 4 of $00 picks the upper page", {{0x80, 0x00}, {0x00, 0x10}}, "BBBB", 0x01},
        {"bit 4 of $01 picks the lower page", {{0x80, 0x01}, {0x01, 0x0F}}, "AAAA", 0x00},
        {"bit 4 of $01 picks the upper page", {{0x80, 0x3C}, {0x01, 0x1F}}, "BBBB", 0x3D},
        {"bit 4 of $00, then of $01", {{0x80, 0x30}, {0x00, 0x13}, {0x01, 0x02}}, "AAAA", 0x30},
        {"vertical ignores bit 4", {{0x80, 0x2A}, {0x00, 0x10}, {0x01, 0x1F}}, "ABAB", 0x2A},
        {"horizontal ignores bit 4", {{0x80, 0x07}, {0x00, 0x00}, {0x01, 0x10}}, "AABB", 0x07},
        {"the outer bank has no page bit", {{0x80, 0x00}, {0x81, 0x10}}, "AAAA", 0x00},
        {"register $80 sets both bits", {{0x80, 0x00}, {0x00, 0x10}, {0x80, 0x12}}, "ABAB", 0x12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench bench(a53_image(1024));
        select(bench, 0x80, 0x02);
        bench.ppu->write(0x2123, MARK_A);
        bench.ppu->write(0x2523, MARK_B);
        for (const Write& w : c.writes) select(bench, w.reg, w.value);
        EXPECT_EQ(nametables(bench), c.shown);
        EXPECT_EQ(bench.board<NES::Action53>().mode, c.mode);
    }
}

TEST(Action53, TheChrBankKeepsItsBitsWhenBit4PicksThePage) {
    Bench bench(a53_image(512));
    for (uint8_t bank = 0; bank < 4; ++bank) {
        select(bench, 0x00, bank);
        bench.ppu->write(0x0777, uint8_t(0x60 + bank));
    }
    select(bench, 0x80, 0x00);
    for (uint8_t bank = 0; bank < 4; ++bank) {
        select(bench, 0x00, uint8_t(0x10 | bank));
        EXPECT_EQ(bench.ppu->read(0x0777), 0x60 + bank);
    }
    EXPECT_EQ(bench.board<NES::Action53>().mode, 0x01);
}

// ----------------------------------------------- through the CPU bus

constexpr uint16_t CODE = 0xF000;  // at $1000 in every 8 KB bank
constexpr uint16_t MODES = 0xF100, OUTERS = 0xF200, INNERS = 0xF300;
constexpr uint16_t SEEN_8000 = 0x0200, SEEN_C000 = 0x0300, SEEN_2400 = 0x0400, SEEN_2800 = 0x0500;
constexpr uint8_t DONE = 0x10;

struct Walk {
    uint8_t mode, outer, inner;
};

// 256 settings: every value of register $80 four times, the outer bank
// ranging over all 8 bits, the inner bank over 5 (bit 4 the page).
std::vector<Walk> walk() {
    std::vector<Walk> steps;
    for (int i = 0; i < 256; ++i) steps.push_back({uint8_t(i & 0x3F), uint8_t(i * 37 + (i >> 6) * 11), uint8_t(i * 7 + (i >> 4))});
    return steps;
}

// The program: marks the two CIRAM pages, then for each setting writes
// $80, $81 and $01 through $5000/$8000 and notes the first byte at $8000
// and $C000 (the 16 KB bank's number) and the marks that nametables 1 and 2
// show. Every 16 KB bank starts with its number; the program, its tables
// and vectors sit in every 8 KB bank.
std::vector<uint8_t> walking_image(int prg_kb) {
    const int units = prg_kb / 16;
    std::vector<uint8_t> image = make_ines(units, 0, 28, 0x01);
    board_test::Program p;
    p.origin = CODE;
    auto ppu_address = [&](uint16_t address) {
        p.write({0x2006, uint8_t(address >> 8)});
        p.write({0x2006, uint8_t(address)});
    };
    p.bytes({0x78, 0xD8, 0xA2, 0xFF, 0x9A});  // SEI CLD LDX #$FF TXS
    p.writes({{0x5000, 0x80}, {0x8000, 0x02}});
    ppu_address(0x2000);
    p.write({0x2007, MARK_A});
    ppu_address(0x2400);
    p.write({0x2007, MARK_B});
    p.bytes({0xA2, 0x00});  // LDX #0
    const uint16_t loop = p.here();
    for (const auto& [reg, table] : {std::pair{0x80, MODES}, {0x81, OUTERS}, {0x01, INNERS}}) {
        p.write({0x5000, uint8_t(reg)});
        p.absolute(0xBD, table);   // LDA table,X
        p.absolute(0x8D, 0x8000);  // STA $8000
    }
    for (const auto& [from, to] : {std::pair{0x8000, SEEN_8000}, {0xC000, SEEN_C000}}) {
        p.absolute(0xAD, uint16_t(from));  // LDA from
        p.absolute(0x9D, to);              // STA to,X
    }
    for (const auto& [table, to] : {std::pair{0x2400, SEEN_2400}, {0x2800, SEEN_2800}}) {
        ppu_address(uint16_t(table));
        p.absolute(0xAD, 0x2007);  // the read buffer's old byte
        p.absolute(0xAD, 0x2007);
        p.absolute(0x9D, to);  // STA to,X
    }
    p.bytes({0xE8});                                   // INX
    p.bytes({0xD0, uint8_t(loop - (p.here() + 2))});  // BNE loop
    p.bytes({0xA9, 0x5A, 0x85, DONE});                     // LDA #$5A  STA DONE
    const uint16_t done = p.here();
    p.absolute(0x4C, done);  // JMP done
    EXPECT_LT(p.code.size(), size_t(MODES - CODE));

    std::vector<uint8_t> bank(8192, 0);
    std::copy(p.code.begin(), p.code.end(), bank.begin() + (CODE - 0xE000));
    const std::vector<Walk> steps = walk();
    for (size_t i = 0; i < steps.size(); ++i) {
        bank[MODES - 0xE000 + i] = steps[i].mode;
        bank[OUTERS - 0xE000 + i] = steps[i].outer;
        bank[INNERS - 0xE000 + i] = steps[i].inner;
    }
    const uint8_t vectors[6] = {uint8_t(done), uint8_t(done >> 8), uint8_t(CODE), uint8_t(CODE >> 8),
                                uint8_t(done), uint8_t(done >> 8)};
    std::copy(std::begin(vectors), std::end(vectors), bank.begin() + 0x1FFA);
    for (int k = 0; k < units * 2; ++k) std::copy(bank.begin(), bank.end(), image.begin() + 16 + size_t(k) * 8192);
    for (int k = 0; k < units; ++k) image[16 + size_t(k) * 16384] = uint8_t(k);
    return image;
}

class Action53Program : public testing::TestWithParam<int> {};

TEST_P(Action53Program, AProgramSwitchingBanksSeesTheDocumentedBanksAndPages) {
    const int prg_kb = GetParam();
    testing::internal::CaptureStdout();
    TestMachine m = TestMachine::from_bytes(walking_image(prg_kb));
    testing::internal::GetCapturedStdout();
    for (int frame = 0; frame < 5 && m.cpu->memory[DONE] != 0x5A; ++frame) m.run_frame();
    ASSERT_EQ(m.cpu->memory[DONE], 0x5A) << "the program did not finish";
    const std::vector<Walk> steps = walk();
    for (size_t i = 0; i < steps.size(); ++i) {
        const Walk& s = steps[i];
        SCOPED_TRACE(testing::Message() << "mode $" << std::hex << int(s.mode) << " outer $" << int(s.outer)
                                        << " inner $" << int(s.inner));
        const uint8_t prg_mode = uint8_t(s.mode & 0x3C);
        EXPECT_EQ(m.cpu->memory[SEEN_8000 + i], documented_bank(prg_mode, s.outer, s.inner, 0, prg_kb / 16));
        EXPECT_EQ(m.cpu->memory[SEEN_C000 + i], documented_bank(prg_mode, s.outer, s.inner, 1, prg_kb / 16));
        // Modes 0 and 1 show one page, which bit 4 of the inner bank write
        // picks; mode 2 vertical, mode 3 horizontal.
        const int mirroring = s.mode & 2 ? s.mode & 3 : (s.inner >> 4) & 1;
        const uint8_t nt1 = mirroring == 0 || mirroring == 3 ? MARK_A : MARK_B;
        const uint8_t nt2 = mirroring == 1 || mirroring == 3 ? MARK_B : MARK_A;
        EXPECT_EQ(m.cpu->memory[SEEN_2400 + i], nt1);
        EXPECT_EQ(m.cpu->memory[SEEN_2800 + i], nt2);
    }
}

INSTANTIATE_TEST_SUITE_P(PrgSizes, Action53Program, testing::Values(512, 1024),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "KB"; });

}  // namespace
