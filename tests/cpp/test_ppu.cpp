// PPU unit tests: video memory, timing and pixels, driven directly (register
// bytes in the CPU's memory, video memory and OAM filled by hand).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cpu/cpu.h"
#include "machine.h"
#include "ppu.h"
#include "rom.h"

namespace {

constexpr int64_t FRAME_DOTS = 89342;

// Colours used by the fixtures, all with distinct RGB values.
constexpr uint8_t BACKDROP = 0x0F;  // (0, 0, 0)
constexpr uint8_t BG_COLOURS[4][3] = {
    {0x16, 0x2A, 0x12}, {0x06, 0x1A, 0x02}, {0x26, 0x3A, 0x22}, {0x07, 0x19, 0x03}};
constexpr uint8_t SPRITE_COLOURS[4][3] = {
    {0x24, 0x38, 0x11}, {0x14, 0x28, 0x01}, {0x34, 0x18, 0x21}, {0x05, 0x29, 0x31}};

uint32_t rgb_of(uint8_t palette_value) {
    const uint8_t* c = NES::NTSC_TO_RGB[palette_value & 0x3F];
    return (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | c[2];
}

class PpuTest : public ::testing::Test {
protected:
    std::unique_ptr<NES::CPU> cpu = std::make_unique<NES::CPU>();
    std::unique_ptr<NES::PPU> ppu = std::make_unique<NES::PPU>(cpu.get());

    uint8_t& ctrl() { return cpu->memory[0x2000]; }
    uint8_t& mask() { return cpu->memory[0x2001]; }
    uint8_t& status() { return cpu->memory[0x2002]; }

    void load_palettes() {
        ppu->memory[0x3F00] = BACKDROP;
        for (int p = 0; p < 4; ++p)
            for (int i = 0; i < 3; ++i) {
                ppu->memory[0x3F01 + 4 * p + i] = BG_COLOURS[p][i];
                ppu->memory[0x3F11 + 4 * p + i] = SPRITE_COLOURS[p][i];
            }
    }

    // Pattern `tile` of table $0000/$1000: row r, column c has value values[r][c].
    void set_tile(int table, int tile, const int values[8][8]) {
        uint8_t* base = ppu->memory + table * 0x1000 + tile * 16;
        for (int r = 0; r < 8; ++r) {
            uint8_t lo = 0, hi = 0;
            for (int c = 0; c < 8; ++c) {
                lo |= uint8_t((values[r][c] & 1) << (7 - c));
                hi |= uint8_t(((values[r][c] >> 1) & 1) << (7 - c));
            }
            base[r] = lo;
            base[r + 8] = hi;
        }
    }
    void set_solid_tile(int table, int tile, int value) {
        int values[8][8];
        for (auto& row : values)
            for (int& v : row) v = value;
        set_tile(table, tile, values);
    }
    // A tile that is transparent except for one pixel.
    void set_dot_tile(int table, int tile, int row, int column, int value) {
        int values[8][8] = {};
        values[row][column] = value;
        set_tile(table, tile, values);
    }
    void fill_nametable(uint8_t tile) { std::memset(ppu->memory + 0x2000, tile, 960); }
    void set_sprite(int index, uint8_t y, uint8_t tile, uint8_t attributes, uint8_t x) {
        ppu->oam[4 * index] = y;
        ppu->oam[4 * index + 1] = tile;
        ppu->oam[4 * index + 2] = attributes;
        ppu->oam[4 * index + 3] = x;
    }
    void hide_all_sprites() { std::memset(ppu->oam, 0xFF, sizeof(ppu->oam)); }

    void run_dots(int64_t n) {
        for (int64_t i = 0; i < n; ++i) ppu->cycle();
    }
    // Steps to the start of the next frame (line 0, dot 0).
    void to_next_frame() {
        const int64_t start = ppu->frames;
        while (ppu->frames == start) ppu->cycle();
    }
    // Steps until the PPU is about to run (line, dot).
    void run_to(int line, int dot) {
        while (ppu->scanline != line || ppu->dot != dot) ppu->cycle();
    }
    // Draws one whole frame scrolled by `t` and fine X, starting from `v` = `t`.
    void draw_frame() {
        to_next_frame();
        ppu->v = ppu->t;
        to_next_frame();
    }

    uint32_t rgb(int row, int column) const {
        const uint8_t* p = ppu->picture[row][column];
        return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
};

// ---------------------------------------------------------------- memory

TEST_F(PpuTest, NametableMirroringFolds) {
    struct Case {
        int32_t mirroring;
        uint16_t written, read_back;
    };
    const Case cases[] = {
        {0, 0x2400, 0x2000}, {0, 0x2C00, 0x2800}, {0, 0x2FFF, 0x2BFF},
        {1, 0x2800, 0x2000}, {1, 0x2C00, 0x2400}, {1, 0x2BFF, 0x23FF},
        {3, 0x2C05, 0x2005}, {3, 0x2805, 0x2405},
        {0, 0x3456, 0x2056}, {1, 0x3456, 0x2456}, {1, 0x3856, 0x2056},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mirroring " << c.mirroring << " write $" << std::hex << c.written);
        std::memset(ppu->memory + 0x2000, 0, 0x1000);
        ppu->mirroring = c.mirroring;
        ppu->write(c.written, 0xA5);
        EXPECT_EQ(ppu->read(c.read_back), 0xA5);
        EXPECT_EQ(ppu->read(c.written), 0xA5);
    }

    // Four-screen: every slot is its own memory.
    ppu->mirroring = 2;
    std::memset(ppu->memory + 0x2000, 0, 0x1000);
    ppu->write(0x2C00, 0x11);
    EXPECT_EQ(ppu->read(0x2C00), 0x11);
    EXPECT_EQ(ppu->read(0x2000), 0);
    EXPECT_EQ(ppu->read(0x2400), 0);
    EXPECT_EQ(ppu->read(0x2800), 0);
    EXPECT_EQ(ppu->read(0x3C00), 0x11);
}

TEST_F(PpuTest, PaletteMirrorsAndWholeBytes) {
    struct Case {
        uint16_t address, backing;
    };
    const Case cases[] = {{0x3F10, 0x3F00}, {0x3F14, 0x3F04}, {0x3F18, 0x3F08}, {0x3F1C, 0x3F0C},
                          {0x3F30, 0x3F00}, {0x3F25, 0x3F05}, {0x3FFF, 0x3F1F}, {0x3F11, 0x3F11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "$" << c.address);
        uint16_t folded = c.address;
        ppu->map_memory(folded);
        EXPECT_EQ(folded, c.backing);
        ppu->write(c.address, 0x3C);
        EXPECT_EQ(ppu->memory[c.backing], 0x3C);
    }
    ppu->write(0x3F01, 0xFF);
    EXPECT_EQ(ppu->read(0x3F01), 0xFF);

    // Pattern tables are stored as written; addresses beyond 14 bits stay in range.
    ppu->write(0x1FFF, 0x42);
    EXPECT_EQ(ppu->read(0x1FFF), 0x42);
    EXPECT_EQ(ppu->read(0x5FFF), 0x42);
    EXPECT_EQ(ppu->get_addr(ppu->memory + 0x2345), 0x2345);
}

// At power the palette holds what blargg's console reads back (his
// power_up_palette test's table), read through $2007 as a program reads it.
TEST(PpuPowerUp, PaletteHoldsTheConsolesPowerUpValues) {
    TestMachine m = TestMachine::from_bytes(make_ines(2, 1));
    const uint8_t expected[32] = {0x09, 0x01, 0x00, 0x01, 0x00, 0x02, 0x02, 0x0D, 0x08, 0x10, 0x08,
                                  0x24, 0x00, 0x00, 0x04, 0x2C, 0x09, 0x01, 0x34, 0x03, 0x00, 0x04,
                                  0x00, 0x14, 0x08, 0x3A, 0x00, 0x02, 0x00, 0x20, 0x2C, 0x08};
    m.cpu->write_address(0x2006, 0x3F);
    m.cpu->write_address(0x2006, 0x00);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(m.cpu->read_address(0x2007) & 0x3F, expected[i]) << "$3F" << std::hex << i;
}

// $2007 writes reach the pattern tables of CHR-RAM only: CHR-ROM (NROM,
// CNROM) keeps its bytes.
TEST(PpuPatternWrites, ChrRomTakesNoWritesChrRamDoes) {
    const struct {
        int mapper, chr_units;
        bool writable;
    } cases[] = {{0, 1, false}, {3, 2, false}, {0, 0, true}, {2, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mapper);
        TestMachine m = TestMachine::from_bytes(make_ines(2, c.chr_units, c.mapper));
        const uint8_t before = m.ppu->memory[0x0123];
        m.cpu->write_address(0x2006, 0x01);
        m.cpu->write_address(0x2006, 0x23);
        m.cpu->write_address(0x2007, static_cast<uint8_t>(before ^ 0x5A));
        EXPECT_EQ(m.ppu->memory[0x0123], c.writable ? before ^ 0x5A : before);
    }
}

TEST_F(PpuTest, ScrollIncrements) {
    struct Case {
        uint16_t before;
        bool vertical;
        uint16_t after;
    };
    const Case cases[] = {
        {0x0000, false, 0x0001}, {0x001E, false, 0x001F},
        {0x001F, false, 0x0400},  // coarse X 31 wraps into the next horizontal nametable
        {0x041F, false, 0x0000},
        {0x0000, true, 0x1000}, {0x6000, true, 0x7000},
        {0x7000 | (28 << 5), true, 29 << 5},
        {0x7000 | (29 << 5), true, 0x0800},  // coarse Y 29, fine Y 7: next vertical nametable
        {0x7800 | (29 << 5) | 5, true, 0x0005},
        {0x7000 | (31 << 5), true, 0x0000},  // coarse Y 31 wraps without switching
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "v=$" << c.before << (c.vertical ? " vert" : " horiz"));
        ppu->v = c.before;
        if (c.vertical) ppu->v_vert();
        else ppu->v_horiz();
        EXPECT_EQ(ppu->v, c.after);
    }
}

// ---------------------------------------------------------------- binding

TEST(PpuBinding, ConstructionState) {
    auto cpu = std::make_unique<NES::CPU>();
    auto ppu = std::make_unique<NES::PPU>(cpu.get());
    EXPECT_EQ(ppu->scanline, 0);
    EXPECT_EQ(ppu->dot, 25);
    EXPECT_EQ(ppu->frames, 0);
    EXPECT_EQ(ppu->total_cycles, 0);
    EXPECT_EQ(cpu->ppu, ppu.get());
    EXPECT_EQ(ppu->PPUCTRL, cpu->memory + 0x2000);
    EXPECT_EQ(ppu->PPUSTATUS, cpu->memory + 0x2002);
    EXPECT_EQ(ppu->PPUDATA, cpu->memory + 0x2007);
    EXPECT_EQ(ppu->OAMDMA, cpu->memory + 0x4014);
    for (int y = 0; y < 240; y += 39)
        for (int x = 0; x < 256; x += 51) {
            EXPECT_EQ(0, std::memcmp(ppu->picture[y][x], NES::NTSC_TO_RGB[0], 3));
            EXPECT_EQ(ppu->color_cache[y][x], 0);
        }
}

TEST(PpuBinding, StandaloneStepsSafely) {
    auto ppu = std::make_unique<NES::PPU>();
    ppu->detached_registers[1] = 0x18;  // rendering on, empty memory
    for (int64_t i = 0; i < FRAME_DOTS; ++i) ppu->cycle();
    EXPECT_EQ(ppu->frames, 1);
    EXPECT_FALSE(ppu->nmi_flag);
}

TEST(PpuBinding, ChrRomIsCopiedInPieces) {
    // 16 KB of CHR-ROM, each 1 KB piece filled with its number: the first 8 KB are bound.
    auto image = make_ines(1, 2);
    for (int piece = 0; piece < 16; ++piece)
        std::memset(image.data() + 16 + 16384 + piece * 1024, 0x10 + piece, 1024);
    NES::ROM rom(image.size(), image.data());
    auto ppu = std::make_unique<NES::PPU>();
    ppu->loadRom(&rom);
    for (int piece = 0; piece < 8; ++piece) {
        EXPECT_EQ(ppu->memory[piece * 1024], 0x10 + piece);
        EXPECT_EQ(ppu->memory[piece * 1024 + 1023], 0x10 + piece);
    }
    EXPECT_EQ(ppu->mapper, rom.mapper.get());
}

TEST(PpuBinding, ChrRamIsThePatternTables) {
    auto image = make_ines(1, 0, 0, /*vertical*/ 1);
    NES::ROM rom(image.size(), image.data());
    auto ppu = std::make_unique<NES::PPU>();
    ppu->mirroring = 3;
    testing::internal::CaptureStdout();
    ppu->loadRom(&rom);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CHR-RAM Copied.\n");
    EXPECT_EQ(rom.chr_ram, ppu->memory);
    EXPECT_EQ(ppu->mirroring, 1);  // re-binding restores the header's mirroring
    ppu->write(0x0123, 0x77);
    EXPECT_EQ(rom.get_chr_bank(8)[0x123], 0x77);
}

// ---------------------------------------------------------------- timing

TEST_F(PpuTest, FrameLengthAndFirstFrame) {
    run_dots(FRAME_DOTS - 25 - 1);
    EXPECT_EQ(ppu->frames, 0);
    EXPECT_EQ(ppu->scanline, 261);
    EXPECT_EQ(ppu->dot, 340);
    ppu->cycle();
    EXPECT_EQ(ppu->frames, 1);
    EXPECT_EQ(ppu->scanline, 0);
    EXPECT_EQ(ppu->dot, 0);

    // With rendering on, an odd frame (the count is 1) skips a dot of the
    // pre-render line; an even one does not.
    mask() = 0x18;
    run_dots(FRAME_DOTS - 2);
    EXPECT_EQ(ppu->frames, 1);
    ppu->cycle();
    EXPECT_EQ(ppu->frames, 2);
    EXPECT_EQ(ppu->total_cycles, 2 * FRAME_DOTS - 25 - 1);
    run_dots(FRAME_DOTS - 1);
    EXPECT_EQ(ppu->frames, 2);
    ppu->cycle();
    EXPECT_EQ(ppu->frames, 3);

    // With rendering off, odd frames keep every dot.
    mask() = 0;
    run_dots(FRAME_DOTS - 1);
    EXPECT_EQ(ppu->frames, 3);
    ppu->cycle();
    EXPECT_EQ(ppu->frames, 4);
}

// The skip is decided by whether rendering is on as the PPU finishes dot
// 338 of the pre-render line: a mask written after that changes nothing.
TEST_F(PpuTest, OddFrameSkipSeesTheMaskAfterDot338) {
    struct Case {
        int dot;  // where rendering is switched on
        bool skipped;
    } cases[] = {{337, true}, {338, true}, {339, false}, {340, false}};
    for (const Case& c : cases) {
        cpu = std::make_unique<NES::CPU>();
        ppu = std::make_unique<NES::PPU>(cpu.get());
        run_dots(FRAME_DOTS - 25);  // frame 1 (odd) begins
        ASSERT_EQ(ppu->frames, 1);
        run_to(261, c.dot);
        mask() = 0x08;
        const int64_t start = ppu->total_cycles;
        while (ppu->frames == 1) ppu->cycle();
        EXPECT_EQ(ppu->total_cycles - start, 341 - c.dot - (c.skipped ? 1 : 0)) << "rendering on at dot " << c.dot;
    }
}

// Greyscale ($2001 bit 0) keeps the grey column of the palette ($x0);
// each emphasis bit (5-7: red, green, blue) dims the two other channels to
// about three quarters. Back to neither, the row shows the plain colours
// again although its palette values did not change.
TEST_F(PpuTest, GreyscaleAndEmphasisColourThePicture) {
    ppu->memory[0x3F00] = 0x16;  // the backdrop: a red
    const uint8_t* plain = NES::NTSC_TO_RGB[0x16];
    const uint8_t* grey = NES::NTSC_TO_RGB[0x10];
    auto dimmed = [](int v, int times) {
        for (int i = 0; i < times; ++i) v = (v * 191 + 128) / 256;
        return v;
    };
    struct Case {
        uint8_t mask;
        uint8_t colour;  // palette value kept for the pixel
        int r, g, b;
    } cases[] = {
        {0x00, 0x16, plain[0], plain[1], plain[2]},
        {0x01, 0x10, grey[0], grey[1], grey[2]},
        {0x20, 0x16, plain[0], dimmed(plain[1], 1), dimmed(plain[2], 1)},
        {0xC0, 0x16, dimmed(plain[0], 2), dimmed(plain[1], 1), dimmed(plain[2], 1)},
        {0xE1, 0x10, dimmed(grey[0], 2), dimmed(grey[1], 2), dimmed(grey[2], 2)},
        {0x00, 0x16, plain[0], plain[1], plain[2]},
    };
    for (const Case& c : cases) {
        mask() = c.mask;  // rendering off: every visible pixel is the backdrop
        to_next_frame();
        run_to(120, 0);
        const uint8_t* pixel = ppu->picture[100][37];
        EXPECT_EQ(ppu->color_cache[100][37], c.colour) << "mask " << int(c.mask);
        EXPECT_EQ(pixel[0], c.r) << "mask " << int(c.mask);
        EXPECT_EQ(pixel[1], c.g) << "mask " << int(c.mask);
        EXPECT_EQ(pixel[2], c.b) << "mask " << int(c.mask);
    }
}

TEST_F(PpuTest, VblankAndNmiWindow) {
    status() = 0x60;  // sprite 0 hit and overflow left from the frame
    run_to(241, 1);
    EXPECT_FALSE(ppu->nmi_flag);
    EXPECT_EQ(status() & 0x80, 0);
    ppu->cycle();
    EXPECT_TRUE(ppu->nmi_flag);
    EXPECT_TRUE(ppu->vblank);
    EXPECT_EQ(status(), 0xE0);

    run_to(261, 1);
    EXPECT_TRUE(ppu->nmi_flag);
    ppu->cycle();
    EXPECT_FALSE(ppu->nmi_flag);
    EXPECT_FALSE(ppu->vblank);
    EXPECT_EQ(status(), 0x00);
}

TEST_F(PpuTest, SuppressedVblankStart) {
    struct Case {
        bool vblank_suppressed, nmi_suppressed;
    };
    for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}}) {
        run_to(241, 1);
        ppu->vblank_suppressed = c.vblank_suppressed;
        ppu->nmi_suppressed = c.nmi_suppressed;
        ppu->cycle();
        EXPECT_EQ(ppu->nmi_flag, !c.nmi_suppressed);
        EXPECT_EQ((status() & 0x80) != 0, !c.vblank_suppressed);
        run_to(261, 2);
        EXPECT_FALSE(ppu->vblank_suppressed);
        EXPECT_FALSE(ppu->nmi_suppressed);
    }
}

