// MMC3 banking, mirroring, RAM protect, line counter and board block;
// NTDEC 2722 timer IRQ and bank window.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "test_mapper_bench.h"

namespace {

using board_test::Bench;
using board_test::concat;
using board_test::run;
using board_test::tagged_image;

// 256 KB PRG (32 banks of 8 KB), 256 KB CHR (256 pieces).
std::vector<uint8_t> mmc3_image(uint8_t flags6_low = 0) { return tagged_image(16, 32, 4, flags6_low); }

TEST(MMC3, BankDataGoesToTheWindowOfItsRegisterInEachMode) {
    struct Case {
        int reg;
        uint8_t value;
        int first_piece;
        int pieces;
        bool prg;
        uint16_t normal, inverted;  // destination with the mode bit clear / set
    };
    const Case cases[] = {
        {0, 0x0B, 10, 2, false, 0x0000, 0x1000},
        {1, 0x21, 32, 2, false, 0x0800, 0x1800},
        {2, 0x07, 7, 1, false, 0x1000, 0x0000},
        {3, 0x09, 9, 1, false, 0x1400, 0x0400},
        {4, 0x11, 17, 1, false, 0x1800, 0x0800},
        {5, 0xFF, 255, 1, false, 0x1C00, 0x0C00},
        {6, 0x05, 40, 8, true, 0x8000, 0xC000},
        {6, 0xC5, 40, 8, true, 0x8000, 0xC000},  // PRG banks use bits 0-5
        {7, 0x3F, 248, 8, true, 0xA000, 0xA000},
        {7, 0x21, 8, 8, true, 0xA000, 0xA000},   // bank 33 of 32 wraps to 1
    };
    // CHR inversion is bit 7 only, the PRG mode bit 6 only.
    for (uint8_t mode : {0x00, 0x40, 0x80, 0xC0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << ", R" << c.reg << " = " << int(c.value));
            Bench bench(mmc3_image());
            bench.write(0x8000, uint8_t(mode | c.reg));
            bench.write(0x8001, c.value);
            const bool inverted = (mode & (c.prg ? 0x40 : 0x80)) != 0;
            const uint16_t dest = inverted ? c.inverted : c.normal;
            if (c.prg)
                EXPECT_EQ(bench.cpu_pieces(dest, c.pieces), run(c.first_piece, c.pieces));
            else
                EXPECT_EQ(bench.ppu_pieces(dest, c.pieces), run(c.first_piece, c.pieces));
        }
    }
}

TEST(MMC3, ModeBitChangesExchangeTheBanksInPlace) {
    Bench bench(mmc3_image());
    auto& mmc3 = bench.board<NES::MMC3>();
    bench.write(0x8000, 6);
    bench.write(0x8001, 2);  // $8000: bank 2; $C000: second-last bank from mounting
    ASSERT_EQ(bench.cpu_pieces(0x8000, 8), run(16, 8));
    ASSERT_EQ(bench.cpu_pieces(0xC000, 8), run(240, 8));

    bench.write(0x8000, 0x46);
    EXPECT_EQ(mmc3.bank_select, 0x46);
    EXPECT_EQ(mmc3.bank_mode, 0x46);
    EXPECT_EQ(bench.cpu_pieces(0x8000, 8), run(240, 8));
    EXPECT_EQ(bench.cpu_pieces(0xC000, 8), run(16, 8));
    bench.write(0x8001, 5);  // 8 KB bank 5 (PRG bytes 40960-49151) to $C000
    EXPECT_EQ(bench.cpu_pieces(0x8000, 8), run(240, 8));
    EXPECT_EQ(bench.cpu_pieces(0xC000, 8), run(40, 8));

    bench.write(0x8000, 0x47);  // same mode bits: nothing moves
    EXPECT_EQ(bench.cpu_pieces(0x8000, 8), run(240, 8));
    bench.write(0x8000, 0x07);  // PRG mode back: exchanged again
    EXPECT_EQ(bench.cpu_pieces(0x8000, 8), run(40, 8));
    EXPECT_EQ(bench.cpu_pieces(0xC000, 8), run(240, 8));
}

