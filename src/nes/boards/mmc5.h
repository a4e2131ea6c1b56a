#pragma once
// Nintendo MMC5 (mapper 5, ExROM boards).
//
// PRG ($5100 mode, $5113-$5117 banks): 8 KB of RAM at $6000 from $5113; in
// mode 0 32 KB at $8000 from $5117; in mode 1 16 KB at $8000 from $5115 and
// at $C000 from $5117; in mode 2 16 KB at $8000 from $5115, 8 KB at $C000
// from $5116 and at $E000 from $5117; in mode 3 8 KB each from $5114-$5117.
// Bit 7 of $5114-$5116 picks ROM (set) or RAM (clear); $E000 is always ROM.
// The RAM (64 KB here) takes writes only while $5102 = 2 and $5103 = 1.
//
// CHR ($5101 mode 0-3: 8, 4, 2 or 1 KB banks; $5130 the upper bits): the
// sprite set $5120-$5127 and the background set $5128-$512B. With 8x16
// sprites the sprites use the first and the background the second; with
// 8x8 sprites both use the set written last. The board keeps the background
// set; the PPU's pattern tables show the sprite set, or with 8x8 sprites
// the set written last (as a CHR register write finds PPUCTRL).
//
// Nametables ($5105, two bits per nametable): the console's two pages, the
// extended RAM, or the fill page ($5106 tile, $5107 palette), as the PPU's
// arranged pages 0, 1, 2 ($3000, a copy of the extended RAM) and 3 ($3400).
//
// Extended RAM ($5C00-$5FFF, $5104 mode): 0 a nametable, 1 extended
// attributes (each tile's 4 KB CHR bank and palette from the byte at its
// nametable offset), 2 RAM for the CPU, 3 read-only RAM.
//
// The vertical split ($5200 side and tiles, $5201 scroll, $5202 4 KB CHR
// bank) draws the columns on one side from the extended RAM, scrolled on
// its own. The line IRQ ($5203 line, $5204 enable / status with the
// in-frame flag), the 8x8 multiplier ($5205, $5206) and the sound (two
// pulses $5000-$5007, PCM $5010-$5011, $5015) complete the chip.
//
// Approximations: 8x8 or 8x16 sprites is taken from PPUCTRL when a CHR
// register is written (games set it before), lines are counted after dot 255 (the chip sees a line
// start at about dot 337 of the line before), the PCM's read mode and IRQ
// are not modelled, the extended RAM takes CPU writes in modes 0 and 1 at
// any time, and the battery keeps the first 8 KB of RAM.
#include <algorithm>
#include <cstring>
#include <vector>

#include "../apu.h"
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "../rom.h"
#include "../timeline_entries.h"
#include "paging.h"
#include "sound_chip.h"

namespace NES {

// The MMC5's two pulses (the console's, without sweep, their envelopes and
// lengths clocked by a timer of their own at 240 Hz) and its 8-bit PCM.
class Mmc5Sound : public ExpansionSound {
public:
    // A pulse at volume 15 and 50 % duty is as loud as a console pulse at
    // full volume (same RMS; it swings 15 steps from 0). The PCM's full
    // swing is that of two such pulses.
    static constexpr double PULSE_STEP = FULL_PULSE_RMS / 7.5;
    static constexpr double PCM_STEP = 2 * 15 * PULSE_STEP / 255;
    static constexpr int32_t QUARTER_FRAME = 7457;      // CPU cycles between envelope and length clocks

    uint8_t reg[8] = {};  // $5000-$5007
    uint8_t enabled = 0;  // $5015
    uint8_t length[2] = {0, 0};
    Envelope envelope[2];
    int32_t timer[2] = {0, 0};
    uint8_t duty_pos[2] = {0, 0};
    int32_t frame_timer = QUARTER_FRAME - 1;
    uint8_t pcm = 0;

    void write(uint16_t address, uint8_t value) {
        if (address <= 0x5007) {
            const int n = (address >> 2) & 1;
            reg[address & 7] = value;
            if ((address & 3) == 3) {
                if (enabled & (1 << n)) length[n] = APU::length_lookup(value >> 3);
                envelope[n].start = true;
                duty_pos[n] = 0;
            }
        } else if (address == 0x5011) {
            if (value != 0) pcm = value;  // 0 is not a sample
        } else if (address == 0x5015) {
            enabled = value & 3;
            for (int n = 0; n < 2; ++n)
                if (!(enabled & (1 << n))) length[n] = 0;
        }
    }
    uint8_t status() const { return uint8_t((length[0] ? 1 : 0) | (length[1] ? 2 : 0)); }