TEST_F(PpuTest, PreRenderLineCopiesOnlyVerticalBits) {
    mask() = 0x08;
    run_to(261, 0);
    ppu->v = 0x041F;
    ppu->t = 0x7BE0 | 0x0015;
    run_to(0, 0);
    EXPECT_EQ(ppu->v, 0x7BE0 | 0x041F);
}

// ---------------------------------------------------------------- pixels

TEST_F(PpuTest, RenderingOffDrawsBackdrop) {
    load_palettes();
    set_solid_tile(0, 1, 3);
    fill_nametable(1);
    set_sprite(0, 20, 1, 0, 20);
    ppu->memory[0x3F00] = 0x0D;
    mask() = 0x06;  // left-column bits alone do not render
    draw_frame();
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 256; ++x) ASSERT_EQ(rgb(y, x), 0u) << y << "," << x;

    ppu->memory[0x3F00] = 0x21;
    draw_frame();
    EXPECT_EQ(rgb(0, 0), rgb_of(0x21));
    EXPECT_EQ(rgb(239, 255), rgb_of(0x21));
}

TEST_F(PpuTest, PaletteBytesAboveSixBitsUseLowBits) {
    for (const uint8_t byte : {uint8_t(0x56), uint8_t(0x80 | 0x2A), uint8_t(0xFF)}) {
        ppu->memory[0x3F00] = byte;
        draw_frame();
        EXPECT_EQ(rgb(100, 100), rgb_of(byte & 0x3F)) << int(byte);
    }
}