TEST(MMC3, ChrInversionExchangesThePatternTables) {
    Bench bench(mmc3_image());
    ASSERT_EQ(bench.ppu_pieces(0x0000, 8), run(0, 8));
    bench.write(0x8000, 0x80);
    EXPECT_EQ(bench.ppu_pieces(0x0000, 8), concat(run(4, 4), run(0, 4)));
    EXPECT_EQ(bench.cpu_pieces(0xC000, 16), run(240, 16));  // PRG untouched

    bench.write(0x8000, 0x82);
    bench.write(0x8001, 0x63);
    EXPECT_EQ(bench.ppu_pieces(0x0000, 8), concat(concat(run(0x63, 1), run(5, 3)), run(0, 4)));
}

TEST(MMC3, MirroringWritesMoveTheSecondPageAndKeepFourScreen) {
    // $2400 holds 0x24 before the write. Vertical keeps the second page at $2400, horizontal at
    // $2800, so a switch between them moves its bytes; one-screen and four-screen move nothing.
    struct Case {
        int32_t before;
        uint16_t address;
        uint8_t value;
        int32_t after;
        uint8_t at_2400;
        uint8_t at_2800;
    };
    const Case cases[] = {
        {0, 0xA000, 0x00, 1, 0x00, 0x00}, {1, 0xA000, 0x01, 0, 0x24, 0x24}, {1, 0xBFFE, 0xFF, 0, 0x24, 0x24},
        {3, 0xA000, 0x00, 1, 0x24, 0x00}, {2, 0xA000, 0x00, 2, 0x24, 0x00}, {2, 0xA000, 0x01, 2, 0x24, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " <- " << int(c.value));
        Bench bench(mmc3_image());
        bench.ppu->mirroring = c.before;
        std::memset(bench.ppu->memory + 0x2400, 0x24, 0x400);
        std::memset(bench.ppu->memory + 0x2800, 0x00, 0x400);
        bench.write(c.address, c.value);
        EXPECT_EQ(bench.ppu->mirroring, c.after);
        EXPECT_EQ(bench.ppu->memory[0x2400], c.at_2400);
        EXPECT_EQ(bench.ppu->memory[0x2800], c.at_2800);
    }

    Bench four_screen(mmc3_image(0x08));
    ASSERT_EQ(four_screen.ppu->mirroring, 2);
    four_screen.write(0xA000, 1);
    EXPECT_EQ(four_screen.ppu->mirroring, 2);
}

// The same with a NES 2.0 header naming the MMC3 (submapper 0).
std::vector<uint8_t> mmc3_nes2_image() {
    std::vector<uint8_t> image = mmc3_image();
    image[7] |= 0x08;
    image[10] = 7;  // 8 KB of PRG-RAM
    return image;
}

TEST(MMC3, RamProtectKeepsTheStoredByte) {
    Bench bench(mmc3_nes2_image());
    auto& mmc3 = bench.board<NES::MMC3>();
    bench.write(0x6000, 0x34);
    bench.write(0xA001, 0x40);
    EXPECT_TRUE(mmc3.ram_protect);
    EXPECT_FALSE(mmc3.ram_enable);
    bench.write(0x6000, 0x12);
    bench.write(0x7FFF, 0x56);
    EXPECT_EQ(bench.cpu->memory[0x6000], 0x34);
    EXPECT_EQ(bench.cpu->memory[0x7FFF], 0x00);
    bench.write(0x5FFF, 0x9A);  // outside the cartridge RAM: stored
    EXPECT_EQ(bench.cpu->memory[0x5FFF], 0x9A);

    bench.write(0xA001, 0x80);
    EXPECT_FALSE(mmc3.ram_protect);
    EXPECT_TRUE(mmc3.ram_enable);
    bench.write(0x6000, 0x12);
    EXPECT_EQ(bench.cpu->memory[0x6000], 0x12);
}

TEST(MMC3, InesImagesKeepTheirRamWritableWhatever0xA001Says) {
    Bench bench(mmc3_image());
    for (const uint8_t control : {0x00, 0x40, 0xC0, 0xF0}) {
        bench.write(0xA001, control);
        bench.write(0x6000, control ^ 0x5A);
        EXPECT_EQ(bench.cpu->memory[0x6000], control ^ 0x5A) << int(control);
        EXPECT_FALSE(bench.rom->mapper->reads_ram());
    }
}

// Drives the line counter through `clock` as the PPU does.
struct Lines {
    Bench& bench;
    NES::MMC3& mmc3;
    explicit Lines(Bench& b) : bench(b), mmc3(b.board<NES::MMC3>()) { bench.cpu->memory[0x2001] = 0x18; }

