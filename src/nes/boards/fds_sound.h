#pragma once
// The Famicom Disk System's sound channel: a 64-step wavetable of 6-bit
// samples played through a volume envelope, its pitch bent by a modulation
// unit (a 32-entry table of 3-bit steps that moves a 7-bit signed counter),
// and a master volume.
//
// Registers ($4040-$4097, written while $4023 bit 1 is set):
// $4040-$407F the wavetable (written while $4089 bit 7 is set; the output
// then holds its last sample); $4080 the volume envelope (bit 7 direct
// volume: the gain is bits 0-5; else bit 6 up, bits 0-5 the speed); $4082
// and $4083 bits 0-3 the 12-bit pitch (bit 7 halts the wave and sets its
// position back to 0, bit 6 stops both envelopes); $4084 the modulation
// envelope (as $4080); $4085 the modulation counter; $4086 and $4087 bits
// 0-3 the modulation pitch (bit 7 halts the modulation unit, resetting its
// accumulator); $4088 appends a step to the modulation table while it is
// halted; $4089 bit 7 wavetable write, bits 0-1 the master volume (2/2,
// 2/3, 2/4, 2/5); $408A the envelopes' common speed. Reads: $4040-$407F the
// wavetable, $4090 the volume gain, $4092 the modulation gain.
//
// Each CPU cycle the wave adds its pitch (bent by the modulation) to a
// 22-bit phase whose top 6 bits are the wave position, and the modulation
// adds its pitch to a 16-bit accumulator; each carry out of it applies the
// table's next step to the counter (0, +1, +2, +4, reset to 0, -4, -2, -1).
// An envelope moves its gain by one (up to 32, down to 0) every
// 8 x (common speed + 1) x (speed + 1) cycles.
#include <cstdint>

#include "../apu.h"
#include "../state.h"

namespace NES {

class FdsSound : public ExpansionSound {
public:
    // Mixer units per step of (sample - 32) x gain. A square of samples 0
    // and 63 at gain 32 and full master volume swings 31.5 x 32 steps about
    // its centre and is about 2.4 times (7.6 dB) as loud in RMS as a console
    // pulse at full volume.
    static constexpr double LEVEL_OVER_PULSE = 2.4;
    static constexpr double STEP = LEVEL_OVER_PULSE * FULL_PULSE_RMS / (31.5 * 32);

    struct Envelope {
        uint8_t control = 0x80;  // $4080 / $4084
        uint8_t gain = 0;
        int32_t timer = 0;       // cycles until the next tick

        bool direct() const { return (control & 0x80) != 0; }
        int32_t period(uint8_t speed) const { return 8 * (speed + 1) * ((control & 0x3F) + 1); }
        void write(uint8_t value, uint8_t speed) {
            control = value;
            if (direct()) gain = value & 0x3F;
            timer = period(speed);
        }
        void tick(uint8_t speed) {
            if (direct()) return;
            if (--timer > 0) return;
            timer = period(speed);
            if ((control & 0x40) && gain < 32) ++gain;
            if (!(control & 0x40) && gain > 0) --gain;
        }
        void state(StateIO& io) {
            io(control);
            io(gain);
            io(timer);
        }
    };

    uint8_t wave[64] = {};
    uint8_t mod_table[32] = {};
    Envelope volume, mod;
    uint16_t pitch = 0;        // $4082, $4083 bits 0-3
    uint8_t pitch_control = 0xC0;  // $4083 bits 6-7
    uint16_t mod_pitch = 0;    // $4086, $4087 bits 0-3
    bool mod_halted = true;    // $4087 bit 7
    int8_t mod_counter = 0;    // 7 bits, signed
    uint8_t mod_position = 0;  // 0-63, two per table entry
    uint32_t mod_accumulator = 0;  // 16 bits
    uint32_t phase = 0;            // 22 bits
    bool wave_write = false;   // $4089 bit 7
    uint8_t master = 0;        // $4089 bits 0-1
    uint8_t speed = 0xE8;      // $408A
    uint8_t held = 0;          // the sample heard while the wavetable is written

    double level() const override {
        static constexpr int MASTER[4] = {30, 20, 15, 12};  // 2/2, 2/3, 2/4, 2/5 of 30
        const int gain = volume.gain < 32 ? volume.gain : 32;
        return (int(current()) - 32) * gain * MASTER[master] * (STEP / 30);
    }

    uint8_t current() const { return wave_write ? held : wave[phase >> 16]; }

