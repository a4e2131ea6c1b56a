// The palette's RGB colours (plain and under colour emphasis) and the
// drawing of rows whose pixels need every byte written.
#include <array>
#include <cstring>

#include "pixels.h"

namespace NES {

const uint8_t NTSC_TO_RGB[64][3] = {
    {96, 96, 96},    {0, 28, 161},    {36, 4, 200},    {83, 0, 178},    {115, 0, 118},   {128, 0, 36},
    {115, 12, 0},    {80, 40, 0},     {37, 68, 0},     {0, 87, 0},      {1, 92, 0},      {0, 83, 36},
    {0, 60, 118},    {0, 0, 0},       {0, 0, 0},       {0, 0, 0},

    {171, 171, 171}, {13, 87, 255},   {75, 48, 255},   {138, 19, 255},  {188, 9, 214},   {210, 18, 105},
    {199, 46, 0},    {157, 84, 0},    {95, 123, 0},    {33, 152, 0},    {0, 163, 0},     {0, 153, 66},
    {2, 125, 180},   {0, 0, 0},       {0, 0, 0},       {0, 0, 0},

    {255, 255, 255}, {83, 174, 255},  {144, 133, 255}, {211, 101, 255}, {255, 87, 255},  {255, 93, 207},
    {255, 119, 87},  {250, 158, 0},   {189, 199, 0},   {122, 231, 1},   {66, 246, 15},   {36, 239, 126},
    {43, 213, 246},  {78, 78, 78},    {0, 0, 0},       {0, 0, 0},

    {255, 255, 255}, {182, 225, 255}, {207, 209, 255}, {233, 195, 255}, {255, 188, 255}, {255, 189, 244},
    {255, 198, 195}, {255, 213, 154}, {232, 230, 129}, {205, 244, 129}, {183, 251, 154}, {169, 250, 195},
    {169, 240, 244}, {184, 184, 184}, {0, 0, 0},       {0, 0, 0},
};

namespace ppu_detail {

const std::array<Rgbx, 64> RGBX = [] {
    std::array<Rgbx, 64> table{};
    for (int i = 0; i < 64; ++i) std::memcpy(table[i].bytes, NTSC_TO_RGB[i], 3);
    return table;
}();

namespace {

// The colour table under colour emphasis ($2001 bits 5-7: red, green,
// blue): each bit set dims the two other channels to about three quarters
// (all three bits darken every channel twice). Row 0 is the table itself.
const std::array<std::array<Rgbx, 64>, 8> TINTED = [] {
    std::array<std::array<Rgbx, 64>, 8> table{};
    for (int tint = 0; tint < 8; ++tint)
        for (int i = 0; i < 64; ++i)
            for (int channel = 0; channel < 3; ++channel) {
                int value = NTSC_TO_RGB[i][channel];
                for (int bit = 0; bit < 3; ++bit)
                    if (bit != channel && (tint & (1 << bit))) value = (value * 191 + 128) / 256;
                table[tint][i].bytes[channel] = static_cast<uint8_t>(value);
            }
    return table;
}();

}  // namespace

// The pixels of a row drawn or once drawn under emphasis, whose RGB bytes
// do not follow from their palette values alone: those whose value or
// emphasis (pixel_tints) changed are written.
NES_NOINLINE void put_tinted_pixels(PPU& ppu, int row, int column, uint64_t colours, int count, uint8_t tint) {
    if (tint != 0) ppu.tint_in_row = true;
    const std::array<Rgbx, 64>& rgbx = TINTED[tint];
    uint8_t* cached = &ppu.color_cache[row][column];
    uint8_t* tints = &ppu.pixel_tints[row][column];
    uint8_t* rgb = ppu.picture[row][column];
    colours &= 0x3F * EVERY_BYTE;
    if (count == 8) {
        const uint64_t tint_bytes = tint * EVERY_BYTE;
        if (load_bytes(cached) == colours && load_bytes(tints) == tint_bytes) return;
        store_bytes(cached, colours);
        store_bytes(tints, tint_bytes);
        put_rgb_bytes(rgb, colours, rgbx.data());
        return;
    }
    const uint64_t kept = (uint64_t(1) << (8 * count)) - 1;
    if (column <= 256 - 8 && ((load_bytes(cached) ^ colours) & kept) == 0 &&
        ((load_bytes(tints) ^ (tint * EVERY_BYTE)) & kept) == 0)
        return;
    for (int j = 0; j < count; ++j) {
        const uint8_t colour = static_cast<uint8_t>(colours >> (8 * j));
        if (cached[j] == colour && tints[j] == tint) continue;
        cached[j] = colour;
        tints[j] = tint;
        std::memcpy(rgb + 3 * j, rgbx[colour].bytes, 3);
    }
}

}  // namespace ppu_detail
}  // namespace NES
