// The Famicom Disk System's board in a whole console: the timer IRQ's
// cycle, the disk's track layout and the image checks.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "board_program.h"
#include "boards/fds.h"
#include "savestate.h"
#include "machine.h"

namespace {

using NES::DiskSystem;

// A side with the disk information block, the file count and one file of
// `size` bytes (each byte its index times 3).
std::vector<uint8_t> side_with_file(size_t size) {
    std::vector<uint8_t> side(NES::fds::SIDE_BYTES, 0);
    side[0] = 1;
    std::memcpy(&side[1], "*NINTENDO-HVC*", 14);
    size_t at = 56;
    side[at] = 2;
    side[at + 1] = 1;
    at += 2;
    side[at] = 3;
    side[at + 13] = uint8_t(size);
    side[at + 14] = uint8_t(size >> 8);
    at += 16;
    side[at] = 4;
    for (size_t i = 0; i < size; ++i) side[at + 1 + i] = uint8_t(i * 3);
    return side;
}

// A BIOS of `code` at $E000 with the reset vector pointing at it.
std::vector<uint8_t> bios_with(const std::vector<uint8_t>& code) {
    std::vector<uint8_t> bios(8192, 0xEA);
    std::copy(code.begin(), code.end(), bios.begin());
    bios[0x1FFC] = 0x00;
    bios[0x1FFD] = 0xE0;
    bios[0x1FFE] = 0x00;
    bios[0x1FFF] = 0xE0;
    return bios;
}

TestMachine disk_machine(const std::vector<uint8_t>& code, const std::vector<uint8_t>& disk) {
    const std::vector<uint8_t> bios = bios_with(code);
    return TestMachine(NES::disk_system_cartridge(disk.data(), disk.size(), bios.data(), bios.size()));
}

struct TimerCase {
    uint16_t reload;
    bool repeat;
};

class TimerIrq : public ::testing::TestWithParam<TimerCase> {};

// The IRQ rises reload + 1 cycles after the cycle of the enabling write
// (its last cycle, the write of STA), and with repeat again every
// reload + 1 cycles.
TEST_P(TimerIrq, RisesReloadPlusOneCyclesAfterTheEnablingWrite) {
    const TimerCase c = GetParam();
    board_test::Program p;
    p.bytes({0x78});  // SEI: the line is watched, not taken
    p.write({0x4017, 0x40});  // the frame counter's IRQ off
    p.write({0x4023, 0x83});
    p.write({0x4020, uint8_t(c.reload)});
    p.write({0x4021, uint8_t(c.reload >> 8)});
    p.write({0x4022, uint8_t(0x02 | (c.repeat ? 1 : 0))});
    const uint16_t loop = p.here();
    p.absolute(0x4C, loop);  // JMP loop
    TestMachine m = disk_machine(p.code, side_with_file(4));
    int64_t write_cycle = -1;
    while (m.cpu->PC != loop) {
        m.step();
        if (m.cpu->PC == loop) write_cycle = m.cpu->cycles - 1;
    }
    ASSERT_GE(write_cycle, 0);

    while (m.cpu->irq_rise == NES::NO_IRQ_RISE && m.cpu->cycles < write_cycle + c.reload + 8) m.step();
    EXPECT_EQ(m.cpu->irq_rise, write_cycle + c.reload + 1);
    DiskSystem& fds = *NES::disk_system_of(m.rom.get());
    EXPECT_EQ(fds.timer_on, c.repeat);
    if (!c.repeat) return;
    // $4030's read withdraws it; the next one comes a period later.
    const int64_t first = m.cpu->irq_rise;
    m.cpu->read_address(0x4030);
    EXPECT_EQ(m.cpu->irq_rise, NES::NO_IRQ_RISE);
    while (m.cpu->irq_rise == NES::NO_IRQ_RISE) m.step();
    EXPECT_EQ(m.cpu->irq_rise, first + c.reload + 1);
}

INSTANTIATE_TEST_SUITE_P(Reloads, TimerIrq,
                         ::testing::Values(TimerCase{0, false}, TimerCase{1, false}, TimerCase{60, true}, TimerCase{100, false},
                                           TimerCase{7000, true}, TimerCase{40000, false}));

// The frame driver plans the timer's IRQ: a frame run gives the same rise
// as single steps.
TEST(DiskSystemTimer, TheFrameDriverSeesTheSameCycle) {
    board_test::Program p;
    p.bytes({0x78});
    p.write({0x4017, 0x40});
    p.write({0x4023, 0x83});
    p.write({0x4020, 0x34});
    p.write({0x4021, 0x12});
    p.write({0x4022, 0x03});
    const uint16_t loop = p.here();
    p.absolute(0x4C, loop);
    TestMachine stepped = disk_machine(p.code, side_with_file(4));
    TestMachine framed = disk_machine(p.code, side_with_file(4));
    framed.run_frames(1);
    while (stepped.cpu->cycles < framed.cpu->cycles) stepped.step();
    ASSERT_EQ(stepped.cpu->cycles, framed.cpu->cycles);
    EXPECT_EQ(stepped.cpu->irq_rise, framed.cpu->irq_rise);
    EXPECT_NE(framed.cpu->irq_rise, NES::NO_IRQ_RISE);
}

// A program that turns the drive on and takes a disk IRQ for each byte of
// the first blocks, keeping the first 255 at $0300 (the count in $00): the frame
// driver, which lets the PPU and the board fall behind, reaches the same
// machine as single steps.
TEST(DiskSystemDrive, TheFrameDriverTakesTheDiskIrqsAsSingleSteps) {
    board_test::Program p;
    p.bytes({0x78, 0xD8, 0xA2, 0xFF, 0x9A});  // SEI CLD LDX #$FF TXS
    p.write({0x4017, 0x40});
    p.write({0x4023, 0x83});
    p.write({0x4025, 0x27});  // motor, transfer reset, read
    p.write({0x4025, 0xE5});  // the disk turns, transfer on, an IRQ for each byte
    p.bytes({0x58});          // CLI
    const uint16_t loop = p.here();
    p.absolute(0x4C, loop);
    const uint16_t handler = p.here();
    p.bytes({0x48});                // PHA
    p.absolute(0xAD, 0x4031);       // LDA $4031
    p.bytes({0xA6, 0x00});          // LDX $00
    p.bytes({0xE0, 0xFF, 0xF0, 0x05});  // CPX #$FF, BEQ (to PLA): the first 255 bytes only
    p.bytes({0x9D, 0x00, 0x03});    // STA $0300,X
    p.bytes({0xE6, 0x00});          // INC $00
    p.bytes({0x68, 0x40});          // PLA RTI
    std::vector<uint8_t> bios = bios_with(p.code);
    bios[0x1FFE] = uint8_t(handler);
    bios[0x1FFF] = uint8_t(handler >> 8);
    const std::vector<uint8_t> side = side_with_file(300);
    TestMachine framed(NES::disk_system_cartridge(side.data(), side.size(), bios.data(), bios.size()));
    TestMachine stepped(NES::disk_system_cartridge(side.data(), side.size(), bios.data(), bios.size()));
    framed.run_frames(22);
    while (stepped.ppu->frames < 22) stepped.step();
    EXPECT_EQ(NES::save_machine(*stepped.cpu, *stepped.ppu, *stepped.apu),
              NES::save_machine(*framed.cpu, *framed.ppu, *framed.apu));
    EXPECT_EQ(framed.cpu->memory[0x00], 0xFF);
    EXPECT_TRUE(std::equal(side.begin(), side.begin() + 56, framed.cpu->memory + 0x300));
}

// Each block on the track: the gap before it, the start mark, its bytes and
// a CRC after which the disk's CRC is 0.
TEST(DiskTrack, BlocksLieBetweenGapsWithTheirCrc) {
    const std::vector<uint8_t> side = side_with_file(300);
    const std::vector<uint8_t> track = NES::fds::track_of(side);
    ASSERT_GE(track.size(), NES::fds::MIN_TRACK_BYTES);
    const size_t lengths[] = {56, 2, 16, 301};
    size_t at = NES::fds::LEAD_GAP_BYTES, in_side = 0;
    for (size_t i = 0; i < NES::fds::LEAD_GAP_BYTES; ++i) ASSERT_EQ(track[i], 0);
    for (const size_t length : lengths) {
        ASSERT_EQ(track[at], NES::fds::START_MARK);
        uint16_t crc = 0;
        for (size_t i = 0; i < length + 3; ++i) crc = NES::fds::crc_step(crc, track[at + i]);
        EXPECT_EQ(crc, 0) << "block of " << length;
        EXPECT_TRUE(std::equal(side.begin() + long(in_side), side.begin() + long(in_side + length), track.begin() + long(at + 1)));
        in_side += length;
        at += 1 + length + 2;
        for (size_t i = 0; i < NES::fds::BLOCK_GAP_BYTES; ++i) ASSERT_EQ(track[at + i], 0);
        at += NES::fds::BLOCK_GAP_BYTES;
    }
    for (size_t i = at; i < track.size(); ++i) ASSERT_EQ(track[i], 0);
}

TEST(DiskImage, SidesWithOrWithoutTheHeader) {
    std::vector<uint8_t> two = side_with_file(10);
    const std::vector<uint8_t> second = side_with_file(20);
    two.insert(two.end(), second.begin(), second.end());
    std::vector<uint8_t> headed = {'F', 'D', 'S', 0x1A, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    headed.insert(headed.end(), two.begin(), two.end());
    for (const auto* image : {&two, &headed}) {
        EXPECT_TRUE(NES::fds::is_disk_image(image->data(), image->size()));
        const auto sides = NES::fds::sides_of(image->data(), image->size());
        ASSERT_EQ(sides.size(), 2u);
        EXPECT_EQ(sides[1], second);
    }
    struct Bad {
        std::vector<uint8_t> image;
        const char* says;
    };
    std::vector<uint8_t> unmarked = two;
    unmarked[NES::fds::SIDE_BYTES] = 0;
    const Bad bad[] = {{std::vector<uint8_t>(two.begin(), two.end() - 1), "whole number of 65500-byte sides"},
                       {unmarked, "side 2 does not start"},
                       {std::vector<uint8_t>(headed.begin(), headed.begin() + 16), "0 bytes of disk data"}};
    for (const Bad& b : bad) {
        try {
            NES::fds::sides_of(b.image.data(), b.image.size());
            ADD_FAILURE() << b.says;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(b.says), std::string::npos) << error.what();
        }
    }
    const std::vector<uint8_t> bios(100, 0);
    EXPECT_THROW(NES::disk_system_cartridge(two.data(), two.size(), bios.data(), bios.size()), std::invalid_argument);
}

}  // namespace