    // A write to $4040-$408A.
    void write(uint16_t address, uint8_t value) {
        if (address < 0x4080) {
            if (wave_write) wave[address & 0x3F] = value & 0x3F;
            return;
        }
        switch (address) {
            case 0x4080: volume.write(value, speed); break;
            case 0x4082: pitch = uint16_t((pitch & 0xF00) | value); break;
            case 0x4083:
                pitch = uint16_t((pitch & 0x0FF) | (value & 0x0F) << 8);
                pitch_control = value & 0xC0;
                if (value & 0x80) phase = 0;
                break;
            case 0x4084: mod.write(value, speed); break;
            case 0x4085: mod_counter = int8_t(uint8_t(value << 1)) >> 1; break;
            case 0x4086: mod_pitch = uint16_t((mod_pitch & 0xF00) | value); break;
            case 0x4087:
                mod_pitch = uint16_t((mod_pitch & 0x0FF) | (value & 0x0F) << 8);
                mod_halted = (value & 0x80) != 0;
                if (mod_halted) mod_accumulator = 0;
                break;
            case 0x4088:
                if (mod_halted) {
                    mod_table[mod_position >> 1] = value & 7;
                    mod_position = uint8_t((mod_position + 2) & 0x3F);
                }
                break;
            case 0x4089:
                if ((value & 0x80) && !wave_write) held = current();
                wave_write = (value & 0x80) != 0;
                master = value & 3;
                break;
            case 0x408A: speed = value; break;
            default: break;
        }
    }

    // A read of $4040-$4097 (bits 6-7 are the open bus, $40).
    uint8_t read(uint16_t address) const {
        if (address < 0x4080) return uint8_t(0x40 | wave[address & 0x3F]);
        if (address == 0x4090) return uint8_t(0x40 | volume.gain);
        if (address == 0x4092) return uint8_t(0x40 | mod.gain);
        return 0x40;
    }

    // The wave's pitch bent by the modulation counter and gain.
    int32_t bent_pitch() const {
        int32_t bend = mod_counter * mod.gain;
        const int32_t remainder = bend & 0x0F;
        bend >>= 4;
        if (remainder != 0 && !(bend & 0x80)) bend += mod_counter < 0 ? -1 : 2;
        if (bend >= 192)
            bend -= 256;
        else if (bend < -64)
            bend += 256;
        int32_t offset = int32_t(pitch) * bend;
        const int32_t rounding = offset & 0x3F;
        offset >>= 6;
        if (rounding >= 32) ++offset;
        return int32_t(pitch) + offset;
    }

    void state(StateIO& io) {
        io(wave);
        io(mod_table);
        volume.state(io);
        mod.state(io);
        io(pitch);
        io(pitch_control);
        io(mod_pitch);
        io(mod_halted);
        io(mod_counter);
        io(mod_position);
        io(mod_accumulator);
        io(phase);
        io(wave_write);
        io(master);
        io(speed);
        io(held);
    }
    const char* state_error() const {
        if (phase >= (1u << 22) || mod_position > 63 || mod_accumulator > 0xFFFF || master > 3 ||
            volume.timer < 0 || mod.timer < 0)
            return "the disk system's sound channel is out of range";
        return nullptr;
    }

protected:
    void advance(int64_t cycles) override {
        for (; cycles > 0; --cycles) {
            if (!(pitch_control & 0xC0) && speed != 0) {
                volume.tick(speed);
                mod.tick(speed);
            }
            if (!mod_halted && mod_pitch != 0) {
                mod_accumulator += mod_pitch;
                if (mod_accumulator > 0xFFFF) {
                    mod_accumulator &= 0xFFFF;
                    step_modulation();
                }
            }
            if (!(pitch_control & 0x80) && !wave_write) {
                const int32_t bent = bent_pitch();
                if (bent > 0) phase = (phase + uint32_t(bent)) & 0x3FFFFF;
            }
        }
    }

private:
    void step_modulation() {
        static constexpr int8_t STEPS[8] = {0, 1, 2, 4, 0, -4, -2, -1};
        const uint8_t entry = mod_table[mod_position >> 1];
        int32_t next = entry == 4 ? 0 : mod_counter + STEPS[entry];
        next = ((next + 64) & 0x7F) - 64;  // 7 bits, wrapping
        mod_counter = int8_t(next);
        mod_position = uint8_t((mod_position + 1) & 0x3F);
    }
};

}  // namespace NES
