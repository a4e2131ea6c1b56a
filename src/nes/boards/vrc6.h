#pragma once
// Konami VRC6 (mappers 24 and 26): a 16 KB PRG bank at $8000, an 8 KB one at
// $C000 (the last 8 KB fixed at $E000), eight 1 KB CHR banks, mirroring, the
// VRC IRQ, and a sound chip of two pulses and a sawtooth. Mapper 26 swaps the
// chip's A0 and A1 lines.
//
// Registers (A1 A0 as the chip sees them): $8000 PRG 16 KB; $9000-$9002,
// $A000-$A002 pulse 1 and 2 (volume and duty, period low, enable and period
// high); $9003 frequency control (bit 0 halts every channel, bit 1 divides
// the periods by 16, bit 2 by 256); $B000-$B002 the sawtooth (accumulator
// rate, period low, enable and period high); $B003 PPU mode (bits 2-3
// mirroring); $C000 PRG 8 KB; $D000-$E003 CHR; $F000-$F002 the IRQ.
// Only the CHR mode 0 (eight 1 KB banks) is modelled: the games use it.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"
#include "sound_chip.h"
#include "vrc_irq.h"

namespace NES {

// The VRC6's three channels. A pulse clocks a 16-step sequence every
// period + 1 cycles and is high on the steps up to its duty; the sawtooth
// adds its rate to an 8-bit accumulator on every second clock and clears it
// on the fourteenth, its output the accumulator's top five bits.
class Vrc6Sound : public ExpansionSound {
public:
    // Mixer units per output step. Measured on the hardware, a pulse at
    // volume 15 and 50 % duty is as loud as a console pulse at full volume
    // (same RMS): it swings 15 steps from 0, so its RMS is 7.5 steps.
    static constexpr double STEP = FULL_PULSE_RMS / 7.5;

    uint8_t pulse_control[2] = {0, 0};  // $9000 / $A000
    uint16_t pulse_period[2] = {0, 0};
    bool pulse_enabled[2] = {false, false};
    int32_t pulse_timer[2] = {0, 0};
    uint8_t pulse_step[2] = {15, 15};
    uint8_t saw_rate = 0;
    uint16_t saw_period = 0;
    bool saw_enabled = false;
    int32_t saw_timer = 0;
    uint8_t saw_step = 0;  // clocks since the accumulator was cleared, 0-13
    uint8_t saw_accumulator = 0;
    uint8_t frequency_control = 0;  // $9003

    // A write to sound register `reg` (0-2) of channel `channel` (0, 1 the
    // pulses, 2 the sawtooth), or $9003 (channel 0, reg 3).
    void write(int channel, int reg, uint8_t value) {
        if (reg == 3) {
            if (channel == 0) frequency_control = value & 7;
            return;
        }
        if (channel < 2) {
            if (reg == 0) pulse_control[channel] = value;
            if (reg == 1) pulse_period[channel] = uint16_t((pulse_period[channel] & 0xF00) | value);
            if (reg == 2) {
                pulse_period[channel] = uint16_t((pulse_period[channel] & 0xFF) | (value & 0x0F) << 8);
                pulse_enabled[channel] = (value & 0x80) != 0;
                if (!pulse_enabled[channel]) pulse_step[channel] = 15;
            }
            return;
        }
        if (reg == 0) saw_rate = value & 0x3F;
        if (reg == 1) saw_period = uint16_t((saw_period & 0xF00) | value);
        if (reg == 2) {
            saw_period = uint16_t((saw_period & 0xFF) | (value & 0x0F) << 8);
            saw_enabled = (value & 0x80) != 0;
            if (!saw_enabled) saw_step = saw_accumulator = 0;
        }
    }

    double level() const override {
        int sum = 0;
        for (int n = 0; n < 2; ++n) {
            if (!pulse_enabled[n]) continue;
            const uint8_t control = pulse_control[n];
            const bool high = (control & 0x80) || pulse_step[n] <= ((control >> 4) & 7);
            if (high) sum += control & 0x0F;
        }
        if (saw_enabled) sum += saw_accumulator >> 3;
        return sum * STEP;
    }

