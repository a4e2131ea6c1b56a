#pragma once
// The VRC7's FM synthesiser: six channels of two operators (a modulator
// whose output bends the phase of a carrier), 15 built-in instruments and
// one of the game's own, as the real chip has them.
//
// The chip makes one output every 36 CPU cycles (49716 per second); this
// synthesiser works out every second one (every 72 cycles, 24858 a second:
// enough for tones up to 12 kHz, and half the work), moving the phases and
// modulations on by two outputs and the envelopes by four every other time. An
// operator looks its sine up in a table of logarithms, adds its attenuation
// (envelope, total level or channel volume, tremolo) in the same units and
// turns the sum back with a table of powers of two, as the chip does with
// its own tables. Units: 256 per halving of the amplitude; the envelope
// moves in steps of 0.375 dB (16 units), the total level in 0.75 dB, the
// volume in 3 dB.
//
// Envelopes: key on starts the attack (an exponential rise), then the decay
// to the sustain level; a sustained instrument (bit 5 of its first bytes)
// holds there, a percussive one goes on falling at its release rate. Key
// off falls at the release rate (sustained), rate 7 (percussive) or rate 5
// (channel sustain bit). A rate R = 4 x rate + key scaling moves the
// envelope once every 2^(13 - R / 4) outputs (several times an output past
// R 52). What is approximated: the key scale level is not applied, the
// tremolo (3.6 Hz, 4.8 dB) and vibrato (6.4 Hz, about 14 cents) are
// triangles, and the chip's short damping before an attack is left out.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "../apu.h"
#include "../state.h"
#include "sound_chip.h"

namespace NES {

// The built-in instruments, as dumped from the chip: modulator and carrier
// flags and multiplier, modulator key scale and total level, key scale,
// wave rectification and feedback, attack/decay of each, sustain/release of
// each.
constexpr uint8_t VRC7_INSTRUMENTS[15][8] = {
    {0x03, 0x21, 0x05, 0x06, 0xE8, 0x81, 0x42, 0x27}, {0x13, 0x41, 0x14, 0x0D, 0xD8, 0xF6, 0x23, 0x12},
    {0x11, 0x11, 0x08, 0x08, 0xFA, 0xB2, 0x20, 0x12}, {0x31, 0x61, 0x0C, 0x07, 0xA8, 0x64, 0x61, 0x27},
    {0x32, 0x21, 0x1E, 0x06, 0xE1, 0x76, 0x01, 0x28}, {0x02, 0x01, 0x06, 0x00, 0xA3, 0xE2, 0xF4, 0xF4},
    {0x21, 0x61, 0x1D, 0x07, 0x82, 0x81, 0x11, 0x07}, {0x23, 0x21, 0x22, 0x17, 0xA2, 0x72, 0x01, 0x17},
    {0x35, 0x11, 0x25, 0x00, 0x40, 0x73, 0x72, 0x01}, {0xB5, 0x01, 0x0F, 0x0F, 0xA8, 0xA5, 0x51, 0x02},
    {0x17, 0xC1, 0x24, 0x07, 0xF8, 0xF8, 0x22, 0x12}, {0x71, 0x23, 0x11, 0x06, 0x65, 0x74, 0x18, 0x16},
    {0x01, 0x02, 0xD3, 0x05, 0xC9, 0x95, 0x03, 0x02}, {0x61, 0x63, 0x0C, 0x00, 0x94, 0xC0, 0x33, 0xF6},
    {0x21, 0x72, 0x0D, 0x00, 0xC1, 0xD5, 0x56, 0x06}};

struct Vrc7Tables {
    static constexpr uint16_t NEGATIVE = 0x8000;
    uint16_t log_sine[256];  // -log2(sin) of a quarter wave, 256 units an octave
    uint16_t power[256];     // 4096 x 2^(-i / 256)
    // The whole wave (1024 positions a cycle): the quarter wave's value,
    // mirrored in the second and fourth quarters, NEGATIVE in the second half.
    uint16_t wave[1024];
    Vrc7Tables() {
        const double pi = 3.14159265358979323846;
        for (int i = 0; i < 256; ++i) {
            log_sine[i] = uint16_t(std::lround(-std::log2(std::sin((i + 0.5) * pi / 512)) * 256));
            power[i] = uint16_t(std::lround(4096 * std::pow(2.0, -i / 256.0)));
        }
        for (int index = 0; index < 1024; ++index) {
            const int quarter = (index & 256) ? 255 - (index & 255) : index & 255;
            wave[index] = uint16_t(log_sine[quarter] | ((index & 512) ? NEGATIVE : 0));
        }
    }
};
inline const Vrc7Tables VRC7_TABLES;

class Vrc7Sound : public ExpansionSound {
public:
    static constexpr int32_t OUTPUT_CYCLES = 72;     // CPU cycles per output worked out (two of the chip's)
    // The envelopes move on every fourth of the chip's outputs (every second
    // one worked out), by the steps of the four.
    static constexpr int ENVELOPE_SPAN = 4;
    static constexpr int32_t TREMOLO_PERIOD = 13658;  // outputs: 3.64 Hz
    static constexpr int32_t VIBRATO_PERIOD = 7768;   // 6.4 Hz
    // Mixer units per output step. The instrument the hardware was measured
    // with, a "pseudo-square" (custom patch $22 $21 $20 $07 $F0 $F0 $0F $0F:
    // the modulator at twice the carrier's frequency, full feedback) at
    // volume 0 near 440 Hz, is 11 dB (3.548 times) louder in RMS than a
    // console pulse at full volume. Here that channel's outputs have an RMS
    // of 3724 steps.
    static constexpr double LEVEL_OVER_PULSE = 3.5481339;  // +11 dB
    static constexpr double PSEUDO_SQUARE_RMS = 3724;
    static constexpr double STEP = LEVEL_OVER_PULSE * FULL_PULSE_RMS / PSEUDO_SQUARE_RMS;
    enum Stage : uint8_t { ATTACK, DECAY, SUSTAIN, RELEASE };