    // One line's dot 256 with rendering on; true when it raised the IRQ.
    bool line() {
        bench.ppu->dot = 256;
        bench.ppu->vblank = false;
        mmc3.clock();
        const bool raised = bench.cpu->irq_sources & NES::IRQ_BOARD;
        bench.cpu->acknowledge_irq(NES::IRQ_BOARD);
        return raised;
    }

    // Numbers (1-based) of the lines among the next `count` that raised it.
    std::vector<int> irq_lines(int count) {
        std::vector<int> lines;
        for (int i = 1; i <= count; ++i)
            if (line()) lines.push_back(i);
        return lines;
    }
};

TEST(MMC3, LineCounterSchedule) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        int lines;
        std::vector<int> irqs;
    };
    const Case cases[] = {
        // A count from 0 reloads the latch, so IRQs come every latch + 1 lines.
        {"power-on: 255 lines", {}, 520, {255, 511}},
        {"latch 3 after $C001", {{0xC000, 3}, {0xC001, 0}, {0xE001, 0}}, 14, {4, 8, 12}},
        {"latch 1", {{0xC000, 1}, {0xC001, 0}}, 6, {2, 4, 6}},
        {"latch 0 fires on every line", {{0xC000, 0}, {0xC001, 0}}, 4, {1, 2, 3, 4}},
        {"$E000 disables", {{0xC000, 3}, {0xC001, 0}, {0xE000, 0}}, 14, {}},
        {"latch without $C001 waits for the counter", {{0xC000, 2}}, 262, {255, 258, 261}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(mmc3_image());
        Lines lines(bench);
        for (const auto& w : c.writes) bench.write(w.first, w.second);
        EXPECT_EQ(lines.irq_lines(c.lines), c.irqs);
    }
}

// The chip revisions as the header names them: revision A (NES 2.0
// submapper 4, the MMC3A; submapper 1, the MMC6) raises no IRQ when a
// counter at 0 reloads a latch of 0, but does when $C001 asked for the
// reload; revision B (iNES images, NES 2.0 submapper 0) raises it on both.
// Their plans (dots_to_irq) never come after the IRQ.
TEST(MMC3, RevisionsDifferOnAReloadToZero) {
    struct Header {
        const char* name;
        int submapper;  // -1: iNES 1.0
        bool revision_a;
    };
    const Header headers[] = {{"iNES", -1, false}, {"NES 2.0 submapper 0", 0, false},
                              {"NES 2.0 submapper 4", 4, true}, {"NES 2.0 submapper 1 (MMC6)", 1, true}};
    struct Case {
        const char* name;
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        int lines;
        std::vector<int> irqs_b, irqs_a;
    };
    const Case cases[] = {
        {"latch 0 after $C001", {{0xC000, 0}, {0xC001, 0}}, 4, {1, 2, 3, 4}, {1}},
        {"latch 0 after $C001 twice", {{0xC000, 0}, {0xC001, 0}, {0xC001, 0}}, 3, {1, 2, 3}, {1}},
        {"latch 3 after $C001", {{0xC000, 3}, {0xC001, 0}}, 14, {4, 8, 12}, {4, 8, 12}},
        {"latch 1", {{0xC000, 1}, {0xC001, 0}}, 6, {2, 4, 6}, {2, 4, 6}},
        {"latch 0 without $C001: the counter runs down first", {{0xC000, 0}}, 258, {255, 256, 257, 258}, {255}},
    };
    for (const Header& h : headers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(h.name) + ": " + c.name);
            std::vector<uint8_t> image = mmc3_image();
            if (h.submapper >= 0) {
                image[7] |= 0x08;
                image[8] = uint8_t(h.submapper << 4);
            }
            Bench bench(image);
            Lines lines(bench);
            bench.cpu->memory[0x2000] = 0x08;  // sprites at $1000: A12 rises once a line
            EXPECT_EQ(lines.mmc3.revision_a, h.revision_a);
            for (const auto& w : c.writes) bench.write(w.first, w.second);
            bench.write(0xE001, 0);
            std::vector<int> irqs;
            for (int i = 1; i <= c.lines; ++i) {
                bench.ppu->dot = 0;
                bench.ppu->scanline = 10;
                const int64_t plan = lines.mmc3.dots_to_irq(*bench.ppu);
                if (lines.line()) {
                    irqs.push_back(i);
                    EXPECT_LE(plan, 341) << "line " << i;
                }
            }
            EXPECT_EQ(irqs, h.revision_a ? c.irqs_a : c.irqs_b);
        }
    }
}

