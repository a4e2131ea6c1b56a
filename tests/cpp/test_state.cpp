// The state walker (one field list for both directions) and the image checksum.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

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

TEST(StateChecksum, IsTheStandardCrc32) {
    const char text[] = "123456789";
    EXPECT_EQ(NES::crc32(reinterpret_cast<const uint8_t*>(text), 9), 0xCBF43926u);
    EXPECT_EQ(NES::crc32(nullptr, 0), 0u);
}

}  // namespace