namespace {

// A state whose drive cannot be is refused, naming why, and leaves the
// console as it was.
TEST(DiskSystemState, ImpossibleDrivesAreRefused) {
    struct Case {
        void (*spoil)(DiskSystem&);
        const char* says;
    };
    const Case cases[] = {
        {[](DiskSystem& d) { d.side = 2; }, "not one of the image's"},
        {[](DiskSystem& d) { d.head = uint32_t(d.tracks[0].size() + 1); }, "past the track's end"},
        {[](DiskSystem& d) {
             d.side = DiskSystem::NO_SIDE;
             d.turning = true;
         }, "turns without a disk"},
        {[](DiskSystem& d) { d.byte_timer = 0; }, "timing is out of range"},
        {[](DiskSystem& d) {
             d.timer_on = true;
             d.timer_due = 0;
         }, "timer is out of range"},
        {[](DiskSystem& d) { d.sound.phase = 1u << 22; }, "sound channel is out of range"},
    };
    board_test::Program p;
    const uint16_t loop = p.here();
    p.absolute(0x4C, loop);
    for (const Case& c : cases) {
        TestMachine spoiled = disk_machine(p.code, side_with_file(4));
        TestMachine kept = disk_machine(p.code, side_with_file(4));
        spoiled.run_frames(1);
        kept.run_frames(2);
        c.spoil(*NES::disk_system_of(spoiled.rom.get()));
        const std::vector<uint8_t> image = NES::save_machine(*spoiled.cpu, *spoiled.ppu, *spoiled.apu);
        const std::vector<uint8_t> before = NES::save_machine(*kept.cpu, *kept.ppu, *kept.apu);
        const std::string why = NES::load_machine(image.data(), image.size(), *kept.cpu, *kept.ppu, *kept.apu);
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        EXPECT_EQ(NES::save_machine(*kept.cpu, *kept.ppu, *kept.apu), before) << c.says;
    }
}

}  // namespace