TEST(MMC3, ALatchWrittenWhileCountingTakesEffectAtTheNextReload) {
    Bench bench(mmc3_image());
    Lines lines(bench);
    bench.write(0xC000, 3);
    bench.write(0xC001, 0);
    EXPECT_EQ(lines.irq_lines(4), std::vector<int>({4}));
    bench.write(0xC000, 1);  // as an IRQ handler would: no reload request
    EXPECT_EQ(lines.irq_lines(4), std::vector<int>({2, 4}));
}

TEST(MMC3, C001ForcesAReloadAtTheNextCount) {
    Bench bench(mmc3_image());
    auto& mmc3 = bench.board<NES::MMC3>();
    Lines lines(bench);
    bench.write(0xC000, 5);
    bench.write(0xC001, 0);
    EXPECT_EQ(lines.irq_lines(3), std::vector<int>());
    EXPECT_EQ(mmc3.irq_counter, 3);
    bench.write(0xC001, 0);  // mid-count: the next count loads 5 instead of going to 2
    EXPECT_EQ(lines.irq_lines(1), std::vector<int>());
    EXPECT_EQ(mmc3.irq_counter, 5);
    EXPECT_EQ(lines.irq_lines(6), std::vector<int>({5}));
}

// $E000 disables and acknowledges: a raised IRQ is withdrawn (the other
// sources stay), $E001 does not withdraw it, and the counter still runs.
TEST(MMC3, E000WithdrawsARaisedIrqAndTheCounterStillRuns) {
    Bench bench(mmc3_image());
    auto& mmc3 = bench.board<NES::MMC3>();
    Lines lines(bench);
    bench.write(0xC000, 1);
    bench.write(0xC001, 0);
    bench.write(0xE001, 0);
    bench.ppu->dot = 256;
    mmc3.clock();
    mmc3.clock();
    ASSERT_EQ(bench.cpu->irq_sources, NES::IRQ_BOARD);
    bench.write(0xE001, 0);
    EXPECT_EQ(bench.cpu->irq_sources, NES::IRQ_BOARD);
    bench.cpu->raise_irq(NES::IRQ_FRAME, 0);
    bench.write(0xE000, 0);
    EXPECT_EQ(bench.cpu->irq_sources, NES::IRQ_FRAME);
    EXPECT_FALSE(mmc3.irq_enabled);
    mmc3.scanline_clock();
    EXPECT_EQ(mmc3.irq_counter, 1);
}

// A game that acknowledges through $E000 inside its handler and then
// clears I gets no second, stale IRQ.
TEST(MMC3, AnIrqAcknowledgedThroughE000IsNotTakenAgainAfterCli) {
    Bench bench(mmc3_image());
    NES::CPU& cpu = *bench.cpu;
    const uint8_t program[] = {0x58, 0xEA, 0xEA, 0xEA, 0xEA};  // $C000: CLI, NOPs
    const uint8_t handler[] = {0x8D, 0x00, 0xE0, 0x8D, 0x01, 0xE0, 0x40};  // $D000: STA $E000; STA $E001; RTI
    std::copy(std::begin(program), std::end(program), cpu.memory + 0xC000);
    std::copy(std::begin(handler), std::end(handler), cpu.memory + 0xD000);
    cpu.memory[0xFFFE] = 0x00;
    cpu.memory[0xFFFF] = 0xD0;
    cpu.PC = 0xC000;
    cpu.P = 0x24;
    cpu.raise_irq(NES::IRQ_BOARD, 0);
    int entries = 0;
    for (int i = 0; i < 12; ++i) {
        cpu.clock();
        entries += cpu.PC == 0xD000;
    }
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(cpu.irq_sources, 0);
}