TEST_F(PpuTest, ColorCacheWritesOnlyChangedPixels) {
    load_palettes();
    set_solid_tile(0, 1, 1);
    fill_nametable(1);
    mask() = 0x0A;
    draw_frame();
    ASSERT_EQ(rgb(50, 60), rgb_of(BG_COLOURS[0][0]));

    // A pixel whose palette value does not change is not rewritten.
    ppu->picture[50][60][0] = 1;
    draw_frame();
    EXPECT_EQ(ppu->picture[50][60][0], 1);

    // Changing the palette entry changes every pixel drawn with it.
    ppu->memory[0x3F01] = 0x21;
    draw_frame();
    EXPECT_EQ(rgb(50, 60), rgb_of(0x21));
    EXPECT_EQ(ppu->color_cache[50][60], 0x21);
}

TEST_F(PpuTest, FineXScroll) {
    load_palettes();
    const int tile_a[8] = {0, 1, 2, 3, 0, 1, 2, 3};
    const int tile_b[8] = {3, 3, 2, 2, 1, 1, 0, 0};
    int a[8][8], b[8][8];
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            a[r][c] = tile_a[c];
            b[r][c] = tile_b[c];
        }
    set_tile(0, 1, a);
    set_tile(0, 2, b);
    for (int i = 0; i < 960; ++i) ppu->memory[0x2000 + i] = (i % 2 == 0) ? 1 : 2;
    ppu->x = 3;
    mask() = 0x0A;
    draw_frame();

    for (int row : {0, 77, 239}) {
        for (int column = 0; column < 256; ++column) {
            // Screen column c shows pixel c + 3 of the row of tiles A B A B ...
            const int p = column + 3;
            const int value = (p / 8) % 2 == 0 ? tile_a[p % 8] : tile_b[p % 8];
            const uint32_t expected = value == 0 ? rgb_of(BACKDROP) : rgb_of(BG_COLOURS[0][value - 1]);
            ASSERT_EQ(rgb(row, column), expected) << "row " << row << " column " << column;
        }
    }
}

