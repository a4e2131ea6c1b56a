// PPU behaviour checked by running public test programs on a whole console.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "controller.h"
#include "digests.h"
#include "machine.h"
#include "test_roms.h"

namespace {

// The programs keep the number of the running test at one address and leave
// the result code there (1 = all passed). Runs frames until the code has
// stayed the same for a second, within a limit, and returns it.
int run_until_settled(TestMachine& machine, uint16_t address) {
    int stable_frames = 0;
    uint8_t last = 0;
    for (int frame = 0; frame < 600 && stable_frames < 60; ++frame) {
        machine.run_frame();
        const uint8_t code = machine.cpu->memory[address];
        stable_frames = (code != 0 && code == last) ? stable_frames + 1 : 0;
        last = code;
    }
    return last;
}

struct ResultRom {
    const char* path;
    uint16_t result_address;
};

void PrintTo(const ResultRom& rom, std::ostream* out) { *out << rom.path; }

class PpuTestRom : public ::testing::TestWithParam<ResultRom> {};

TEST_P(PpuTestRom, Passes) {
    REQUIRE_TEST_ROM(path, GetParam().path);
    TestMachine machine = TestMachine::from_file(path);
    EXPECT_EQ(run_until_settled(machine, GetParam().result_address), 1);
}

// The three memory tests report in $00F0, the sprite 0 hit tests in $00F8.
INSTANTIATE_TEST_SUITE_P(Blargg, PpuTestRom,
                         ::testing::Values(ResultRom{"ppu/vram_access.nes", 0xF0},
                                           ResultRom{"ppu/palette_ram.nes", 0xF0},
                                           ResultRom{"ppu/sprite_ram.nes", 0xF0},
                                           ResultRom{"ppu/sprite_hit/01.basics.nes", 0xF8},
                                           ResultRom{"ppu/sprite_hit/02.alignment.nes", 0xF8},
                                           ResultRom{"ppu/sprite_hit/03.corners.nes", 0xF8},
                                           ResultRom{"ppu/sprite_hit/04.flip.nes", 0xF8},
                                           ResultRom{"ppu/sprite_hit/05.left_clip.nes", 0xF8}));

// FNV-1a over the RGB bytes of the picture.
uint64_t picture_digest(const NES::PPU& ppu) {
    uint64_t hash = 0xcbf29ce484222325ull;
    const uint8_t* bytes = &ppu.picture[0][0][0];
    for (size_t i = 0; i < sizeof(ppu.picture); ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}

std::set<std::tuple<int, int, int>> picture_colours(const NES::PPU& ppu) {
    std::set<std::tuple<int, int, int>> colours;
    for (const auto& row : ppu.picture)
        for (const auto& pixel : row) colours.emplace(pixel[0], pixel[1], pixel[2]);
    return colours;
}

bool has_colour(const NES::PPU& ppu, uint8_t palette_value) {
    const uint8_t* c = NES::NTSC_TO_RGB[palette_value];
    return picture_colours(ppu).count({c[0], c[1], c[2]}) != 0;
}

TEST(PpuProgram, Nes15TitleAndPuzzle) {
    REQUIRE_TEST_ROM(path, "programs/nes15-NTSC.nes");
    TestMachine machine = TestMachine::from_file(path);
    NES::Controller pad;
    machine.cpu->set_controller(&pad, 0);
    const NES::PPU& ppu = *machine.ppu;

    // Title screen: a big "15" of tiles inside a brick frame, no sprites.
    machine.run_frames(300);
    const uint64_t title = picture_digest(ppu);
    machine.run_frames(1);
    EXPECT_EQ(picture_digest(ppu), title) << "the title screen is still";
    EXPECT_EQ(picture_colours(ppu).size(), 7u);
    EXPECT_TRUE(has_colour(ppu, 0x38));   // tile faces
    EXPECT_TRUE(has_colour(ppu, 0x17));   // bricks
    EXPECT_FALSE(has_colour(ppu, 0x30));  // no cursor yet
    EXPECT_EQ(title, test_digests::expected("nes15_title"));

    const uint8_t start = 0x10, released = 0x00;
    pad.press(start);
    machine.run_frames(5);
    pad.press(released);
    machine.run_frames(200);

    // The shuffled puzzle with the sprite cursor: two more colours, white and grey.
    EXPECT_EQ(picture_colours(ppu).size(), 9u);
    EXPECT_TRUE(has_colour(ppu, 0x30));
    EXPECT_TRUE(has_colour(ppu, 0x00));
    EXPECT_EQ(picture_digest(ppu), test_digests::expected("nes15_puzzle"));
}

}  // namespace
