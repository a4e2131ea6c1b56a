// UxROM and CNROM bank switching and their board blocks; the inert boards.
#include <gtest/gtest.h>

#include "test_mapper_bench.h"

namespace {

using board_test::Bench;
using board_test::run;
using board_test::tagged_image;

// ---------------------------------------------------------------- UxROM

TEST(UxROM, BankWriteRemountsTheSelectedBankAndKeepsTheLastAtC000) {
    struct Case {
        uint16_t address;
        uint8_t value;
        int32_t bank;       // piece index stored by the board
        int first_piece;    // piece found at $8000 (128 KB: 8 banks of 16 pieces)
    };
    const Case cases[] = {
        {0xC123, 0x13, 48, 48},
        {0x8000, 0x00, 0, 0},
        {0xFFFF, 0x07, 112, 112},
        {0x8000, 0xF5, 80, 80},    // only bits 0-3 select
        {0x8000, 0x0F, 240, 112},  // bank 15 of 8 wraps to bank 7
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Bench bench(tagged_image(8, 0, 2));
        bench.write(c.address, c.value);
        EXPECT_EQ(bench.board<NES::UxROM>().bank, c.bank);
        EXPECT_EQ(bench.cpu_pieces(0x8000, 16), run(c.first_piece, 16));
        EXPECT_EQ(bench.cpu_pieces(0xC000, 16), run(112, 16));
    }
}

TEST(UxROM, WritesBelow8000DoNotSwitchAndBatteryRamSurvivesSwitches) {
    Bench bench(tagged_image(8, 0, 2, 0x02));
    bench.write(0x6000, 3);
    bench.write(0x7FFF, 5);
    EXPECT_EQ(bench.board<NES::UxROM>().bank, 0);
    EXPECT_EQ(bench.cpu_pieces(0x8000, 16), run(0, 16));

    bench.write(0x8000, 2);
    EXPECT_EQ(bench.cpu->memory[0x6000], 3);
    EXPECT_EQ(bench.cpu->memory[0x7FFF], 5);
}

TEST(UxROM, BoardBlockHoldsTheBankAndLoadingItRemounts) {
    Bench bench(tagged_image(8, 0, 2));
    bench.write(0x8000, 3);
    uint8_t block[NES::BOARD_BLOCK_SIZE];
    std::fill(block, block + sizeof block, 0xEE);
    bench.board<NES::UxROM>().serialize(block);
    const uint8_t expected[5] = {48, 0, 0, 0, 0xEE};
    EXPECT_TRUE(std::equal(expected, expected + 5, block));

    struct Case {
        int32_t stored;
        int32_t bank;
        int first_piece;
    };
    const Case cases[] = {
        {48, 48, 48},
        {0x123, 0x20, 32},     // reduced like a written value
        {-16, 0xF0, 112},      // negative: bank 15, wraps to bank 7
        {0x7FFFFFFF, 0xF0, 112},
        {0x1000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Bench fresh(tagged_image(8, 0, 2));
        uint8_t in[NES::BOARD_BLOCK_SIZE] = {};
        for (int i = 0; i < 4; ++i) in[i] = uint8_t(uint32_t(c.stored) >> (8 * i));
        fresh.board<NES::UxROM>().deserialize(in);
        EXPECT_EQ(fresh.board<NES::UxROM>().bank, c.bank);
        EXPECT_EQ(fresh.cpu_pieces(0x8000, 16), run(c.first_piece, 16));
        EXPECT_EQ(fresh.cpu_pieces(0xC000, 16), run(112, 16));
    }
}

// ---------------------------------------------------------------- CNROM

TEST(CNROM, BankWriteSelectsValueModuloTheChrBanks) {
    struct Case {
        int chr_units;
        uint8_t value;
        int32_t bank;
    };
    const Case cases[] = {
        {4, 5, 8},      // 5 mod 4 = 1
        {2, 0xFF, 8},   // 255 mod 2 = 1, taken unsigned
        {4, 3, 24},
        {4, 0, 0},
        {1, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chr_units << " x 8 KB, value " << int(c.value));
        Bench bench(tagged_image(1, c.chr_units, 3));
        bench.write(0x8000, c.value);
        EXPECT_EQ(bench.board<NES::CNROM>().bank, c.bank);
        EXPECT_EQ(bench.ppu_pieces(0x0000, 8), run(c.bank, 8));
    }
}

TEST(CNROM, WritesBelow8000AreIgnored) {
    Bench bench(tagged_image(1, 4, 3));
    bench.write(0x7FFF, 2);
    EXPECT_EQ(bench.board<NES::CNROM>().bank, 0);
    EXPECT_EQ(bench.ppu_pieces(0x0000, 8), run(0, 8));
}

TEST(CNROM, WithoutChrRomABankWriteChangesNothing) {
    Bench bench(tagged_image(1, 0, 3));
    bench.ppu->memory[0x0000] = 0x77;
    bench.ppu->memory[0x1FFF] = 0x78;
    bench.write(0x8000, 3);
    EXPECT_EQ(bench.board<NES::CNROM>().bank, 0);
    EXPECT_EQ(bench.ppu->memory[0x0000], 0x77);
    EXPECT_EQ(bench.ppu->memory[0x1FFF], 0x78);

    uint8_t block[NES::BOARD_BLOCK_SIZE] = {24, 0, 0, 0};
    bench.board<NES::CNROM>().deserialize(block);
    EXPECT_EQ(bench.board<NES::CNROM>().bank, 0);
    EXPECT_EQ(bench.ppu->memory[0x0000], 0x77);
}

TEST(CNROM, BoardBlockHoldsTheBankAndLoadingItRebindsThePpu) {
    Bench bench(tagged_image(1, 4, 3));
    bench.write(0x8000, 2);
    uint8_t block[NES::BOARD_BLOCK_SIZE];
    std::fill(block, block + sizeof block, 0xEE);
    bench.board<NES::CNROM>().serialize(block);
    const uint8_t expected[5] = {16, 0, 0, 0, 0xEE};
    EXPECT_TRUE(std::equal(expected, expected + 5, block));

    struct Case {
        int32_t stored;
        int32_t bank;
    };
    const Case cases[] = {
        {16, 16},
        {40, 8},           // 8 KB bank 5 of 4 wraps to 1
        {12, 8},           // not a whole bank: rounded down
        {-8, 24},          // bank -1 wraps to the last
        {0x7FFFFFFF, 24},
        {int32_t(0x80000000), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Bench fresh(tagged_image(1, 4, 3));
        uint8_t in[NES::BOARD_BLOCK_SIZE] = {};
        for (int i = 0; i < 4; ++i) in[i] = uint8_t(uint32_t(c.stored) >> (8 * i));
        fresh.board<NES::CNROM>().deserialize(in);
        EXPECT_EQ(fresh.board<NES::CNROM>().bank, c.bank);
        EXPECT_EQ(fresh.ppu_pieces(0x0000, 8), run(c.bank, 8));
    }
}

// ---------------------------------------------------------------- inert boards

TEST(InertBoards, NromAndUnknownNumbersChangeNothing) {
    for (int number : {0, 8}) {
        SCOPED_TRACE(number);
        Bench bench(tagged_image(2, 1, number));
        EXPECT_EQ(bench.rom->mapper->number, number);
        uint8_t before[65536];
        std::memcpy(before, bench.cpu->memory, sizeof before);
        for (uint16_t address : {0x8000, 0xA001, 0xC000, 0xE001, 0xFFFF}) bench.write(address, 0xFF);
        EXPECT_EQ(std::memcmp(before, bench.cpu->memory, sizeof before), 0);
        EXPECT_EQ(bench.ppu_pieces(0x0000, 8), run(0, 8));

        uint8_t block[NES::BOARD_BLOCK_SIZE];
        std::fill(block, block + sizeof block, 0xEE);
        bench.rom->mapper->serialize(block);
        EXPECT_TRUE(std::all_of(block, block + sizeof block, [](uint8_t b) { return b == 0xEE; }));
    }
}

}  // namespace
