#pragma once
// The PPU: its registers and video memory, the rendering pipeline and its
// runs, its part of the state images. The code lives in ppu/, one file per
// concern; ppu/dots.h names the lines and dots that matter.
#include <cstdint>

#include "mapper.h"
#include "platform.h"
#include "ppu/dots.h"
#include "state.h"

namespace NES {

class CPU;
class ROM;

// Palette value -> red, green, blue.
extern const uint8_t NTSC_TO_RGB[64][3];

// Nametable arrangements (`mirroring`). The header's three, and one page for
// all four nametables; NAMETABLES_ARRANGED | s0 | s1 << 2 | s2 << 4 | s3 << 6
// has nametable i ($2000 + $400 i) show the 1 KB at PPU $2000 (s = 0),
// $2400 (1), $3000 (2) or $3400 (3). Other codes act as four-screen.
constexpr int32_t MIRROR_HORIZONTAL = 0;
constexpr int32_t MIRROR_VERTICAL = 1;
constexpr int32_t MIRROR_FOUR_SCREEN = 2;
constexpr int32_t MIRROR_ONE_SCREEN = 3;
constexpr int32_t NAMETABLES_ARRANGED = 0x100;

// The 2C02 picture processing unit, NTSC timing, exact to the dot: a run of
// dots draws what the same dots one at a time draw.
// PPUCTRL, PPUMASK and PPUSTATUS are the bytes $2000-$2002 of the CPU's memory.
class PPU {
public:
    CPU* cpu = nullptr;
    ROM* rom = nullptr;
    int64_t total_cycles = 0;
    int64_t frames = 0;
    uint8_t memory[16384] = {};
    uint8_t oam[256] = {};
    uint8_t secondary_oam[32] = {};
    int32_t scanline = 0;
    int32_t dot = 25;  // current dot within the line, 0-340
    int32_t mirroring = 0;
    Mapper* mapper = nullptr;
    bool vblank = false;
    bool vblank_suppressed = false;
    bool nmi_flag = false;
    bool nmi_suppressed = false;
    bool rendering = false;
    uint16_t v = 0, t = 0;
    uint8_t x = 0, w = 0;
    uint8_t oam_addr = 0;
    uint16_t nt_addr = 0, at_addr = 0;
    uint16_t pattern_hi = 0, pattern_lo = 0;
    uint8_t read_buffer = 0;
    // Register view into the CPU's memory.
    uint8_t* PPUCTRL = nullptr;
    uint8_t* PPUMASK = nullptr;
    uint8_t* PPUSTATUS = nullptr;
    uint8_t* OAMADDR = nullptr;
    uint8_t* OAMDATA = nullptr;
    uint8_t* PPUSCROLL = nullptr;
    uint8_t* PPUADDR = nullptr;
    uint8_t* PPUDATA = nullptr;
    uint8_t* OAMDMA = nullptr;
    Components components;  // what the PPU connects its cartridge's board to
    uint8_t fine_index = 0, tile_index = 0;
    uint16_t pattern_addr = 0;
    bool post_render = false;
    uint8_t eval_index = 0, overflow_offset = 0;
    bool eval_done = false;
    // The dot at which the sprite search looks at its next OAM byte.
    int16_t eval_next = 65;
    uint8_t sprites_found = 0;
    uint8_t line_sprites[32] = {};
    int8_t line_sprite_count = 0;
    int32_t sprite_x[8] = {};
    int32_t next_sprite_x[8] = {};
    uint8_t sprite_active = 0;
    uint8_t sprite_bit[8] = {};
    bool sprite0_next = false, sprite0_line = false;
    uint8_t picture[240][256][3];
    uint8_t color_cache[240][256];
    // Rows whose RGB bytes were drawn under colour emphasis (so differ from
    // what their palette values give), and whether the row being drawn has
    // such pixels. Derived from the picture: not part of a state.
    bool row_tinted[240] = {};
    bool tint_in_row = false;
    // The colour emphasis ($2001 bits 5-7) each pixel's RGB bytes were drawn
    // with, so that a pixel drawn again with the same value and emphasis is
    // left as it is. Derived from the picture: not part of a state.
    uint8_t pixel_tints[240][256] = {};
    // What the background's drawing last made of the 16 background palette
    // colours it was given (`palette_choices_of`, the first byte $FF while
    // none): remade when they differ. Not part of the machine.
    uint8_t palette_choices_of[16] = {0xFF};
    uint64_t palette_choices[4][4] = {};
    // Loading a state: the 64-byte runs of the picture's palette values
    // (PICTURE_RUN bytes, rows first) that differ from the values being
    // loaded, and the loaded values they were noted for. Not part of a state.
    static constexpr size_t PICTURE_RUN = 64;
    static constexpr size_t PICTURE_RUNS = sizeof color_cache / PICTURE_RUN;
    uint64_t picture_changes[PICTURE_RUNS / 64] = {};
    const uint8_t* changes_noted_for = nullptr;
    // Stand-in register bytes for a PPU with no CPU, so that stepping it
    // never follows a null register view.
    uint8_t detached_registers[9] = {};
    // Palette offsets of the current tile row's pixels from `fine_index` on,
    // the next one in bits 28-31: 0 for a transparent pixel, else
    // 4 x palette + value. Shifted by 4 bits per dot.
    uint32_t tile_row = 0;
    // A12 outside rendering (it follows `v` after $2006 and $2007 accesses)
    // and the dot count when it last fell.
    bool a12_high = false;
    int64_t a12_low_since = 0;
    // The I/O latch and, per bit, the dot count when it was last refreshed with a 1.
    uint8_t io_latch = 0;
    int64_t io_latch_refreshed[8] = {};
    // No bit set in the latch fades at a dot count up to this one (a lower
    // bound; 0 makes the next read look at each bit). Not part of the machine.
    int64_t io_latch_steady_until = 0;
    // For the tests that prove the runs equal to single dots: run() goes
    // one dot at a time, as cycle() does. Not part of the machine.
    bool dot_by_dot = false;
    // status_settled_until() as last worked out, or earlier; 0 drops it (a
    // register write or anything else that may change it). Not part of the
    // machine.
    int64_t status_settled = 0;
    // The OAM entries with a Y on the screen (below 240) as the look-ahead
    // last counted them, -1 when OAM may have changed since. Not part of the
    // machine.
    int8_t sprites_on_screen = -1;
    // Drops status_settled and the count: a register write, or OAM or
    // memory changed from outside the PPU.
    void forget_status_plan() {
        status_settled = 0;
        sprites_on_screen = -1;
    }