    struct Operator {
        uint32_t phase = 0;  // 2^20 a cycle
        uint8_t envelope = 127;  // 0 loud, 127 silent
        uint8_t stage = RELEASE;
    };
    struct Channel {
        Operator op[2];  // modulator, carrier
        int16_t feedback[2] = {0, 0};  // the modulator's last two outputs
        int16_t output = 0;
    };

    // What the registers make of each channel, worked out when they are
    // written (and after a load), not at every output. Not saved.
    struct Derived {
        uint32_t increment[2] = {0, 0};  // phase steps per output, without vibrato
        int32_t level[2] = {0, 0};       // total level (modulator) or volume (carrier), in attenuation units
        uint8_t rate[2][4] = {};         // envelope rate of each stage (0: none)
        uint8_t sustain_level[2] = {0, 0};
        uint8_t flags[2] = {0, 0};       // the instrument's tremolo, vibrato, sustained and multiple bits
        uint8_t rectified[2] = {0, 0};
        uint8_t feedback = 0;            // 0, or the shift of the feedback sum
        uint16_t frequency = 0;
        uint8_t block = 0;
        uint8_t multiple[2] = {0, 0};
    };
    Derived derived[6];

    uint8_t address = 0;
    uint8_t custom[8] = {};
    uint8_t frequency_low[6] = {};
    uint8_t key[6] = {};         // $20-$25: sustain, key on, block, frequency bit 8
    uint8_t instrument[6] = {};  // $30-$35: instrument, volume
    Channel channels[6];
    int32_t output_timer = 0;
    int32_t output_total = 0;  // the channels' outputs added up
    uint64_t envelope_counter = 0;
    int32_t tremolo_position = 0, vibrato_position = 0;
    bool silenced = false;

    void set_silenced(bool off) {
        if (off && !silenced) {
            for (Channel& channel : channels) channel = Channel{};
            output_total = 0;
        }
        silenced = off;
    }

    void write_data(uint8_t value) {
        const uint8_t reg = address;
        if (reg < 8) {
            custom[reg] = value;
            for (int n = 0; n < 6; ++n)
                if ((instrument[n] >> 4) == 0) derive(n);
            return;
        }
        const int n = reg & 0x0F;
        if (n > 5) return;
        switch (reg & 0xF0) {
            case 0x10: frequency_low[n] = value; break;
            case 0x20: {
                const bool was_on = (key[n] & 0x10) != 0;
                key[n] = value;
                const bool on = (value & 0x10) != 0;
                if (on && !was_on) {
                    for (Operator& op : channels[n].op) {
                        op.stage = ATTACK;
                        op.phase = 0;
                    }
                } else if (!on && was_on) {
                    for (Operator& op : channels[n].op) op.stage = RELEASE;
                }
                break;
            }
            case 0x30: instrument[n] = value; break;
            default: return;
        }
        derive(n);
    }

