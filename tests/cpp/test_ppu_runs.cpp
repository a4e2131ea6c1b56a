// The PPU drawn in runs of dots (as the frame driver and the CPU's catch-ups
// run it: whole lines, pieces that end at register accesses, pieces that
// split an 8-dot group) makes exactly what it makes dot by dot: the same
// picture and every field of its state, line after line. Raster cartridges
// of the boards that change the picture (banks, nametables, tiles made by
// the board, latches that watch the fetches) and the shared programs.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "board_program.h"
#include "machine.h"
#include "savestate.h"
#include "state.h"
#include "state_fields.h"
#include "test_roms.h"

namespace {

// The picture and everything the PPU keeps, and what the board and the CPU
// see of it.
void expect_same_ppu(TestMachine& dots, TestMachine& runs, const char* where) {
    const NES::PPU& a = *dots.ppu;
    const NES::PPU& b = *runs.ppu;
    SCOPED_TRACE(testing::Message() << where << ": frame " << a.frames << ", line " << a.scanline << ", dot "
                                    << a.dot);
    ASSERT_EQ(a.total_cycles, b.total_cycles);
    ASSERT_EQ(fields(*dots.ppu), fields(*runs.ppu));
    ASSERT_EQ(0, std::memcmp(a.memory, b.memory, sizeof a.memory));
    ASSERT_EQ(0, std::memcmp(a.picture, b.picture, sizeof a.picture));
    ASSERT_EQ(0, std::memcmp(a.row_tinted, b.row_tinted, sizeof a.row_tinted));
    ASSERT_EQ(0, std::memcmp(dots.cpu->memory, runs.cpu->memory, sizeof dots.cpu->memory));
    ASSERT_EQ(fields(*dots.cpu), fields(*runs.cpu));
    ASSERT_EQ(fields(*dots.rom->mapper), fields(*runs.rom->mapper));
}

// The reference draws every pixel of a row with emphasised pixels, as if it
// knew none of the emphasis its pixels show: no tint is $FF.
void forget_tints(NES::PPU& ppu) { std::memset(ppu.pixel_tints, 0xFF, sizeof ppu.pixel_tints); }

// How many palette values the picture shows.
int colours_shown(const NES::PPU& ppu) {
    bool seen[64] = {};
    for (const auto& row : ppu.color_cache)
        for (uint8_t colour : row) seen[colour & 0x3F] = true;
    int count = 0;
    for (bool s : seen) count += s;
    return count;
}

// The next end of a run from the PPU's position, at most `target`: a few
// dots on, at or next to the end of an 8-dot group, at a dot where the line
// changes what it does, or all the way.
int64_t next_split(const NES::PPU& ppu, int64_t target, std::mt19937& random) {
    const int64_t left = target - ppu.total_cycles;
    int64_t dots = left;
    switch (random() % 4) {
        case 0: dots = 1 + random() % 12; break;
        case 1: {  // up to the dot before, at or after a group's end
            const int group_end = ((ppu.dot + 7) & ~7) + static_cast<int>(random() % 3) - 1;
            dots = group_end - ppu.dot + 1;
            break;
        }
        case 2: {
            static const int marks[] = {1, 64, 65, 255, 256, 257, 320, 321, 337, 340};
            dots = marks[random() % 10] - ppu.dot + 1;
            break;
        }
        default: break;
    }
    if (dots < 1 || dots > left) dots = left;
    return ppu.total_cycles + dots;
}

// One instruction on each machine: `dots` runs its PPU dot by dot, `runs`
// catches its PPU up in pieces split at the chosen points.
void step_both(TestMachine& dots, TestMachine& runs, std::mt19937& random) {
    dots.step();
    runs.cpu->clock();
    runs.apu->run_to_cpu();
    const int64_t target = 3 * runs.cpu->cycles;
    while (runs.ppu->total_cycles < target) runs.ppu->run(next_split(*runs.ppu, target, random));
}

// After `setup_frames` frames on both machines alike (the program's start),
// `split_frames` frames in split runs, compared at every line, then
// `whole_frames` frames with the frame driver (runs of whole lines, split
// only where the program touches the PPU or a board), compared per frame.
// With `reference_watches_fetches` the dot-by-dot machine's board (one that
// does nothing with them) is told every fetch: that PPU then draws each
// fetch in the PPU's order, against which the paths taken when nothing sees
// the fetches are compared. The dot-by-dot machine forgets its pixels'
// emphasis at every line (forget_tints), so that the runs' redrawing of only
// the pixels whose value or emphasis changes is compared with drawing them all.
void expect_runs_equal_dots(const std::vector<uint8_t>& image, int setup_frames, int split_frames,
                            int whole_frames, bool raster = false, bool reference_watches_fetches = false) {
    testing::internal::CaptureStdout();
    TestMachine dots = TestMachine::from_bytes(image);
    TestMachine runs = TestMachine::from_bytes(image);
    testing::internal::GetCapturedStdout();
    if (reference_watches_fetches) {
        ASSERT_FALSE(runs.rom->mapper->watches_fetches);
        dots.rom->mapper->watches_fetches = true;
    }
    dots.run_frames(setup_frames);
    runs.run_frames(setup_frames);
    dots.ppu->dot_by_dot = true;
    std::mt19937 random(12345);
    int line = dots.ppu->scanline;
    const int64_t split_end = dots.ppu->frames + split_frames;
    while (dots.ppu->frames < split_end) {
        step_both(dots, runs, random);
        if (dots.ppu->scanline == line) continue;
        line = dots.ppu->scanline;
        forget_tints(*dots.ppu);
        expect_same_ppu(dots, runs, "split runs");
        if (testing::Test::HasFatalFailure()) return;
    }
    for (int frame = 0; frame < whole_frames; ++frame) {
        runs.run_frame();
        forget_tints(*dots.ppu);
        while (dots.ppu->total_cycles < runs.ppu->total_cycles) dots.step();
        expect_same_ppu(dots, runs, "frame driver");
        if (testing::Test::HasFatalFailure()) return;
    }
    if (raster) EXPECT_GE(colours_shown(*runs.ppu), 8) << "the program runs and draws a busy picture";
}

struct RasterCase {
    const char* name;
    board_test::IrqProgram program;
};

void PrintTo(const RasterCase& c, std::ostream* out) { *out << c.name; }

// The boards with interrupts and registers below $8000, and the others
// that change the picture: CHR banks, mirroring, nametables from CHR-ROM.
std::vector<RasterCase> raster_cases() {
    using W = board_test::Write;
    const W counter{0, 0, true};
    auto with = [](W w, uint16_t address) {
        w.address = address;
        return w;
    };
    std::vector<RasterCase> cases;
    auto add = [&](const char* name, int mapper, std::vector<W> loop, int prg_units, int chr_units) {
        board_test::IrqProgram p;
        p.mapper = mapper;
        p.prg_units = prg_units;
        p.chr_units = chr_units;
        p.loop = std::move(loop);
        p.take_irqs = false;
        cases.push_back({name, p});
    };
    add("NROM", 0, {}, 2, 1);
    add("MMC1", 1, std::vector<W>(5, with(counter, 0xA000)), 8, 4);
    add("CNROM", 3, {with(counter, 0x8000)}, 2, 4);
    add("MMC3", 4,
        {{0x8000, 0}, with(counter, 0x8001), {0x8000, 2}, with(counter, 0x8001), {0x8000, 5},
         with(counter, 0x8001), with(counter, 0xA000)},
        8, 16);
    // The banks of tiles $FD and $FE differ, so that every latch switch shows.
    add("MMC2 latches in both tables", 9,
        {with(counter, 0xB000), {0xC000, 0x05}, with(counter, 0xD000), {0xE000, 0x0B}}, 8, 16);
    add("MMC4 latches", 10, {with(counter, 0xB000), {0xC000, 0x02}, with(counter, 0xD000), {0xE000, 0x07}}, 8, 16);
    add("CPROM", 13, {with(counter, 0x8000)}, 2, 0);
    add("VRC2", 22, {with(counter, 0xB000), with(counter, 0xC001), with(counter, 0x9000)}, 8, 16);
    add("Taito TC0190", 33, {with(counter, 0x8000), with(counter, 0x8002), with(counter, 0xA001)}, 8, 16);
    add("Sunsoft-4 nametables from CHR-ROM", 68,
        {with(counter, 0x8000), with(counter, 0xC000), with(counter, 0xE000)}, 8, 16);
    add("Camerica mirroring", 71, {with(counter, 0x9000)}, 8, 0);
    add("Namco 108", 206, {{0x8000, 0}, with(counter, 0x8001), {0x8000, 3}, with(counter, 0x8001)}, 8, 8);
    for (const board_test::NamedProgram& c : board_test::interrupt_programs()) cases.push_back({c.name, c.program});
    return cases;
}

class RunsOfDots : public ::testing::TestWithParam<RasterCase> {};

TEST_P(RunsOfDots, DrawWhatSingleDotsDraw) {
    expect_runs_equal_dots(board_test::raster_program_image(GetParam().program), 7, 6, 4, true);
}

INSTANTIATE_TEST_SUITE_P(RasterCartridges, RunsOfDots, ::testing::ValuesIn(raster_cases()));

class RunsOfDotsPrograms : public ::testing::TestWithParam<const char*> {};

TEST_P(RunsOfDotsPrograms, DrawWhatSingleDotsDraw) {
    REQUIRE_TEST_ROM(path, std::string("programs/") + GetParam());
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    expect_runs_equal_dots(image, 20, 8, 8);
}

// The same against a reference whose fetches are each seen (see
// expect_runs_equal_dots).
TEST_P(RunsOfDotsPrograms, DrawWhatWatchedFetchesDraw) {
    REQUIRE_TEST_ROM(path, std::string("programs/") + GetParam());
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    expect_runs_equal_dots(image, 20, 8, 8, false, true);
}

TEST(RunsOfDotsQuiet, NromRasterDrawsWhatWatchedFetchesDraw) {
    expect_runs_equal_dots(board_test::raster_program_image(raster_cases().front().program), 7, 6, 4, true, true);
}

// A state loaded in the middle of a frame into machines that show other
// pictures (with emphasised rows): the runs then draw what the dots draw,
// the pixels the load redrew known to show no emphasis.
TEST(RunsOfDotsStates, AStateLoadedMidFrameDrawsWhatTheDotsDraw) {
    const std::vector<uint8_t> image = board_test::raster_program_image(raster_cases().front().program);
    testing::internal::CaptureStdout();
    TestMachine source = TestMachine::from_bytes(image);
    TestMachine dots = TestMachine::from_bytes(image);
    TestMachine runs = TestMachine::from_bytes(image);
    testing::internal::GetCapturedStdout();
    source.run_frames(9);
    dots.run_frames(12);
    runs.run_frames(14);
    for (int load = 0; load < 3; ++load) {
        for (int i = 0; i < 1500 + 700 * load; ++i) source.step();
        const std::vector<uint8_t> state = NES::save_machine(*source.cpu, *source.ppu, *source.apu);
        ASSERT_EQ(NES::load_machine(state.data(), state.size(), *dots.cpu, *dots.ppu, *dots.apu), "");
        ASSERT_EQ(NES::load_machine(state.data(), state.size(), *runs.cpu, *runs.ppu, *runs.apu), "");
        expect_same_ppu(dots, runs, "loaded");
        if (testing::Test::HasFatalFailure()) return;
        dots.ppu->dot_by_dot = true;
        for (int frame = 0; frame < 3; ++frame) {
            runs.run_frame();
            forget_tints(*dots.ppu);
            while (dots.ppu->total_cycles < runs.ppu->total_cycles) dots.step();
            expect_same_ppu(dots, runs, "after the load");
            if (testing::Test::HasFatalFailure()) return;
        }
        dots.ppu->dot_by_dot = false;
    }
}

INSTANTIATE_TEST_SUITE_P(SharedPrograms, RunsOfDotsPrograms,
                         ::testing::Values("SimpleParallaxDemo.nes", "blargg_litewall-2.nes", "demo_jitter.nes",
                                           "max-300.nes", "nes15-NTSC.nes", "smwstomp.nes", "window_old_ntsc.nes"));

}  // namespace
