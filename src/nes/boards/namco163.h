#pragma once
// Namco 163 (mapper 19): three switchable 8 KB PRG banks (the last 8 KB
// fixed at $E000), eight 1 KB CHR banks, four nametable registers, a 15-bit
// CPU-cycle IRQ counter, and a wavetable sound chip of up to eight channels
// in 128 bytes of internal RAM.
//
// Registers: $4800 data port of the internal RAM (read and write, the
// address moving on after each access when $F800 bit 7 is set); $5000 and
// $5800 the IRQ counter's low and high bits (bit 7 of $5800: IRQ enabled;
// either write acknowledges); $8000-$B800 CHR banks (values $E0 and up: the
// console's nametable page by bit 0, while $E800 bit 6 for $0000-$0FFF or
// bit 7 for $1000-$1FFF is clear, else CHR-ROM); $C000-$D800 nametables
// (values $E0 and up: the console's page by bit 0, else a CHR-ROM page);
// $E000 PRG at $8000 (bit 6 silences the sound), $E800 PRG at $A000,
// $F000 PRG at $C000, $F800 the data port's address, which also guards
// the cartridge RAM's writes.
//
// A pattern slot that shows a nametable page holds a copy of it; writes to
// either are written through to the other (ppu_written).
//
// The sound: channel k (0-7) has its registers at $40 + 8k: frequency (18
// bits at +0, +2, +4), phase (24 bits at +1, +3, +5), wave length (256 -
// +4 & $FC samples), wave address (+6, in 4-bit samples, low nibble first)
// and volume (+7 bits 0-3); $7F bits 4-6 hold the enabled channels less one,
// the highest channels being the enabled ones. The chip updates one channel
// every 15 CPU cycles in turn, so more channels play lower. It sends the
// channels out one after another; the mix hears their mean.
#include <cstring>

#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "../timeline_entries.h"
#include "paging.h"
#include "sound_chip.h"

namespace NES {

class Namco163Sound : public ExpansionSound {
public:
    // Mixer units per step of (sample - 8) x volume. One channel alone
    // playing a square of samples 0 and 15 at volume 15 swings 7.5 x 15
    // steps either side of its mean, and is 11 dB (3.548 times) louder in
    // RMS than a console pulse at full volume: the quietest of the boards'
    // mixing resistors, 11 to 19.5 dB by game.
    static constexpr double LEVEL_OVER_PULSE = 3.5481339;  // +11 dB
    static constexpr double STEP = LEVEL_OVER_PULSE * FULL_PULSE_RMS / (7.5 * 15);
    static constexpr int32_t UPDATE_CYCLES = 15;

    uint8_t ram[128] = {};
    int32_t update_timer = UPDATE_CYCLES - 1;
    uint8_t current = 0;  // how many channels below the highest the next update is
    int8_t output[8] = {};  // each channel's (sample - 8) x volume
    bool silenced = false;  // $E000 bit 6

    int channels() const { return ((ram[0x7F] >> 4) & 7) + 1; }

    double level() const override {
        if (silenced) return 0;
        const int n = channels();
        int sum = 0;
        for (int k = 8 - n; k < 8; ++k) sum += output[k];
        return sum * STEP / n;
    }

    void state(StateIO& io) {
        io(ram);
        io(update_timer);
        io(current);
        io(output);
        io(silenced);
    }
    const char* state_error() const {
        if (update_timer < 0 || update_timer >= UPDATE_CYCLES || current > 7)
            return "the Namco 163 channel schedule is out of range";
        return nullptr;
    }

protected:
    void advance(int64_t cycles) override {
        for (int64_t updates = divider_clocks(update_timer, UPDATE_CYCLES - 1, cycles); updates > 0; --updates) {
            const int n = channels();
            if (current >= n) current = 0;
            update(7 - current);
            current = uint8_t((current + 1) % n);
        }
    }

private:
    void update(int k) {
        uint8_t* r = ram + 0x40 + 8 * k;
        const uint32_t frequency = r[0] | r[2] << 8 | (r[4] & 3) << 16;
        const uint32_t length = (256 - (r[4] & 0xFC)) << 16;
        uint32_t phase = r[1] | r[3] << 8 | r[5] << 16;
        phase = (phase + frequency) % length;
        r[1] = uint8_t(phase);
        r[3] = uint8_t(phase >> 8);
        r[5] = uint8_t(phase >> 16);
        const uint8_t address = uint8_t(r[6] + (phase >> 16));
        const uint8_t byte = ram[address >> 1];
        const int sample = (address & 1) ? byte >> 4 : byte & 0x0F;
        output[k] = int8_t((sample - 8) * (r[7] & 0x0F));
    }
};

// The Namco 163's counter and its plan: bits 0-14 count CPU cycles up while
// bit 15 (the enable) is set, and raise the IRQ on reaching $7FFF, where they stop.
struct Namco163Irq {
    uint16_t counter = 0;