TEST_F(PpuTest, CoarseScrollWrapsIntoNextNametable) {
    load_palettes();
    set_solid_tile(0, 1, 1);
    set_solid_tile(0, 2, 2);
    ppu->mirroring = 1;  // $2000 and $2400 side by side
    fill_nametable(1);
    std::memset(ppu->memory + 0x2400, 2, 960);
    ppu->t = 30;  // start at coarse X 30 of $2000
    mask() = 0x0A;
    draw_frame();
    EXPECT_EQ(rgb(10, 0), rgb_of(BG_COLOURS[0][0]));
    EXPECT_EQ(rgb(10, 15), rgb_of(BG_COLOURS[0][0]));
    EXPECT_EQ(rgb(10, 16), rgb_of(BG_COLOURS[0][1]));
    EXPECT_EQ(rgb(200, 255), rgb_of(BG_COLOURS[0][1]));
}

TEST_F(PpuTest, AttributeQuadrants) {
    load_palettes();
    set_solid_tile(0, 1, 1);
    fill_nametable(1);
    // Quadrants: top-left 0, top-right 1, bottom-left 2, bottom-right 3.
    ppu->memory[0x23C0] = 0xE4;
    ppu->memory[0x23C1] = 0x1B;  // the reverse order for the next 32 columns
    ppu->memory[0x23C8] = 0x55;  // every quadrant palette 1 in rows 32-63
    mask() = 0x0A;
    draw_frame();
    struct Case {
        int row, column, palette;
    };
    const Case cases[] = {
        {0, 0, 0},   {15, 15, 0}, {0, 16, 1},  {15, 31, 1}, {16, 0, 2},  {31, 15, 2},
        {16, 16, 3}, {31, 31, 3}, {0, 32, 3},  {0, 48, 2},  {16, 32, 1}, {16, 48, 0},
        {32, 0, 1},  {63, 31, 1}, {64, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rgb(c.row, c.column), rgb_of(BG_COLOURS[c.palette][0])) << c.row << "," << c.column;
}

TEST_F(PpuTest, SpriteFlips8x8) {
    load_palettes();
    set_dot_tile(0, 5, 1, 2, 3);  // one opaque pixel at row 1, column 2
    mask() = 0x1E;
    struct Case {
        uint8_t attributes;
        int row, column;  // within the sprite
    };
    const Case cases[] = {{0x00, 1, 2}, {0x40, 1, 5}, {0x80, 6, 2}, {0xC0, 6, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "attributes " << int(c.attributes));
        hide_all_sprites();
        set_sprite(0, 40, 5, static_cast<uint8_t>(c.attributes | 2), 60);
        draw_frame();
        // OAM Y = 40 puts sprite row 0 on screen row 41.
        for (int r = 0; r < 8; ++r)
            for (int col = 0; col < 8; ++col) {
                const uint32_t expected = (r == c.row && col == c.column) ? rgb_of(SPRITE_COLOURS[2][2]) : 0u;
                ASSERT_EQ(rgb(41 + r, 60 + col), expected) << r << "," << col;
            }
    }
}

TEST_F(PpuTest, PatternTableSelects) {
    load_palettes();
    set_solid_tile(0, 1, 1);
    set_solid_tile(1, 1, 2);
    set_dot_tile(0, 5, 0, 0, 3);  // sprite tile 5: table $0000 opaque at column 0 ...
    set_dot_tile(1, 5, 0, 7, 3);  // ... table $1000 opaque at column 7
    fill_nametable(1);
    hide_all_sprites();
    set_sprite(0, 40, 5, 0, 60);
    mask() = 0x1E;
    struct Case {
        uint8_t ctrl;
        int bg_value, sprite_column;
    };
    const Case cases[] = {{0x00, 1, 60}, {0x08, 1, 67}, {0x10, 2, 60}, {0x18, 2, 67}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "PPUCTRL " << std::hex << int(c.ctrl));
        ctrl() = c.ctrl;
        draw_frame();
        EXPECT_EQ(rgb(20, 20), rgb_of(BG_COLOURS[0][c.bg_value - 1]));
        EXPECT_EQ(rgb(41, c.sprite_column), rgb_of(SPRITE_COLOURS[0][2]));
        EXPECT_EQ(rgb(41, 127 - c.sprite_column), rgb_of(BG_COLOURS[0][c.bg_value - 1]));
    }
}

