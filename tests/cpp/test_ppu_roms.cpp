// PPU behaviour checked by running public test programs on a whole console.
#include <gtest/gtest.h>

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

}  // namespace
