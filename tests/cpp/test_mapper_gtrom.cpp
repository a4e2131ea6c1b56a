// GTROM's flash chip (an SST39SF040): the command sequences that program
// bytes, erase sectors and the chip and show the chip's IDs, and what
// breaks a sequence off. The bank windows, CHR-RAM and nametable pages are
// in the board table of test cartridges.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "machine.h"
#include "test_mapper_bench.h"

namespace {

using board_test::tagged_image;
using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

TestMachine gtrom(uint8_t flags6_low = 0x09) {
    testing::internal::CaptureStdout();
    TestMachine m = TestMachine::from_bytes(tagged_image(32, 0, 111, flags6_low));  // 512 KB
    testing::internal::GetCapturedStdout();
    return m;
}

void write_all(TestMachine& m, const Writes& writes) {
    for (const auto& [address, value] : writes) m.cpu->write_address(address, value);
}

const Writes UNLOCK = {{0xD555, 0xAA}, {0xAAAA, 0x55}};
Writes command(uint8_t code) { return {{0xD555, 0xAA}, {0xAAAA, 0x55}, {0xD555, code}}; }
Writes erase(uint16_t address, uint8_t code) {
    Writes w = command(0x80);
    w.insert(w.end(), UNLOCK.begin(), UNLOCK.end());
    w.push_back({address, code});
    return w;
}

// The byte of chip address `chip` as the CPU sees it with its 32 KB bank shown.
uint8_t chip_byte(TestMachine& m, uint32_t chip) {
    m.cpu->write_address(0x5000, uint8_t(chip >> 15));
    return m.cpu->read_address(uint16_t(0x8000 | (chip & 0x7FFF)));
}

TEST(GtromFlash, ProgramClearsBitsAtTheChipAddressOfTheBankShown) {
    TestMachine m = gtrom();
    const uint32_t chip = 3 * 0x8000 + 0x1234;
    const uint8_t before = m.rom->prg[chip];
    m.cpu->write_address(0x5000, 3);
    write_all(m, command(0xA0));
    m.cpu->write_address(0x9234, 0x3C);
    EXPECT_EQ(chip_byte(m, chip), before & 0x3C);
    EXPECT_EQ(chip_byte(m, chip + 0x8000), m.rom->prg[chip + 0x8000]) << "the same offset of the next bank";
    EXPECT_EQ(m.rom->prg[chip], before) << "the image itself never changes";
    // Without the sequence, writes to the ROM change nothing.
    m.cpu->write_address(0x5000, 3);
    m.cpu->write_address(0x9234, 0x00);
    EXPECT_EQ(chip_byte(m, chip), before & 0x3C);
}

TEST(GtromFlash, SectorEraseFillsOne4KbSectorAndChipEraseAll) {
    TestMachine m = gtrom();
    m.cpu->write_address(0x5000, 5);
    write_all(m, erase(0xA123, 0x30));  // the sector of chip address $2A123: $2A000-$2AFFF
    for (const uint32_t chip : {0x2A000u, 0x2A123u, 0x2AFFFu}) EXPECT_EQ(chip_byte(m, chip), 0xFF) << std::hex << chip;
    for (const uint32_t chip : {0x29FFFu, 0x2B000u}) EXPECT_EQ(chip_byte(m, chip), m.rom->prg[chip]) << std::hex << chip;

    m.cpu->write_address(0x5000, 0);
    write_all(m, erase(0xD555, 0x10));
    for (const uint32_t chip : {0x00000u, 0x12345u, 0x7FFFFu}) EXPECT_EQ(chip_byte(m, chip), 0xFF) << std::hex << chip;
}

TEST(GtromFlash, SoftwareIdModeShowsTheIdsUntilF0) {
    for (const Writes& exit : {Writes{{0x8000, 0xF0}}, command(0xF0)}) {
        TestMachine m = gtrom();
        write_all(m, command(0x90));
        EXPECT_EQ(m.cpu->read_address(0x8000), 0xBF);
        EXPECT_EQ(m.cpu->read_address(0x8001), 0xB7);
        write_all(m, exit);
        EXPECT_EQ(m.cpu->read_address(0x8000), m.rom->prg[0]);
        EXPECT_EQ(m.cpu->read_address(0x8001), m.rom->prg[1]);
    }
}

TEST(GtromFlash, ABrokenSequenceGoesBackToReading) {
    const std::vector<Writes> broken = {
        {{0xD555, 0xAA}, {0xAAAA, 0x54}, {0xD555, 0xA0}},  // wrong unlock byte
        {{0xD555, 0xAA}, {0xAAAB, 0x55}, {0xD555, 0xA0}},  // wrong unlock address
        {{0xD555, 0xAA}, {0xAAAA, 0x55}, {0xD554, 0xA0}},  // command at the wrong address
        {{0xD555, 0xAA}, {0xAAAA, 0x55}, {0xD555, 0x77}},  // no such command
    };
    for (const Writes& w : broken) {
        TestMachine m = gtrom();
        write_all(m, w);
        m.cpu->write_address(0x8010, 0x00);  // would be programmed after a good sequence
        EXPECT_EQ(m.cpu->read_address(0x8010), m.rom->prg[0x10]);
        // and the next good sequence works
        write_all(m, command(0xA0));
        m.cpu->write_address(0x8010, 0x00);
        EXPECT_EQ(m.cpu->read_address(0x8010), 0x00);
    }
}

TEST(GtromFlash, AChipSmallerThanTheBanksRepeatsThroughThem) {
    testing::internal::CaptureStdout();
    TestMachine m = TestMachine::from_bytes(tagged_image(3, 0, 111, 0x09));  // 48 KB
    testing::internal::GetCapturedStdout();
    const size_t size = m.rom->prg.size();
    write_all(m, erase(0x8000, 0x30));  // a changed sector among the repeats
    for (int bank = 0; bank < 16; ++bank) {
        m.cpu->write_address(0x5000, uint8_t(bank));
        for (size_t offset = 0; offset < 0x8000; offset += 0x3FF) {
            const size_t chip = (size_t(bank) * 0x8000 + offset) % size;
            const uint8_t expected = chip < 4096 ? 0xFF : m.rom->prg[chip];
            ASSERT_EQ(m.cpu->memory[0x8000 + offset], expected) << bank << " " << offset;
        }
    }
}

}  // namespace