TEST_F(PpuTest, SpriteFlips8x16) {
    load_palettes();
    // Tile 0x21 selects pattern table $1000, tiles 0x20 (top) and 0x21 (bottom).
    int top[8][8] = {}, bottom[8][8] = {};
    top[1][2] = 1;     // sprite row 1, column 2
    bottom[5][6] = 2;  // sprite row 13, column 6
    set_tile(1, 0x20, top);
    set_tile(1, 0x21, bottom);
    set_solid_tile(0, 0x20, 3);  // the same tiles in table $0000 must not be used
    ctrl() = 0x20;
    mask() = 0x1E;
    struct Case {
        uint8_t attributes;
        int row1, column1, row2, column2;
    };
    const Case cases[] = {
        {0x00, 1, 2, 13, 6}, {0x40, 1, 5, 13, 1}, {0x80, 14, 2, 2, 6}, {0xC0, 14, 5, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "attributes " << int(c.attributes));
        hide_all_sprites();
        set_sprite(0, 100, 0x21, c.attributes, 200);
        draw_frame();
        for (int r = 0; r < 16; ++r)
            for (int col = 0; col < 8; ++col) {
                uint32_t expected = 0;
                if (r == c.row1 && col == c.column1) expected = rgb_of(SPRITE_COLOURS[0][0]);
                if (r == c.row2 && col == c.column2) expected = rgb_of(SPRITE_COLOURS[0][1]);
                ASSERT_EQ(rgb(101 + r, 200 + col), expected) << r << "," << col;
            }
        EXPECT_EQ(rgb(100, 202), 0u);
        EXPECT_EQ(rgb(117, 202), 0u);
    }
}