    double level() const override {
        static constexpr uint8_t DUTY[4] = {0x02, 0x06, 0x1E, 0xF9};  // high steps, step 0 in bit 0
        int sum = 0;
        for (int n = 0; n < 2; ++n) {
            if (length[n] == 0) continue;
            const uint8_t control = reg[4 * n];
            if (DUTY[control >> 6] & (1 << duty_pos[n])) sum += (control & 0x10) ? (control & 15) : envelope[n].decay;
        }
        return sum * PULSE_STEP + pcm * PCM_STEP;
    }

    void state(StateIO& io) {
        io(reg);
        io(enabled);
        io(length);
        for (Envelope& e : envelope) {
            io(e.start);
            io(e.divider);
            io(e.decay);
        }
        io(timer);
        io(duty_pos);
        io(frame_timer);
        io(pcm);
    }
    const char* state_error() const {
        for (int n = 0; n < 2; ++n)
            if (timer[n] < 0 || timer[n] > 2 * 0x7FF + 1 || duty_pos[n] > 7 || envelope[n].decay > 15 ||
                envelope[n].divider > 15)
                return "an MMC5 pulse is out of range";
        if (frame_timer < 0 || frame_timer >= QUARTER_FRAME) return "the MMC5 sound timer is out of range";
        return nullptr;
    }

protected:
    void advance(int64_t cycles) override {
        for (int n = 0; n < 2; ++n) {
            const int32_t period = reg[4 * n + 2] | (reg[4 * n + 3] & 7) << 8;
            const int64_t steps = divider_clocks(timer[n], 2 * int64_t(period) + 1, cycles);
            duty_pos[n] = uint8_t((duty_pos[n] + steps) & 7);
        }
        for (int64_t ticks = divider_clocks(frame_timer, QUARTER_FRAME - 1, cycles); ticks > 0; --ticks) {
            for (int n = 0; n < 2; ++n) {
                const uint8_t control = reg[4 * n];
                envelope[n].clock(control);
                if (!(control & 0x20) && length[n] > 0) --length[n];
            }
        }
    }
};

class MMC5 : public Mapper {
public:
    // 8 KB banks of PRG-RAM: 64 KB for iNES images, what a NES 2.0 header
    // gives up to the 128 KB that $5113-$5116's bits 0-3 reach.
    static constexpr int32_t INES_RAM_BANKS = 8;
    static constexpr int32_t MAX_RAM_BANKS = 16;
    static int32_t ram_banks_for(const BoardFacts& facts) {
        if (!facts.nes2) return INES_RAM_BANKS;
        int32_t banks = 1;
        while (banks < MAX_RAM_BANKS && banks * 8192 < facts.prg_ram_size) banks *= 2;
        return banks;
    }