namespace {

// The sound channel's envelope, its pitch bend and its modulation steps.
TEST(DiskSystemSound, EnvelopesBendAndModulationSteps) {
    NES::FdsSound sound;
    sound.write(0x4083, 0x00);  // the wave and the envelopes run
    sound.write(0x4080, 0x40);  // up, speed 0: a step every 8 x ($E8 + 1) cycles
    sound.run_to(8 * 0xE9 * 5);
    EXPECT_EQ(sound.read(0x4090), 0x40 | 5);
    sound.write(0x4080, 0x80 | 40);  // direct
    EXPECT_EQ(sound.volume.gain, 40);

    struct Bend {
        int counter, gain;
        int32_t pitch;
    };
    // pitch + pitch x bend / 64, rounded, where bend is counter x gain / 16
    // floored, 2 more when that was not whole and lies from 0 to 127, then
    // brought into -64 to 191.
    const Bend bends[] = {{0, 32, 0x400},     {10, 32, 0x400 + 320}, {-10, 32, 0x400 - 320},
                          {1, 1, 0x400 + 32}, {-1, 1, 0x400 - 16},   {63, 63, 0x400 - 128}};
    for (const Bend& b : bends) {
        sound.pitch = 0x400;
        sound.mod_counter = int8_t(b.counter);
        sound.mod.gain = uint8_t(b.gain);
        EXPECT_EQ(sound.bent_pitch(), b.pitch) << b.counter << " x " << b.gain;
    }

    // Steps of +1, +2 and a reset: the counter follows the table, two cycles of
    // the position per entry.
    NES::FdsSound mod;
    mod.write(0x4087, 0x80);
    const uint8_t table[4] = {1, 2, 4, 7};
    for (int i = 0; i < 32; ++i) mod.write(0x4088, table[(i / 8) % 4]);
    EXPECT_EQ(mod.mod_position, 0);
    mod.write(0x4086, 0xFF);
    mod.write(0x4087, 0x0F);  // 0xFFF: a step about every 16 cycles
    const int64_t cycles = 170;
    mod.run_to(cycles);
    const int64_t steps = cycles * 0xFFF / 0x10000;
    EXPECT_EQ(mod.mod_position, steps);
    EXPECT_EQ(mod.mod_counter, steps);  // the first 16 positions step by 1
}

}  // namespace
