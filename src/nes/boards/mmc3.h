#pragma once
// MMC3 (mapper 4): 8 KB PRG banks and 1 KB / 2 KB CHR banks through a
// bank-select / bank-data pair, mirroring, cartridge RAM protection, and a
// counter of rendered lines that raises the IRQ.
//
// The RAM at $6000-$7FFF as the header names the chip:
// - iNES 1.0: 8 KB, always on and writable whatever $A001 says, since MMC6
//   games (StarTropics) are dumped as plain mapper 4 images and write
//   $A001 with the MMC6's meaning;
// - NES 2.0, the MMC3: $A001 bit 7 switches the RAM on (off: open bus),
//   bit 6 refuses writes;
// - NES 2.0 submapper 1, the MMC6: 1 KB inside the chip at $7000-$7FFF
//   (mirrored; $6000-$6FFF is open bus), on while $8000 bit 5 is set;
//   $A001 bits 5 and 4 let the 512 bytes at $7000 be read and written,
//   bits 7 and 6 those at $7200 (a half is written only while it can be
//   read). With one half readable the other reads 0; with neither, the
//   window is open bus. While $8000 bit 5 is clear $A001 is held at 0.
//
// The line counter as the header names the chip: revision B's (the MMC3 of
// most games, and of every iNES 1.0 image) but for NES 2.0 submapper 4 (the
// MMC3A) and submapper 1 (the MMC6), which count as revision A does.
#include <algorithm>

#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "../rom.h"
#include "paging.h"

