// The cartridge sound chips run lazily: running one up to a cycle in one go
// gives exactly what running it there in many small pieces gives (the lazy
// catch-up is proven equal to stepping). Loaded chip fields out of range are
// refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "apu_compare.h"
#include "boards/mmc5.h"
#include "boards/namco163.h"
#include "boards/sunsoft5b.h"
#include "boards/vrc6.h"
#include "boards/vrc7_sound.h"
#include "state_fields.h"

namespace {

// Runs `whole` to `end` at once and `pieces` there in random steps (some of
// a single cycle), comparing the fields and the level at every stop.
template <class Chip>
void expect_pieces_equal_whole(Chip whole, Chip pieces, int64_t end, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> step(1, 90);
    int64_t at = pieces.clock;
    while (at < end) {
        at += (random() % 4 == 0) ? 1 : step(random);
        if (at > end) at = end;
        pieces.run_to(at);
        Chip reference = whole;
        reference.run_to(at);
        ASSERT_EQ(fields(reference), fields(pieces)) << "at cycle " << at;
        ASSERT_EQ(reference.level(), pieces.level()) << "at cycle " << at;
    }
}

NES::Vrc6Sound playing_vrc6() {
    NES::Vrc6Sound chip;
    chip.write(0, 0, 0x7F);
    chip.write(0, 1, 0x20);
    chip.write(0, 2, 0x80);
    chip.write(1, 0, 0x3A);
    chip.write(1, 1, 0x05);
    chip.write(1, 2, 0x81);
    chip.write(2, 0, 0x2A);  // the accumulator overflows 8 bits
    chip.write(2, 1, 0x11);
    chip.write(2, 2, 0x80);
    return chip;
}

NES::Sunsoft5B playing_5b() {
    NES::Sunsoft5B chip;
    const uint8_t writes[][2] = {{0, 0x30}, {1, 0}, {2, 0x05}, {3, 0}, {4, 0x99}, {5, 1}, {6, 3},
                                 {7, 0x30}, {8, 0x0F}, {9, 0x10}, {10, 0x08}, {11, 2}, {12, 0}, {13, 0x0A}};
    for (const auto& w : writes) {
        chip.write_address(w[0]);
        chip.write_data(w[1]);
    }
    return chip;
}

NES::Namco163Sound playing_n163() {
    NES::Namco163Sound chip;
    for (int i = 0; i < 16; ++i) chip.ram[i] = uint8_t(i * 17);
    for (int k = 4; k < 8; ++k) {
        uint8_t* r = chip.ram + 0x40 + 8 * k;
        r[0] = uint8_t(0x40 * k);
        r[2] = uint8_t(k);
        r[4] = uint8_t(0xE0 | (k & 3));
        r[6] = uint8_t(2 * k);
        r[7] = uint8_t(k + 8);
    }
    chip.ram[0x7F] = 0x3F;  // four channels, volume 15
    return chip;
}

NES::Mmc5Sound playing_mmc5() {
    NES::Mmc5Sound chip;
    chip.write(0x5015, 3);
    const uint16_t writes[][2] = {{0x5000, 0x8A}, {0x5002, 0x40}, {0x5003, 0x09},
                                  {0x5004, 0x5F}, {0x5006, 0x03}, {0x5007, 0x18}, {0x5011, 0x80}};
    for (const auto& w : writes) chip.write(w[0], uint8_t(w[1]));
    return chip;
}

NES::Vrc7Sound playing_vrc7() {
    NES::Vrc7Sound chip;
    const uint8_t writes[][2] = {{0x30, 0x30}, {0x10, 0xA0}, {0x20, 0x19}, {0x31, 0xC2}, {0x11, 0x40},
                                 {0x21, 0x17}, {0x00, 0x61}, {0x01, 0x21}, {0x02, 0x10}, {0x03, 0x07},
                                 {0x04, 0xC3}, {0x05, 0x75}, {0x06, 0x33}, {0x07, 0x45}, {0x32, 0x05},
                                 {0x12, 0x80}, {0x22, 0x2D}};
    for (const auto& w : writes) {
        chip.address = w[0];
        chip.write_data(w[1]);
    }
    return chip;
}

TEST(ExpansionSound, RunningInPiecesEqualsRunningAtOnce) {
    expect_pieces_equal_whole(playing_vrc6(), playing_vrc6(), 60000, 1);
    expect_pieces_equal_whole(playing_5b(), playing_5b(), 60000, 2);
    expect_pieces_equal_whole(playing_n163(), playing_n163(), 60000, 3);
    expect_pieces_equal_whole(playing_mmc5(), playing_mmc5(), 40000, 4);
    expect_pieces_equal_whole(playing_vrc7(), playing_vrc7(), 60000, 5);
}

// A console sounding its own channels (writes ending their held spans on
// the way) with a chip mixed in, under either mixer: the console's way of
// sampling against the exact path (apu_compare.h). The chip moves on at every
// sample however still the console's channels are.
template <class Chip>
void expect_mixed_chip_exact(const Chip& playing, const char* name) {
    const std::vector<TimedWrite> writes = {
        {0, 0x4015, 0x0F},     {0, 0x4000, 0xBF},     {0, 0x4002, 0x90},     {0, 0x4003, 0x01},
        {0, 0x4008, 0xFF},     {0, 0x400A, 0x33},     {0, 0x400B, 0x00},     {0, 0x4011, 0x20},
        {7000, 0x4000, 0xB0},  {11000, 0x4015, 0x00}, {16000, 0x4015, 0x08}, {16000, 0x400C, 0x3C},
        {16000, 0x400F, 0x00}, {19000, 0x4011, 0x50}};
    for (NES::Mixer mixer : {NES::Mixer::LINEAR, NES::Mixer::HARDWARE}) {
        SCOPED_TRACE(std::string(name) + (mixer == NES::Mixer::LINEAR ? " linear" : " hardware"));
        Chip lazy_chip = playing, stepped_chip = playing;
        int built = 0;
        expect_lazy_equals_stepped(make_ines(2, 1), writes, 24000, 3, [&](TestMachine& m) {
            m.apu->set_mixer(mixer);
            m.apu->set_expansion(built++ == 0 ? &lazy_chip : &stepped_chip);
        });
        EXPECT_EQ(fields(lazy_chip), fields(stepped_chip));
        EXPECT_GT(lazy_chip.clock, 40000);
    }
}

TEST(ExpansionSound, MixedWithTheConsoleAsByTheExactPath) {
    expect_mixed_chip_exact(playing_vrc6(), "vrc6");
    expect_mixed_chip_exact(playing_5b(), "5b");
    expect_mixed_chip_exact(playing_n163(), "n163");
    expect_mixed_chip_exact(playing_mmc5(), "mmc5");
    expect_mixed_chip_exact(playing_vrc7(), "vrc7");
}

TEST(ExpansionSound, TheChipsPlay) {
    // Not silence: each chip's level changes over a few thousand cycles.
    auto changes = [](auto chip) {
        const double first = chip.level();
        for (int64_t at = 100; at < 20000; at += 100) {
            chip.run_to(at);
            if (chip.level() != first) return true;
        }
        return false;
    };
    EXPECT_TRUE(changes(playing_vrc6()));
    EXPECT_TRUE(changes(playing_5b()));
    EXPECT_TRUE(changes(playing_n163()));
    EXPECT_TRUE(changes(playing_mmc5()));
    EXPECT_TRUE(changes(playing_vrc7()));
}

TEST(ExpansionSound, LoadedFieldsOutOfRangeAreRefused) {
    struct Case {
        const char* name;
        bool refused;
    };
    std::vector<Case> cases;
    auto check = [&](const char* name, const char* why) { cases.push_back({name, why != nullptr}); };
    {
        NES::Vrc6Sound chip = playing_vrc6();
        chip.saw_step = 14;
        check("vrc6 saw step", chip.state_error());
        chip = playing_vrc6();
        chip.pulse_timer[1] = -1;
        check("vrc6 pulse timer", chip.state_error());
    }
    {
        NES::Sunsoft5B chip = playing_5b();
        chip.noise = 0;
        check("5b noise", chip.state_error());
        chip = playing_5b();
        chip.envelope_step = 32;
        check("5b envelope", chip.state_error());
    }
    {
        NES::Namco163Sound chip = playing_n163();
        chip.update_timer = 15;
        check("n163 timer", chip.state_error());
    }
    {
        NES::Mmc5Sound chip = playing_mmc5();
        chip.frame_timer = NES::Mmc5Sound::QUARTER_FRAME;
        check("mmc5 frame timer", chip.state_error());
        chip = playing_mmc5();
        chip.duty_pos[0] = 8;
        check("mmc5 duty", chip.state_error());
    }
    {
        NES::Vrc7Sound chip = playing_vrc7();
        chip.channels[3].op[1].envelope = 128;
        check("vrc7 envelope", chip.state_error());
        chip = playing_vrc7();
        chip.channels[0].op[0].stage = 4;
        check("vrc7 stage", chip.state_error());
        chip = playing_vrc7();
        chip.output_timer = NES::Vrc7Sound::OUTPUT_CYCLES;
        check("vrc7 timer", chip.state_error());
    }
    for (const Case& c : cases) EXPECT_TRUE(c.refused) << c.name;
    EXPECT_EQ(playing_vrc6().state_error(), nullptr);
    EXPECT_EQ(playing_5b().state_error(), nullptr);
    EXPECT_EQ(playing_n163().state_error(), nullptr);
    EXPECT_EQ(playing_mmc5().state_error(), nullptr);
    EXPECT_EQ(playing_vrc7().state_error(), nullptr);
}

}  // namespace
