// The NTSC frame's lines and the fixed dots of a line at which the PPU (and
// the boards that watch it) do something: one place for every such number.
#pragma once
#include <cstdint>

namespace NES {

// The frame: dots a line, the pre-render line (the last), the last visible
// line, the line whose dot 1 starts vertical blank.
constexpr int DOTS_PER_LINE = 341;
constexpr int LAST_LINE = 261;
constexpr int LAST_VISIBLE_LINE = 239;
constexpr int VBLANK_LINE = 241;
constexpr int64_t FRAME_DOTS = int64_t(DOTS_PER_LINE) * (LAST_LINE + 1);

// A line's last dot.
constexpr int LAST_DOT = DOTS_PER_LINE - 1;
// The last dot that draws a pixel: the background's last fetch, after which
// `v` steps down a line.
constexpr int LAST_DRAWN_DOT = 256;
// The dot after the boards with a line counter count a line (after dot 255).
constexpr int LINE_CLOCK_DOT = 255;
// The dot that copies `t`'s horizontal bits into `v` and loads the next
// line's sprites.
constexpr int HORIZONTAL_COPY_DOT = 257;
// The pre-render line's dots that copy `t`'s vertical bits into `v`.
constexpr int VERTICAL_COPY_FIRST = 280;
constexpr int VERTICAL_COPY_LAST = 304;
// An odd frame with rendering on is one dot shorter: the pre-render line
// skips a dot. Whether rendering is on is seen as the PPU reaches this dot,
// which it then skips (the dots from here to the line's end do nothing the
// CPU can see, so skipping this one is skipping the last).
constexpr int ODD_FRAME_SKIP = 339;
// The dot at which the search for the next line's sprites begins, and the
// latest its next look can be planned for (a copy begun on the last drawn dot).
constexpr int SPRITE_SEARCH_START = 65;
constexpr int SPRITE_SEARCH_LATEST = LAST_DRAWN_DOT + 8;

// The PPU address line A12 as boards with an A12 counter see it: a rise
// counts only after A12 was low for this many dots (the MMC3's filter),
// which the short lows between one line's fetches never are.
constexpr int A12_FILTER_DOTS = 10;
// The most rises a rendering line can give, for lower bounds: the sprite
// slots' fetches come 8 dots apart, so the filter passes a rise in at most
// every other slot (and the next line's first tile after a low last slot),
// four in all, and the pre-render line has one more.
constexpr int A12_RISES_PER_LINE = 5;
// The first and last dots of a line at which A12 can rise while rendering
// (the first sprite fetch, the next line's first background fetch).
constexpr int A12_FIRST_RISE = 262;
constexpr int A12_LAST_RISE = 326;
// The pre-render line's first background pattern fetch, 320 dots before the
// next line's first tile: with the background at $1000 it raises A12 after
// the long low of vertical blank, a rise no other line has (their first
// fetches follow the previous line's last by a few dots).
constexpr int A12_PRE_RENDER_RISE = A12_LAST_RISE - 320;

}  // namespace NES