    void run(const Components& links, int64_t cycles) {
        if (!(counter & 0x8000) || cycles <= 0) return;
        const int64_t count = counter & 0x7FFF;
        if (count >= 0x7FFF) return;
        const int64_t to_irq = 0x7FFF - count;
        if (cycles < to_irq) {
            counter = uint16_t(counter + cycles);
            return;
        }
        counter = 0xFFFF;
        Mapper::set_irq(links, true, cycle_of_counted(links, cycles, to_irq));
    }
    int64_t dots_to_irq(const PPU& ppu) const {
        if (!(counter & 0x8000) || (counter & 0x7FFF) == 0x7FFF) return NO_IRQ;
        return dots_to_cycles(ppu, 0x7FFF - (counter & 0x7FFF));
    }
};

class Namco163 : public Mapper {
public:
    uint8_t prg[3] = {0, 1, 2};
    uint8_t chr[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    uint8_t nametable[4] = {0xE0, 0xE1, 0xE0, 0xE1};
    Namco163Irq irq;
    uint8_t ram_address = 0;   // $F800: bits 0-6 the address, bit 7 auto-increment
    // $E800 bits 6-7: CHR values $E0 and up show CHR-ROM (set) or the
    // console's nametable page (clear), for $0000-$0FFF and $1000-$1FFF.
    uint8_t chr_rom_high = 0xC0;
    // The nametable page (0, 1) each pattern slot shows, -1 for CHR-ROM.
    int8_t nametable_slot[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    Namco163Sound sound;

    bool battery = false;  // the internal RAM is kept by the battery too

    explicit Namco163(const BoardFacts& facts) : battery(facts.battery) {}

    void mount_prg() override {
        select_banks();
        attach_sound(links, sound);
    }
    void mount_chr() override {
        for (int slot = 0; slot < 8; ++slot) select_pattern_slot(slot);
        if (links.ppu != nullptr) nametable[1] = links.ppu->mirroring == MIRROR_HORIZONTAL ? 0xE0 : 0xE1;
        if (links.ppu != nullptr) nametable[2] = links.ppu->mirroring == MIRROR_HORIZONTAL ? 0xE1 : 0xE0;
    }

    uint8_t read_register(uint16_t address, uint8_t memory) override {
        if (address < 0x4800) return memory;
        if (address < 0x5000) {
            sync_sound();
            const uint8_t value = sound.ram[ram_address & 0x7F];
            step_address();
            return value;
        }
        if (address < 0x5800) return uint8_t(irq.counter);
        return uint8_t(irq.counter >> 8);
    }

    // $F800 (the data port's address, as it moves on too) guards the
    // cartridge RAM: writes land only while its high nibble is 4, and then
    // not in the 2 KB quarters whose bit (0-3, from $6000 up) is set.
    bool ram_writable(uint16_t address) const {
        return (ram_address & 0xF0) == 0x40 && !(ram_address >> ((address - 0x6000) >> 11) & 1);
    }

    void map_write(uint16_t address, uint8_t& value) override {
        if (address >= 0x6000 && address < 0x8000) {
            if (!ram_writable(address) && links.cpu != nullptr) value = links.cpu->memory[address];
            return;
        }
        if (address < 0x4800) return;
        if (address < 0x5000) {
            sync_sound();
            sound.ram[ram_address & 0x7F] = value;
            step_address();
            return;
        }
        if (address < 0x6000) {
            if (address < 0x5800)
                irq.counter = uint16_t((irq.counter & 0xFF00) | value);
            else
                irq.counter = uint16_t((irq.counter & 0x00FF) | value << 8);
            set_irq(links, false);
            return;
        }
        const int reg = (address - 0x8000) >> 11;  // 0-15, one per $800
        if (reg < 8) {
            chr[reg] = value;
            select_pattern_slot(reg);
        } else if (reg < 12) {
            nametable[reg - 8] = value;
            select_nametables();
        } else if (reg == 12) {
            catch_up_sound(links, sound);
            sound.silenced = (value & 0x40) != 0;
            prg[0] = value & 0x3F;
            select_banks();
        } else if (reg == 13) {
            prg[1] = value & 0x3F;
            select_banks();
            if ((value & 0xC0) != chr_rom_high) {
                chr_rom_high = value & 0xC0;
                for (int slot = 0; slot < 8; ++slot) select_pattern_slot(slot);
            }
        } else if (reg == 14) {
            prg[2] = value & 0x3F;
            select_banks();
        } else {
            ram_address = value;
        }
    }

    void count_cycles(int64_t cycles) override { irq.run(links, cycles); }
    int64_t dots_to_irq(const PPU& ppu) const override { return irq.dots_to_irq(ppu); }
    void state(StateIO& io) override {
        io(prg);
        io(chr);
        io(nametable);
        io(irq.counter);
        io(ram_address);
        sound_clock_state(io, links, sound);
        sound.state(io);
        if (io.version >= 5)
            io(chr_rom_high);
        else if (io.loading)
            chr_rom_high = 0xC0;  // earlier versions showed CHR-ROM for every value
        if (io.loading)
            for (int slot = 0; slot < 8; ++slot) nametable_slot[slot] = int8_t(shows_nametable(slot));
    }
    bool chr_ram_shown(int slot) const override { return nametable_slot[slot & 7] >= 0; }
    void ppu_written(uint16_t address) override {
        PPU* ppu = links.ppu;
        if (ppu == nullptr || address >= 0x3F00) return;
        if (address < 0x2000) {
            const int page = nametable_slot[address >> 10];
            if (page < 0) return;
            const uint8_t value = ppu->memory[address];
            ppu->memory[nametable_page_at(*ppu, page) + (address & 0x3FF)] = value;
            touch(links, ppu->memory + nametable_page_at(*ppu, page), 1);
            copy_to_slots(*ppu, page, address & 0x3FF, value);
            return;
        }
        uint16_t at = address;
        ppu->map_memory(at);
        for (int page = 0; page < 2; ++page)
            if ((at & ~0x3FF) == nametable_page_at(*ppu, page)) copy_to_slots(*ppu, page, at & 0x3FF, ppu->memory[at]);
    }
    const char* state_error() const override { return sound.state_error(); }

    size_t battery_extra(uint8_t* out) const override {
        if (!battery) return 0;
        std::memcpy(out, sound.ram, sizeof sound.ram);
        return sizeof sound.ram;
    }
    void load_battery_extra(const uint8_t* in, size_t size) override {
        if (battery) std::memcpy(sound.ram, in, size < sizeof sound.ram ? size : sizeof sound.ram);
    }

private:
    void step_address() {
        if (ram_address & 0x80) ram_address = uint8_t(0x80 | ((ram_address + 1) & 0x7F));
    }
    // The chip's RAM is read or written: the APU and the chip run up to now
    // first (the chip writes the phases back into its RAM).
    void sync_sound() {
        if (links.cpu == nullptr) return;
        links.cpu->timeline.sync_apu();
        catch_up_sound(links, sound);
    }
    void select_banks() {
        select_prg(links, 0x8000, 8, prg[0]);
        select_prg(links, 0xA000, 8, prg[1]);
        select_prg(links, 0xC000, 8, prg[2]);
        select_prg(links, 0xE000, 8, -1);
    }
    // The nametable page (0, 1) a CHR value shows in pattern slot `slot`, or -1.
    int shows_nametable(int slot) const {
        const uint8_t value = chr[slot];
        if (value < 0xE0 || (chr_rom_high & (slot < 4 ? 0x40 : 0x80))) return -1;
        return value & 1;
    }
    // Where the console's nametable page lives in the PPU's memory: the
    // second at $2800 while the arrangement is horizontal (see set_nametables).
    static uint16_t nametable_page_at(const PPU& ppu, int page) {
        if (page == 0) return 0x2000;
        return ppu.mirroring == MIRROR_HORIZONTAL ? 0x2800 : 0x2400;
    }
    void copy_to_slots(PPU& ppu, int page, uint16_t offset, uint8_t value) {
        for (int slot = 0; slot < 8; ++slot)
            if (nametable_slot[slot] == page) {
                ppu.memory[slot * 0x400 + offset] = value;
                touch(links, ppu.memory + slot * 0x400, 1);
            }
    }
    void select_pattern_slot(int slot) {
        const int page = shows_nametable(slot);
        nametable_slot[slot] = int8_t(page);
        if (page < 0) {
            select_chr(links, uint16_t(slot * 0x400), 1, chr[slot]);
        } else if (links.ppu != nullptr) {
            std::memcpy(links.ppu->memory + slot * 0x400, links.ppu->memory + nametable_page_at(*links.ppu, page), 0x400);
            touch(links, links.ppu->memory + slot * 0x400, 0x400);
        }
    }
    // The console's two pages by their number, CHR-ROM pages copied into the
    // PPU's two spare pages ($3000, $3400) in order of first use.
    void select_nametables() {
        PPU* ppu = links.ppu;
        if (ppu == nullptr || ppu->mirroring == MIRROR_FOUR_SCREEN) return;
        int pages[4];
        int spare_used = 0;
        int spare_value[2] = {-1, -1};
        for (int i = 0; i < 4; ++i) {
            const uint8_t value = nametable[i];
            if (value >= 0xE0) {
                pages[i] = value & 1;
                continue;
            }
            int spare = spare_value[0] == value ? 0 : spare_value[1] == value ? 1 : -1;
            if (spare < 0) {
                spare = spare_used < 2 ? spare_used++ : 1;
                spare_value[spare] = value;
                select_chr_page_into(uint16_t(0x3000 + 0x400 * spare), value);
            }
            pages[i] = 2 + spare;
        }
        set_nametables(links, arranged(pages[0], pages[1], pages[2], pages[3]));
    }
    void select_chr_page_into(uint16_t address, uint8_t page) {
        ROM* rom = cartridge(links);
        if (rom == nullptr || links.ppu == nullptr || rom->chr_size <= 0) return;
        rom->copy_chr(links.ppu->memory + address, page % (rom->chr_size / 1024), 1);
    }
};

}  // namespace NES
