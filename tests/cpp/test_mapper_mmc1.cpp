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

// A NES 2.0 image with `prg_units` x 16 KB of PRG, `chr_units` x 8 KB of
// CHR-ROM (none: 8 KB of CHR-RAM) and header byte 10 (PRG-RAM sizes).
std::vector<uint8_t> nes2_image(int prg_units, int chr_units, uint8_t prg_ram_sizes) {
    std::vector<uint8_t> image = tagged_image(prg_units, chr_units, 1);
    image[7] |= 0x08;
    image[10] = prg_ram_sizes;
    image[11] = chr_units == 0 ? 0x07 : 0x00;
    return image;
}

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

// The reset write sets PRG mode 3 (control OR $0C) and keeps the mirroring
// and the CHR mode; the windows follow the bank registers in the new mode.
TEST(MMC1, ResetWriteSetsPrgModeThreeAndKeepsTheRest) {
    struct Case {
        uint8_t control;
        int32_t mirroring;  // afterwards
        uint8_t chr_mode;
    };
    const Case cases[] = {
        {0x00, NES::MIRROR_ONE_SCREEN, 0},
        {0x01, NES::one_screen(1), 0},
        {0x12, NES::MIRROR_VERTICAL, 1},
        {0x17, NES::MIRROR_HORIZONTAL, 1},
        {0x0E, NES::MIRROR_VERTICAL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << int(c.control));
        Bench bench(big_image());
        auto& mmc1 = bench.board<NES::MMC1>();
        load(bench, 0x8000, c.control);
        load(bench, 0xE000, 5);
        load(bench, 0xA000, 6);
        load(bench, 0xC000, 9);
        bench.write(0x8000, 1);  // a value begun...
        bench.write(0xBFFF, 0x80);  // ...and dropped
        EXPECT_EQ(mmc1.shift, 0x10);
        EXPECT_EQ(mmc1.control_value, c.control | 0x0C);
        EXPECT_EQ(mmc1.prg_mode, 3);
        EXPECT_EQ(mmc1.chr_mode, c.chr_mode);
        EXPECT_EQ(bench.ppu->mirroring, c.mirroring);
        EXPECT_EQ(bench.cpu_pieces(0x8000, 32), concat(run(80, 16), run(240, 16)));
        EXPECT_EQ(bench.ppu_pieces(0x0000, 8), c.chr_mode ? concat(run(24, 4), run(36, 4)) : run(24, 8));
    }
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

// NES 2.0 submapper 5 (SEROM, SHROM, SH1ROM): the 32 KB of PRG-ROM show
// whole in every mode and bank; submapper 0 banks the same image.
TEST(MMC1, Submapper5KeepsItsPrgRomFixed) {
    const struct {
        uint8_t control, prg;
    } settings[] = {{0x0C, 0}, {0x0C, 1}, {0x08, 1}, {0x00, 0x02}, {0x04, 0x1F}};
    for (const int submapper : {5, 0}) {
        std::vector<uint8_t> image = nes2_image(2, 0, 0x07);
        image[8] = uint8_t(submapper << 4);
        for (const auto& setting : settings) {
            SCOPED_TRACE("submapper " + std::to_string(submapper) + ", control " + std::to_string(setting.control) +
                         ", bank " + std::to_string(setting.prg));
            Bench bench(image);
            load(bench, 0x8000, setting.control);
            load(bench, 0xE000, setting.prg);
            const std::vector<int> whole = concat(run(0, 16), run(16, 16));
            if (submapper == 5)
                EXPECT_EQ(bench.cpu_pieces(0x8000, 32), whole);
            else if (setting.control == 0x0C && setting.prg == 1)
                EXPECT_EQ(bench.cpu_pieces(0x8000, 32), concat(run(16, 16), run(16, 16)));  // bank 1 twice
        }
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
        mmc1.ppu_written(address);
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

// A NES 2.0 header's 32 KB of CHR-RAM: the CHR bank registers choose among
// its eight 4 KB banks (modulo), and bit 4 disables no PRG-RAM.
TEST(MMC1, LargerChrRamIsBankedByTheChrRegisters) {
    std::vector<uint8_t> image = nes2_image(16, 0, 0x07);
    image[11] = 0x09;  // 64 << 9 bytes of CHR-RAM
    Bench bench(image);
    auto& mmc1 = bench.board<NES::MMC1>();
    ASSERT_EQ(mmc1.chr_ram.count(), 32);
    load(bench, 0x8000, 0x1C);
    for (int bank = 0; bank < 8; ++bank) {
        load(bench, 0xA000, uint8_t(bank));
        bench.ppu->memory[0x0123] = uint8_t(0x30 + bank);
        mmc1.ppu_written(0x0123);
    }
    for (int bank = 0; bank < 8; ++bank) {
        load(bench, 0xC000, uint8_t(bank + 0x18));  // 24 + bank: modulo 8
        EXPECT_EQ(bench.ppu->memory[0x1123], 0x30 + bank) << "bank " << bank;
    }
    load(bench, 0xA000, 0x10);
    EXPECT_TRUE(mmc1.ram_enabled());
}

// Whether the PRG-RAM is enabled: $E000 bit 4 disables it on every board;
// CHR bank bit 4 disables it on boards with CHR-RAM and at most 256 KB of
// PRG-ROM (SNROM), and is a CHR or PRG line on the others. Disabled,
// $6000-$7FFF show the open bus and take no writes; the RAM keeps its bytes
// (and the battery file has them).
TEST(MMC1, PrgRamEnableBits) {
    struct Case {
        const char* board;
        std::vector<uint8_t> image;
        uint8_t prg, chr0;
        bool enabled;
    };
    const Case cases[] = {
        {"SNROM, enabled", nes2_image(16, 0, 0x70), 0x00, 0x00, true},
        {"SNROM, $E000 bit 4", nes2_image(16, 0, 0x70), 0x10, 0x00, false},
        {"SNROM, CHR bit 4", nes2_image(16, 0, 0x70), 0x00, 0x10, false},
        {"SNROM, CHR bits 0-3", nes2_image(16, 0, 0x70), 0x0F, 0x0F, true},
        {"SKROM: CHR bit 4 is a CHR line", nes2_image(8, 16, 0x70), 0x00, 0x10, true},
        {"SKROM, $E000 bit 4", nes2_image(8, 16, 0x70), 0x1F, 0x00, false},
        {"SUROM: CHR bit 4 is PRG A18", nes2_image(32, 0, 0x70), 0x00, 0x10, true},
        {"SUROM, $E000 bit 4", nes2_image(32, 0, 0x70), 0x10, 0x10, false},
        {"SXROM, $E000 bit 4", nes2_image(32, 0, 0x90), 0x10, 0x14, false},
        {"iNES header: 8 KB", tagged_image(8, 0, 1), 0x00, 0x00, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        Bench bench(c.image);
        auto& mmc1 = bench.board<NES::MMC1>();
        load(bench, 0xA000, c.chr0 & 0x0C);  // the PRG-RAM bank, enabled
        bench.write(0x7123, 0x11);
        load(bench, 0xE000, c.prg);
        load(bench, 0xA000, c.chr0);
        EXPECT_EQ(mmc1.ram_enabled(), c.enabled);
        EXPECT_EQ(bench.cpu->memory[0x7123], c.enabled ? 0x11 : 0x71);
        EXPECT_EQ(mmc1.bank_bytes(*bench.cpu, mmc1.ram_bank)[0x1123], 0x11);
        bench.write(0x7123, 0x5A);
        load(bench, 0xE000, 0x00);
        load(bench, 0xA000, c.chr0 & 0x0C);
        EXPECT_EQ(bench.cpu->memory[0x7123], c.enabled ? 0x5A : 0x11);
    }
}

// SUROM and SXROM: CHR bank bit 4 picks the 256 KB half of a 512 KB PRG-ROM
// in every PRG mode, the "fixed" banks included.
TEST(MMC1, ChrBit4SelectsThe256KbHalf) {
    struct Case {
        uint8_t control, prg, chr0;
        std::vector<int> pieces;  // of $8000-$FFFF
    };
    const Case cases[] = {
        {0x0C, 2, 0x00, concat(run(32, 16), run(240, 16))},
        {0x0C, 2, 0x10, concat(run(256 + 32, 16), run(256 + 240, 16))},
        {0x08, 3, 0x10, concat(run(256, 16), run(256 + 48, 16))},
        {0x08, 3, 0x0F, concat(run(0, 16), run(48, 16))},
        {0x00, 5, 0x11, run(256 + 64, 32)},
        {0x1C, 0x1F, 0x1F, concat(run(256 + 240, 16), run(256 + 240, 16))},  // PRG bit 4 is no PRG line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << int(c.control) << ", prg " << int(c.prg) << ", chr "
                                        << int(c.chr0));
        Bench bench(nes2_image(32, 0, 0x70));
        load(bench, 0x8000, c.control);
        load(bench, 0xE000, c.prg);
        load(bench, 0xA000, c.chr0);
        EXPECT_EQ(bench.cpu_pieces(0x8000, 32), c.pieces);
    }
}

TEST(MMC1, PowerOnShowsTheLastBankOfTheWholePrgRom) {
    Bench bench(nes2_image(32, 0, 0x70));
    EXPECT_EQ(bench.cpu_pieces(0xC000, 16), run(496, 16));
}

// SOROM (16 KB: CHR bit 3) and SXROM (32 KB: CHR bits 2-3) bank their
// PRG-RAM at $6000; each bank keeps its bytes while another is shown.
TEST(MMC1, ChrBitsSelectThePrgRamBank) {
    struct Case {
        const char* board;
        std::vector<uint8_t> image;
        std::vector<uint8_t> chr_values;  // one per bank, in bank order
        uint8_t mirror;                   // a CHR value that shows bank 0 again
    };
    const Case cases[] = {
        {"SOROM", nes2_image(16, 0, 0x77), {0x00, 0x08}, 0x04},
        {"SXROM", nes2_image(32, 0, 0x90), {0x10, 0x14, 0x18, 0x1C}, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        Bench bench(c.image);
        auto& mmc1 = bench.board<NES::MMC1>();
        EXPECT_EQ(mmc1.ram_banks, int(c.chr_values.size()));
        for (size_t bank = 0; bank < c.chr_values.size(); ++bank) {
            load(bench, 0xA000, c.chr_values[bank]);
            bench.write(0x6000, uint8_t(0xA0 + bank));
            bench.write(0x7FFF, uint8_t(0xB0 + bank));
        }
        for (size_t bank = 0; bank < c.chr_values.size(); ++bank) {
            load(bench, 0xA000, c.chr_values[bank]);
            EXPECT_EQ(bench.cpu->memory[0x6000], 0xA0 + bank) << "bank " << bank;
            EXPECT_EQ(bench.cpu->memory[0x7FFF], 0xB0 + bank) << "bank " << bank;
        }
        load(bench, 0xA000, c.mirror);
        EXPECT_EQ(bench.cpu->memory[0x6000], 0xA0);
    }
}

// A state of this layout brings back the registers, the CHR-RAM pages and
// the PRG-RAM banks; a state of layout 5 (the modes and the PRG-RAM banks)
// still loads, and the windows stay as the memories have them until the
// next value.
TEST(MMC1, StateKeepsRegistersAndBanks) {
    Bench bench(nes2_image(32, 0, 0x90));
    auto& mmc1 = bench.board<NES::MMC1>();
    load(bench, 0x8000, 0x1B);
    load(bench, 0xA000, 0x15);
    load(bench, 0xC000, 0x10);
    load(bench, 0xE000, 0x06);
    bench.write(0x6000, 0x77);
    load(bench, 0xA000, 0x19);
    std::vector<uint8_t> fields;
    NES::StateIO writer(fields);
    mmc1.state(writer);

    Bench other(nes2_image(32, 0, 0x90));
    auto& copy = other.board<NES::MMC1>();
    NES::StateIO reader(fields.data(), fields.size());
    copy.state(reader);
    ASSERT_FALSE(reader.overrun());
    EXPECT_EQ(reader.position(), fields.size());
    EXPECT_EQ(copy.state_error(), nullptr);
    EXPECT_EQ(copy.control_value, 0x1B);
    EXPECT_EQ(copy.chr_bank[0], 0x19);
    EXPECT_EQ(copy.chr_bank[1], 0x10);
    EXPECT_EQ(copy.prg_bank, 0x06);
    EXPECT_EQ(copy.ram_bank, 2);
    EXPECT_EQ(copy.ram[size_t(1) * 8192], 0x77);

    std::vector<uint8_t> old_fields;
    NES::StateIO old_writer(old_fields);
    old_writer.version = 5;
    mmc1.state(old_writer);
    NES::StateIO old_reader(old_fields.data(), old_fields.size());
    old_reader.version = 5;
    Bench third(nes2_image(32, 0, 0x90));
    auto& old = third.board<NES::MMC1>();
    old.state(old_reader);
    EXPECT_EQ(old_reader.position(), old_fields.size());
    EXPECT_EQ(old.state_error(), nullptr);
    EXPECT_EQ(old.prg_mode, 2);
    EXPECT_EQ(old.chr_mode, 1);
    std::memset(third.cpu->memory + 0x8000, 0, 0x8000);
    load(third, 0xE000, 0x06);  // the windows are mapped again from here
    EXPECT_EQ(third.cpu_pieces(0x8000, 32), concat(run(256, 16), run(256 + 96, 16)));
}

TEST(MMC1, LoadedRegistersThatCannotRunAreRefused) {
    Bench bench(big_image());
    auto& mmc1 = bench.board<NES::MMC1>();
    std::vector<uint8_t> fields;
    NES::StateIO writer(fields);
    mmc1.state(writer);
    const size_t control_at = 4 + 8;  // modes, shift, last value, last write
    ASSERT_EQ(fields.size(), control_at + 5 + 8192);  // control, two CHR banks, PRG bank, hidden PRG-RAM
    struct Case {
        size_t offset;
        uint8_t value;
        bool refused;
    };
    const Case cases[] = {{control_at, 0x0C, false}, {control_at, 0x2C, true}, {control_at, 0x10, true},
                          {control_at + 1, 0x20, true}, {control_at + 3, 0x20, true}};
    for (const Case& c : cases) {
        std::vector<uint8_t> changed = fields;
        changed[c.offset] = c.value;
        NES::StateIO reader(changed.data(), changed.size());
        mmc1.state(reader);
        EXPECT_EQ(mmc1.state_error() != nullptr, c.refused) << "offset " << c.offset << ", value " << int(c.value);
    }
}

TEST(MMC1, IgnoresWritesBelow8000AndSavesNothing) {
    Bench bench(big_image());
    auto& mmc1 = bench.board<NES::MMC1>();
    for (int i = 0; i < 5; ++i) bench.write(0x7FFF, 1);
    EXPECT_EQ(mmc1.shift, 0x10);

    bench.write(0x8000, 1);
    uint8_t block[NES::BOARD_BLOCK_SIZE];
    std::fill(block, block + sizeof block, 0xEE);
    mmc1.serialize(block);
    EXPECT_TRUE(std::all_of(block, block + sizeof block, [](uint8_t b) { return b == 0xEE; }));
    const uint8_t zeros[NES::BOARD_BLOCK_SIZE] = {};
    mmc1.deserialize(zeros);
    EXPECT_EQ(mmc1.shift, 0x18);
    EXPECT_EQ(mmc1.prg_mode, 3);
}

}  // namespace

// ---------------------------------------------------------------- NES-EVENT

namespace {

TEST(NesEvent, TheFirst32KbStayUntilTheTimerBitRisesThenTheCHRLinesSwitchTheChips) {
    Bench bench(tagged_image(16, 0, 105));  // 256 KB: two 128 KB chips
    EXPECT_EQ(bench.cpu_pieces(0x8000, 32), run(0, 32));
    load(bench, 0xA000, 0x04);  // bank 2 of the first chip, timer running: still locked
    EXPECT_EQ(bench.cpu_pieces(0x8000, 32), run(0, 32));
    load(bench, 0xA000, 0x14);  // bit 4 rises: unlocked
    EXPECT_EQ(bench.cpu_pieces(0x8000, 32), run(64, 32));
    load(bench, 0xE000, 0x02);  // the second chip in PRG mode 3: bank 2 at $8000, its last at $C000
    load(bench, 0xA000, 0x18);
    EXPECT_EQ(bench.cpu_pieces(0x8000, 16), run(160, 16));
    EXPECT_EQ(bench.cpu_pieces(0xC000, 16), run(240, 16));
    load(bench, 0x8000, 0x08);  // PRG mode 2: the chip's first bank fixed at $8000
    EXPECT_EQ(bench.cpu_pieces(0x8000, 16), run(128, 16));
    EXPECT_EQ(bench.cpu_pieces(0xC000, 16), run(160, 16));
    EXPECT_TRUE(bench.board<NES::NESEvent>().ram_enabled()) << "CHR bit 4 is the timer's, not a RAM disable";
}

TEST(NesEvent, TheTimerRaisesTheIrqWhenItReachesTheDipSwitchesTarget) {
    auto started = [] {
        auto bench = std::make_unique<Bench>(tagged_image(16, 0, 105));
        load(*bench, 0xA000, 0x10);
        load(*bench, 0xA000, 0x00);  // counting
        NES::NESEvent& board = bench->board<NES::NESEvent>();
        EXPECT_EQ(board.timer.target(), 0x28000000u) << "DIP switches 4: 6:15 at the NTSC clock";
        board.timer.count = board.timer.target() - 20;
        return bench;
    };
    auto single = started();
    NES::Mapper& board = *single->rom->mapper;
    EXPECT_EQ(board.dots_to_irq(*single->ppu), 3 * 20);
    const int64_t first = single->ppu->total_cycles / 3;
    int64_t rose_at = -1;
    for (int64_t cycle = 1; cycle <= 40 && rose_at < 0; ++cycle) {
        single->ppu->total_cycles += 3;
        board.count_cycles(1);
        if (single->cpu->irq_sources & NES::IRQ_BOARD) rose_at = cycle;
    }
    EXPECT_EQ(rose_at, 20);
    EXPECT_EQ(single->cpu->irq_rise, first + 19);

    auto runs = started();
    runs->ppu->total_cycles += 3 * 37;
    runs->rom->mapper->count_cycles(37);
    EXPECT_EQ(runs->cpu->irq_rise, single->cpu->irq_rise);

    load(*single, 0xA000, 0x10);  // held: the timer at 0, the IRQ withdrawn
    EXPECT_EQ(single->board<NES::NESEvent>().timer.count, 0u);
    EXPECT_FALSE(single->cpu->irq_sources & NES::IRQ_BOARD);
    EXPECT_EQ(single->rom->mapper->dots_to_irq(*single->ppu), NES::NO_IRQ);
}

}  // namespace
