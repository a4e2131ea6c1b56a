// The PPU's part of a state: its fields, the picture as palette values
// (loaded by redrawing only the runs that changed) or the rows drawn so far,
// and the checks that loaded fields can run.
#include <cstring>

#include "../cpu/cpu.h"
#include "internal.h"

namespace NES {

using namespace ppu_detail;

void PPU::state(StateIO& io) {
    status_settled = 0;
    io(total_cycles);
    io(frames);
    io(oam);
    io(secondary_oam);
    io(scanline);
    io(dot);
    io(mirroring);
    io(vblank);
    if (io.version < 3) {
        int32_t chr_bank = 0;  // version 2: CNROM's bank, which the board block holds too
        io(chr_bank);
    }
    io(vblank_suppressed);
    io(nmi_flag);
    io(nmi_suppressed);
    io(rendering);
    io(v);
    io(t);
    io(x);
    io(w);
    io(oam_addr);
    io(nt_addr);
    io(at_addr);
    io(pattern_hi);
    io(pattern_lo);
    io(read_buffer);
    io(fine_index);
    io(tile_index);
    io(pattern_addr);
    io(post_render);
    io(eval_index);
    io(overflow_offset);
    io(eval_done);
    io(sprites_found);
    if (io.version >= 4) {
        io(eval_next);
    } else if (io.loading) {
        // Older states searched from dot 129 on: the walk goes on from here.
        eval_next = static_cast<int16_t>(dot <= SPRITE_SEARCH_START ? SPRITE_SEARCH_START : dot | 1);
    }
    io(line_sprites);
    io(line_sprite_count);
    io(sprite_x);
    io(next_sprite_x);
    io(sprite_active);
    io(sprite_bit);
    io(sprite0_next);
    io(sprite0_line);
    io(tile_row);
    if (io.version >= 4) {
        io(a12_high);
        io(a12_low_since);
        io(io_latch);
        io(io_latch_refreshed);
    } else if (io.loading) {
        // Older states had no latch (it starts empty) and counted lines at
        // dot 256 (A12 starts low, long enough to count its next rise).
        a12_high = false;
        a12_low_since = 0;
        io_latch = 0;
        for (int64_t& at : io_latch_refreshed) at = 0;
    }
    if (!io.picture) return rows_drawn_state(io);
    if (!io.loading)
        io.bytes(color_cache, sizeof color_cache);
    else
        load_colours(io);
}

// A walk that checks the picture's palette values compares them with the
// picture's own, a piece at a time as they are checksummed, and notes the
// 64-byte runs that differ: only those need the range check (the picture
// holds palette values already) and the redraw. The walk that loads them
// after its trial (io.checked) finds the runs noted for the same bytes.
void PPU::load_colours(StateIO& io) {
    if (io.bulk == StateIO::Bulk::absent) return;
    if (io.checked) {
        const uint8_t* colours = io.take(sizeof color_cache);
        if (colours == nullptr || io.bulk != StateIO::Bulk::apply) return;
        if (colours != changes_noted_for) note_changes(colours, 0, sizeof color_cache);
        load_picture(colours);
        return;
    }
    const uint8_t* colours = nullptr;
    uint8_t beyond = 0;  // bits above the palette values' six in the runs that differ
    const bool whole = io.take_pieces(sizeof color_cache, [&](const uint8_t* piece, size_t offset, size_t length) {
        if (offset == 0) colours = piece;
        beyond |= note_changes(colours, offset, length);
    });
    if (!whole) return;
    changes_noted_for = colours;
    if (beyond & 0xC0)
        io.refuse("a picture colour is not a palette value");
    else if (io.bulk == StateIO::Bulk::apply)
        load_picture(colours);
}

uint8_t PPU::note_changes(const uint8_t* colours, size_t offset, size_t length) {
    // Runs are compared 64 at a time first (the C library's compare is the
    // widest this processor has): most of a picture is usually the same.
    constexpr size_t BLOCK = 64 * PICTURE_RUN;
    static_assert(sizeof color_cache % BLOCK == 0 && StateIO::PIECE % BLOCK == 0, "whole blocks of runs");
    const uint8_t* cache = &color_cache[0][0];
    uint8_t any = 0;
    for (size_t block = offset; block < offset + length; block += BLOCK) {
        uint64_t& changes = picture_changes[block / BLOCK];
        changes = 0;
        if (std::memcmp(cache + block, colours + block, BLOCK) == 0) continue;
        for (size_t run = 0; run < 64; ++run) {
            const size_t at = block + run * PICTURE_RUN;
            if (same_64(cache + at, colours + at)) continue;
            changes |= uint64_t(1) << run;
            for (size_t k = at; k < at + PICTURE_RUN; ++k) any |= colours[k];
        }
    }
    return any;
}

void PPU::rows_drawn_state(StateIO& io) {
    uint16_t rows = io.loading || scanline < 0 || scanline >= 240 ? 0 : uint16_t(scanline + 1);
    io(rows);
    if (io.loading && rows > 240) return io.refuse("the picture has more than 240 rows");
    const size_t size = size_t(rows) * 256;
    if (!io.loading) return io.bytes(&color_cache[0][0], size);
    const uint8_t* colours = io.take(size);
    if (colours == nullptr) return;
    if (!io.checked) {
        uint8_t any = 0;
        for (size_t k = 0; k < size; ++k) any |= colours[k];
        if (any & 0xC0) io.refuse("a picture colour is not a palette value");
        return;
    }
    if (io.bulk != StateIO::Bulk::apply) return;
    // Rows drawn without emphasis show what their palette values give, so
    // only the pixels whose value changes are drawn again; a row with
    // emphasised pixels (or any row, while the row being drawn has them)
    // is drawn whole.
    uint8_t* cache = &color_cache[0][0];
    uint8_t* rgb = &picture[0][0][0];
    uint8_t* tints = &pixel_tints[0][0];
    for (uint16_t row = 0; row < rows; ++row) {
        const bool whole = row_tinted[row] || tint_in_row;
        for (size_t run = size_t(row) * 256; run < size_t(row + 1) * 256; run += 64) {
            if (!whole && same_64(cache + run, colours + run)) continue;
            for (size_t k = run; k < run + 64; ++k)
                if (whole || cache[k] != colours[k]) {
                    std::memcpy(rgb + 3 * k, NTSC_TO_RGB[colours[k]], 3);
                    tints[k] = 0;
                }
        }
        row_tinted[row] = false;
    }
    std::memcpy(cache, colours, size);
}

void PPU::load_picture(const uint8_t* colours) {
    uint8_t* cache = &color_cache[0][0];
    uint8_t* rgb = &picture[0][0][0];
    uint8_t* tints = &pixel_tints[0][0];
    // Rows drawn under emphasis are shown as their palette values say.
    for (int row = 0; row < 240; ++row) {
        if (!row_tinted[row]) continue;
        for (int column = 0; column < 256; ++column)
            std::memcpy(picture[row][column], NTSC_TO_RGB[color_cache[row][column] & 0x3F], 3);
        std::memset(pixel_tints[row], 0, sizeof pixel_tints[row]);
        row_tinted[row] = false;
    }
    tint_in_row = false;
    for (size_t word = 0; word < PICTURE_RUNS / 64; ++word) {
        for (uint64_t runs = picture_changes[word]; runs != 0; runs &= runs - 1) {
            const size_t at = (64 * word + lowest_set_bit(runs)) * PICTURE_RUN;
            for (size_t k = at; k < at + PICTURE_RUN; ++k) {
                if (cache[k] == colours[k]) continue;
                cache[k] = colours[k];
                std::memcpy(rgb + 3 * k, NTSC_TO_RGB[colours[k] & 0x3F], 3);
                tints[k] = 0;
            }
        }
        picture_changes[word] = 0;
    }
    changes_noted_for = nullptr;
}

const char* PPU::state_error() const {
    if (total_cycles < 0 || frames < 0) return "the PPU counters are negative";
    if (total_cycles > dots_of(MAX_STATE_CYCLES)) return "the PPU dot count is beyond the CPU's longest clock";
    if (scanline < 0 || scanline > LAST_LINE || dot < 0 || dot >= DOTS_PER_LINE)
        return "the PPU position is outside the frame";
    // Every frame takes FRAME_DOTS dots (one less when odd and rendering),
    // and the first began at dot 25 of line 0.
    if (frames > (total_cycles + 25 - (int64_t(scanline) * DOTS_PER_LINE + dot)) / (FRAME_DOTS - 1))
        return "the PPU frame count is ahead of its dot count";
    if (mirroring < 0 || (mirroring > MIRROR_ONE_SCREEN && (mirroring & ~0xFF) != NAMETABLES_ARRANGED))
        return "the PPU nametable mirroring is out of range";
    if (x > 7 || w > 1 || fine_index > 7 || (eval_index & 3) != 0 || overflow_offset > 3 ||
        eval_next < SPRITE_SEARCH_START || eval_next > SPRITE_SEARCH_LATEST)
        return "a PPU scroll or sprite-search register is out of range";
    if (a12_low_since < 0 || a12_low_since > total_cycles) return "the PPU's A12 line fell outside its clock";
    for (int64_t at : io_latch_refreshed)
        if (at < 0 || at > total_cycles) return "the PPU's I/O latch was refreshed outside its clock";
    if (sprites_found > 8 || line_sprite_count < 0 || line_sprite_count > 8)
        return "the PPU sprite counts are out of range";
    for (int i = 0; i < 8; ++i)
        if (sprite_x[i] < -9 || sprite_x[i] > 255 || next_sprite_x[i] < 0 || next_sprite_x[i] > 255)
            return "a PPU sprite position is out of range";
    return nullptr;
}

}  // namespace NES