TEST_F(PpuTest, SpriteAndBackgroundPriority) {
    load_palettes();
    // Background: columns 0-127 opaque (value 1), 128-255 transparent.
    set_solid_tile(0, 1, 1);
    fill_nametable(0);
    for (int row = 0; row < 30; ++row) std::memset(ppu->memory + 0x2000 + row * 32, 1, 16);
    set_solid_tile(0, 2, 2);
    set_solid_tile(0, 3, 3);
    hide_all_sprites();
    // Sprite 0 (behind, value 2) and sprite 1 (in front, value 3) overlap by 4 columns.
    set_sprite(0, 50, 2, 0x20 | 1, 120);
    set_sprite(1, 50, 3, 0x00 | 2, 124);
    // The same pair over the transparent half.
    set_sprite(2, 50, 2, 0x20 | 1, 160);
    set_sprite(3, 50, 3, 0x00 | 2, 164);
    mask() = 0x1E;
    draw_frame();

    const uint32_t bg = rgb_of(BG_COLOURS[0][0]);
    const uint32_t behind = rgb_of(SPRITE_COLOURS[1][1]);
    const uint32_t front = rgb_of(SPRITE_COLOURS[2][2]);
    const int row = 55;
    // Over opaque background: the lower sprite wins the overlap but is behind.
    EXPECT_EQ(rgb(row, 120), bg);
    EXPECT_EQ(rgb(row, 124), bg);
    EXPECT_EQ(rgb(row, 127), bg);
    EXPECT_EQ(rgb(row, 128), front);
    EXPECT_EQ(rgb(row, 131), front);
    // Over transparent background: the lower sprite shows, the higher only beyond it.
    EXPECT_EQ(rgb(row, 160), behind);
    EXPECT_EQ(rgb(row, 167), behind);
    EXPECT_EQ(rgb(row, 168), front);
    EXPECT_EQ(rgb(row, 171), front);
    EXPECT_EQ(rgb(row, 172), 0u);

    // Background only: no sprite pixel anywhere, background palettes only.
    mask() = 0x0A;
    draw_frame();
    EXPECT_EQ(rgb(row, 124), bg);
    EXPECT_EQ(rgb(row, 128), 0u);
    EXPECT_EQ(rgb(row, 160), 0u);
    EXPECT_EQ(rgb(row, 170), 0u);
}