// While rendering, A12 rises through the filter where the pattern fetches
// move from a low table to a high one after a long low: with sprites at
// $1000 at the first sprite fetch (dot 262), with the background at $1000 at
// the next line's first tile (dot 326); with both tables alike, never. With
// 8x16 sprites each sprite's tile picks its table (empty slots fetch $FF).
TEST(MMC3, A12RisesWhereTheFetchesMoveToTheHighTable) {
    struct Case {
        const char* name;
        uint8_t ctrl;
        std::vector<uint8_t> tiles;  // of the line's sprites (8x16)
        std::vector<int> dots;
    };
    const Case cases[] = {
        {"sprites at $1000", 0x08, {}, {262}},
        {"background at $1000", 0x10, {}, {326}},
        {"both at $0000", 0x00, {}, {}},
        {"both at $1000", 0x18, {}, {}},
        {"8x16, all slots empty", 0x20, {}, {262}},
        {"8x16, low tiles then empty slots", 0x20, {0x10, 0x20, 0x30}, {286}},
        {"8x16, high, low, low, high", 0x20, {0x11, 0x20, 0x30, 0x41, 0x50, 0x60, 0x70, 0x80}, {262, 286}},
        {"8x16, background high, sprites low", 0x30, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}, {326}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(mmc3_image());
        NES::PPU& ppu = *bench.ppu;
        ppu.scanline = 100;
        ppu.line_sprite_count = static_cast<int8_t>(c.tiles.size());
        for (size_t i = 0; i < c.tiles.size(); ++i) ppu.line_sprites[4 * i + 1] = c.tiles[i];
        std::vector<int> dots;
        for (uint16_t rises = ppu.a12_rises(c.ctrl); rises != 0; rises &= static_cast<uint16_t>(rises - 1))
            dots.push_back(NES::PPU::a12_rise_dot(NES::lowest_set_bit(rises)));
        EXPECT_EQ(dots, c.dots);
    }
}

// The filter lets through at most one rise in any two sprite slots (a slot's
// fetches come 8 dots after the last's): with the pre-render line's extra
// rise, no line gives more than A12_RISES_PER_LINE, which the plans count on.
TEST(MMC3, NoLineGivesMoreA12RisesThanThePlansCountOn) {
    Bench bench(mmc3_image());
    NES::PPU& ppu = *bench.ppu;
    ppu.scanline = 100;
    int most = 0;
    for (const uint8_t ctrl : {0x00, 0x08, 0x10, 0x18, 0x20, 0x30})
        for (int count = 0; count <= 8; ++count)
            for (int high = 0; high < 256; ++high) {
                ppu.line_sprite_count = static_cast<int8_t>(count);
                for (int k = 0; k < 8; ++k) ppu.line_sprites[4 * k + 1] = uint8_t(0x20 | ((high >> k) & 1));
                int rises = 0;
                for (uint16_t r = ppu.a12_rises(ctrl); r != 0; r &= static_cast<uint16_t>(r - 1)) ++rises;
                most = std::max(most, rises);
            }
    EXPECT_EQ(most + 1, NES::A12_RISES_PER_LINE);
}

// A PPU rendering with pattern layout `ctrl` at (`line`, `dot`), long after power-on.
NES::PPU& rendering_at(Bench& bench, uint8_t ctrl, int line, int dot) {
    NES::PPU& ppu = *bench.ppu;
    bench.cpu->memory[0x2000] = ctrl;
    bench.cpu->memory[0x2001] = 0x18;
    ppu.total_cycles = 10 * NES::FRAME_DOTS;
    ppu.frames = 10;
    ppu.scanline = line;
    ppu.dot = dot;
    ppu.post_render = line > NES::LAST_VISIBLE_LINE;
    return ppu;
}

// Runs a rendering PPU dot by dot from line 240 for one frame: the (line,
// dot) of each count of the MMC3's counter. `before` runs on line 250. The
// sprites all stand at Y = 0 with tile 0.
std::vector<std::pair<int, int>> a12_counts_of_a_frame(uint8_t ctrl, void (*before)(NES::CPU&) = nullptr) {
    Bench bench(mmc3_image());
    auto& mmc3 = bench.board<NES::MMC3>();
    NES::PPU& ppu = rendering_at(bench, ctrl, 240, 0);
    std::fill(std::begin(ppu.oam), std::end(ppu.oam), 0);
    mmc3.irq_latch = 255;
    mmc3.irq_counter = 255;  // far from a reload: every count shows as a decrement
    std::vector<std::pair<int, int>> counts;
    for (int64_t i = 0; i < NES::FRAME_DOTS; ++i) {
        const int32_t counter = mmc3.irq_counter;
        if (before != nullptr && ppu.scanline == 250 && ppu.dot == 0) before(*bench.cpu);
        ppu.cycle();
        if (mmc3.irq_counter != counter) counts.emplace_back(ppu.scanline, ppu.dot - 1);
    }
    return counts;
}

