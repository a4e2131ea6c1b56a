// The iNES / NES 2.0 image loader: header forms, layout, bank lookups, errors.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "machine.h"
#include "boards/boards.h"
#include "rom.h"
#include "test_roms.h"

namespace {

// Header with the given fields and `data` bytes after it. Each data byte is
// its offset within the data mod 251, so misplaced sections are visible.
std::vector<uint8_t> image_with(uint8_t b4, uint8_t b5, uint8_t flags6, uint8_t flags7, uint8_t b9, size_t data) {
    std::vector<uint8_t> image(16 + data);
    image[0] = 'N'; image[1] = 'E'; image[2] = 'S'; image[3] = 0x1A;
    image[4] = b4; image[5] = b5; image[6] = flags6; image[7] = flags7; image[9] = b9;
    for (size_t i = 0; i < data; ++i) image[16 + i] = uint8_t(i % 251);
    return image;
}

struct Parsed {
    std::unique_ptr<NES::ROM> rom;
    std::string output;
};

Parsed parse(const std::vector<uint8_t>& image) {
    testing::internal::CaptureStdout();
    auto rom = std::make_unique<NES::ROM>(image.size(), image.data());
    return {std::move(rom), testing::internal::GetCapturedStdout()};
}

struct SizeCase {
    const char* name;
    uint8_t b4, b5, flags7, b9;
    bool nes2;
    int32_t prg_size, chr_size;
    const char* output;
};

TEST(RomLoader, HeaderFormsGiveSizesAndLines) {
    const SizeCase cases[] = {
        {"iNES", 2, 1, 0x00, 0x00, false, 32768, 8192, "No Battery\niNES\n1\n"},
        {"iNES ignores byte 9", 1, 0, 0x00, 0x21, false, 16384, 0, "No Battery\niNES\n0\n"},
        {"flags7 0x0C is iNES", 1, 2, 0x0C, 0x21, false, 16384, 16384, "No Battery\niNES\n2\n"},
        {"flags7 0x04 is iNES", 1, 0, 0x04, 0x21, false, 16384, 0, "No Battery\niNES\n0\n"},
        {"counts are unsigned", 0x80, 0x81, 0x00, 0x00, false, 128 * 16384, 129 * 8192, "No Battery\niNES\n129\n"},
        {"NES 2.0 plain", 0x02, 0x04, 0x08, 0x21, true, 0x102 * 16384, 0x204 * 8192, "No Battery\n"},
        {"NES 2.0 exponent 2^16", 0x40, 0x00, 0x08, 0x0F, true, 65536, 0, "No Battery\n"},
        {"NES 2.0 exponent 3x2^16", 0x41, 0x01, 0x08, 0x0F, true, 196608, 8192, "No Battery\n"},
        {"NES 2.0 exponent 3 KB", (10 << 2) | 1, 0x00, 0x08, 0x0F, true, 3072, 0, "No Battery\n"},
        {"NES 2.0 exponent, CHR high bits", 0x40, 0x01, 0x08, 0x1F, true, 65536, 0x101 * 8192, "No Battery\n"},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t data = size_t(c.prg_size) + size_t(c.chr_size);
        const Parsed p = parse(image_with(c.b4, c.b5, 0x00, c.flags7, c.b9, data));
        const NES::ROM& rom = *p.rom;
        EXPECT_TRUE(rom.loaded);
        EXPECT_EQ(rom.nes2, c.nes2);
        EXPECT_EQ(rom.prg_size, c.prg_size);
        EXPECT_EQ(rom.chr_size, c.chr_size);
        ASSERT_EQ(rom.prg.size(), size_t(c.prg_size));
        ASSERT_EQ(rom.chr.size(), size_t(c.chr_size));
        EXPECT_EQ(rom.prg.back(), uint8_t((c.prg_size - 1) % 251));
        if (c.chr_size > 0) {
            EXPECT_EQ(rom.chr.front(), uint8_t(c.prg_size % 251));
            EXPECT_EQ(rom.chr.back(), uint8_t((data - 1) % 251));
        }
        EXPECT_EQ(p.output, c.output);
    }
}

struct FlagCase {
    const char* name;
    uint8_t flags6, flags7;
    bool battery;
    int32_t mirroring;
    int32_t mapper;
    const char* output;
};

TEST(RomLoader, FlagsGiveBatteryMirroringAndBoard) {
    const FlagCase cases[] = {
        {"horizontal", 0x00, 0x00, false, 0, 0, "No Battery\niNES\n0\n"},
        {"vertical", 0x01, 0x00, false, 1, 0, "No Battery\niNES\n0\n"},
        {"four-screen wins, battery", 0x0B, 0x00, true, 2, 0, "Battery\niNES\n0\n"},
        {"MMC1", 0x12, 0x00, true, 0, 1, "Battery\niNES\n0\n"},
        {"UxROM", 0x21, 0x00, false, 1, 2, "No Battery\niNES\n0\n"},
        {"CNROM", 0x30, 0x00, false, 0, 3, "No Battery\niNES\n0\n"},
        {"MMC3", 0x40, 0x00, false, 0, 4, "No Battery\niNES\n0\n"},
        {"NTDEC 2722 from both nibbles", 0x80, 0x20, false, 0, 40, "No Battery\niNES\n0\n"},
        {"AxROM", 0x70, 0x00, false, 0, 7, "No Battery\niNES\n0\n"},
        {"unknown 8", 0x80, 0x00, false, 0, 8, "No Battery\nUNRECOGNIZED MAPPER!\niNES\n0\n"},
        {"unknown 14", 0xE0, 0x00, false, 0, 14, "No Battery\nUNRECOGNIZED MAPPER!\niNES\n0\n"},
        {"unknown 157, NES 2.0", 0xD0, 0x98, false, 0, 0x9D, "No Battery\nUNRECOGNIZED MAPPER!\n"},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parse(image_with(1, 0, c.flags6, c.flags7, 0, 16384));
        const NES::ROM& rom = *p.rom;
        EXPECT_EQ(rom.battery, c.battery);
        EXPECT_EQ(rom.mirroring, c.mirroring);
        ASSERT_NE(rom.mapper, nullptr);
        EXPECT_EQ(rom.mapper->number, c.mapper);
        EXPECT_EQ(p.output, c.output);
    }
}

TEST(RomLoader, BoardTableBuildsEachClassInItsPowerOnState) {
    struct Case {
        int32_t number;
        bool clocked;
        bool (*is_right_class)(const NES::Mapper*);
    };
    const Case cases[] = {
        {0, false, [](const NES::Mapper* m) { return dynamic_cast<const NES::NROM*>(m) != nullptr; }},
        {1, false, [](const NES::Mapper* m) { return dynamic_cast<const NES::MMC1*>(m) != nullptr; }},
        {2, false, [](const NES::Mapper* m) { return dynamic_cast<const NES::UxROM*>(m) != nullptr; }},
        {3, false, [](const NES::Mapper* m) { return dynamic_cast<const NES::CNROM*>(m) != nullptr; }},
        {4, true, [](const NES::Mapper* m) { return dynamic_cast<const NES::MMC3*>(m) != nullptr; }},
        {40, true, [](const NES::Mapper* m) { return dynamic_cast<const NES::NTDEC2722*>(m) != nullptr; }},
        {8, false, [](const NES::Mapper* m) { return dynamic_cast<const NES::DEFAULT_MAPPER*>(m) != nullptr; }},
        {255, false, [](const NES::Mapper* m) { return dynamic_cast<const NES::DEFAULT_MAPPER*>(m) != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        testing::internal::CaptureStdout();
        const auto board = NES::make_mapper(c.number);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(board->number, c.number);
        EXPECT_EQ(board->clocked, c.clocked);
        EXPECT_TRUE(c.is_right_class(board.get()));
    }

    const NES::MMC1 mmc1;
    EXPECT_EQ(mmc1.prg_mode, 3);
    EXPECT_EQ(mmc1.chr_mode, 0);
    EXPECT_EQ(mmc1.shift, 0x10);
    const NES::MMC3 mmc3;
    EXPECT_EQ(mmc3.irq_counter, 255);
    EXPECT_EQ(mmc3.irq_latch, 255);
    EXPECT_TRUE(mmc3.irq_enabled);
    EXPECT_TRUE(mmc3.ram_enable);
    EXPECT_FALSE(mmc3.ram_protect);
    const NES::NTDEC2722 ntdec;
    EXPECT_EQ(ntdec.irq_counter, 12288);
    EXPECT_TRUE(ntdec.irq_enabled);
}

TEST(RomLoader, ResetMapperRebuildsTheBoardForTheSameNumber) {
    Parsed p = parse(image_with(1, 0, 0x40, 0x00, 0, 16384));
    auto* mmc3 = dynamic_cast<NES::MMC3*>(p.rom->mapper.get());
    ASSERT_NE(mmc3, nullptr);
    mmc3->irq_counter = 7;
    mmc3->bank_mode = 0xC0;
    p.rom->reset_mapper();
    mmc3 = dynamic_cast<NES::MMC3*>(p.rom->mapper.get());
    ASSERT_NE(mmc3, nullptr);
    EXPECT_EQ(mmc3->irq_counter, 255);
    EXPECT_EQ(mmc3->bank_mode, 0);

    Parsed unknown = parse(image_with(1, 0, 0x80, 0x00, 0, 16384));
    testing::internal::CaptureStdout();
    unknown.rom->reset_mapper();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "UNRECOGNIZED MAPPER!\n");
    EXPECT_EQ(unknown.rom->mapper->number, 8);
}

TEST(RomLoader, TrainerIsKeptApartAndPrgFollowsIt) {
    std::vector<uint8_t> image = image_with(1, 1, 0x04, 0x00, 0, 512 + 16384 + 8192);
    image[16] = 0xAA;
    image[16 + 511] = 0xBB;
    image[528] = 0xCC;
    image[528 + 16384] = 0xDD;
    const Parsed p = parse(image);
    EXPECT_EQ(p.rom->trainer[0], 0xAA);
    EXPECT_EQ(p.rom->trainer[511], 0xBB);
    EXPECT_EQ(p.rom->prg[0], 0xCC);
    EXPECT_EQ(p.rom->chr[0], 0xDD);
    EXPECT_EQ(p.rom->header[6], 0x04);
}

TEST(RomLoader, BlankImageIsZeroNromWithoutChr) {
    testing::internal::CaptureStdout();
    NES::ROM rom;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No Battery\niNES\n0\n");
    EXPECT_TRUE(rom.loaded);
    EXPECT_FALSE(rom.battery);
    EXPECT_EQ(rom.mirroring, 0);
    EXPECT_EQ(rom.prg_size, 16384);
    EXPECT_EQ(rom.chr_size, 0);
    EXPECT_TRUE(rom.chr.empty());
    ASSERT_NE(rom.mapper, nullptr);
    EXPECT_EQ(rom.mapper->number, 0);
    ASSERT_EQ(rom.prg.size(), 16384u);
    for (uint8_t b : rom.prg) ASSERT_EQ(b, 0);
}

TEST(RomBanks, PrgAndChrPiecesWrapToTheRomSize) {
    const Parsed p = parse(image_with(2, 2, 0, 0, 0, 32768 + 16384));
    NES::ROM& rom = *p.rom;
    EXPECT_EQ(rom.get_prg_bank(40), rom.prg.data() + 8192);  // 40 mod 32 = 8
    EXPECT_EQ(rom.get_prg_bank(31), rom.prg.data() + 31 * 1024);
    EXPECT_EQ(rom.get_prg_bank(-1), rom.prg.data() + 31 * 1024);
    EXPECT_EQ(rom.get_chr_bank(17), rom.chr.data() + 1024);  // 17 mod 16 = 1
    EXPECT_EQ(rom.get_chr_bank(-16), rom.chr.data());
}

TEST(RomBanks, ChrRamPiecesComeFromThePpuPatternTables) {
    const Parsed p = parse(image_with(1, 0, 0, 0, 0, 16384));
    NES::ROM& rom = *p.rom;

    // Before the PPU binds, pieces are readable zeros, never null.
    const uint8_t* early = rom.get_chr_bank(3);
    ASSERT_NE(early, nullptr);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(early[i], 0);

    uint8_t pattern_tables[8192] = {};
    rom.chr_ram = pattern_tables;
    EXPECT_EQ(rom.get_chr_bank(9), pattern_tables + 1024);
    EXPECT_EQ(rom.get_chr_bank(9), pattern_tables + 1024);
    EXPECT_EQ(rom.get_chr_bank(7), pattern_tables + 7 * 1024);
}

TEST(RomBanks, CopiesLargerThanTheRomRepeatIt) {
    // 3 KB of PRG copied as 8 KB: pieces 0,1,2,0,1,2,0,1.
    std::vector<uint8_t> image = image_with((10 << 2) | 1, 0, 0, 0x08, 0x0F, 3072);
    for (int piece = 0; piece < 3; ++piece) image[16 + piece * 1024] = uint8_t(0xA0 + piece);
    const Parsed p = parse(image);
    std::vector<uint8_t> window(8192 + 1, 0xEE);
    p.rom->copy_prg(window.data(), 0, 8);
    const uint8_t expected[8] = {0xA0, 0xA1, 0xA2, 0xA0, 0xA1, 0xA2, 0xA0, 0xA1};
    for (int piece = 0; piece < 8; ++piece) EXPECT_EQ(window[piece * 1024], expected[piece]) << piece;
    EXPECT_EQ(window[8192], 0xEE);  // nothing written past the window
}

struct BadImage {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
};

TEST(RomLoader, UnusableImagesThrowInvalidArgumentAndPrintNothing) {
    std::vector<uint8_t> wrong_magic = image_with(1, 0, 0, 0, 0, 16384);
    wrong_magic[3] = 0x1B;
    std::vector<uint8_t> short_header = image_with(1, 0, 0, 0, 0, 0);
    short_header.resize(10);
    const BadImage cases[] = {
        {"empty", {}, "not an iNES image (bad magic)"},
        {"three bytes", {'N', 'E', 'S'}, "not an iNES image (bad magic)"},
        {"wrong magic", wrong_magic, "not an iNES image (bad magic)"},
        {"short header", short_header, "truncated image: 10 bytes, shorter than the 16-byte header"},
        {"short trainer", image_with(1, 0, 0x04, 0, 0, 300),
         "truncated image: header declares 512 bytes of trainer but only 300 follow"},
        {"short PRG", image_with(2, 0, 0, 0, 0, 16384),
         "truncated image: header declares 32768 bytes of PRG-ROM but only 16384 follow"},
        {"short PRG after trainer", image_with(1, 0, 0x04, 0, 0, 16384),
         "truncated image: header declares 16384 bytes of PRG-ROM but only 15872 follow"},
        {"short CHR", image_with(1, 1, 0, 0, 0, 16384 + 100),
         "truncated image: header declares 8192 bytes of CHR-ROM but only 100 follow"},
        {"no PRG", image_with(0, 1, 0, 0, 0, 8192), "image has no PRG-ROM"},
        {"no PRG, NES 2.0", image_with(0, 0, 0, 0x08, 0, 0), "image has no PRG-ROM"},
        {"exponent form below 1 KB", image_with(0x01, 0, 0, 0x08, 0x0F, 16), "PRG-ROM size 3 is not a multiple of 1 KB"},
        {"exponent form 2^31", image_with(31 << 2, 0, 0, 0x08, 0x0F, 0),
         "PRG-ROM size 1 x 2^31 (exponent form) does not fit in 32 bits"},
        {"exponent form 7x2^63", image_with(0xFF, 0, 0, 0x08, 0x0F, 0),
         "PRG-ROM size 7 x 2^63 (exponent form) does not fit in 32 bits"},
    };
    for (const BadImage& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        try {
            NES::ROM rom(c.bytes.size(), c.bytes.data());
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

TEST(RomLoader, FailedReloadLeavesTheImageAsItWas) {
    Parsed p = parse(image_with(2, 1, 0x12, 0, 0, 32768 + 8192));
    const std::vector<uint8_t> bad = image_with(2, 0, 0, 0, 0, 100);
    EXPECT_THROW(p.rom->load_arr(bad.size(), bad.data()), std::invalid_argument);
    EXPECT_EQ(p.rom->prg_size, 32768);
    EXPECT_EQ(p.rom->chr.size(), 8192u);
    EXPECT_EQ(p.rom->mapper->number, 1);
    EXPECT_TRUE(p.rom->battery);
}

std::string temp_path(const char* name) { return testing::TempDir() + "vintara_rom_" + name; }

TEST(RomFile, ReadsTheWholeFile) {
    std::vector<uint8_t> image = image_with(1, 1, 0x31, 0, 0, 16384 + 8192);
    image.push_back(0x99);  // trailing bytes are ignored
    const std::string path = temp_path("whole.nes");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);

    testing::internal::CaptureStdout();
    NES::ROM rom(path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No Battery\niNES\n1\n");
    std::remove(path.c_str());
    EXPECT_EQ(rom.mapper->number, 3);
    EXPECT_EQ(rom.mirroring, 1);
    EXPECT_EQ(std::vector<uint8_t>(rom.prg.begin(), rom.prg.end()),
              std::vector<uint8_t>(image.begin() + 16, image.begin() + 16 + 16384));
    EXPECT_EQ(rom.chr.back(), image[16 + 16384 + 8191]);
}

TEST(RomFile, UnreadablePathsThrowSystemErrorWithErrno) {
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {temp_path("does_not_exist.nes"), ENOENT},
        {testing::TempDir(), EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            NES::ROM rom(c.path.c_str());
            ADD_FAILURE() << "no exception";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.error);
            EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
        }
    }
}

TEST(RomFile, NotAnImageFileThrowsInvalidArgument) {
    const std::string path = temp_path("text.nes");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("hello", f);
    std::fclose(f);
    EXPECT_THROW(NES::ROM rom(path.c_str()), std::invalid_argument);
    std::remove(path.c_str());
}

TEST(RomFile, ReadsNestest) {
    REQUIRE_TEST_ROM(path, "cpu/nestest.nes");
    testing::internal::CaptureStdout();
    NES::ROM rom(path.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rom.mapper->number, 0);
    EXPECT_EQ(rom.prg_size, 16384);
    EXPECT_EQ(rom.chr_size, 8192);
    // Reset vector of the 16 KB program points into $C000-$FFFF.
    EXPECT_EQ(rom.prg[0x3FFD] & 0xC0, 0xC0);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- NES 2.0 fields

struct HeaderFieldCase {
    const char* name;
    uint8_t flags6, flags7, b8, b10, b11, b12, b13, b14, b15;
    int32_t mapper, submapper, prg_ram, prg_nvram, chr_ram, chr_nvram, timing, console_type, console_detail,
        misc_roms, expansion;
};

TEST(RomLoader, Nes2HeaderFieldsAreReadWhole) {
    const HeaderFieldCase cases[] = {
        // iNES: 8 KB of PRG-RAM (kept by a battery if there is one), nothing else.
        {"iNES", 0x40, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 8192, 0, 0, 0, 0, 0, 0, 0, 0},
        {"iNES with a battery", 0x12, 0x00, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 8192, 0, 0, 0, 0, 0, 0, 0},
        // NES 2.0: byte 8 the mapper's bits 8-11 and the submapper; bytes 10
        // and 11 shift counts (64 << n, 0 none); 12 timing; 7 bits 0-1 and 13
        // the console; 14 misc ROMs; 15 the expansion device.
        {"no RAM", 0x00, 0x08, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"mapper bits 8-11, submapper", 0x40, 0x08, 0x31, 0x07, 0x09, 0, 0, 0, 0, 260, 3, 8192, 0, 32768, 0, 0, 0, 0, 0,
         0},
        {"NVRAM beside RAM", 0x52, 0x18, 0x00, 0x77, 0x77, 0, 0, 0, 0, 21, 0, 8192, 8192, 8192, 8192, 0, 0, 0, 0, 0},
        {"battery without an NVRAM size", 0x12, 0x08, 0x00, 0x09, 0x00, 0, 0, 0, 0, 1, 0, 0, 32768, 0, 0, 0, 0, 0, 0, 0},
        {"128 KB MMC5 RAM", 0x50, 0x08, 0x00, 0x0B, 0x00, 0, 0, 0, 0, 5, 0, 131072, 0, 0, 0, 0, 0, 0, 0, 0},
        {"PAL", 0x00, 0x08, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
        {"Dendy", 0x00, 0x08, 0, 0, 0, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0},
        {"Vs. System", 0x00, 0x09, 0, 0, 0, 0, 0x23, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x23, 0, 0},
        {"extended console", 0x00, 0x0B, 0, 0, 0, 0x02, 0x05, 0x02, 0x2A, 0, 0, 0, 0, 0, 0, 2, 3, 0x05, 2, 0x2A},
    };
    for (const HeaderFieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = image_with(1, 1, c.flags6, c.flags7, 0, 16384 + 8192);
        image[8] = c.b8;
        image[10] = c.b10;
        image[11] = c.b11;
        image[12] = c.b12;
        image[13] = c.b13;
        image[14] = c.b14;
        image[15] = c.b15;
        const Parsed p = parse(image);
        EXPECT_EQ(p.rom->mapper->number, c.mapper);
        EXPECT_EQ(p.rom->submapper, c.submapper);
        EXPECT_EQ(p.rom->prg_ram_size, c.prg_ram);
        EXPECT_EQ(p.rom->prg_nvram_size, c.prg_nvram);
        EXPECT_EQ(p.rom->chr_ram_size, c.chr_ram);
        EXPECT_EQ(p.rom->chr_nvram_size, c.chr_nvram);
        EXPECT_EQ(p.rom->timing, c.timing);
        EXPECT_EQ(p.rom->console_type, c.console_type);
        EXPECT_EQ(p.rom->console_detail, c.console_detail);
        EXPECT_EQ(p.rom->misc_roms, c.misc_roms);
        EXPECT_EQ(p.rom->expansion_device, c.expansion);
        EXPECT_EQ(p.rom->board_facts().prg_ram_size, c.prg_ram + c.prg_nvram);
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------- the header alone

// The header's 16 bytes and the image's length tell what the whole image tells.
TEST(RomHeader, TheHeaderAloneTellsWhatTheWholeImageTells) {
    std::vector<uint8_t> nes2 = image_with(2, 1, 0x53, 0x08 | 0x10, 0, 32768 + 8192);
    nes2[8] = 0x21;   // submapper 2, mapper bits 8-11: 1
    nes2[10] = 0x70;  // 8 KB kept by the battery
    nes2[12] = 0x01;  // PAL
    std::vector<uint8_t> short_chr = image_with(1, 1, 0, 0, 0, 16384 + 8192);
    short_chr.resize(short_chr.size() - 1);
    const std::vector<uint8_t> images[] = {
        image_with(1, 1, 0x31, 0, 0, 16384 + 8192),
        image_with(1, 0, 0x06, 0, 0, 512 + 16384),  // a trainer and a battery
        nes2,
        short_chr,
        image_with(0, 1, 0, 0, 0, 8192),
        image_with(31 << 2, 0, 0, 0x08, 0x0F, 0),
    };
    for (const std::vector<uint8_t>& image : images) {
        SCOPED_TRACE(image.size());
        NES::Header whole, alone;
        const NES::HeaderProblem from_whole = NES::read_header(image.data(), image.size(), int64_t(image.size()), whole);
        const NES::HeaderProblem from_alone = NES::read_header(image.data(), 16, int64_t(image.size()), alone);
        EXPECT_EQ(NES::problem_text(from_alone), NES::problem_text(from_whole));
        if (from_whole) {
            testing::internal::CaptureStdout();
            try {
                NES::ROM rom(image.size(), image.data());
                ADD_FAILURE() << "no exception";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(e.what(), NES::problem_text(from_whole));
            }
            testing::internal::GetCapturedStdout();
            continue;
        }
        const Parsed p = parse(image);
        const NES::ROM& rom = *p.rom;
        for (const NES::Header* facts : {&whole, &alone}) {
            EXPECT_EQ(facts->nes2, rom.nes2);
            EXPECT_EQ(facts->mapper, rom.mapper->number);
            EXPECT_EQ(facts->submapper, rom.submapper);
            EXPECT_EQ(facts->prg_size, rom.prg_size);
            EXPECT_EQ(facts->chr_size, rom.chr_size);
            EXPECT_EQ(facts->trainer, rom.has_trainer);
            EXPECT_EQ(facts->battery, rom.battery);
            EXPECT_EQ(facts->mirroring, rom.mirroring);
            EXPECT_EQ(facts->prg_ram_size, rom.prg_ram_size);
            EXPECT_EQ(facts->prg_nvram_size, rom.prg_nvram_size);
            EXPECT_EQ(facts->chr_ram_size, rom.chr_ram_size);
            EXPECT_EQ(facts->chr_nvram_size, rom.chr_nvram_size);
            EXPECT_EQ(facts->timing, rom.timing);
            EXPECT_EQ(facts->console_type, rom.console_type);
        }
    }
}

TEST(RomHeader, FewerThanSixteenBytesAreAShortHeaderOrNoImage) {
    const uint8_t bytes[] = {'N', 'E', 'S', 0x1A, 1, 0, 0, 0, 0, 0};
    NES::Header facts;
    EXPECT_EQ(NES::problem_text(NES::read_header(bytes, sizeof bytes, 40000, facts)),
              "truncated image: 10 bytes, shorter than the 16-byte header");
    EXPECT_EQ(NES::read_header(bytes, 3, 3, facts).kind, NES::HeaderProblem::bad_magic);
    EXPECT_EQ(NES::read_header(nullptr, 16, 16, facts).kind, NES::HeaderProblem::bad_magic);
}

}  // namespace