namespace NES {

// The MMC3's line counter, shared with the boards that copy it. One count:
// a counter at 0 (after counting down, or cleared by a reload request) is
// reloaded with the latch as it is now; any other is decremented. Returns
// whether the count reached 0 (the IRQ). A loaded state may hold a negative
// counter: it reloads too, so nothing can overflow.
inline bool mmc3_count(int32_t& counter, uint8_t latch) {
    if (counter <= 0)
        counter = latch;
    else
        --counter;
    return counter == 0;
}

// Revision A's count (the MMC3A, the MMC6): the same, but a counter found
// at 0 and reloaded with a latch of 0 raises no IRQ. A reload that $C001
// asked for (the board keeps such a counter at -1) raises it as on revision B.
inline bool mmc3a_count(int32_t& counter, uint8_t latch) {
    const bool natural_reload = counter == 0;
    return mmc3_count(counter, latch) && !natural_reload;
}

// Dots until the line counter can reach 0 with rendering on: counts happen
// after dot 255 of a line (vblank lines are taken as counting too: a lower
// bound is all the scheduler needs).
inline int64_t mmc3_dots_to_irq(const PPU& ppu, int32_t counter, uint8_t latch) {
    if (ppu.PPUMASK == nullptr || (*ppu.PPUMASK & 0x18) == 0) return NO_IRQ;
    const int64_t counts = counter > 0 ? counter : (latch == 0 ? 1 : 1 + int64_t(latch));
    return ppu.dots_to_line_clock() + (counts - 1) * DOTS_PER_LINE;
}

// Where the PPU stands in a frame counted from the pre-render line's dot 0,
// where a frame's fetches begin.
inline int64_t mmc3_frame_position(const PPU& ppu) {
    const int64_t line = ppu.scanline == LAST_LINE ? 0 : ppu.scanline + 1;
    return line * DOTS_PER_LINE + ppu.dot;
}

// Dots (at least one early, like the plan above) until the `counts`-th rise
// of A12 while rendering with 8x8 sprites: at dot `rise` of every fetching
// line (the pre-render line, then 0-239; none for a negative `rise`), and
// with `pre_render` also at the pre-render line's A12_PRE_RENDER_RISE.
inline int64_t mmc3_dots_to_rise(const PPU& ppu, int rise, bool pre_render, int64_t counts) {
    constexpr int64_t FETCHING_LINES = LAST_VISIBLE_LINE + 2;
    const int64_t first_line_rise = pre_render ? 1 : 0;  // index of the pre-render line's `rise`
    const int64_t per_frame = (rise >= 0 ? FETCHING_LINES : 0) + first_line_rise;
    if (per_frame == 0) return NO_IRQ;
    // The frame's rises in order: dot A12_PRE_RENDER_RISE, then `rise` on
    // each fetching line; `next` is the index of the first still ahead.
    const int64_t position = mmc3_frame_position(ppu);
    int64_t next = 0;
    if (!pre_render || position > A12_PRE_RENDER_RISE) {
        const int64_t lines_past =
            rise < 0 || position <= rise ? 0 : (position - rise + DOTS_PER_LINE - 1) / DOTS_PER_LINE;
        next = first_line_rise + std::min<int64_t>(lines_past, per_frame - first_line_rise);
    }
    const int64_t index = next + counts - 1;
    const int64_t frames = index / per_frame;
    const int64_t in_frame = index % per_frame;
    const int64_t offset = in_frame < first_line_rise ? A12_PRE_RENDER_RISE
                                                      : (in_frame - first_line_rise) * DOTS_PER_LINE + rise;
    // An odd frame's pre-render line is one dot short, at its end (after its
    // rises): stay early by every such dot that may lie on the way.
    const int64_t short_lines = frames + (offset >= DOTS_PER_LINE ? 1 : 0) - (position >= DOTS_PER_LINE ? 1 : 0);
    return frames * FRAME_DOTS + offset - position - short_lines;
}

// The same for a counter clocked by A12: while rendering, A12 rises (through
// the filter) at most a few times a line, only within dots A12_FIRST_RISE to
// A12_LAST_RISE (see PPU::a12_rises) and, with the background at $1000, at
// the pre-render line's A12_PRE_RENDER_RISE; otherwise only a $2006/$2007
// access, which brings the frame driver's plan up to date, raises it.
inline int64_t mmc3_a12_dots_to_irq(const PPU& ppu, int32_t counter, uint8_t latch) {
    if (ppu.PPUMASK == nullptr || (*ppu.PPUMASK & 0x18) == 0) return NO_IRQ;
    const int64_t counts = counter > 0 ? counter : (latch == 0 ? 1 : 1 + int64_t(latch));
    const uint8_t ctrl = ppu.PPUCTRL != nullptr ? *ppu.PPUCTRL : 0;
    const bool background_high = (ctrl & 0x10) != 0;
    if (!(ctrl & 0x20)) {
        // 8x8 sprites: the same rise (or none) at the same dot of every
        // fetching line; any write that changes that (PPUCTRL, PPUMASK) makes
        // the frame driver plan again.
        const uint16_t rises = ppu.a12_rises(ctrl);
        const int rise = rises == 0 ? -1 : PPU::a12_rise_dot(rises & 1 ? 0 : 8);
        return mmc3_dots_to_rise(ppu, rise, background_high, counts);
    }
    int64_t first = ppu.dot <= A12_FIRST_RISE  ? A12_FIRST_RISE - ppu.dot
                    : ppu.dot <= A12_LAST_RISE ? 0
                                               : DOTS_PER_LINE - ppu.dot + A12_FIRST_RISE;
    if (background_high) first = std::min(first, mmc3_dots_to_rise(ppu, -1, true, 1));
    // At most A12_RISES_PER_LINE rises a line (the pre-render line's first
    // one comes 256 dots before its others): whole lines of them, less one
    // for the spread of a line's rises.
    const int64_t lines = (counts - 1) / A12_RISES_PER_LINE - 1;
    return first + (lines > 0 ? lines * DOTS_PER_LINE : 0);
}

// Whether the PPU is where the line counter counts: after dot 255 of a line
// with rendering on, outside vblank.
inline bool mmc3_counting(const PPU& ppu) {
    return ppu.dot == LINE_CLOCK_DOT + 1 && !ppu.vblank && ppu.PPUMASK != nullptr && (*ppu.PPUMASK & 0x18) != 0;
}

class MMC3 : public Mapper {
public:
    enum class Ram : uint8_t { always_on, mmc3, mmc6 };
    static constexpr uint16_t MMC6_RAM = 0x7000;
    static constexpr size_t MMC6_RAM_SIZE = 1024;

    uint8_t bank_select = 0;
    uint8_t bank_mode = 0;
    bool ram_protect = false;
    bool ram_enable = true;
    bool irq_enabled = true;
    uint16_t reserved16 = 0;
    int32_t irq_counter = 255;
    uint8_t irq_latch = 255;
    uint8_t mmc6_ram = 0;  // the MMC6's $A001 (bits 4-7)
    uint8_t reserved8 = 0;
    Ram ram_kind = Ram::always_on;
    bool revision_a = false;  // the line counter of the MMC3A and the MMC6
    // Whether the last answer of dots_to_irq found the IRQ disabled (or no
    // answer was asked yet). Not part of the machine: the frame driver asks
    // afresh every frame.
    mutable bool planned_disabled = true;