// Dot `dot` of every fetching line in frame order: the pre-render line, then 0-239.
std::vector<std::pair<int, int>> every_fetching_line(int dot) {
    std::vector<std::pair<int, int>> at{{261, dot}};
    for (int line = 0; line <= 239; ++line) at.emplace_back(line, dot);
    return at;
}

// A whole frame's counts: with the background at $1000 the pre-render line
// counts twice, its first background fetch (dot 6) following vertical
// blank's long low; with both tables at $1000 that is the frame's only
// count, and with 8x16 sprites too on the lines whose sprites use no tile of
// $1000 (lines 0-15 fetch the sprites at Y = 0 for the next line). A12 left
// high through vertical blank ($2006 leaves v at $1000, which counts there)
// has no long low before that fetch.
TEST(MMC3, A12CountsOfAWholeRenderingFrame) {
    auto v_at_1000 = [](NES::CPU& cpu) {
        cpu.write_address(0x2006, 0x10);
        cpu.write_address(0x2006, 0x00);
    };
    std::vector<std::pair<int, int>> background_high{{261, 6}};
    for (const auto& at : every_fetching_line(326)) background_high.push_back(at);
    std::vector<std::pair<int, int>> after_v{{250, 0}};
    for (const auto& at : every_fetching_line(326)) after_v.push_back(at);
    const std::vector<std::pair<int, int>> pre_render_only{{261, 6}};
    std::vector<std::pair<int, int>> tall_sprites_low{{261, 6}};
    for (int line = 0; line <= 15; ++line) tall_sprites_low.emplace_back(line, 326);
    const std::vector<std::pair<int, int>> none;
    const std::vector<std::pair<int, int>> at_v_only{{250, 0}};

    EXPECT_EQ(a12_counts_of_a_frame(0x08), every_fetching_line(262)) << "sprites at $1000";
    EXPECT_EQ(a12_counts_of_a_frame(0x10), background_high) << "background at $1000";
    EXPECT_EQ(a12_counts_of_a_frame(0x18), pre_render_only) << "both at $1000";
    EXPECT_EQ(a12_counts_of_a_frame(0x00), none) << "both at $0000";
    EXPECT_EQ(a12_counts_of_a_frame(0x38), tall_sprites_low) << "8x16 sprites, background at $1000";
    EXPECT_EQ(a12_counts_of_a_frame(0x10, +v_at_1000), after_v) << "A12 high through vertical blank";
    EXPECT_EQ(a12_counts_of_a_frame(0x18, +v_at_1000), at_v_only) << "both at $1000, A12 high through vertical blank";
}

// A line's rises come from the sprites fetched on that line, however the
// PPU's runs split the frame: with 8x16 sprites and the background at $1000
// a sprite at Y = 230 with a tile at $0000 lets the empty slot after it
// count on lines 230-239, the last visible one included when a run ends
// with it; with the pre-render line's first fetch, 11 counts a frame.
TEST(MMC3, A12CountsHoweverTheFrameIsSplitIntoRuns) {
    for (const int64_t run : {1, 7, 341, 1000}) {
        SCOPED_TRACE(testing::Message() << "runs of " << run << " dots");
        Bench bench(mmc3_image());
        auto& mmc3 = bench.board<NES::MMC3>();
        NES::PPU& ppu = rendering_at(bench, 0x30, 240, 0);
        std::fill(std::begin(ppu.oam), std::end(ppu.oam), 0xFF);
        ppu.oam[0] = 230;
        ppu.oam[1] = 0x50;
        mmc3.irq_latch = 255;
        mmc3.irq_counter = 255;
        const int64_t end = ppu.total_cycles + NES::FRAME_DOTS;
        while (ppu.total_cycles < end) ppu.run(std::min(ppu.total_cycles + run, end));
        EXPECT_EQ(255 - mmc3.irq_counter, 11);
    }
}

