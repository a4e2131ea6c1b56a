// The state walker (one field list for both directions) and the image checksum.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <functional>
#include <string>

#include "boards/registry.h"
#include "crc32.h"
#include "machine.h"
#include "savestate.h"
#include "state.h"

namespace {

struct Fields {
    int64_t wide = 0;
    int16_t negative = 0;
    uint8_t bytes[3] = {};
    bool flags[2] = {};
    float level = 0;
    uint16_t words[2] = {};

    void state(NES::StateIO& io) {
        io(wide);
        io(negative);
        io(bytes);
        io(flags);
        io(level);
        io(words);
    }
};

TEST(StateIO, SavedFieldsLoadBackLittleEndianInOrder) {
    Fields saved;
    saved.wide = -2;
    saved.negative = -300;
    saved.bytes[0] = 1, saved.bytes[1] = 2, saved.bytes[2] = 3;
    saved.flags[1] = true;
    saved.level = -7.5f;
    saved.words[0] = 0x1234, saved.words[1] = 0xBEEF;
    std::vector<uint8_t> out;
    NES::StateIO writer(out);
    saved.state(writer);

    const std::vector<uint8_t> expected = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // wide
                                           0xD4, 0xFE,                                      // negative
                                           1, 2, 3, 0, 1,                                   // bytes, flags
                                           0x00, 0x00, 0xF0, 0xC0,                          // -7.5f
                                           0x34, 0x12, 0xEF, 0xBE};
    EXPECT_EQ(out, expected);

    Fields loaded;
    NES::StateIO reader(out.data(), out.size());
    loaded.state(reader);
    EXPECT_FALSE(reader.overrun());
    EXPECT_EQ(reader.position(), out.size());
    EXPECT_EQ(loaded.wide, -2);
    EXPECT_EQ(loaded.negative, -300);
    EXPECT_EQ(0, std::memcmp(loaded.bytes, saved.bytes, 3));
    EXPECT_FALSE(loaded.flags[0]);
    EXPECT_TRUE(loaded.flags[1]);
    EXPECT_EQ(loaded.level, -7.5f);
    EXPECT_EQ(loaded.words[1], 0xBEEF);
}

TEST(StateIO, ReadingPastTheEndStopsAndKeepsTheFields) {
    const uint8_t short_input[9] = {1, 0, 0, 0, 0, 0, 0, 0, 5};
    Fields loaded;
    loaded.negative = 77;
    NES::StateIO reader(short_input, sizeof short_input);
    loaded.state(reader);
    EXPECT_TRUE(reader.overrun());
    EXPECT_EQ(loaded.wide, 1);
    EXPECT_EQ(loaded.negative, 77);  // needed two bytes, one was left
    EXPECT_EQ(loaded.bytes[0], 0);
}

// Version 2 had one IRQ flag, cleared by taking the IRQ: a raised one
// becomes the request of the board that can raise one (else the DMC's), to
// be taken after the next instruction when I is clear.
TEST(StateVersion2, TheIrqFlagBecomesTheRequestOfItsSource) {
    const struct {
        int mapper;
        uint8_t p;
        uint8_t source;
        int64_t poll;
    } cases[] = {{4, 0x20, NES::IRQ_BOARD, 998}, {40, 0x20, NES::IRQ_BOARD, 998}, {0, 0x20, NES::IRQ_DMC, 998},
                 {2, 0x20, NES::IRQ_DMC, 998},   {69, 0x20, NES::IRQ_BOARD, 998}, {4, 0x24, NES::IRQ_BOARD, -1}};
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        TestMachine m = TestMachine::from_bytes(make_ines(2, 1, c.mapper));
        testing::internal::GetCapturedStdout();
        m.cpu->P = c.p;
        // cycles, nmi_sample, irq_pending, nmi_prev, strobe, controller_shift, jammed, prg_bank
        const uint8_t fields[] = {0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        NES::StateIO io(fields, sizeof fields);
        io.version = 2;
        m.cpu->state(io);
        EXPECT_FALSE(io.overrun());
        EXPECT_EQ(io.position(), sizeof fields);
        EXPECT_EQ(m.cpu->cycles, 1000);
        EXPECT_EQ(m.cpu->irq_sources, c.source) << "mapper " << c.mapper;
        EXPECT_EQ(m.cpu->irq_rise, 1000);
        EXPECT_EQ(m.cpu->irq_poll, c.poll);
        EXPECT_FALSE(m.cpu->nmi_due);
        EXPECT_EQ(m.cpu->state_error(), nullptr);
    }
}

