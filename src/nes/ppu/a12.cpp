// The PPU address line A12 as boards with an A12 counter see it: the rises
// a rendering line's pattern fetches give, the pre-render line's extra one,
// and A12 following `v` outside rendering; each rise through the filter
// clocks the board.
#include "internal.h"

namespace NES {

using namespace ppu_detail;

uint16_t PPU::a12_rises(uint8_t ctrl, int line) const {
    const bool background_high = (ctrl & CTRL_BG_TABLE) != 0;
    const bool tall = (ctrl & CTRL_TALL_SPRITES) != 0;
    if (!tall) {  // one sprite table: one rise where the fetches move to the high table, if they do
        const bool sprites_high = (ctrl & CTRL_SPRITE_TABLE) != 0;
        if (sprites_high == background_high) return 0;
        return sprites_high ? 1 : 1 << 8;
    }
    // On a visible line the slots hold the sprites found for the next one.
    const int count = line <= LAST_VISIBLE_LINE ? line_sprite_count : 0;
    // The last dot A12 was high: the background fetches end at dot 256.
    int high_until = background_high ? LAST_DRAWN_DOT : -DOTS_PER_LINE;
    uint16_t rises = 0;
    for (int k = 0; k < 8; ++k) {
        const bool high = tall ? (k >= count || (line_sprites[4 * k + 1] & 1)) : (ctrl & CTRL_SPRITE_TABLE) != 0;
        if (!high) continue;
        const int rise = a12_rise_dot(k);
        if (rise - high_until - 1 >= A12_FILTER_DOTS) rises |= static_cast<uint16_t>(1 << k);
        high_until = rise + 3;
    }
    if (background_high && a12_rise_dot(8) - high_until - 1 >= A12_FILTER_DOTS) rises |= 1 << 8;
    return rises;
}

bool PPU::a12_pre_render_rise(uint8_t ctrl, int64_t at) const {
    return (ctrl & CTRL_BG_TABLE) != 0 && !a12_high && at - a12_low_since >= A12_FILTER_DOTS;
}

void PPU::clock_a12(int64_t dots) {
    const int64_t total = total_cycles;
    total_cycles = dots;
    mapper->clock();
    total_cycles = total;
}

void PPU::a12_follows_v() {
    if (mapper == nullptr || !(mapper->counter & Mapper::Counter::a12))
        return;
    if (fetches_drive_a12()) return;
    const bool high = (v & 0x1000) != 0;
    if (high && !a12_high && total_cycles - a12_low_since >= A12_FILTER_DOTS) clock_a12(total_cycles);
    if (!high && a12_high) a12_low_since = total_cycles;
    a12_high = high;
}

}  // namespace NES