// The frame driver's plan (dots_to_irq) is at least one dot early, never
// late, for each pattern layout from anywhere in the frame; with 8x8 sprites
// it is early by no more than a dot per frame on the way besides.
TEST(MMC3, A12PlanComesBeforeTheIrq) {
    const uint8_t layouts[] = {0x08, 0x10, 0x18, 0x00, 0x28, 0x38};
    const std::pair<int, int> starts[] = {{261, 0}, {261, 6}, {261, 7}, {261, 327}, {0, 0},
                                          {100, 262}, {239, 330}, {240, 0}, {260, 340}};
    for (const uint8_t ctrl : layouts) {
        const bool one_per_frame = ctrl == 0x18 || ctrl == 0x38;
        for (const auto& start : starts) {
            for (const int32_t counter : {1, 2, one_per_frame ? 3 : 242}) {
                SCOPED_TRACE(testing::Message() << "PPUCTRL " << int(ctrl) << ", line " << start.first << " dot "
                                                << start.second << ", counter " << counter);
                Bench bench(mmc3_image());
                auto& mmc3 = bench.board<NES::MMC3>();
                NES::PPU& ppu = rendering_at(bench, ctrl, start.first, start.second);
                mmc3.irq_counter = counter;
                const int64_t plan = mmc3.dots_to_irq(ppu);
                int64_t dots = 0;  // dots run until the IRQ rose
                const int64_t limit = 4 * NES::FRAME_DOTS;
                while (dots < limit && !(bench.cpu->irq_sources & NES::IRQ_BOARD)) {
                    ppu.cycle();
                    ++dots;
                }
                if (ctrl == 0x00) {
                    EXPECT_EQ(plan, NES::NO_IRQ);
                    EXPECT_EQ(dots, limit);
                    continue;
                }
                ASSERT_LT(dots, limit);
                EXPECT_LE(plan, dots - 1);
                // Odd frames skip a dot of the pre-render line.
                if (!(ctrl & 0x20)) EXPECT_GE(plan, dots - 1 - (dots / NES::FRAME_DOTS + 1));
            }
        }
    }
}

// With rendering off the address bus holds v: a $2006 write or $2007
// access that raises A12 clocks the counter, once A12 was low for the
// filter's time.
TEST(MMC3, A12RaisedByPpuAddressWritesCountsAfterTheFilter) {
    Bench bench(mmc3_image());
    auto& mmc3 = bench.board<NES::MMC3>();
    NES::CPU& cpu = *bench.cpu;
    NES::PPU& ppu = *bench.ppu;
    auto set_v = [&](uint8_t high) {
        cpu.write_address(0x2006, high);
        cpu.write_address(0x2006, 0x00);
    };
    set_v(0x00);
    ppu.total_cycles += NES::A12_FILTER_DOTS;
    const int32_t before = mmc3.irq_counter;
    set_v(0x10);
    EXPECT_EQ(mmc3.irq_counter, before - 1) << "a rise after a long low counts";
    set_v(0x00);
    ppu.total_cycles += NES::A12_FILTER_DOTS - 1;
    set_v(0x10);
    EXPECT_EQ(mmc3.irq_counter, before - 1) << "a rise after a short low does not";
    set_v(0x00);
    ppu.total_cycles += NES::A12_FILTER_DOTS;
    ppu.v = 0x0FFF;
    cpu.read_address(0x2007);  // v moves to $1000
    EXPECT_EQ(mmc3.irq_counter, before - 2) << "a $2007 read that carries v into $1000 counts";
}

TEST(MMC3, BoardBlockLayout) {
    Bench bench(mmc3_image());
    auto& mmc3 = bench.board<NES::MMC3>();
    bench.write(0x8000, 0xC5);
    bench.write(0xA001, 0x40);
    bench.write(0xE000, 0);
    bench.write(0xC000, 0x2A);
    bench.write(0xC001, 0);
    mmc3.reserved16 = 0xBEEF;
    mmc3.mmc6_ram = 0x11;
    mmc3.reserved8 = 0x22;

    uint8_t block[NES::BOARD_BLOCK_SIZE];
    std::fill(block, block + sizeof block, 0xEE);
    mmc3.serialize(block);
    // $C001 leaves the counter at 0: the next count reloads it.
    const uint8_t expected[15] = {0xC5, 0xC5, 1, 0, 0, 0xEF, 0xBE, 0, 0, 0, 0, 0x2A, 0x11, 0x22, 0xEE};
    EXPECT_TRUE(std::equal(expected, expected + 15, block));

    // Loading stores the fields as read and re-applies nothing.
    Bench other(mmc3_image());
    auto& loaded = other.board<NES::MMC3>();
    const int before = board_test::piece_of(other.rom->prg, other.cpu->memory + 0x8000);
    loaded.deserialize(block);
    EXPECT_EQ(loaded.bank_select, 0xC5);
    EXPECT_EQ(loaded.bank_mode, 0xC5);
    EXPECT_TRUE(loaded.ram_protect);
    EXPECT_FALSE(loaded.ram_enable);
    EXPECT_FALSE(loaded.irq_enabled);
    EXPECT_EQ(loaded.reserved16, 0xBEEF);
    EXPECT_EQ(loaded.irq_counter, 0);
    EXPECT_EQ(loaded.irq_latch, 0x2A);
    EXPECT_EQ(loaded.mmc6_ram, 0x11);
    EXPECT_EQ(loaded.reserved8, 0x22);
    EXPECT_EQ(board_test::piece_of(other.rom->prg, other.cpu->memory + 0x8000), before);

    const uint8_t big[NES::BOARD_BLOCK_SIZE] = {0, 0, 7, 9, 2, 0, 0, 0x00, 0x00, 0x00, 0x80};
    loaded.deserialize(big);
    EXPECT_EQ(loaded.irq_counter, INT32_MIN);
    EXPECT_TRUE(loaded.ram_protect);
    EXPECT_TRUE(loaded.irq_enabled);
    loaded.scanline_clock();  // reloads the latch (0), no fault
    EXPECT_EQ(loaded.irq_counter, 0);
    EXPECT_EQ(other.cpu->irq_sources, NES::IRQ_BOARD);
}