TEST(StateChecksum, IsTheStandardCrc32) {
    const char text[] = "123456789";
    EXPECT_EQ(NES::crc32(reinterpret_cast<const uint8_t*>(text), 9), 0xCBF43926u);
    EXPECT_EQ(NES::crc32(nullptr, 0), 0u);
}

// The folding methods are proven equal to the table, byte for byte: every
// length up to a few folding steps past each method's smallest input, long
// inputs, continued CRCs, and data that starts anywhere in a word.
TEST(StateChecksum, FoldingGivesTheTablesCrcForEveryLengthAndStart) {
    std::vector<uint8_t> data(70000 + 64);
    uint32_t seed = 12345;
    for (uint8_t& byte : data) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 24);
    }
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 1100; ++n) lengths.push_back(n);
    for (size_t n : {4095u, 4096u, 4097u, 61440u, 64013u, 65536u, 70000u}) lengths.push_back(n);
    for (size_t length : lengths) {
        for (size_t start : {size_t(0), size_t(7)}) {
            const uint8_t* p = data.data() + start;
            const uint32_t initial = static_cast<uint32_t>(length * 2654435761u);
            const uint32_t expected = NES::crc32_bytewise(initial, p, length);
            ASSERT_EQ(NES::crc32_folding(initial, p, length, 0), expected) << length;
            ASSERT_EQ(NES::crc32_folding(initial, p, length, 1), expected) << length;
            ASSERT_EQ(NES::crc32_folding(initial, p, length, 2), expected) << length;
        }
    }
    const uint32_t whole = NES::crc32(data.data(), 70000);
    EXPECT_EQ(NES::crc32_folding(NES::crc32(data.data(), 30001), data.data() + 30001, 39999, 2), whole);
    EXPECT_EQ(whole, NES::crc32_bytewise(0, data.data(), 70000));
}

// Copying while checksumming writes exactly the bytes, and nothing around
// them, at every level, length and alignment of either side.
TEST(StateChecksum, CopyingGivesTheBytesAndTheirCrc) {
    std::vector<uint8_t> data(70000 + 64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 600; ++n) lengths.push_back(n);
    for (size_t n : {1023u, 4096u, 8191u, 61440u, 70000u}) lengths.push_back(n);
    for (size_t length : lengths) {
        for (size_t start : {size_t(0), size_t(5)}) {
            const uint8_t* from = data.data() + start;
            const uint32_t expected = NES::crc32_bytewise(0x1234567u, from, length);
            for (int level = 0; level <= 2; ++level) {
                std::vector<uint8_t> out(length + 16, 0xA5);
                uint8_t* to = out.data() + 3 + level;
                ASSERT_EQ(NES::crc32_copy(0x1234567u, to, from, length, level), expected) << length << " " << level;
                ASSERT_EQ(std::memcmp(to, from, length), 0) << length << " " << level;
                for (uint8_t* p = out.data(); p < to; ++p) ASSERT_EQ(*p, 0xA5);
                for (uint8_t* p = to + length; p < out.data() + out.size(); ++p) ASSERT_EQ(*p, 0xA5);
            }
        }
    }
}

}  // namespace