    uint8_t prg_mode = 3, chr_mode = 0;
    uint8_t ram_protect[2] = {0, 0};  // $5102, $5103
    uint8_t exram_mode = 0;           // $5104
    uint8_t nametables = 0;           // $5105
    uint8_t fill_tile = 0, fill_colour = 0;
    uint8_t prg[5] = {0, 0xFF, 0xFF, 0xFF, 0xFF};  // $5113-$5117
    uint16_t chr_a[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    uint16_t chr_b[4] = {0, 1, 2, 3};
    uint8_t chr_upper = 0;  // $5130
    bool background_set_written_last = false;
    uint8_t split_control = 0, split_scroll = 0, split_bank = 0;  // $5200-$5202
    uint8_t irq_line = 0;  // $5203
    bool irq_enabled = false, irq_pending = false, in_frame = false;
    uint8_t line_count = 0;
    uint8_t multiplicand = 0xFF, multiplier = 0xFF;
    int8_t shown_ram[5] = {0, -1, -1, -1, -1};  // RAM bank per 8 KB window from $6000, -1 for ROM
    int32_t ram_banks = INES_RAM_BANKS;
    std::vector<uint8_t> ram = std::vector<uint8_t>(size_t(INES_RAM_BANKS) * 8192, 0);
    uint8_t exram[1024] = {};
    std::vector<uint8_t> background = std::vector<uint8_t>(8192, 0);  // the background set of CHR banks
    Mmc5Sound sound;

    bool has_ram = true;  // false: the RAM windows show the open bus and take no writes

    explicit MMC5(const BoardFacts& facts) : ram_banks(ram_banks_for(facts)), has_ram(facts.prg_ram_size > 0) {
        ram.assign(size_t(ram_banks) * 8192, 0);
        nametables = facts.mirroring == MIRROR_HORIZONTAL ? 0x50 : 0x44;
    }

    void mount_prg() override {
        CPU& cpu = *links.cpu;
        // The battery's bytes, read into $6000 already, are RAM bank 0.
        std::memcpy(ram.data(), cpu.memory + 0x6000, 8192);
        shown_ram[0] = 0;
        select_prg_banks();
        attach_sound(links, sound);
    }
    void mount_chr() override {
        select_chr_banks();
        show_exram();
        show_fill();
        select_nametables();
    }

    uint8_t read_register(uint16_t address, uint8_t memory) override {
        if (address >= 0x5C00) return exram_mode >= 2 ? exram[address - 0x5C00] : memory;
        switch (address) {
            case 0x5015:
                if (links.cpu != nullptr) links.cpu->timeline.sync_apu();
                catch_up_sound(links, sound);
                return sound.status();
            case 0x5204: {
                const uint8_t status = uint8_t((irq_pending ? 0x80 : 0) | (in_frame ? 0x40 : 0));
                irq_pending = false;
                set_irq(links, false);
                return status;
            }
            case 0x5205: return uint8_t(multiplicand * multiplier);
            case 0x5206: return uint8_t((multiplicand * multiplier) >> 8);
            default: return memory;
        }
    }

    void map_write(uint16_t address, uint8_t& value) override {
        if (address >= 0x6000) {
            write_prg(address, value);
            return;
        }
        if (address >= 0x5C00) {
            if (exram_mode != 3) {
                exram[address - 0x5C00] = value;
                if (exram_mode < 2 && links.ppu != nullptr) {
                    links.ppu->memory[0x3000 + (address - 0x5C00)] = value;
                    touch(links, links.ppu->memory + 0x3000, 1);
                }
            }
            return;
        }
        if (address <= 0x5015) {
            catch_up_sound(links, sound);
            sound.write(address, value);
            return;
        }
        switch (address) {
            case 0x5100: prg_mode = value & 3; select_prg_banks(); break;
            case 0x5101: chr_mode = value & 3; select_chr_banks(); break;
            case 0x5102: ram_protect[0] = value & 3; break;
            case 0x5103: ram_protect[1] = value & 3; break;
            case 0x5104: exram_mode = value & 3; show_exram(); break;
            case 0x5105: nametables = value; select_nametables(); break;
            case 0x5106: fill_tile = value; show_fill(); break;
            case 0x5107: fill_colour = value & 3; show_fill(); break;
            case 0x5113: case 0x5114: case 0x5115: case 0x5116: case 0x5117:
                prg[address - 0x5113] = value;
                select_prg_banks();
                break;
            case 0x5130: chr_upper = value & 3; break;
            case 0x5200: split_control = value; break;
            case 0x5201: split_scroll = value; break;
            case 0x5202: split_bank = value; break;
            case 0x5203: irq_line = value; break;
            case 0x5204:
                irq_enabled = (value & 0x80) != 0;
                set_irq(links, irq_enabled && irq_pending);
                break;
            case 0x5205: multiplicand = value; break;
            case 0x5206: multiplier = value; break;
            default:
                if (address >= 0x5120 && address <= 0x512B) {
                    const uint16_t bank = uint16_t(value | chr_upper << 8);
                    if (address <= 0x5127) {
                        chr_a[address - 0x5120] = bank;
                        background_set_written_last = false;
                    } else {
                        chr_b[address - 0x5128] = bank;
                        background_set_written_last = true;
                    }
                    select_chr_banks();
                }
                break;
        }
    }

    // After dot 255 of every line: a rendered line (or the pre-render line,
    // which starts the frame) moves the line count on.
    void clock() override {
        const PPU& ppu = *links.ppu;
        const bool rendering = ppu.PPUMASK != nullptr && (*ppu.PPUMASK & 0x18) != 0;
        if (!rendering || (ppu.scanline >= LAST_VISIBLE_LINE && ppu.scanline != LAST_LINE)) {
            in_frame = false;
            return;
        }
        if (ppu.scanline == LAST_LINE || !in_frame) {
            in_frame = true;
            line_count = 0;
            return;
        }
        ++line_count;
        if (line_count == irq_line) {
            irq_pending = true;
            if (irq_enabled) set_irq(links, true);
        }
    }
    int64_t dots_to_irq(const PPU& ppu) const override {
        if (!irq_enabled || irq_line == 0 || ppu.PPUMASK == nullptr || (*ppu.PPUMASK & 0x18) == 0) return NO_IRQ;
        const int64_t counts = in_frame && irq_line > line_count ? irq_line - line_count : 1;
        return ppu.dots_to_line_clock() + (counts - 1) * DOTS_PER_LINE;
    }

    void ppu_written(uint16_t address) override {
        if (links.ppu == nullptr || address < 0x2000 || address >= 0x3F00) return;
        const int table = (address >> 10) & 3;
        if (((nametables >> (2 * table)) & 3) == 2 && exram_mode < 2)
            exram[address & 0x3FF] = links.ppu->memory[0x3000 + (address & 0x3FF)];
    }

    TileRow background_tile(const PPU& ppu, uint16_t address, int column) override {
        const uint16_t ctrl = ppu.PPUCTRL != nullptr ? *ppu.PPUCTRL : 0;
        const int fine_y = (address >> 12) & 7;
        if (split_shows(column) && exram_mode < 2) return split_tile(ppu, column);
        const uint16_t offset = address & 0x3FF;
        const int page = (nametables >> (2 * ((address >> 10) & 3))) & 3;
        static constexpr uint16_t SOURCES[4] = {0x2000, 0x2400, 0x3000, 0x3400};
        const uint8_t tile = ppu.memory[SOURCES[page] | offset];
        TileRow row;
        if (exram_mode == 1) {
            const uint8_t extended = exram[offset];
            const int32_t bank = (extended & 0x3F) | chr_upper << 6;
            const int64_t at = int64_t(bank) * 4096 + tile * 16 + fine_y;
            row.lo = chr_rom_byte(at);
            row.hi = chr_rom_byte(at + 8);
            row.palette = extended >> 6;
            return row;
        }
        const uint8_t* patterns = background_patterns(ppu);
        const int pattern = ((ctrl & 0x10) ? 0x1000 : 0) | tile << 4 | fine_y;
        row.lo = patterns[pattern];
        row.hi = patterns[pattern | 8];
        const uint16_t attribute = uint16_t(0x3C0 | ((offset >> 4) & 0x38) | ((offset >> 2) & 0x07));
        const int shift = ((offset >> 1) & 1) * 2 + ((offset >> 6) & 1) * 4;
        row.palette = (ppu.memory[SOURCES[page] | attribute] >> shift) & 3;
        return row;
    }
    size_t nvram_capacity() const override { return ram.size(); }
    // The NVRAM is the first banks, in order; bank 0 is at $6000 before the
    // board mounts (which takes it from there).
    void save_nvram(const CPU& cpu, uint8_t* out, size_t size) const override {
        for (size_t at = 0; at < size; at += 8192) {
            const int32_t bank = int32_t(at / 8192);
            const uint8_t* from = ram.data() + at;
            for (int w = 0; w < 4; ++w)
                if (shown_ram[w] == bank) from = cpu.memory + 0x6000 + 0x2000 * w;
            std::memcpy(out + at, from, std::min<size_t>(8192, size - at));
        }
    }
    void load_nvram(CPU& cpu, const uint8_t* in, size_t size) override {
        cpu.load_ram(in, size);
        if (size > 8192) std::memcpy(ram.data() + 8192, in + 8192, std::min(size, ram.size()) - 8192);
    }
    const uint8_t* cartridge_ram(const CPU& cpu) const override {
        for (int w = 0; w < 4; ++w)
            if (shown_ram[w] == 0) return cpu.memory + 0x6000 + 0x2000 * w;
        return ram.data();
    }

    void state(StateIO& io) override {
        io(prg_mode);
        io(chr_mode);
        io(ram_protect);
        io(exram_mode);
        io(nametables);
        io(fill_tile);
        io(fill_colour);
        io(prg);
        io(chr_a);
        io(chr_b);
        io(chr_upper);
        io(background_set_written_last);
        io(split_control);
        io(split_scroll);
        io(split_bank);
        io(irq_line);
        io(irq_enabled);
        io(irq_pending);
        io(in_frame);
        io(line_count);
        io(multiplicand);
        io(multiplier);
        io(shown_ram);
        if (io.version >= 5 || ram.size() == size_t(INES_RAM_BANKS) * 8192) {
            io.bytes(ram.data(), ram.size());
        } else {  // earlier versions kept 64 KB whatever the header said
            std::vector<uint8_t> old(size_t(INES_RAM_BANKS) * 8192, 0);
            if (!io.loading) std::copy(ram.begin(), ram.begin() + std::min(ram.size(), old.size()), old.begin());
            io.bytes(old.data(), old.size());
            if (io.loading) std::copy(old.begin(), old.begin() + std::min(ram.size(), old.size()), ram.begin());
        }
        io(exram);
        io.bytes(background.data(), background.size());
        sound_clock_state(io, links, sound);
        sound.state(io);
    }
    const char* state_error() const override {
        for (int w = 0; w < 5; ++w)
            if (shown_ram[w] < -1 || shown_ram[w] >= ram_banks || (w == 4 && shown_ram[w] != -1))
                return "an MMC5 PRG window shows a RAM bank that does not exist";
        return sound.state_error();
    }

private:
    bool has_chr_rom() const {
        const ROM* rom = cartridge(links);
        return rom != nullptr && rom->chr_size > 0;
    }
    uint8_t chr_rom_byte(int64_t at) const {
        const ROM* rom = cartridge(links);
        if (rom == nullptr || rom->chr_size <= 0) return 0;
        return rom->chr[size_t(at % rom->chr_size)];
    }
    const uint8_t* background_patterns(const PPU& ppu) const {
        const bool tall = ppu.PPUCTRL != nullptr && (*ppu.PPUCTRL & 0x20);
        return tall && has_chr_rom() ? background.data() : ppu.memory;
    }

    // Whether the split's columns include screen column `column`.
    bool split_shows(int column) const {
        if (!(split_control & 0x80)) return false;
        const int edge = split_control & 0x1F;
        const int tile = column & 31;
        return (split_control & 0x40) ? tile >= edge : tile < edge;
    }
    TileRow split_tile(const PPU& ppu, int column) const {
        int y = split_scroll + ppu.scanline;
        if (split_scroll >= 240) y -= 256;  // from above the top, as its tile row -2 and -1
        y = ((y % 240) + 240) % 240;
        const int coarse_y = y >> 3, fine_y = y & 7, coarse_x = column & 31;
        const uint8_t tile = exram[coarse_y * 32 + coarse_x];
        const uint8_t attribute = exram[0x3C0 + (coarse_y >> 2) * 8 + (coarse_x >> 2)];
        const int shift = ((coarse_x >> 1) & 1) * 2 + ((coarse_y >> 1) & 1) * 4;
        const int64_t at = int64_t(split_bank) * 4096 + tile * 16 + fine_y;
        TileRow row;
        if (has_chr_rom()) {
            row.lo = chr_rom_byte(at);
            row.hi = chr_rom_byte(at + 8);
        } else {
            row.lo = ppu.memory[(tile * 16 + fine_y) & 0x0FFF];
            row.hi = ppu.memory[(tile * 16 + fine_y + 8) & 0x0FFF];
        }
        row.palette = (attribute >> shift) & 3;
        return row;
    }

    // PRG: which bank each 8 KB window shows (RAM banks as 0x100 | bank).
    void windows(int32_t out[5]) const {
        out[0] = 0x100 | (prg[0] & 0x0F);
        auto pick = [](uint8_t value, int32_t bank) { return (value & 0x80) ? (bank & 0x7F) : (0x100 | (bank & 0x0F)); };
        switch (prg_mode) {
            case 0:
                for (int w = 0; w < 4; ++w) out[1 + w] = (prg[4] & 0x7C) + w;
                break;
            case 1:
                out[1] = pick(prg[2], prg[2] & 0x7E);
                out[2] = pick(prg[2], (prg[2] & 0x7E) + 1);
                out[3] = (prg[4] & 0x7E);
                out[4] = (prg[4] & 0x7E) + 1;
                break;
            case 2:
                out[1] = pick(prg[2], prg[2] & 0x7E);
                out[2] = pick(prg[2], (prg[2] & 0x7E) + 1);
                out[3] = pick(prg[3], prg[3]);
                out[4] = prg[4] & 0x7F;
                break;
            default:
                out[1] = pick(prg[1], prg[1]);
                out[2] = pick(prg[2], prg[2]);
                out[3] = pick(prg[3], prg[3]);
                out[4] = prg[4] & 0x7F;
                break;
        }
    }
    void select_prg_banks() {
        if (links.cpu == nullptr) return;
        int32_t want[5];
        windows(want);
        uint8_t* memory = links.cpu->memory;
        // RAM windows keep their bytes in `ram` while they show something else.
        for (int w = 0; w < 5; ++w)
            if (shown_ram[w] >= 0)
                std::memcpy(ram.data() + size_t(shown_ram[w]) * 8192, memory + 0x6000 + 0x2000 * w, 8192);
        for (int w = 0; w < 5; ++w) {
            const uint16_t window = uint16_t(0x6000 + 0x2000 * w);
            if (want[w] & 0x100) {
                shown_ram[w] = int8_t(ram_bank(want[w] & 0x0F));
                std::memcpy(memory + window, ram.data() + size_t(shown_ram[w]) * 8192, 8192);
                touch(links, memory + window, 8192);
            } else {
                shown_ram[w] = -1;
                select_prg(links, window, 8, want[w]);
            }
        }
    }
    // The RAM bank a bank number selects: with 16 KB, two 8 KB chips that
    // bit 2 chooses between; otherwise the number modulo the banks.
    int32_t ram_bank(int32_t number) const {
        if (ram_banks == 2) return (number >> 2) & 1;
        return number & (ram_banks - 1);
    }
    void write_prg(uint16_t address, uint8_t& value) {
        if (links.cpu == nullptr) return;
        const int w = (address - 0x6000) >> 13;
        const bool writable = has_ram && shown_ram[w] >= 0 && ram_protect[0] == 2 && ram_protect[1] == 1;
        if (!writable) {
            value = links.cpu->memory[address];  // refused: the CPU stores the byte that is there
            return;
        }
        if (address >= 0x8000) {
            links.cpu->memory[address] = value;
            touch(links, links.cpu->memory + address, 1);
        }
    }

    // CHR: the background set into `background`; the pattern tables show
    // the sprite set, or with 8x8 sprites the set written last.
    void select_chr_banks() {
        if (links.ppu == nullptr) return;
        const bool tall = links.cpu != nullptr && (links.cpu->memory[0x2000] & 0x20);
        const int kb = 8 >> chr_mode;
        const int slots = 1 << chr_mode;  // windows of `kb` KB in 8 KB
        for (int s = 0; s < slots; ++s) {
            // The register of a window is the last of the 1 KB registers it covers.
            const int reg = (s + 1) * (8 / slots) - 1;
            select_chr(links, uint16_t(s * kb * 1024), kb, chr_a[reg]);
        }
        const ROM* rom = cartridge(links);
        if (rom == nullptr || rom->chr_size <= 0) return;
        const int32_t pieces = rom->chr_size / 1024;
        for (int s = 0; s < slots; ++s) {
            // The four background registers cover 4 KB, seen in both halves.
            const int reg = ((s + 1) * (8 / slots) - 1) & 3;
            const int32_t first = int32_t((int64_t(chr_b[reg]) * kb) % pieces);
            for (int k = 0; k < kb; ++k)
                std::memcpy(background.data() + (s * kb + k) * 1024,
                            rom->chr.data() + size_t((first + k) % pieces) * 1024, 1024);
        }
        if (!tall && background_set_written_last) {
            std::memcpy(links.ppu->memory, background.data(), 8192);
            touch(links, links.ppu->memory, 8192);
        }
    }

    // Nametables: the PPU's arranged pages.
    void select_nametables() {
        set_nametables(links, arranged(nametables & 3, (nametables >> 2) & 3, (nametables >> 4) & 3, nametables >> 6));
    }
    void show_exram() {
        if (links.ppu == nullptr) return;
        // In modes 2 and 3 a nametable on the extended RAM reads as zeros.
        if (exram_mode < 2)
            std::memcpy(links.ppu->memory + 0x3000, exram, 1024);
        else
            std::memset(links.ppu->memory + 0x3000, 0, 1024);
        touch(links, links.ppu->memory + 0x3000, 1024);
    }
    void show_fill() {
        if (links.ppu == nullptr) return;
        std::memset(links.ppu->memory + 0x3400, fill_tile, 960);
        std::memset(links.ppu->memory + 0x3400 + 960, fill_colour * 0x55, 64);
        touch(links, links.ppu->memory + 0x3400, 1024);
    }
};

}  // namespace NES