TEST_F(PpuTest, LeftColumnMasks) {
    load_palettes();
    set_solid_tile(0, 1, 1);
    fill_nametable(1);
    set_solid_tile(0, 2, 2);
    hide_all_sprites();
    set_sprite(0, 10, 2, 0, 0);    // rows 11-18, columns 0-7
    set_sprite(1, 10, 2, 0, 250);  // the same sprite far right as a reference
    const uint32_t bg = rgb_of(BG_COLOURS[0][0]);
    const uint32_t sprite = rgb_of(SPRITE_COLOURS[0][1]);
    struct Case {
        uint8_t mask;
        uint32_t column0_plain, column0_sprite;
    };
    const Case cases[] = {
        {0x18, 0, 0},
        {0x1A, bg, 0},  // sprite masked: backdrop, not the background under it
        {0x1C, 0, sprite},
        {0x1E, bg, sprite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "PPUMASK " << std::hex << int(c.mask));
        mask() = c.mask;
        draw_frame();
        for (int column = 0; column < 8; ++column) {
            EXPECT_EQ(rgb(5, column), c.column0_plain);
            EXPECT_EQ(rgb(12, column), c.column0_sprite);
        }
        EXPECT_EQ(rgb(5, 8), bg);
        EXPECT_EQ(rgb(12, 8), bg);
        EXPECT_EQ(rgb(12, 252), sprite);
    }
}

TEST_F(PpuTest, Sprite0HitPosition) {
    load_palettes();
    set_solid_tile(0, 1, 1);
    fill_nametable(1);
    set_solid_tile(0, 2, 1);
    hide_all_sprites();
    set_sprite(0, 30, 2, 0, 100);
    mask() = 0x1E;
    to_next_frame();
    ppu->v = ppu->t;
    // Row 31 column 99 (dot 100): no hit yet; column 100 (dot 101): hit.
    run_to(31, 101);
    EXPECT_EQ(status() & 0x40, 0);
    ppu->cycle();
    EXPECT_EQ(status() & 0x40, 0x40);
    run_to(261, 1);
    EXPECT_EQ(status() & 0x40, 0x40);
    ppu->cycle();
    EXPECT_EQ(status() & 0x40, 0);
}

