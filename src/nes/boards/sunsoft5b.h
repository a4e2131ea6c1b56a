#pragma once
// The Sunsoft 5B sound chip of the FME-7 cartridges: three square channels,
// one noise generator and one envelope generator, behind an address latch
// ($C000) and a data port ($E000). Registers: 0-5 the squares' 12-bit
// periods, 6 the noise period, 7 the mixer (bits 0-2 turn the squares' tones
// off, bits 3-5 the noise off for each channel), 8-10 the volumes (bit 4 the
// envelope instead), 11-12 the envelope period, 13 its shape.
//
// A square toggles every 16 x period CPU cycles, the noise (a 17-bit shift
// register) shifts every 32 x period cycles, the envelope takes a step of 32
// every 16 x period cycles. Levels are logarithmic: 1.5 dB per envelope
// step, a volume v sounding as envelope step 2v + 1.
#include <array>
#include <cmath>
#include <cstdint>

#include "../apu.h"
#include "../state.h"
#include "sound_chip.h"

namespace NES {

// Mixer units of each of the 32 levels (0 is silence). A square at volume
// 12 (level 25) is 1.3 dB quieter in RMS than a console pulse at full
// volume; it swings from 0 to its level, so its RMS is half the level.
extern const std::array<double, 32> SUNSOFT_5B_LEVELS;
constexpr double SUNSOFT_5B_VOLUME_12_OVER_PULSE = 0.86099375;  // -1.3 dB

class Sunsoft5B : public ExpansionSound {
public:
    uint8_t address = 0;
    uint8_t reg[16] = {};
    int32_t tone_timer[3] = {0, 0, 0};
    bool tone_high[3] = {false, false, false};
    int32_t noise_timer = 0;
    uint32_t noise = 1;  // 17-bit shift register
    int32_t envelope_timer = 0;
    uint8_t envelope_step = 0;  // 0-31 within the current pass
    bool envelope_attack = false;
    bool envelope_holding = false;
    uint8_t envelope_hold_level = 0;

    void write_address(uint8_t value) { address = value; }
    void write_data(uint8_t value) {
        if (address > 15) return;  // the upper addresses reach no register
        reg[address] = value;
        if (address == 13) {  // a new shape restarts the envelope
            envelope_step = 0;
            envelope_attack = (value & 4) != 0;
            envelope_holding = false;
            envelope_timer = 0;
        }
    }

    uint8_t envelope_level() const {
        if (envelope_holding) return envelope_hold_level;
        return envelope_attack ? envelope_step : uint8_t(31 - envelope_step);
    }

    double level() const override {
        const uint8_t mixer = reg[7];
        double sum = 0;
        for (int n = 0; n < 3; ++n) {
            const bool tone = tone_high[n] || (mixer & (1 << n));
            const bool noisy = (noise & 1) || (mixer & (8 << n));
            if (!tone || !noisy) continue;
            const uint8_t volume = reg[8 + n];
            const int step = (volume & 0x10) ? envelope_level() : ((volume & 15) == 0 ? 0 : 2 * (volume & 15) + 1);
            sum += SUNSOFT_5B_LEVELS[step];
        }
        return sum;
    }

    void state(StateIO& io) {
        io(address);
        io(reg);
        io(tone_timer);
        io(tone_high);
        io(noise_timer);
        io(noise);
        io(envelope_timer);
        io(envelope_step);
        io(envelope_attack);
        io(envelope_holding);
        io(envelope_hold_level);
    }
    const char* state_error() const {
        for (const int32_t timer : tone_timer)
            if (timer < 0 || timer > 16 * 0xFFF) return "a Sunsoft 5B square's timer is out of range";
        if (noise_timer < 0 || noise_timer > 32 * 0x1F || noise == 0 || noise > 0x1FFFF)
            return "the Sunsoft 5B noise is out of range";
        if (envelope_timer < 0 || envelope_timer > 16 * 0xFFFF || envelope_step > 31 || envelope_hold_level > 31)
            return "the Sunsoft 5B envelope is out of range";
        return nullptr;
    }

protected:
    void advance(int64_t cycles) override {
        for (int n = 0; n < 3; ++n) {
            const int32_t period = reg[2 * n] | (reg[2 * n + 1] & 0x0F) << 8;
            const int64_t toggles = divider_clocks(tone_timer[n], 16 * int64_t(period > 0 ? period : 1) - 1, cycles);
            if (toggles & 1) tone_high[n] = !tone_high[n];
        }
        const int32_t noise_period = reg[6] & 0x1F;
        int64_t shifts = divider_clocks(noise_timer, 32 * int64_t(noise_period > 0 ? noise_period : 1) - 1, cycles);
        shifts %= 0x1FFFF;  // the register's sequence repeats after 2^17 - 1 shifts
        for (int64_t k = 0; k < shifts; ++k) noise = (noise >> 1) | (((noise ^ (noise >> 3)) & 1) << 16);
        const int32_t envelope_period = reg[11] | reg[12] << 8;
        int64_t steps =
            divider_clocks(envelope_timer, 16 * int64_t(envelope_period > 0 ? envelope_period : 1) - 1, cycles);
        while (steps-- > 0 && !envelope_holding) envelope_clock();
    }

private:
    void envelope_clock() {
        if (envelope_step < 31) {
            ++envelope_step;
            return;
        }
        const uint8_t shape = reg[13];
        const bool cont = (shape & 8) != 0, alternate = (shape & 2) != 0, hold = (shape & 1) != 0;
        if (!cont) {
            envelope_holding = true;
            envelope_hold_level = 0;
        } else if (hold) {
            envelope_holding = true;
            envelope_hold_level = envelope_attack != alternate ? 31 : 0;
        } else {
            if (alternate) envelope_attack = !envelope_attack;
            envelope_step = 0;
        }
    }
};

inline const std::array<double, 32> SUNSOFT_5B_LEVELS = [] {
    std::array<double, 32> levels{};
    const double level_25 = 2 * SUNSOFT_5B_VOLUME_12_OVER_PULSE * FULL_PULSE_RMS;
    for (int step = 1; step < 32; ++step) levels[step] = level_25 * std::pow(10.0, (step - 25) * 1.5 / 20);
    return levels;
}();

}  // namespace NES