    void state(StateIO& io) {
        io(pulse_control);
        io(pulse_period);
        io(pulse_enabled);
        io(pulse_timer);
        io(pulse_step);
        io(saw_rate);
        io(saw_period);
        io(saw_enabled);
        io(saw_timer);
        io(saw_step);
        io(saw_accumulator);
        io(frequency_control);
    }
    const char* state_error() const {
        for (int n = 0; n < 2; ++n)
            if (pulse_period[n] > 0xFFF || pulse_step[n] > 15 || pulse_timer[n] < 0 || pulse_timer[n] > 0xFFF)
                return "a VRC6 pulse is out of range";
        if (saw_period > 0xFFF || saw_step > 13 || saw_timer < 0 || saw_timer > 0xFFF || saw_rate > 0x3F ||
            frequency_control > 7)
            return "the VRC6 sawtooth is out of range";
        return nullptr;
    }

protected:
    void advance(int64_t cycles) override {
        if (frequency_control & 1) return;  // halted
        const int shift = (frequency_control & 4) ? 8 : (frequency_control & 2) ? 4 : 0;
        for (int n = 0; n < 2; ++n) {
            if (!pulse_enabled[n]) continue;
            const int64_t clocks = divider_clocks(pulse_timer[n], pulse_period[n] >> shift, cycles);
            pulse_step[n] = uint8_t((pulse_step[n] - clocks) & 15);
        }
        if (saw_enabled) {
            const int64_t clocks = divider_clocks(saw_timer, saw_period >> shift, cycles);
            if (clocks >= 14 - saw_step) {  // passes a clear: the accumulator restarts
                saw_step = uint8_t((saw_step + clocks) % 14);
                saw_accumulator = uint8_t(saw_rate * (saw_step / 2));
            } else {
                const int64_t adds = (saw_step + clocks) / 2 - saw_step / 2;
                saw_step = uint8_t(saw_step + clocks);
                saw_accumulator = uint8_t(saw_accumulator + saw_rate * adds);
            }
        }
    }
};

class VRC6 : public Mapper {
public:
    bool swapped_lines = false;  // mapper 26
    uint8_t prg16 = 0, prg8 = 0;
    uint8_t chr[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    uint8_t ppu_mode = 0;  // $B003
    VrcIrq irq;
    Vrc6Sound sound;

    explicit VRC6(bool swapped) : swapped_lines(swapped) {}

    void mount_prg() override {
        select_banks();
        attach_sound(links, sound);
    }
    void mount_chr() override {
        for (int slot = 0; slot < 8; ++slot) select_chr(links, uint16_t(slot * 0x400), 1, chr[slot]);
    }

    // $B003 bit 7 switches the cartridge RAM on; off, it reads as the open
    // bus and keeps its bytes.
    bool ram_on() const { return (ppu_mode & 0x80) != 0; }
    bool reads_ram() const override { return !ram_on(); }

    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) {
            if (!ram_on() && links.cpu != nullptr) value = links.cpu->memory[address];
            return;
        }
        int line = address & 3;
        if (swapped_lines) line = ((line & 1) << 1) | (line >> 1);
        switch (address >> 12) {
            case 0x8:
                prg16 = value & 0x0F;
                select_banks();
                break;
            case 0x9:
            case 0xA:
                catch_up_sound(links, sound);
                sound.write((address >> 12) - 0x9, line, value);
                break;
            case 0xB:
                if (line < 3) {
                    catch_up_sound(links, sound);
                    sound.write(2, line, value);
                    break;
                }
                ppu_mode = value;
                select_mirroring();
                if (links.cpu != nullptr) links.cpu->follow_board_ram_reads();
                break;
            case 0xC:
                prg8 = value & 0x1F;
                select_banks();
                break;
            case 0xD:
            case 0xE: {
                const int slot = ((address >> 12) - 0xD) * 4 + line;
                chr[slot] = value;
                select_chr(links, uint16_t(slot * 0x400), 1, value);
                break;
            }
            default:
                switch (line) {
                    case 0: irq.latch = value; break;
                    case 1: irq.control(links, value); break;
                    case 2: irq.acknowledge(links); break;
                    default: break;
                }
                break;
        }
    }
    void count_cycles(int64_t cycles) override { irq.run(links, cycles); }
    int64_t dots_to_irq(const PPU& ppu) const override { return irq.dots_to_irq(ppu); }
    void state(StateIO& io) override {
        io(prg16);
        io(prg8);
        io(chr);
        io(ppu_mode);
        irq.state(io);
        sound_clock_state(io, links, sound);
        sound.state(io);
    }
    const char* state_error() const override {
        if (const char* why = irq.state_error()) return why;
        return sound.state_error();
    }

private:
    void select_banks() {
        select_prg(links, 0x8000, 16, prg16);
        select_prg(links, 0xC000, 8, prg8);
        select_prg(links, 0xE000, 8, -1);
    }
    void select_mirroring() {
        static constexpr int32_t arrangements[4] = {MIRROR_VERTICAL, MIRROR_HORIZONTAL, one_screen(0), one_screen(1)};
        set_nametables(links, arrangements[(ppu_mode >> 2) & 3]);
    }
};

}  // namespace NES
