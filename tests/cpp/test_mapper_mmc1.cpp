// MMC1: the serial port, control (mirroring and modes), PRG and CHR banking.
#include <gtest/gtest.h>

#include "test_mapper_bench.h"

namespace {

using board_test::Bench;
using board_test::concat;
using board_test::run;
using board_test::tagged_image;

// Five serial writes of `value`'s bits 0-4 (first write carries bit 0).
void load(Bench& bench, uint16_t address, uint8_t value) {
    for (int bit = 0; bit < 5; ++bit) bench.write(address, (value >> bit) & 1);
}

// 256 KB PRG, 128 KB CHR.
std::vector<uint8_t> big_image() { return tagged_image(16, 16, 1); }

TEST(MMC1, FiveSerialWritesLoadOneRegister) {
    Bench bench(big_image());
    auto& mmc1 = bench.board<NES::MMC1>();
    const uint8_t bits[5] = {1, 0, 1, 0, 0};
    const uint8_t shift_after[5] = {0x18, 0x0C, 0x16, 0x0B, 0x10};
    for (int i = 0; i < 5; ++i) {
        // Only bit 0 of a written value is shifted in.
        bench.write(0x8000, uint8_t(bits[i] | 0x7E));
        EXPECT_EQ(mmc1.shift, shift_after[i]) << "write " << i;
    }
    EXPECT_EQ(mmc1.last_value, 5);
    EXPECT_EQ(bench.ppu->mirroring, NES::one_screen(1));
    EXPECT_EQ(mmc1.prg_mode, 1);
    EXPECT_EQ(mmc1.chr_mode, 0);
}

TEST(MMC1, Bit7EmptiesTheShiftRegisterAndSelectsModeThree) {
    Bench bench(big_image());
    auto& mmc1 = bench.board<NES::MMC1>();
    load(bench, 0x8000, 0x00);  // mode 0
    ASSERT_EQ(mmc1.prg_mode, 0);
    std::memset(bench.cpu->memory + 0xC000, 0, 0x4000);

    bench.write(0x8000, 1);
    bench.write(0x8000, 1);
    bench.write(0xE000, 0x80);  // any address of the port
    EXPECT_EQ(mmc1.shift, 0x10);
    EXPECT_EQ(mmc1.last_value, 0);
    EXPECT_EQ(mmc1.prg_mode, 3);
    EXPECT_EQ(mmc1.chr_mode, 0);
    EXPECT_EQ(bench.ppu->mirroring, 3);
    EXPECT_EQ(bench.cpu_pieces(0xC000, 16), run(240, 16));

    // The next five writes form a fresh value.
    load(bench, 0x8000, 0x0E);
    EXPECT_EQ(mmc1.last_value, 0x0E);
    EXPECT_EQ(bench.ppu->mirroring, 1);
}

TEST(MMC1, ControlMirroringMovesTheSecondNametable) {
    struct Case {
        int32_t before;
        uint8_t control;
        int32_t after;
        uint8_t at_2400, at_2800;  // fill of each slot afterwards (0x24 / 0x28 untouched)
    };
    const Case cases[] = {
        {0, 0x0E, 1, 0x28, 0x28},  // horizontal -> vertical: $2800 copied to $2400
        {1, 0x0F, 0, 0x24, 0x24},  // vertical -> horizontal: $2400 copied to $2800
        {3, 0x0E, 1, 0x24, 0x28},  // from single-screen: no copy
        {1, 0x0E, 1, 0x24, 0x28},
        {0, 0x0F, 0, 0x24, 0x28},
        {0, 0x0C, 3, 0x28, 0x28},  // horizontal -> one page: the second page moves to $2400
        {1, 0x0D, NES::one_screen(1), 0x24, 0x28},
        {1, 0x0C, 3, 0x24, 0x28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mirroring " << c.before << ", control " << int(c.control));
        Bench bench(big_image());
        bench.ppu->mirroring = c.before;
        std::memset(bench.ppu->memory + 0x2400, 0x24, 0x400);
        std::memset(bench.ppu->memory + 0x2800, 0x28, 0x400);
        load(bench, 0x9FFF, c.control);
        EXPECT_EQ(bench.ppu->mirroring, c.after);
        for (int i = 0; i < 0x400; i += 0x3FF) {
            EXPECT_EQ(bench.ppu->memory[0x2400 + i], c.at_2400);
            EXPECT_EQ(bench.ppu->memory[0x2800 + i], c.at_2800);
        }
    }
}

TEST(MMC1, PrgModesPlaceTheBanksOfTheirLayout) {
    struct Case {
        const char* name;
        uint8_t control;
        uint8_t prg;
        std::vector<int> pieces;  // 32 pieces of $8000-$FFFF
    };
    const Case cases[] = {
        {"mode 0: 32 KB bank 2", 0x00, 5, run(64, 32)},
        {"mode 1: 32 KB bank 2", 0x04, 5, run(64, 32)},
        {"mode 0: all five bits", 0x00, 0x1F, run(224, 32)},
        {"mode 2: first fixed, bank 3 at $C000", 0x08, 3, concat(run(0, 16), run(48, 16))},
        {"mode 3: bank 2, last fixed", 0x0C, 2, concat(run(32, 16), run(240, 16))},
        {"mode 3: bank 31 wraps to 15", 0x0C, 0x1F, concat(run(240, 16), run(240, 16))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(big_image());
        load(bench, 0x8000, c.control);
        load(bench, 0xE000, c.prg);
        EXPECT_EQ(bench.board<NES::MMC1>().prg_mode, (c.control >> 2) & 3);
        EXPECT_EQ(bench.cpu_pieces(0x8000, 32), c.pieces);
    }
}

// A new PRG mode maps the PRG bank register's bank in its own layout.
TEST(MMC1, ControlMapsThePrgBankRegisterInTheNewMode) {
    Bench bench(big_image());
    load(bench, 0x8000, 0x00);
    load(bench, 0xE000, 3);  // 32 KB bank 1 everywhere
    ASSERT_EQ(bench.cpu_pieces(0x8000, 32), run(32, 32));

    load(bench, 0x8000, 0x08);  // mode 2: first 16 KB at $8000, bank 3 at $C000
    EXPECT_EQ(bench.cpu_pieces(0x8000, 32), concat(run(0, 16), run(48, 16)));
    load(bench, 0x8000, 0x0C);  // mode 3: bank 3 at $8000, last 16 KB at $C000
    EXPECT_EQ(bench.cpu_pieces(0x8000, 32), concat(run(48, 16), run(240, 16)));
    load(bench, 0x8000, 0x04);  // mode 1: 32 KB bank 1 again
    EXPECT_EQ(bench.cpu_pieces(0x8000, 32), run(32, 32));
}

TEST(MMC1, ChrModesPlaceTheBanksOfTheirLayout) {
    struct Write {
        uint16_t address;
        uint8_t value;
    };
    struct Case {
        const char* name;
        uint8_t control;
        std::vector<Write> writes;
        std::vector<int> pieces;  // 8 pieces of PPU $0000-$1FFF
    };
    const Case cases[] = {
        {"8 KB: low bit ignored", 0x0C, {{0xA000, 3}}, run(8, 8)},
        {"8 KB: bank 1 register ignored", 0x0C, {{0xA000, 3}, {0xC000, 9}}, run(8, 8)},
        {"4 KB: both halves", 0x1C, {{0xA000, 3}, {0xC000, 5}}, concat(run(12, 4), run(20, 4))},
        {"4 KB: all five bits", 0x1C, {{0xA000, 0x1F}, {0xDFFF, 0x1F}}, concat(run(124, 4), run(124, 4))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(big_image());
        load(bench, 0x8000, c.control);
        for (const Write& w : c.writes) load(bench, w.address, w.value);
        EXPECT_EQ(bench.ppu_pieces(0x0000, 8), c.pieces);
    }
}

TEST(MMC1, SmallPrgRepeatsInLargerWindows) {
    // 16 KB of PRG in the 32 KB mode, and as "bank 1" of mode 3.
    Bench bench(tagged_image(1, 1, 1));
    load(bench, 0x8000, 0x00);
    load(bench, 0xE000, 0x01);
    EXPECT_EQ(bench.cpu_pieces(0x8000, 32), concat(run(0, 16), run(0, 16)));

    std::memset(bench.cpu->memory + 0x8000, 0, 0x8000);
    load(bench, 0x8000, 0x0C);
    load(bench, 0xE000, 0x01);
    EXPECT_EQ(bench.cpu_pieces(0x8000, 32), concat(run(0, 16), run(0, 16)));
}

// 8 KB of CHR-RAM in 4 KB mode: bank numbers keep their low bit; a half
// shown in both windows shows the same bytes in both.
TEST(MMC1, ChrRamHalvesAreBankedIn4KbMode) {
    Bench bench(tagged_image(2, 0, 1));
    auto& mmc1 = bench.board<NES::MMC1>();
    // A $2007 write as the PPU makes it: the store, then the board hears of it.
    const auto ppu_write = [&](uint16_t address, uint8_t value) {
        bench.ppu->memory[address] = value;
        mmc1.ppu_written(bench.parts(), address);
    };
    for (int piece = 0; piece < 8; ++piece) ppu_write(uint16_t(piece * 1024), uint8_t(0xC0 + piece));
    load(bench, 0x8000, 0x1C);
    struct Case {
        uint8_t bank0, bank1;
        int first0, first1;  // the RAM piece shown first at $0000 and at $1000
    };
    const Case cases[] = {{1, 0, 4, 0}, {0, 1, 0, 4}, {3, 3, 4, 4}, {0x1E, 0x10, 0, 0}, {0, 1, 0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "banks " << int(c.bank0) << ", " << int(c.bank1));
        load(bench, 0xA000, c.bank0);
        load(bench, 0xC000, c.bank1);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(bench.ppu->memory[k * 1024], 0xC0 + c.first0 + k);
            EXPECT_EQ(bench.ppu->memory[0x1000 + k * 1024], 0xC0 + c.first1 + k);
        }
    }
    load(bench, 0xA000, 1);
    load(bench, 0xC000, 1);
    ppu_write(0x0005, 0x5A);  // the upper half, shown twice
    EXPECT_EQ(bench.ppu->memory[0x1005], 0x5A);
    load(bench, 0x8000, 0x0C);  // 8 KB mode: the halves in their places
    EXPECT_EQ(bench.ppu->memory[0x1005], 0x5A);
    EXPECT_EQ(bench.ppu->memory[0x0000], 0xC0);
}

TEST(MMC1, IgnoresWritesBelow8000AndSavesNothing) {
    Bench bench(big_image());
    auto& mmc1 = bench.board<NES::MMC1>();
    for (int i = 0; i < 5; ++i) bench.write(0x7FFF, 1);
    EXPECT_EQ(mmc1.shift, 0x10);

    bench.write(0x8000, 1);
    uint8_t block[NES::BOARD_BLOCK_SIZE];
    std::fill(block, block + sizeof block, 0xEE);
    mmc1.serialize(bench.parts(), block);
    EXPECT_TRUE(std::all_of(block, block + sizeof block, [](uint8_t b) { return b == 0xEE; }));
    const uint8_t zeros[NES::BOARD_BLOCK_SIZE] = {};
    mmc1.deserialize(bench.parts(), zeros);
    EXPECT_EQ(mmc1.shift, 0x18);
    EXPECT_EQ(mmc1.prg_mode, 3);
}

}  // namespace