// ---------------------------------------------------------------- NTDEC 2722

// 64 KB PRG (64 pieces), CHR-RAM.
std::vector<uint8_t> ntdec_image() { return tagged_image(4, 0, 40); }

// Clocks the board `dots` times; the dots (1-based) on which the IRQ rose.
std::vector<int> ntdec_irq_dots(Bench& bench, int dots) {
    std::vector<int> raised;
    auto& board = bench.board<NES::NTDEC2722>();
    for (int i = 1; i <= dots; ++i) {
        board.clock();
        if (bench.cpu->irq_sources & NES::IRQ_BOARD) raised.push_back(i);
        bench.cpu->acknowledge_irq(NES::IRQ_BOARD);
    }
    return raised;
}

TEST(NTDEC2722, IrqEvery12288DotsUntilStopped) {
    Bench bench(ntdec_image());
    auto& board = bench.board<NES::NTDEC2722>();
    EXPECT_EQ(ntdec_irq_dots(bench, 3 * 12288), (std::vector<int>{12288, 24576, 36864}));

    ntdec_irq_dots(bench, 12288);
    bench.cpu->raise_irq(NES::IRQ_BOARD, 0);
    bench.write(0x9FFF, 0);  // stops and acknowledges
    EXPECT_EQ(bench.cpu->irq_sources, 0);
    EXPECT_FALSE(board.irq_enabled);
    EXPECT_EQ(board.irq_counter, 12288);
    EXPECT_EQ(ntdec_irq_dots(bench, 30000), std::vector<int>{});
    EXPECT_EQ(board.irq_counter, 12288);

    bench.write(0xA000, 0);
    EXPECT_TRUE(board.irq_enabled);
    EXPECT_EQ(ntdec_irq_dots(bench, 12288), std::vector<int>{12288});

    // $A000 does not restart a running count; $C000 and RAM writes do nothing.
    ntdec_irq_dots(bench, 1000);
    bench.write(0xBFFF, 0);
    bench.write(0xC000, 0);
    bench.write(0x6000, 0);
    EXPECT_EQ(ntdec_irq_dots(bench, 11288), std::vector<int>{11288});
}

TEST(NTDEC2722, E000CopiesAnEightKilobyteBankToC000) {
    struct Case {
        uint16_t address;
        uint8_t value;
        int first_piece;
    };
    const Case cases[] = {{0xE000, 3, 24}, {0xFFFF, 0, 0}, {0xE000, 9, 8}};  // bank 9 of 8 wraps to 1
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.value));
        Bench bench(ntdec_image());
        bench.write(c.address, c.value);
        EXPECT_EQ(bench.cpu_pieces(0xC000, 8), run(c.first_piece, 8));
        EXPECT_EQ(bench.cpu_pieces(0xE000, 8), run(56, 8));
    }

    Bench bench(ntdec_image());
    uint8_t block[NES::BOARD_BLOCK_SIZE];
    std::fill(block, block + sizeof block, 0xEE);
    bench.board<NES::NTDEC2722>().serialize(block);
    EXPECT_TRUE(std::all_of(block, block + sizeof block, [](uint8_t b) { return b == 0xEE; }));
}

}  // namespace
