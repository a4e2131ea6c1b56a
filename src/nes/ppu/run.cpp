// The frame driver: PPU::run (the dots in pieces that stay within one line
// and one kind of work, the boards' dot, cycle, A12 and line clocks), the
// vertical-blank edges, and the PPU's answers to the Timeline (dots_to_event,
// the $2002 read answered ahead of the PPU).
#include <algorithm>

#include "../cpu/cpu.h"
#include "internal.h"

namespace NES {

using namespace ppu_detail;

namespace {

// Dot 1 of a vertical-blank line: the start and the end of vertical blank.
void vblank_edge(PPU& ppu) {
    if (ppu.scanline == VBLANK_LINE && !ppu.vblank) {
        ppu.vblank = true;
        // The last fetches of the frame (nametable bytes) left A12 low.
        if (ppu.rendering) {
            ppu.a12_high = false;
            ppu.a12_low_since = ppu.total_cycles;
        }
        if (!ppu.nmi_suppressed) {
            ppu.nmi_flag = true;
            if (ppu.cpu != nullptr && (*ppu.PPUCTRL & 0x80)) ppu.cpu->nmi_rose(ppu.total_cycles + 1);
        }
        if (!ppu.vblank_suppressed) *ppu.PPUSTATUS |= STATUS_VBLANK;
    } else if (ppu.scanline == LAST_LINE) {
        ppu.vblank_suppressed = false;
        if (ppu.nmi_flag && ppu.cpu != nullptr && (*ppu.PPUCTRL & 0x80)) ppu.cpu->nmi_fell(ppu.total_cycles + 1);
        ppu.nmi_flag = false;
        ppu.nmi_suppressed = false;
        *ppu.PPUSTATUS &= static_cast<uint8_t>(~(STATUS_OVERFLOW | STATUS_SPRITE0_HIT | STATUS_VBLANK));
        ppu.vblank = false;
    }
}

// Dots from the current position until the dot at (`line`, `dot`) is done.
int64_t dots_until(const PPU& ppu, int line, int dot) {
    const int64_t distance = int64_t(line - ppu.scanline) * DOTS_PER_LINE + (dot - ppu.dot);
    return (distance % FRAME_DOTS + FRAME_DOTS) % FRAME_DOTS + 1;
}

}  // namespace


void PPU::cycle() { run(total_cycles + 1); }

// The dots run in pieces that stay within one line and within one kind of
// work; nothing outside the PPU can change its registers or memory during a
// run, so each piece reads PPUCTRL and PPUMASK once.
void PPU::run(int64_t to_dot) {
    if (total_cycles >= to_dot) return;
    if (dot_by_dot) {
        dot_by_dot = false;
        const int64_t frame = frames;
        while (total_cycles < to_dot && frames == frame) cycle();
        dot_by_dot = true;
        return;
    }
    // A position no dot can reach (a stray state) is brought back into the frame.
    if (static_cast<uint32_t>(dot) >= static_cast<uint32_t>(DOTS_PER_LINE)) dot = ((dot % DOTS_PER_LINE) + DOTS_PER_LINE) % DOTS_PER_LINE;
    if (static_cast<uint32_t>(scanline) > static_cast<uint32_t>(LAST_LINE)) scanline = ((scanline % (LAST_LINE + 1)) + (LAST_LINE + 1)) % (LAST_LINE + 1);
    if (scanline > LAST_VISIBLE_LINE) post_render = true;

    const uint8_t ctrl = *PPUCTRL;
    const uint8_t mask = *PPUMASK;
    rendering = (mask & (MASK_BG | MASK_SPRITES)) != 0;
    const unsigned counter = mapper != nullptr ? mapper->counter : 0u;

    while (total_cycles < to_dot) {
        const int64_t budget = to_dot - total_cycles;
        const int start = dot;
        // Pieces end at the line's end at the latest.
        int end = LAST_DOT;
        if (post_render) {
            if (start <= 1) {
                end = start;
                if (start == 1) vblank_edge(*this);
            } else if (scanline == LAST_LINE && start <= ODD_FRAME_SKIP - 1) {
                end = ODD_FRAME_SKIP - 1;
            }
        } else if (start == 0) {
            end = 0;
        } else if (start <= LAST_DRAWN_DOT) {
            if (end > LAST_DRAWN_DOT) end = LAST_DRAWN_DOT;
        } else if (start == HORIZONTAL_COPY_DOT) {
            end = HORIZONTAL_COPY_DOT;
        }
        // A board with a line counter sees the PPU right after that dot.
        if ((counter & Mapper::Counter::lines) && start <= LINE_CLOCK_DOT && end > LINE_CLOCK_DOT) end = LINE_CLOCK_DOT;
        if (end - start + 1 > budget) end = start + static_cast<int>(budget) - 1;
        // Whether the fetches run in these dots: taken before the last visible
        // line's end sets post_render, so that line's sprite fetches (and
        // their A12 rise) count however the line is split into runs.
        const bool fetching = rendering && (!post_render || scanline == LAST_LINE);

        if (post_render) {
            if (scanline == LAST_LINE && rendering && start <= VERTICAL_COPY_LAST && end >= VERTICAL_COPY_FIRST)
                v = static_cast<uint16_t>((v & 0x841F) | (t & 0x7BE0));
        } else if (start >= 1 && start <= LAST_DRAWN_DOT) {
            draw_span(*this, start, end, ctrl, mask);
        } else if (start == HORIZONTAL_COPY_DOT) {
            if (rendering) end_of_line(*this, ctrl);
        } else if (end == LAST_DOT && scanline == LAST_VISIBLE_LINE) {
            post_render = true;
        }

        const int dots = end - start + 1;
        const int line = scanline;
        total_cycles += dots;
        dot = end + 1;
        // Odd frames skip the pre-render line's last dot while rendering is on.
        if (dot == ODD_FRAME_SKIP && scanline == LAST_LINE && rendering && (frames & 1)) ++dot;
        bool frame_done = false;
        if (dot == DOTS_PER_LINE) {
            dot = 0;
            if (scanline == LAST_LINE) {
                ++frames;
                scanline = 0;
                post_render = false;
                frame_done = true;
            } else {
                ++scanline;
            }
        }
        if (counter != 0) {
            if (counter & Mapper::Counter::dots) mapper->count_dots(dots);
            if (counter & Mapper::Counter::cycles) {
                // The CPU cycles whose last dot is in this run.
                const int64_t cycles = cycles_in(total_cycles) - cycles_in(total_cycles - dots);
                if (cycles > 0) mapper->count_cycles(cycles);
            }
            if ((counter & Mapper::Counter::a12) && fetching) {
                // A12 rises in this run of dots: the board counts each right
                // after its dot.
                if (line == LAST_LINE && start <= A12_PRE_RENDER_RISE && end >= A12_PRE_RENDER_RISE) {
                    const int64_t at = total_cycles - (end - A12_PRE_RENDER_RISE);
                    if (a12_pre_render_rise(ctrl, at)) clock_a12(at);
                }
                if (start <= A12_LAST_RISE && end >= A12_FIRST_RISE) {
                    for (uint16_t rises = a12_rises(ctrl, line); rises != 0;
                         rises &= static_cast<uint16_t>(rises - 1)) {
                        const int at = a12_rise_dot(lowest_set_bit(rises));
                        if (at >= start && at <= end) clock_a12(total_cycles - (end - at));
                    }
                }
            }
            // The piece ended at the line counter's dot: the PPU stands
            // where the board's clock() expects it.
            if ((counter & Mapper::Counter::lines) && end == LINE_CLOCK_DOT) mapper->clock();
        }
        if (frame_done) return;
    }
}

bool PPU::settle_status(int64_t at) {
    if (sprites_on_screen < 0) sprites_on_screen = static_cast<int8_t>(count_sprites_on_screen());
    status_settled = status_settled_until();
    return at < status_settled;
}

int PPU::count_sprites_on_screen() const {
    int count = 0;
    for (int e = 0; e < 64; ++e) count += oam[4 * e] <= LAST_VISIBLE_LINE;
    return count;
}

int64_t PPU::status_settled_until() const {
    const int line = scanline;
    const int64_t now = total_cycles;
    // The dot count at which the PPU stands at (`to_line`, `to_dot`), later in this frame.
    auto when = [&](int to_line, int to_dot) {
        return now + int64_t(to_line - line) * DOTS_PER_LINE + (to_dot - dot);
    };
    // Around the vertical-blank edges a read races the flag (dots 1 and 2 of
    // line 241) or the flags are cleared (dot 1 of the pre-render line).
    if ((line == VBLANK_LINE && dot <= 2) || (line == LAST_LINE && dot <= 1)) return now;
    int64_t until = now + dots_before_frame_end();
    if (line < VBLANK_LINE) until = std::min(until, when(VBLANK_LINE, 0));
    else if (line < LAST_LINE) until = std::min(until, when(LAST_LINE, 0));
    const uint8_t mask = *PPUMASK;
    const uint8_t status = *PPUSTATUS;
    if (line > LAST_VISIBLE_LINE || !(mask & (MASK_BG | MASK_SPRITES))) return until;

    // The first visible line from here on whose drawing may set the sprite 0
    // hit, and whose sprite search may set the overflow flag.
    const int height = (*PPUCTRL & CTRL_TALL_SPRITES) ? 16 : 8;
    const bool drawing = dot <= LAST_DRAWN_DOT;
    int first = LAST_VISIBLE_LINE + 1;
    if (!(status & STATUS_SPRITE0_HIT) && (mask & (MASK_BG | MASK_SPRITES)) == (MASK_BG | MASK_SPRITES)) {
        // Sprite 0 shows on the lines after those whose search finds it;
        // the next line's search may be under way with other OAM bytes.
        const int y = oam[0];
        if (sprite0_line && drawing) {
            // Sprite 0 is on this line, in slot 0: its pixels lie at columns
            // `from` to `from` + 7 (its counter counts the dots down, see
            // step_sprite_counters), column c drawn by dot c + 1. Before that
            // dot for the first of them still to come, no hit.
            const int column = dot >= 1 ? dot - 1 : 0;  // the next column drawn
            const int from = column + sprite_x[0];
            if (from + 7 >= column) {
                const int hit_dot = (from > column ? from : column) + 1;
                if (hit_dot <= dot) return now;
                until = std::min(until, when(line, hit_dot));
            }
        }
        if (sprite0_next || (line >= y && line - y < height)) first = line + 1;
        else if (y + 1 > line + 1 && y + 1 <= LAST_VISIBLE_LINE) first = y + 1;
    }
    // The flag needs eight sprites on a line first; the current line's
    // search may have counted some with OAM bytes since changed. Fewer than
    // eight sprites on the screen never make eight on a line.
    const int on_screen = sprites_on_screen >= 0 ? sprites_on_screen : count_sprites_on_screen();
    if (!(status & STATUS_OVERFLOW) && line < first && (on_screen >= 8 || (drawing && on_screen + sprites_found >= 8))) {
        int on_line = 0;  // the sprites on this line
        for (int e = 0; e < 64; ++e) {
            const int y = oam[4 * e];
            if (y <= line && line < y + height) ++on_line;
        }
        if (drawing && on_line + sprites_found >= 8) {
            first = line;
        } else if (on_screen >= 8) {
            // The later lines one by one.
            int16_t starts[LAST_VISIBLE_LINE + 2] = {};
            for (int e = 0; e < 64; ++e) {
                const int y = oam[4 * e];
                if (y > LAST_VISIBLE_LINE) continue;
                ++starts[y];
                if (y + height <= LAST_VISIBLE_LINE) --starts[y + height];
            }
            for (int l = line + 1; l < first && l <= LAST_VISIBLE_LINE; ++l) {
                on_line += starts[l];
                if (on_line >= 8) {
                    first = l;
                    break;
                }
            }
        }
    }
    if (first <= LAST_VISIBLE_LINE) until = std::min(until, first == line ? now : when(first, 0));
    return until;
}

int64_t PPU::dots_to_event() const {
    // The frame end, one dot early for an odd frame that skips a dot.
    int64_t dots = scanline == LAST_LINE && dot == LAST_DOT ? 1 : dots_until(*this, LAST_LINE, LAST_DOT - 1);
    const int64_t vblank_start = dots_until(*this, VBLANK_LINE, 1);
    const int64_t vblank_end = dots_until(*this, LAST_LINE, 1);
    if (vblank_start < dots) dots = vblank_start;
    if (vblank_end < dots) dots = vblank_end;
    return dots;
}

}  // namespace NES