    // Works out derived[n] from the registers.
    void derive(int n) {
        static constexpr uint8_t MULTIPLE[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
        Derived& d = derived[n];
        const uint8_t* patch = patch_of(n);
        d.frequency = uint16_t(frequency_low[n] | (key[n] & 1) << 8);
        d.block = (key[n] >> 1) & 7;
        const int key_scale = d.block << 1 | d.frequency >> 8;
        d.feedback = (patch[3] & 7) ? uint8_t(9 - (patch[3] & 7)) : 0;
        for (int k = 0; k < 2; ++k) {
            const uint8_t flags = patch[k];
            d.flags[k] = flags;
            d.multiple[k] = MULTIPLE[flags & 15];
            d.increment[k] = (uint32_t(d.frequency) * d.multiple[k]) << d.block;
            d.level[k] = k == 0 ? (patch[2] & 0x3F) * 32 : (instrument[n] & 15) * 128;
            d.rectified[k] = (patch[3] & (k == 0 ? 0x08 : 0x10)) != 0;
            const int scaling = (flags & 0x10) ? key_scale : key_scale >> 2;
            auto rate_of = [&](int r) { return uint8_t(r == 0 ? 0 : std::min(63, 4 * r + scaling)); };
            const int attack = patch[4 + k] >> 4, decay = patch[4 + k] & 15, release = patch[6 + k] & 15;
            const bool sustained = (flags & 0x20) != 0;
            d.rate[k][ATTACK] = attack == 15 ? 255 : rate_of(attack);  // 255: at once
            d.rate[k][DECAY] = rate_of(decay);
            d.rate[k][SUSTAIN] = sustained ? 0 : rate_of(release);
            d.rate[k][RELEASE] = rate_of((key[n] & 0x20) ? 5 : sustained ? release : 7);
            d.sustain_level[k] = uint8_t((patch[6 + k] >> 4) * 8);
        }
    }

    double level() const override { return silenced ? 0 : output_total * STEP; }

    void state(StateIO& io) {
        io(address);
        io(custom);
        io(frequency_low);
        io(key);
        io(instrument);
        for (Channel& channel : channels) {
            for (Operator& op : channel.op) {
                io(op.phase);
                io(op.envelope);
                io(op.stage);
            }
            io(channel.feedback);
            io(channel.output);
        }
        io(output_timer);
        io(envelope_counter);
        io(tremolo_position);
        io(vibrato_position);
        io(output_total);
        io(silenced);
        if (io.loading)
            for (int n = 0; n < 6; ++n) derive(n);
    }
    const char* state_error() const {
        for (const Channel& channel : channels)
            for (const Operator& op : channel.op)
                if (op.envelope > 127 || op.stage > RELEASE || op.phase >= (1u << 20))
                    return "a VRC7 operator is out of range";
        if (output_timer < 0 || output_timer >= OUTPUT_CYCLES || tremolo_position < 0 ||
            tremolo_position >= TREMOLO_PERIOD || vibrato_position < 0 || vibrato_position >= VIBRATO_PERIOD ||
            output_total < -6 * 4096 || output_total > 6 * 4096)
            return "the VRC7 timers are out of range";
        return nullptr;
    }

protected:
    void advance(int64_t cycles) override {
        for (int64_t outputs = divider_clocks(output_timer, OUTPUT_CYCLES - 1, cycles); outputs > 0; --outputs) {
            if (silenced) continue;
            step();
        }
    }

private:
    const uint8_t* patch_of(int n) const {
        const int number = instrument[n] >> 4;
        return number == 0 ? custom : VRC7_INSTRUMENTS[number - 1];
    }

    static int triangle(int position, int period, int height) {
        const int half = period / 2;
        const int rise = position < half ? position : period - position;
        return rise * height / half;  // 0 .. height
    }

    // One operator's output at wave position `index` (1024 a cycle).
    static int16_t wave(int index, int attenuation, bool rectified) {
        const uint16_t entry = VRC7_TABLES.wave[index & 1023];
        const bool negative = (entry & Vrc7Tables::NEGATIVE) != 0;
        if (negative && rectified) return 0;
        const int total = (entry & ~Vrc7Tables::NEGATIVE) + attenuation;
        if (total >= 13 * 256) return 0;
        const int value = VRC7_TABLES.power[total & 255] >> (total >> 8);
        return int16_t(negative ? -value : value);
    }

    // How many envelope steps rate `rate` takes in the ENVELOPE_SPAN outputs
    // that end at envelope_counter.
    int envelope_steps(int rate) const {
        if (rate <= 0) return 0;
        if (rate > 63) rate = 63;
        const int shift = 13 - (rate >> 2);
        if (shift <= 0) return ENVELOPE_SPAN << -shift;
        return int((envelope_counter >> shift) - ((envelope_counter - ENVELOPE_SPAN) >> shift));
    }

    void envelope(Operator& op, const Derived& d, int k) {
        const int rate = d.rate[k][op.stage];
        switch (op.stage) {
            case ATTACK:
                if (rate == 255) {
                    op.envelope = 0;
                } else {
                    for (int s = envelope_steps(rate); s > 0 && op.envelope > 0; --s) {
                        const int e = op.envelope - ((op.envelope >> 2) + 1);
                        op.envelope = uint8_t(e > 0 ? e : 0);
                    }
                }
                if (op.envelope == 0) op.stage = DECAY;
                break;
            case DECAY: {
                int e = op.envelope + envelope_steps(rate);
                if (e >= d.sustain_level[k]) {
                    e = d.sustain_level[k];
                    op.stage = SUSTAIN;
                }
                op.envelope = uint8_t(e > 127 ? 127 : e);
                break;
            }
            default:  // sustain (a sustained instrument's rate is 0: it holds) and release
                if (rate != 0 && op.envelope < 127) op.envelope = uint8_t(std::min(127, op.envelope + envelope_steps(rate)));
                break;
        }
    }

    // The tremolo's attenuation and the vibrato's bend of this output, the
    // same for every operator that has them.
    struct Modulation {
        int tremolo;  // attenuation units, up to 4.8 dB
        int vibrato;  // -4 .. 4, in 1/512 of the frequency
    };

    // Moves an operator's phase on by two outputs (with vibrato) and returns
    // its tremolo's attenuation.
    static int move_phase(Operator& op, const Derived& d, int k, const Modulation& modulation) {
        const uint8_t flags = d.flags[k];
        uint32_t increment = d.increment[k];
        if (flags & 0x40) {
            const int bent = d.frequency + d.frequency * modulation.vibrato / 512;
            increment = (uint32_t(bent) * d.multiple[k]) << d.block;
        }
        op.phase = (op.phase + 2 * increment) & 0xFFFFF;
        return (flags & 0x80) ? modulation.tremolo : 0;
    }

    void step() {
        envelope_counter += 2;
        const bool envelopes = (envelope_counter & 2) == 0;
        tremolo_position += 2;
        if (tremolo_position >= TREMOLO_PERIOD) tremolo_position -= TREMOLO_PERIOD;
        vibrato_position += 2;
        if (vibrato_position >= VIBRATO_PERIOD) vibrato_position -= VIBRATO_PERIOD;
        const Modulation modulation{triangle(tremolo_position, TREMOLO_PERIOD, 13) * 16,
                                    triangle(vibrato_position, VIBRATO_PERIOD, 8) - 4};
        int32_t total = 0;
        for (int n = 0; n < 6; ++n) {
            Channel& channel = channels[n];
            Operator& carrier = channel.op[1];
            if (carrier.envelope >= 127 && carrier.stage != ATTACK) {  // silent until the next key on
                channel.output = 0;
                continue;
            }
            const Derived& d = derived[n];
            Operator& modulator = channel.op[0];
            if (envelopes) {
                envelope(modulator, d, 0);
                envelope(carrier, d, 1);
            }
            const int modulator_tremolo = move_phase(modulator, d, 0, modulation);
            int index = int(modulator.phase >> 10);
            if (d.feedback) index += (channel.feedback[0] + channel.feedback[1]) >> d.feedback;
            const int16_t modulator_out =
                wave(index, modulator.envelope * 16 + d.level[0] + modulator_tremolo, d.rectified[0] != 0);
            const int carrier_tremolo = move_phase(carrier, d, 1, modulation);
            const int16_t carrier_out = wave(int(carrier.phase >> 10) + (modulator_out >> 1),
                                             carrier.envelope * 16 + d.level[1] + carrier_tremolo, d.rectified[1] != 0);
            channel.feedback[1] = channel.feedback[0];
            channel.feedback[0] = modulator_out;
            channel.output = carrier_out;
            total += carrier_out;
        }
        output_total = total;
    }
};

}  // namespace NES