namespace {

// The slot layout, then the trailer's header; the trailer's fields follow.
constexpr size_t FIELDS_AT = NES::STATE_SIZE + NES::TRAILER_HEADER_SIZE;

std::vector<uint8_t> field_bytes(const std::function<void(NES::StateIO&)>& walk) {
    std::vector<uint8_t> out;
    NES::StateIO io(out);
    walk(io);
    return out;
}

void fix_checksum(std::vector<uint8_t>& image) {
    const size_t checked = image.size() - NES::STATE_SIZE - NES::TRAILER_CHECKSUM_SIZE;
    const uint32_t crc = NES::crc32(image.data() + NES::STATE_SIZE, checked);
    for (int i = 0; i < 4; ++i) image[image.size() - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

TEST(StateImage, RefusedFieldsLeaveTheMachineAsItWas) {
    std::vector<uint8_t> rom = make_ines(1, 1);
    TestMachine m = TestMachine::from_bytes(rom);
    m.run_frames(3);
    const std::vector<uint8_t> image = NES::save_machine(*m.cpu, *m.ppu, *m.apu);
    m.run_frames(2);
    const std::vector<uint8_t> now = NES::save_machine(*m.cpu, *m.ppu, *m.apu);
    // The picture's palette values are the PPU's last field.
    const size_t cpu_fields = field_bytes([&](NES::StateIO& io) { m.cpu->state(io); }).size();
    const size_t ppu_fields = field_bytes([&](NES::StateIO& io) { m.ppu->state(io); }).size();
    const size_t colours = FIELDS_AT + cpu_fields + ppu_fields - sizeof m.ppu->color_cache;
    const size_t scanline = FIELDS_AT + cpu_fields + 8 + 8 + 256 + 32;
    struct Case {
        size_t at;
        uint8_t value;
        const char* why;
    };
    for (const Case& bad : {Case{colours + 1000, 0x40, "a picture colour is not a palette value"},
                            Case{scanline + 1, 0x7F, "the PPU position is outside the frame"}}) {
        std::vector<uint8_t> broken = image;
        broken[bad.at] = bad.value;
        fix_checksum(broken);
        const std::string why = NES::load_machine(broken.data(), broken.size(), *m.cpu, *m.ppu, *m.apu);
        EXPECT_NE(why.find(bad.why), std::string::npos) << why;
        EXPECT_EQ(NES::save_machine(*m.cpu, *m.ppu, *m.apu), now);
    }
    EXPECT_EQ(NES::load_machine(image.data(), image.size(), *m.cpu, *m.ppu, *m.apu), "");
    EXPECT_EQ(NES::save_machine(*m.cpu, *m.ppu, *m.apu), image);
}

// The console works out its image size once: every board's image keeps the
// size it had when the console was built, whatever its registers hold.
TEST(StateImage, EveryBoardsImageKeepsItsSize) {
    for (size_t case_index = 0; case_index < 3 * NES::BOARD_COUNT; ++case_index) {
        const size_t row = case_index % NES::BOARD_COUNT;
        const int number = NES::BOARDS[row].number;
        // iNES, then NES 2.0 with 32 KB of PRG-RAM and 32 KB of CHR-RAM, then 128 KB of PRG-RAM and CHR-ROM.
        const int form = int(case_index / NES::BOARD_COUNT);
        std::vector<uint8_t> image = make_ines(16, form == 1 ? 0 : 32, number, 0x01);
        if (form > 0) {
            image[7] |= 0x08;
            image[10] = form == 1 ? 0x09 : 0x0B;
            image[11] = form == 1 ? 0x09 : 0x00;
        }
        TestMachine m = TestMachine::from_bytes(image);
        const size_t built = NES::state_image_size(*m.cpu, *m.ppu, *m.apu);
        for (int value : {0x00, 0xFF, 0x5A, 0x81}) {
            for (uint32_t address = 0x4020; address <= 0xFFFF; address += 0x1FF)
                m.cpu->write_address(static_cast<uint16_t>(address), static_cast<uint8_t>(value + address / 0x1000));
            m.run_frames(1);
            EXPECT_EQ(NES::save_machine(*m.cpu, *m.ppu, *m.apu).size(), built) << NES::BOARDS[row].name;
        }
    }
}

TEST(StateImage, SavingIntoABufferGivesTheImage) {
    TestMachine m = TestMachine::from_bytes(make_ines(2, 1));
    m.run_frames(2);
    const std::vector<uint8_t> image = NES::save_machine(*m.cpu, *m.ppu, *m.apu);
    ASSERT_EQ(image.size(), NES::state_image_size(*m.cpu, *m.ppu, *m.apu));
    std::vector<uint8_t> buffer(image.size(), 0xAA);
    NES::save_machine(buffer.data(), buffer.size(), *m.cpu, *m.ppu, *m.apu);
    EXPECT_EQ(buffer, image);
}

}  // namespace