    PPU();
    explicit PPU(CPU* cpu);

    void loadRom(ROM* rom);
    void set_registers();
    uint8_t read(uint16_t address) const;
    // A write through $2007 (pattern tables of CHR-ROM ignore it).
    void write(uint16_t address, uint8_t value);
    void map_memory(uint16_t& address) const;
    uint16_t get_addr(const uint8_t* pointer) const;
    void v_horiz();
    void v_vert();
    void apply_and_update_registers();
    // The CPU's accesses to $2000-$2007 (`address` folded onto them), with
    // their side effects. A write may change `value` to what the register
    // keeps ($2004's attribute bytes lose bits 2-4); the CPU stores that.
    uint8_t read_register(uint16_t address);
    void write_register(uint16_t address, uint8_t& value);
    // $2002: the flags (see read_status) over the I/O latch's low five bits.
    NES_INLINE uint8_t read_status_register() {
        const uint8_t value = static_cast<uint8_t>((read_status() & 0xE0) | (io_latch_value() & 0x1F));
        refresh_io_latch(value, 0xE0);
        return value;
    }
    // The vertical-blank, sprite 0 and overflow flags (bits 7-5); reading
    // clears the first.
    NES_INLINE uint8_t read_status() {
        const uint8_t status = *PPUSTATUS;
        *PPUSTATUS = status & 0x7F;
        w = 0;
        if (scanline >= VBLANK_LINE) {
            // Reading right at the start of vertical blank races the PPU
            // setting the flag: the read cancels that frame's NMI (and, one
            // dot early, the flag).
            if (scanline == VBLANK_LINE && (dot == 1 || dot == 2)) return read_status_racing(status);
            if (scanline == LAST_LINE && dot >= 2) return status & 0x7F;
        }
        if (nmi_flag) nmi_output_falls();
        return status;
    }
    uint8_t read_status_racing(uint8_t status);
    // Whether a CPU write of `value` to `address` ($2000-$2007, $4014), with
    // the PPU at the write's dot, may change what a board's counter sees:
    // the pattern tables, the sprite size, rendering on or off, OAM, `v`
    // outside rendering (A12). A $2005 write, a first $2006 write (`t`), a
    // second one while the fetches drive the bus, and the other bits of
    // $2000 and $2001 cannot.
    bool write_reaches_counter(uint16_t address, uint8_t value) const {
        switch (address) {
            case 0x2000: return ((*PPUCTRL ^ value) & 0x38) != 0;  // the tables, the sprite size
            case 0x2001: return ((*PPUMASK & 0x18) != 0) != ((value & 0x18) != 0);  // rendering
            case 0x2005: return false;
            case 0x2006: return w != 0 && !fetches_drive_a12();
            default: return true;
        }
    }
    // While rendering, on the lines that fetch, the fetches drive the
    // address bus (and A12); otherwise it holds `v`.
    bool fetches_drive_a12() const {
        return (*PPUMASK & 0x18) != 0 && (scanline <= LAST_VISIBLE_LINE || scanline == LAST_LINE);
    }
    // A $2002 read made with the PPU still behind the read's dot `at` (a
    // total_cycles value), for the frame driver: when nothing the read sees
    // or does can change from here to `at`, it is answered without running
    // the PPU, its effects (the flag cleared, the NMI output falling, the
    // I/O latch) taking place at `at`; true when it was, the byte in `value`.
    // Within the stretch worked out last (status_settled) the answer takes
    // a few instructions.
    NES_INLINE bool read_status_ahead(int64_t at, uint8_t& value) {
        if (at < total_cycles) return false;
        if (at >= status_settled && !settle_status(at)) return false;
        // From here to `at` the PPU stays within the same stretch of the
        // frame and changes no flag: the read acts as it would there, at that dot.
        const int64_t now = total_cycles;
        total_cycles = at;
        value = read_status_register();
        total_cycles = now;
        return true;
    }
    // Works status_settled out again: whether it now lies beyond `at`.
    bool settle_status(int64_t at);
    // The count of sprites_on_screen.
    int count_sprites_on_screen() const;
    // The first dot count from which a $2002 read could see or do something
    // else than a read right now: a lower bound, computed from the state
    // here (the flags, OAM, PPUCTRL, PPUMASK).
    int64_t status_settled_until() const;
    uint8_t read_data();
    // The I/O latch (the PPU's open bus): set by every register write,
    // refreshed bit by bit by register reads; reads of the write-only
    // registers and of $2002's low five bits return it, each bit fading to 0
    // when not refreshed with a 1 for about 600 ms.
    NES_INLINE void refresh_io_latch(uint8_t value, uint8_t bits) {
        io_latch = static_cast<uint8_t>((io_latch & ~bits) | (value & bits));
        const unsigned ones = value & bits;
        if (ones == 0) return;
        for (unsigned left = ones; left != 0; left &= left - 1) io_latch_refreshed[lowest_set_bit(left)] = total_cycles;
        // A bit set now fades no earlier than this.
        if (io_latch_steady_until > total_cycles + IO_LATCH_DECAY_DOTS) io_latch_steady_until = total_cycles + IO_LATCH_DECAY_DOTS;
    }
    NES_INLINE uint8_t io_latch_value() {
        if (total_cycles <= io_latch_steady_until) return io_latch;
        return io_latch_fading();
    }
    // io_latch_value() looking at each bit: the bits that faded cleared,
    // io_latch_steady_until worked out again.
    uint8_t io_latch_fading();
    // A bit of the I/O latch that is not refreshed with a 1 for about 600 ms
    // fades to 0.
    static constexpr int64_t IO_LATCH_DECAY_DOTS = 5369318 * 6 / 10;
    // A $2002 read clears the vertical-blank occurrence: the NMI output falls.
    void nmi_output_falls();
    // The rises of A12 that pass the filter on rendering line `line` from
    // dot 257 on, from where its pattern fetches come (background table,
    // sprite table or each sprite's tile for 8x16 sprites, empty slots
    // fetching tile $FF): bit k (0-7) for sprite slot k's fetch, on dot
    // 262 + 8k, bit 8 for the next line's first background fetch, on dot 326.
    uint16_t a12_rises(uint8_t ctrl, int line) const;
    uint16_t a12_rises(uint8_t ctrl) const { return a12_rises(ctrl, scanline); }
    static int a12_rise_dot(int bit) { return bit < 8 ? A12_FIRST_RISE + 8 * bit : A12_LAST_RISE; }
    // Whether A12 rises through the filter at the pre-render line's first
    // background fetch (A12_PRE_RENDER_RISE), done at dot count `at`: with
    // the background at $1000, after A12 was low (as `v` or the last
    // fetches left it) for the filter's time.
    bool a12_pre_render_rise(uint8_t ctrl, int64_t at) const;
    // Outside rendering the address bus holds `v`: a $2006 or $2007 access
    // may move A12, and a rise through the filter clocks the board.
    void a12_follows_v();
    // The board's A12 clock right after the dot whose count is `dots`.
    void clock_a12(int64_t dots);
    // The console's Reset button: PPUCTRL and PPUMASK cleared, the scroll
    // (t, x), the write toggle and the read buffer back to 0. The vertical
    // blank flag, v, the sprite address and memory are kept.
    void press_reset();
    // One dot.
    void cycle();
    // Dots until `total_cycles` reaches `to_dot`, stopping early right after
    // a dot that completes a frame. Dot for dot the same as cycle(): the
    // pieces end where a board's clock must see the PPU.
    void run(int64_t to_dot);
    // Dots from here to the first moment the CPU could see the PPU's own
    // work without a register access (the NMI output, the frame end): a
    // lower bound, at least 1. The board's IRQ is the board's answer
    // (Mapper::dots_to_irq).
    int64_t dots_to_event() const;
    // Dots from here until a board's line counter is clocked (right after
    // dot LINE_CLOCK_DOT), at least 1.
    int64_t dots_to_line_clock() const {
        return dot <= LINE_CLOCK_DOT ? LINE_CLOCK_DOT + 1 - dot : DOTS_PER_LINE - dot + LINE_CLOCK_DOT + 1;
    }
    // Dots the PPU can run from here before one completes the frame: that
    // one is further away than this (one dot fewer on an odd frame that
    // skips a dot).
    int64_t dots_before_frame_end() const {
        return int64_t(LAST_LINE - scanline) * DOTS_PER_LINE + (DOTS_PER_LINE - 1 - dot) - 1;
    }

    // Every field the PPU needs to go on exactly (the memory is part of the
    // slot layout). The picture travels as its palette values: loading
    // refuses other values and redraws the pixels whose value changes.
    void state(StateIO& io);
    // Why the fields just loaded by state() cannot run, or nullptr.
    const char* state_error() const;
    // Takes the picture's palette values from `colours`, redrawing the
    // pixels whose value changes (the others already show it) in the runs
    // noted in `picture_changes`.
    void load_picture(const uint8_t* colours);
    // Loading: the picture's palette values, checked and noted or loaded.
    void load_colours(StateIO& io);
    // Without the picture: the rows of the frame under way drawn so far
    // (those up to the current line), which the next frame does not draw again.
    void rows_drawn_state(StateIO& io);
    // Notes which runs of `length` bytes from `offset` on differ between
    // `colours` and the picture's values; returns the OR of their bytes.
    uint8_t note_changes(const uint8_t* colours, size_t offset, size_t length);
};

}  // namespace NES