    MMC3() = default;
    // `mapper4`: whether the submappers name the chip on this board (the
    // MMC6 for 1, the MMC3A for 4).
    explicit MMC3(const BoardFacts& facts, bool mapper4 = true)
        : ram_kind(!facts.nes2 ? Ram::always_on : mapper4 && facts.submapper == 1 ? Ram::mmc6 : Ram::mmc3),
          revision_a(facts.nes2 && mapper4 && (facts.submapper == 1 || facts.submapper == 4)) {}

    // $8000-$BFFF are filled by the bank registers.
    void mount_prg() override {
        CPU& cpu = *links.cpu;
        ROM& rom = *cpu.rom;
        rom.copy_prg(cpu.memory + 0xC000, rom.prg_size / 1024 - 16, 16);
        if (ram_kind == Ram::mmc6) {
            // The chip's 1 KB in every 1 KB of the window, whatever the header gave.
            if (cpu.cartridge_ram_span == 0) std::fill(cpu.memory + 0x6000, cpu.memory + 0x8000, uint8_t(0));
            for (uint16_t at = 0x6000; at < 0x8000; at += MMC6_RAM_SIZE)
                if (at != MMC6_RAM) std::copy(cpu.memory + MMC6_RAM, cpu.memory + MMC6_RAM + MMC6_RAM_SIZE, cpu.memory + at);
            cpu.cartridge_ram_span = uint16_t(MMC6_RAM_SIZE);
            rom.touch(cpu.memory + 0x6000, 0x2000);
        }
    }

    bool reads_ram() const override {
        return ram_kind == Ram::mmc6 || (ram_kind == Ram::mmc3 && !ram_enable);
    }
    uint8_t read_ram(uint16_t address, uint8_t memory) const override {
        const uint8_t open_bus = uint8_t(address >> 8);
        if (ram_kind != Ram::mmc6) return open_bus;
        if (!(bank_select & 0x20) || address < MMC6_RAM || !(mmc6_ram & 0xA0)) return open_bus;
        return mmc6_ram & mmc6_read_bit(address) ? memory : 0;
    }
    bool ram_writable(uint16_t address) const {
        switch (ram_kind) {
            case Ram::always_on: return true;
            case Ram::mmc3: return ram_enable && !ram_protect;
            case Ram::mmc6: break;
        }
        const uint8_t bits = uint8_t(mmc6_read_bit(address) | mmc6_read_bit(address) >> 1);
        return (bank_select & 0x20) && address >= MMC6_RAM && (mmc6_ram & bits) == bits;
    }
    // The MMC6's $A001 bit that lets the half of `address` be read (its write bit is the next lower).
    static uint8_t mmc6_read_bit(uint16_t address) { return address & 0x200 ? 0x80 : 0x20; }

    size_t nvram_capacity() const override { return ram_kind == Ram::mmc6 ? MMC6_RAM_SIZE : WINDOW_RAM; }
    void load_nvram(CPU& cpu, const uint8_t* in, size_t size) override {
        if (ram_kind != Ram::mmc6) return Mapper::load_nvram(cpu, in, size);
        size = std::min(size, MMC6_RAM_SIZE);
        for (uint16_t at = 0x6000; at < 0x8000; at += MMC6_RAM_SIZE) std::copy(in, in + size, cpu.memory + at);
        if (cpu.rom != nullptr) cpu.rom->touch(cpu.memory + 0x6000, 0x2000);
    }

    void map_write(uint16_t address, uint8_t& value) override {
        CPU* cpu = links.cpu;
        PPU* ppu = links.ppu;
        const bool odd = (address & 1) != 0;

        if (address < 0x6000) return;
        if (address < 0x8000) {
            if (!ram_writable(address) && cpu != nullptr) value = cpu->memory[address];
            return;
        }
        if (address < 0xA000) {
            if (!odd)
                select_bank(cpu, ppu, value);
            else
                write_bank(value);
        } else if (address < 0xC000) {
            if (!odd) {
                // The second nametable page moves with the arrangement, as CIRAM's page B does.
                set_nametables(links, (value & 1) ? MIRROR_HORIZONTAL : MIRROR_VERTICAL);
            } else if (ram_kind == Ram::mmc6) {
                if (bank_select & 0x20) mmc6_ram = value & 0xF0;
            } else {
                ram_enable = (value & 0x80) != 0;
                ram_protect = (value & 0x40) != 0;
                if (cpu != nullptr) cpu->follow_board_ram_reads();
            }
        } else if (address < 0xE000) {
            if (!odd)
                irq_latch = value;
            else
                irq_counter = revision_a ? -1 : 0;  // reloaded from the latch at the next count
        } else {
            // $E000 disables and acknowledges, $E001 enables.
            irq_enabled = odd;
            if (!odd) set_irq(links, false);
        }
    }

