// The frame driver (NES::run_frame), which lets the PPU fall behind the CPU
// between the moments anything can see it, reaches exactly the machine states
// that stepping instruction by instruction (NES::step) reaches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "controller.h"
#include "machine.h"
#include "test_roms.h"

namespace {

// Everything of the machine that a game, Python or a later step can see.
void expect_same_machine(const TestMachine& a, const TestMachine& b, int frame) {
    SCOPED_TRACE(testing::Message() << "after frame " << frame);
    const NES::CPU& c1 = *a.cpu;
    const NES::CPU& c2 = *b.cpu;
    ASSERT_EQ(c1.cycles, c2.cycles);
    ASSERT_EQ(c1.PC, c2.PC);
    ASSERT_EQ(c1.A, c2.A);
    ASSERT_EQ(c1.X, c2.X);
    ASSERT_EQ(c1.Y, c2.Y);
    ASSERT_EQ(c1.P, c2.P);
    ASSERT_EQ(c1.SP, c2.SP);
    ASSERT_EQ(c1.irq_pending, c2.irq_pending);
    ASSERT_EQ(c1.nmi_sample, c2.nmi_sample);
    ASSERT_EQ(c1.nmi_prev, c2.nmi_prev);
    ASSERT_EQ(0, std::memcmp(c1.memory, c2.memory, sizeof c1.memory));

    const NES::PPU& p1 = *a.ppu;
    const NES::PPU& p2 = *b.ppu;
    ASSERT_EQ(p1.total_cycles, p2.total_cycles);
    ASSERT_EQ(p1.frames, p2.frames);
    ASSERT_EQ(p1.scanline, p2.scanline);
    ASSERT_EQ(p1.dot, p2.dot);
    ASSERT_EQ(p1.v, p2.v);
    ASSERT_EQ(p1.t, p2.t);
    ASSERT_EQ(p1.x, p2.x);
    ASSERT_EQ(p1.w, p2.w);
    ASSERT_EQ(p1.oam_addr, p2.oam_addr);
    ASSERT_EQ(p1.read_buffer, p2.read_buffer);
    ASSERT_EQ(p1.mirroring, p2.mirroring);
    ASSERT_EQ(p1.nmi_flag, p2.nmi_flag);
    ASSERT_EQ(p1.vblank, p2.vblank);
    ASSERT_EQ(p1.fine_index, p2.fine_index);
    ASSERT_EQ(p1.tile_row, p2.tile_row);
    ASSERT_EQ(p1.sprites_found, p2.sprites_found);
    ASSERT_EQ(p1.line_sprite_count, p2.line_sprite_count);
    ASSERT_EQ(p1.sprite_active, p2.sprite_active);
    ASSERT_EQ(0, std::memcmp(p1.sprite_x, p2.sprite_x, sizeof p1.sprite_x));
    ASSERT_EQ(0, std::memcmp(p1.memory, p2.memory, sizeof p1.memory));
    ASSERT_EQ(0, std::memcmp(p1.oam, p2.oam, sizeof p1.oam));
    ASSERT_EQ(0, std::memcmp(p1.picture, p2.picture, sizeof p1.picture));
    ASSERT_EQ(0, std::memcmp(p1.color_cache, p2.color_cache, sizeof p1.color_cache));
}

struct DriverCase {
    const char* path;
    int frames;
};

void PrintTo(const DriverCase& c, std::ostream* out) { *out << c.path; }

class FrameDriver : public ::testing::TestWithParam<DriverCase> {};

TEST_P(FrameDriver, ReachesTheStatesOfSingleSteps) {
    REQUIRE_TEST_ROM(path, GetParam().path);
    testing::internal::CaptureStdout();
    TestMachine deferred = TestMachine::from_file(path);
    TestMachine stepped = TestMachine::from_file(path);
    testing::internal::GetCapturedStdout();
    // Buttons that change now and then, so that programs with menus move on.
    NES::Controller pad1, pad2;
    deferred.cpu->set_controller(&pad1, 0);
    stepped.cpu->set_controller(&pad2, 0);

    int64_t frames_seen[2] = {0, 0};
    for (int frame = 1; frame <= GetParam().frames; ++frame) {
        bool buttons[8] = {};
        buttons[(frame / 20) % 8] = (frame / 10) % 2 == 0;
        pad1.update_inputs(buttons);
        pad2.update_inputs(buttons);
        NES::run_frame(*deferred.cpu, *deferred.apu, *deferred.ppu, [&] { ++frames_seen[0]; });
        const int64_t start = stepped.ppu->frames;
        while (stepped.ppu->frames == start) NES::step(*stepped.cpu, *stepped.apu, *stepped.ppu, [&] { ++frames_seen[1]; });
        ASSERT_EQ(frames_seen[0], frames_seen[1]);
        expect_same_machine(deferred, stepped, frame);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Roms, FrameDriver,
                         ::testing::Values(DriverCase{"programs/nes15-NTSC.nes", 200},
                                           DriverCase{"programs/smwstomp.nes", 240},
                                           DriverCase{"ppu/sprite_hit/02.alignment.nes", 120},
                                           DriverCase{"ppu/vram_access.nes", 60},
                                           DriverCase{"cpu/instr_test-v5/03-immediate.nes", 60}));

}  // namespace