TEST_F(PpuTest, Sprite0HitConditions) {
    load_palettes();
    set_solid_tile(0, 1, 1);  // opaque background tile
    set_solid_tile(0, 2, 2);  // opaque sprite tile
    struct Case {
        const char* name;
        uint8_t mask;
        uint8_t bg_tile, sprite_tile, attributes, x;
        int oam_index;
        bool hit;
    };
    const Case cases[] = {
        {"both opaque", 0x1E, 1, 2, 0x00, 100, 0, true},
        {"sprite behind background", 0x1E, 1, 2, 0x20, 100, 0, true},
        {"background off", 0x16, 1, 2, 0x00, 100, 0, false},
        {"sprites off", 0x0E, 1, 2, 0x00, 100, 0, false},
        {"transparent background", 0x1E, 0, 2, 0x00, 100, 0, false},
        {"transparent sprite", 0x1E, 1, 0, 0x00, 100, 0, false},
        {"another sprite", 0x1E, 1, 2, 0x00, 100, 1, false},
        {"left columns unmasked", 0x1E, 1, 2, 0x00, 0, 0, true},
        {"left columns, background masked", 0x1C, 1, 2, 0x00, 0, 0, false},
        {"left columns, sprites masked", 0x1A, 1, 2, 0x00, 0, 0, false},
        {"left columns masked, sprite reaches column 8", 0x18, 1, 2, 0x00, 1, 0, true},
        {"rightmost column never hits", 0x1E, 1, 2, 0x00, 255, 0, false},
        {"column 254", 0x1E, 1, 2, 0x00, 254, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fill_nametable(c.bg_tile);
        hide_all_sprites();
        set_sprite(c.oam_index, 30, c.sprite_tile, c.attributes, c.x);
        mask() = c.mask;
        draw_frame();
        run_to(240, 0);
        EXPECT_EQ((status() & 0x40) != 0, c.hit);
    }
}

TEST_F(PpuTest, EightSpritesPerLineAndOverflow) {
    load_palettes();
    set_solid_tile(0, 2, 1);
    mask() = 0x1E;
    struct Case {
        const char* name;
        int first, count;  // OAM entries placed on rows 81-88, 20 columns apart
        uint8_t next_y, next_tile_after;  // the entry after them and the tile byte of the one after that
        bool overflow;
    };
    // The search finds eight entries, then walks on one entry per two dots,
    // stepping its byte offset on every miss, until the end of OAM.
    const Case cases[] = {
        {"eight on a line", 28, 8, 0xF0, 0xF0, false},
        {"nine on a line", 28, 9, 80, 0xF0, true},
        {"diagonal walk reads a tile byte as Y", 28, 8, 0xF0, 80, true},
        {"walk stops at the end of OAM instead of meeting entry 0 again", 0, 8, 0xF0, 0xF0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hide_all_sprites();
        for (int i = 0; i < c.count; ++i) set_sprite(c.first + i, 80, 2, 0, static_cast<uint8_t>(20 * i));
        if (c.count == 8) {
            set_sprite(c.first + 8, c.next_y, 0, 0, 0);
            set_sprite(c.first + 9, 0xF0, c.next_tile_after, 0, 0);
        }
        draw_frame();
        run_to(240, 0);
        EXPECT_EQ((status() & 0x20) != 0, c.overflow);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(rgb(85, 20 * i + 3), rgb_of(SPRITE_COLOURS[0][0])) << i;
        EXPECT_EQ(rgb(85, 163), 0u);  // a ninth sprite is not drawn
    }
}

// The overflow flag comes from the search for the next line's sprites,
// whenever rendering is on (background only too), and for sprites at
// Y = 239. The search looks at entry n on dot 65 + 2n, plus 6 dots for each
// entry copied before it: nine sprites at entries 0-8 are found on dots 65,
// 73, ..., 121 and the ninth raises the flag on dot 129.
TEST_F(PpuTest, OverflowFlagSetOnItsDotWheneverRendering) {
    struct Case {
        uint8_t mask;
        int y;       // of the nine sprites
        bool set;
    } cases[] = {{0x08, 100, true}, {0x10, 100, true}, {0x18, 239, true}, {0x18, 240, false}, {0x00, 100, false}};
    for (const Case& c : cases) {
        cpu = std::make_unique<NES::CPU>();
        ppu = std::make_unique<NES::PPU>(cpu.get());
        hide_all_sprites();
        for (int i = 0; i < 9; ++i) set_sprite(i, static_cast<uint8_t>(c.y), 2, 0, static_cast<uint8_t>(20 * i));
        mask() = c.mask;
        const int line = c.y < 240 ? c.y : 239;
        run_to(line, 129);
        EXPECT_EQ(status() & 0x20, 0) << "mask " << int(c.mask) << ", Y " << c.y << ": not before dot 129";
        ppu->cycle();
        EXPECT_EQ((status() & 0x20) != 0, c.set) << "mask " << int(c.mask) << ", Y " << c.y;
    }
}

TEST_F(PpuTest, SpritesNeverOnLineZeroOrBelow239) {
    load_palettes();
    set_solid_tile(0, 2, 1);
    hide_all_sprites();
    set_sprite(0, 0, 2, 0, 10);    // rows 1-8
    set_sprite(1, 239, 2, 0, 30);  // never drawn
    set_sprite(2, 0xFF, 2, 0, 50); // never drawn
    mask() = 0x1E;
    draw_frame();
    const uint32_t sprite = rgb_of(SPRITE_COLOURS[0][0]);
    EXPECT_EQ(rgb(0, 10), 0u);
    EXPECT_EQ(rgb(1, 10), sprite);
    EXPECT_EQ(rgb(8, 17), sprite);
    EXPECT_EQ(rgb(9, 10), 0u);
    EXPECT_EQ(rgb(0, 50), 0u);
    for (int row = 0; row < 240; ++row) {
        EXPECT_EQ(rgb(row, 30), 0u);
        EXPECT_EQ(rgb(row, 50), 0u);
    }
}

}  // namespace