    // $8000 even: choose R0-R7 and exchange banks whose mode bit changed.
    void select_bank(CPU* cpu, PPU* ppu, uint8_t value) {
        bank_select = value;
        if (ram_kind == Ram::mmc6 && !(value & 0x20)) mmc6_ram = 0;
        const uint8_t changed = bank_mode ^ value;
        // A mode change moves the banks already in place.
        if ((changed & 0x40) && cpu != nullptr) {
            std::swap_ranges(cpu->memory + 0x8000, cpu->memory + 0xA000, cpu->memory + 0xC000);
            touch(links, cpu->memory + 0x8000, 0x2000);
            touch(links, cpu->memory + 0xC000, 0x2000);
        }
        if ((changed & 0x80) && ppu != nullptr) {
            std::swap_ranges(ppu->memory, ppu->memory + 0x1000, ppu->memory + 0x1000);
            touch(links, ppu->memory, 0x2000);
        }
        bank_mode = value;
    }

    // $8001 odd: copy the bank `value` into the window of the chosen register.
    void write_bank(uint8_t value) {
        ROM* rom = cartridge(links);
        if (rom == nullptr) return;
        const int reg = bank_select & 7;
        if (reg <= 5) {
            PPU* ppu = links.ppu;
            if (ppu == nullptr) return;
            const uint16_t dest = chr_window(reg);
            if (reg <= 1)
                rom->copy_chr(ppu->memory + dest, value & 0xFE, 2);
            else
                rom->copy_chr(ppu->memory + dest, value, 1);
            return;
        }
        CPU* cpu = links.cpu;
        if (cpu == nullptr) return;
        const int32_t first = (value * 8) & 0x1F8;
        const uint16_t dest = reg == 7 ? 0xA000 : ((bank_mode & 0x40) ? 0xC000 : 0x8000);
        rom->copy_prg(cpu->memory + dest, first, 8);
    }

    // PPU address of the window of CHR register R0-R5 in the current mode:
    // inversion flips bit 12.
    uint16_t chr_window(int reg) const {
        static const uint16_t windows[6] = {0x0000, 0x0800, 0x1000, 0x1400, 0x1800, 0x1C00};
        return windows[reg] ^ ((bank_mode & 0x80) ? 0x1000 : 0);
    }

    // A rise of A12 that passed the filter (the PPU calls this only then).
    void clock() override {
        if (count() && irq_enabled) set_irq(links, true);
    }

    bool count() { return revision_a ? mmc3a_count(irq_counter, irq_latch) : mmc3_count(irq_counter, irq_latch); }

    // Below $C000 the banks, mirroring and RAM; the latch matters only to a
    // counter that reloads next; a disable only delays the IRQ, and an
    // enable only moves an answer given while disabled (a handler's disable
    // and enable leave the plan made when its IRQ came).
    bool write_moves_irq(uint16_t address) const override {
        if (address < 0xC000) return false;
        const bool odd = (address & 1) != 0;
        if (address < 0xE000) return odd || irq_counter <= 0;
        return odd && planned_disabled;
    }

    int64_t dots_to_irq(const PPU& ppu) const override {
        planned_disabled = !irq_enabled;
        // Revision A's counter held at 0 by a latch of 0 never raises it.
        if (!irq_enabled || (revision_a && irq_counter == 0 && irq_latch == 0)) return NO_IRQ;
        return mmc3_a12_dots_to_irq(ppu, irq_counter, irq_latch);
    }

    // One count; an IRQ it raises rises in CPU cycle `at` (the CPU's clock
    // without it).
    void scanline_clock() { scanline_clock(links.cpu != nullptr ? links.cpu->cycles : 0); }
    void scanline_clock(int64_t at) {
        if (count() && irq_enabled) set_irq(links, true, at);
    }

    void block_fields(StateIO& io) override {
        io(bank_select);
        io(bank_mode);
        io(ram_protect);
        io(ram_enable);
        io(irq_enabled);
        io(reserved16);
        io(irq_counter);
        io(irq_latch);
        io(mmc6_ram);
        io(reserved8);
    }
};

}  // namespace NES
