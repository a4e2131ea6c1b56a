#pragma once
// The APU: the channel units (Pulse, Triangle, Noise, Dmc beside Envelope and
// Sweep), the frame sequencer, the lazy timers, the mixer and the sample
// blocks that getAudio hands over.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "cpu/cpu.h"

#include "state.h"

namespace NES {

// Samples in one audio block.
constexpr int BUFFER_LEN = 1024;

// Envelope generator of pulse 1, pulse 2 or noise.
struct Envelope {
    bool start = false;
    uint8_t divider = 0;
    uint8_t decay = 0;

    // One quarter-frame clock; `reg` is the channel's live $4000/$4004/$400C byte.
    void clock(uint8_t reg) {
        if (start) {
            start = false;
            decay = 15;
            divider = reg & 15;
        } else if (divider > 0) {
            --divider;
        } else {
            divider = reg & 15;
            if (decay > 0)
                --decay;
            else if (reg & 0x20)
                decay = 15;
        }
    }
};

// Sweep unit of a pulse channel.
struct Sweep {
    uint8_t divider = 0;
    bool reload = false;
    bool mute = false;

    // One half-frame clock; `reg` is the live $4001/$4005 byte. Pulse 1 negates
    // with the ones' complement, pulse 2 with the two's complement.
    void clock(uint16_t& period, uint8_t reg, bool ones_complement) {
        const uint16_t change = static_cast<uint16_t>(period >> (reg & 7));
        uint16_t amount = change;
        if (reg & 0x08) amount = static_cast<uint16_t>(ones_complement ? ~change : -change);
        const int16_t target = static_cast<int16_t>(static_cast<uint16_t>(period + amount));
        mute = period < 8 || target > 0x7FF;
        if (divider == 0 && (reg & 0x80)) period = target < 0 ? 0 : static_cast<uint16_t>(target);
        if (divider == 0 || reload) {
            divider = (reg >> 4) & 7;
            reload = false;
        } else {
            --divider;
        }
    }
};

// The frame sequencer's steps, in CPU cycles from the start of a sequence.
// The 4-step sequence sets the frame interrupt flag in its last three cycles
// (the third is the first cycle of the next sequence).
constexpr int64_t FRAME_STEP_1 = 7457, FRAME_STEP_2 = 14913, FRAME_STEP_3 = 22371;
constexpr int64_t FRAME_IRQ_FIRST = 29828, FRAME_STEP_4 = 29829, FRAME_PERIOD_4 = 29830;
constexpr int64_t FRAME_STEP_5 = 37281, FRAME_PERIOD_5 = 37282;
// Power and the Reset button act as if $4017 had been written this many CPU
// cycles before the first instruction (with $00 at power, with its last value
// at Reset).
constexpr int64_t RESET_4017_LEAD = 10;
// A $4017 write in CPU cycle `write` restarts the sequence 3 CPU cycles
// later when it comes with an APU cycle (an even CPU cycle), 4 when between
// two. The load DMA of a sample started by $4015 asks for the CPU the same
// number of cycles after the write (the get half of the second APU cycle on).
constexpr int64_t frame_restart(int64_t write) { return write + 3 + (write & 1); }
// The DMC's level at rest, which the mixer hears as silence.
constexpr int32_t DMC_CENTRE = 64;

// Lazy timers. `steps` (at least 1) timer steps, each (timer + 1) mod
// modulus, applied at once; returns how many of them wrapped to 0. A timer
// above the modulus (a period shortened by a register write) comes back into
// range on the first step.
uint64_t divide_steps(uint64_t& value, uint64_t modulus);
template <class Timer>
uint64_t advance_timer(Timer& timer, uint64_t modulus, int64_t steps) {
    const uint64_t start = static_cast<uint64_t>(timer);
    uint64_t end = start + static_cast<uint64_t>(steps);
    if (end < modulus) {
        timer = static_cast<Timer>(end);
        return 0;
    }
    if (start < modulus) {
        const uint64_t wraps = divide_steps(end, modulus);
        timer = static_cast<Timer>(end);
        return wraps;
    }
    if (modulus == 0) return 0;
    timer = static_cast<Timer>(end % modulus);
    return end / modulus - start / modulus;
}

// Divides `value` by `modulus` (not 0), leaving the remainder in `value`.
// Between two samples a timer wraps only a few times: subtracting is then
// cheaper than a division.
inline uint64_t divide_steps(uint64_t& value, uint64_t modulus) {
    if (value < 4 * modulus) {
        uint64_t quotient = 0;
        while (value >= modulus) {
            value -= modulus;
            ++quotient;
        }
        return quotient;
    }
    const uint64_t quotient = value / modulus;
    value -= quotient * modulus;
    return quotient;
}

// Held outputs. A channel's output stays as it is while its sequence
// position (or, for the noise, the low bit of its shift register) keeps
// the same value; a silent channel's output stays until a register write or
// a frame sequencer step changes it. `*_steady_cycles` tell how many APU
// cycles after the last one run the output cannot change (at least 1), from
// the state update_output() saw; STEADY when it cannot change at all.
constexpr int64_t STEADY = INT64_MAX / 4;
// Timer steps, from a timer at `timer` counting up modulo `modulus` (at
// least 2), up to the first one that leaves it at 1, the step after a wrap
// (the one starting at 0); 1 for a timer above the modulus, which comes
// back anywhere.
inline int64_t steps_to_one(uint32_t timer, uint32_t modulus) {
    if (timer == 0 || timer >= modulus) return 1;
    return modulus - timer + 1;
}

// The channels. Each reads its register bits live from the four stored
// bytes of its registers (`reg`, the CPU's memory at $4000, $4004, $4008 or
// $400C); its length counter and envelope are the APU's `length` and
// `envelope`, which the frame sequencer clocks for all channels together.
// Each channel's timer runs lazily (see APU::synced): advance() applies many
// cycles' steps in one go, exactly as one step at a time would.

// A pulse channel: pulse 1 ($4000-$4003) or pulse 2 ($4004-$4007).
struct Pulse {
    static constexpr uint8_t duty_table[4][8] = {
        {0, 1, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 1, 1, 1, 0, 0, 0}, {1, 0, 0, 1, 1, 1, 1, 1}};

    int8_t pulse_out = 0;  // -15 to +15
    uint8_t duty_pos = 0;  // 0-7 in the duty sequence
    uint16_t pulse_timer = 0;
    uint16_t pulse_period = 0;  // 11 bits from the registers; the sweep may store more
    Sweep sweep;

    // A write of `value` to register `index` (0-3) before it is stored: the
    // sweep's reload flag, the period's low or high bits.
    void write(int index, uint8_t value, const uint8_t* reg) {
        if (index == 1) sweep.reload = true;
        if (index == 2) pulse_period = static_cast<uint16_t>((reg[3] & 7) << 8 | value);
        if (index == 3) pulse_period = static_cast<uint16_t>((value & 7) << 8 | reg[2]);
    }
    // The timer steps of `steps` APU cycles.
    void advance(int64_t steps) {
        duty_pos = static_cast<uint8_t>((duty_pos + advance_timer(pulse_timer, pulse_period + 1u, steps)) & 7);
    }
    // The half-frame sweep clock. Pulse 1 negates with the ones' complement.
    void clock_sweep(const uint8_t* reg, bool ones_complement) { sweep.clock(pulse_period, reg[1], ones_complement); }
    // The output of the last cycle run, its steps applied.
    void update_output(const uint8_t* reg, uint8_t length, uint8_t decay) {
        // A timer that is 0 after this cycle's step has just wrapped and moved
        // its sequence on; the output of the cycle was taken before that move.
        pulse_out = 0;
        if (((reg[1] & 0x80) && sweep.mute) || pulse_period < 8 || length == 0) return;
        const uint8_t pos = pulse_timer == 0 ? (duty_pos - 1) & 7 : duty_pos;
        const int volume = (reg[0] & 0x10) ? (reg[0] & 15) : decay;
        pulse_out = static_cast<int8_t>(duty_table[reg[0] >> 6][pos] ? volume : -volume);
    }
    // How long the output update_output() made stays (see STEADY). The
    // sequence position seen moves on with each step that brings the timer to
    // 1 (the step after a wrap); the output changes with the first position
    // of the other level.
    int64_t steady_cycles(const uint8_t* reg) const {
        if (pulse_out == 0) return STEADY;  // silent, or at volume 0
        const uint32_t modulus = pulse_period + 1u;
        const uint8_t pos = pulse_timer == 0 ? (duty_pos - 1) & 7 : duty_pos;
        const uint8_t* duty = duty_table[reg[0] >> 6];
        int64_t moves = 1;
        while (moves < 8 && duty[(pos + moves) & 7] == duty[pos]) ++moves;
        return steps_to_one(pulse_timer, modulus) + (moves - 1) * static_cast<int64_t>(modulus);
    }
};

// The triangle channel ($4008-$400B), with its linear counter.
struct Triangle {
    static constexpr int8_t tri_sequence[32] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                                0,  1,  2,  3,  4,  5,  6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

    uint16_t tri_period = 0;  // 11 bits
    float tri_out = 0;        // -15 to +15 in steps of 2
    uint8_t tri_pos = 0;      // 0-31 in tri_sequence
    uint16_t tri_timer = 0;
    uint8_t linear_counter = 0;
    bool linear_reload = false;

    // A write of `value` to register `index` (0-3) before it is stored: the
    // period's low or high bits; the high byte also sets the reload flag.
    void write(int index, uint8_t value, const uint8_t* reg) {
        if (index == 2) tri_period = static_cast<uint16_t>((reg[3] & 7) << 8 | value);
        if (index == 3) {
            tri_period = static_cast<uint16_t>((value & 7) << 8 | reg[2]);
            linear_reload = true;
        }
    }
    // The timer steps of `steps` APU cycles: two per cycle.
    void advance(int64_t steps) {
        tri_pos = static_cast<uint8_t>((tri_pos + advance_timer(tri_timer, tri_period + 1u, 2 * steps)) & 31);
    }
    // The quarter-frame clock of the linear counter.
    void clock_linear(const uint8_t* reg) {
        const uint8_t control = reg[0];
        if (linear_reload)
            linear_counter = control & 127;
        else if (linear_counter > 0)
            --linear_counter;
        if (!(control & 0x80)) linear_reload = false;
    }
    // The output of the last cycle run (the one of its second step).
    void update_output(uint8_t length) {
        if (linear_counter != 0 && length != 0 && tri_period > 1) {
            const uint8_t at = tri_timer == 0 ? (tri_pos - 1) & 31 : tri_pos;
            tri_out = static_cast<float>((tri_sequence[at] - 7.5) * 2);
        } else {
            tri_out = 0;
        }
    }
    // How long the output update_output() made stays (see STEADY): as for a
    // pulse, with two timer steps in each cycle. The sequence holds its level
    // for two positions at its turns (0, 0 and 15, 15).
    int64_t steady_cycles() const {
        if (tri_out == 0) return STEADY;  // silent: no sounding position is 0
        const uint32_t modulus = tri_period + 1u;
        const uint8_t at = tri_timer == 0 ? (tri_pos - 1) & 31 : tri_pos;
        const int64_t moves = tri_sequence[(at + 1) & 31] == tri_sequence[at] ? 2 : 1;
        const int64_t steps = steps_to_one(tri_timer, modulus) + (moves - 1) * static_cast<int64_t>(modulus);
        return (steps + 1) / 2;
    }
};

// The noise channel ($400C-$400F). Its registers change nothing but its
// length counter and envelope at once; the rest is read live.
struct Noise {
    static constexpr int32_t noise_periods[16] = {4,   8,   16,  32,  64,  96,   128,  160,
                                                  202, 254, 380, 508, 762, 1016, 2034, 4068};

    uint16_t noise_shift = 1;  // 15-bit linear feedback shift register
    int8_t noise_out = 0;      // 0 to 15
    int32_t noise_timer = 0;

    // The timer steps of `steps` APU cycles, with the shifts they bring.
    void advance(int64_t steps, const uint8_t* reg);
    // `count` steps of the shift register with the mode bit of `mode` ($400E).
    void run_shifts(uint8_t mode, uint64_t count);
    // The output of the last cycle run, which follows this cycle's shift.
    void update_output(const uint8_t* reg, uint8_t length, uint8_t decay) {
        if (length == 0 || (noise_shift & 1))
            noise_out = 0;
        else
            noise_out = static_cast<int8_t>((reg[0] & 0x10) ? (reg[0] & 15) : decay);
    }
    // How long the output update_output() made stays (see STEADY). The
    // register shifts right in each step that starts with the timer at 0,
    // so the output follows bits 1, 2, ... of the register as it is now,
    // up to bit 14; the 15th shift brings the first bit fed back.
    int64_t steady_cycles(const uint8_t* reg, uint8_t length, uint8_t decay) const {
        const int volume = (reg[0] & 0x10) ? (reg[0] & 15) : decay;
        if (length == 0 || volume == 0) return STEADY;
        const uint32_t modulus = static_cast<uint32_t>(noise_periods[reg[2] & 15] / 2);
        const uint32_t bits = noise_shift;
        const uint32_t differing = (bits ^ (0u - (bits & 1))) & 0x7FFF;  // bits unlike bit 0
        const int64_t shifts = differing == 0 ? 15 : __builtin_ctz(differing);
        return steps_to_one(static_cast<uint32_t>(noise_timer), modulus) + (shifts - 1) * static_cast<int64_t>(modulus);
    }
};

// The delta modulation channel ($4010-$4013): its output unit, and the
// memory reader's state (the APU runs the reader's DMA, which needs the CPU).
// Its timer counts down to the next output tick.
struct Dmc {
    static constexpr uint16_t dmc_rates[16] = {428, 380, 340, 320, 286, 254, 226, 214,
                                               190, 160, 142, 128, 106, 84,  72,  54};

    int32_t dmc_level = DMC_CENTRE;  // 0 to 127
    uint8_t dmc_buffer = 0;          // the sample buffer: the next byte for the shift register
    uint8_t dmc_control = 0;         // last $4010 write
    int32_t dmc_timer = 0;           // APU cycles to the next output tick
    bool dmc_silence = true;
    uint8_t dmc_shift = 0;
    int32_t dmc_bits = 0;  // bits left of the output cycle (0 and 1 both end it at the next tick)
    bool dmc_buffer_empty = true;
    uint16_t dmc_sample_address = 0;
    uint16_t dmc_sample_length = 0;
    uint16_t dmc_address = 0;
    int32_t dmc_remaining = 0;
    // The APU cycle of the load DMA that a $4015 write starting a sample
    // with an empty buffer asked for (it halts the CPU in the get half of the
    // second APU cycle after the write's), -1 when none waits.
    int64_t load = -1;

    uint32_t modulus() const { return dmc_rates[dmc_control & 15] / 2u; }
    // A write of `value` to $4010-$4013 (`index` 0-3) before it is stored.
    // The output level is set at once, whether or not a sample plays.
    void write(int index, uint8_t value) {
        if (index == 0) dmc_control = value;
        if (index == 1) dmc_level = value & 0x7F;
        if (index == 2) dmc_sample_address = static_cast<uint16_t>(0xC000 + value * 64);
        if (index == 3) dmc_sample_length = static_cast<uint16_t>(value * 16 + 1);
    }
    void start_sample() {
        dmc_address = dmc_sample_address;
        dmc_remaining = dmc_sample_length;
    }
    // One APU cycle of the timer, with the output tick it may bring.
    void clock() {
        if (dmc_timer == 0) {
            tick();
            dmc_timer = static_cast<int32_t>(modulus()) - 1;
        } else {
            --dmc_timer;
        }
    }
    // The output tick: a level step, the end of an output cycle.
    void tick();
    // `steps` cycles in which ticks only move the output cycle's bit count.
    void idle(int64_t steps);
    // Whether the reader fetches in APU cycle `cycle`.
    bool fetch_due(int64_t cycle) const { return dmc_buffer_empty && dmc_remaining != 0 && cycle >= load; }
    // The fetched byte into the buffer; true when it was the sample's last
    // and the sample ends with an interrupt.
    bool take(uint8_t byte) {
        dmc_buffer = byte;
        dmc_buffer_empty = false;
        dmc_address = dmc_address == 0xFFFF ? 0x8000 : static_cast<uint16_t>(dmc_address + 1);
        if (--dmc_remaining != 0) return false;
        if (dmc_control & 0x40) {
            start_sample();
            return false;
        }
        return (dmc_control & 0x80) != 0;
    }
    // The APU cycle of the next fetch, INT64_MAX when none is coming, with
    // the APU at `cycle` and the timer caught up to `synced`.
    int64_t fetch_cycle(int64_t cycle, int64_t synced) const {
        if (dmc_remaining == 0) return INT64_MAX;
        if (dmc_buffer_empty) return load > cycle ? load : cycle;
        // The buffer empties at the tick that ends the output cycle.
        const int64_t left = dmc_bits > 1 ? dmc_bits : 1;
        return synced + dmc_timer + (left - 1) * static_cast<int64_t>(modulus());
    }
    // The first APU cycle from `from` on with work that changes more than
    // the bit count (the timer caught up to `from`).
    int64_t event_from(int64_t from) const {
        if (dmc_buffer_empty && dmc_remaining != 0) return from > load ? from : load;  // a fetch
        if (dmc_silence && dmc_buffer_empty) return INT64_MAX;  // ticks only count the bits
        return from + dmc_timer;  // the next output tick
    }
};
// Mixer units per volume step of a console pulse. A pulse at volume 15 and
// 50 % duty swings between +15 and -15 steps, so its RMS is 15 steps: the
// level that the cartridge sound chips are measured against.
constexpr double PULSE_VOLUME_STEP = 0.00752;
constexpr double FULL_PULSE_RMS = 15 * PULSE_VOLUME_STEP;

// The linear mix of the pulses and of the triangle and noise, which the
// DMC's level joins (see linear_sample).
struct LinearParts {
    double pulses = 0, triangle_noise = 0;
};

// How the channel outputs become a sample. LINEAR adds them with one weight
// each (the pulses, the triangle and the DMC about their centres). HARDWARE
// follows the console's two DACs: the pulses share one non-linear output and
// the triangle, noise and DMC another, so loud channels hold each other down.
enum class Mixer : uint8_t { LINEAR, HARDWARE };

// The DACs' outputs (0 to about 1) for raw channel levels: the pulse pair's
// for the sum of the two (0-30), the other one's for the triangle (0-15,
// 7.5 for an ultrasonic triangle's mean), the noise (0-15) and the DMC
// (0-127). The NESdev wiki's "APU Mixer" formulas, evaluated exactly.
double hardware_pulse_level(int pulse_sum);
double hardware_tnd_level(double triangle, int noise, int dmc);

// A sound chip on the cartridge (VRC6, VRC7, Namco 163, Sunsoft 5B, MMC5).
// It runs in CPU cycles and lazily, as the APU's channel timers do: its
// board brings it up to date before a register write changes it, and the
// APU before it takes a sample. run_to(a) then run_to(b) must give exactly
// what run_to(b) gives: the chips step cycle by cycle (or in exact jumps).
class ExpansionSound {
public:
    // CPU cycles the chip has run: every cycle before this one is done.
    int64_t clock = 0;

    virtual ~ExpansionSound() = default;
    void run_to(int64_t target) {
        if (target <= clock) return;
        advance(target - clock);
        clock = target;
    }
    // The chip's output now, in the mixer's units (FULL_PULSE_RMS is the
    // RMS of one console pulse at full volume).
    virtual double level() const = 0;

protected:
    virtual void advance(int64_t cycles) = 0;
};

// The audio processing unit: two pulse channels, triangle, noise and the
// delta modulation channel (DMC), driven by the frame sequencer; mixed into
// 44100 signed 16-bit samples per emulated second, handed over in blocks of
// BUFFER_LEN samples.
//
// Register bits are read live from the CPU's memory ($4000-$4017), where the
// bus stores every write; `write_register` applies the immediate effects.
// The frame interrupt and DMC interrupt flags are the CPU's IRQ sources
// IRQ_FRAME and IRQ_DMC. APU cycle n comes with CPU cycle 2n; the frame
// sequencer acts on single CPU cycles.
// The machine state is plain data (no pointers besides `cpu`; the mutex only
// guards the hand-over), so it can be copied byte for byte.
class APU {
public:
    // ---- general
    CPU* cpu = nullptr;
    int64_t cycles = 0;       // APU cycles run: (cpu_cycles + 1) / 2
    int64_t cpu_cycles = 0;   // CPU cycles the APU has caught up with: all before this one are done
    // CPU cycle in which the frame sequence began (a $4017 write sets it). At
    // power the console acts as if $00 had been written to $4017
    // RESET_4017_LEAD cycles before the first instruction.
    int64_t frame_start = frame_restart(-RESET_4017_LEAD);
    int32_t apu_clock = 0;    // APU cycles per emulated second
    bool enable_pulse1 = false, enable_pulse2 = false, enable_triangle = false, enable_noise = false,
         enable_dmc = false;
    uint8_t length[4] = {0, 0, 0, 0};  // pulse 1, pulse 2, triangle, noise
    Envelope envelope[3];              // pulse 1, pulse 2, noise

    // ---- the channels
    Pulse pulse[2];
    Triangle triangle;
    Noise noise;
    Dmc dmc_unit;  // dmc() is the APU's step of it

    // ---- length counters against a register write one cycle before they are clocked
    // The frame sequencer step (CPU cycle) that comes right after a write to
    // a length counter's halt flag or reload: that step takes the halt flag
    // from before the write, and a reload in the same cycle is ignored for a
    // counter that is not 0 (the step then clocks it) or leaves a counter
    // that was 0 unclocked. -1 when no such write is pending.
    int64_t length_write_step = -1;
    uint8_t length_skip = 0;   // counters (bits 0-3) the step leaves alone
    uint8_t length_force = 0;  // counters the step clocks whatever their halt flag says now

    // ---- samples
    // The cartridge's sound chip, mixed into every sample; nullptr for a
    // cartridge without one (its board sets it when it mounts).
    ExpansionSound* expansion = nullptr;
    int32_t sample_rate = 0;
    // A setting of the console, like the sample rate: kept by Reset, not part
    // of the machine's state (states load the same under either mixer).
    Mixer mixer = Mixer::LINEAR;
    // Whether a sample is more than the linear mix of the five channels (a
    // sound chip, the hardware mixer): the one test sampling makes.
    bool mix_more = false;
    void set_expansion(ExpansionSound* chip) {
        expansion = chip;
        mix_more = expansion != nullptr || mixer != Mixer::LINEAR;
        held_dmc_level = -1;
    }
    void set_mixer(Mixer mode) {
        mixer = mode;
        set_expansion(expansion);
    }
    int64_t sample_count = 0;

    // ---- sample blocks and their hand-over to another thread
    // Two blocks take turns: sampling writes into blocks[filling], the other
    // one holds the block completed last, which take_block() copies out. Only
    // the switch and the copy take buffer_mutex.
    int16_t blocks[2][BUFFER_LEN] = {};
    uint8_t filling = 0;
    // Whether the samples of the block being filled that are not made yet
    // are, as the machine's state sees them, those of the other block: the
    // state keeps one buffer of BUFFER_LEN samples, overwritten in turn. After
    // power and after a load they are blocks[filling]'s own.
    bool rest_in_other = false;
    std::atomic<bool> buffer_ready{false};  // a completed block waits for take_block()
    std::mutex buffer_mutex;
    // The block being filled as the machine's state sees it (the samples
    // made so far, then the rest of the block before): BUFFER_LEN samples.
    const int16_t* sample_block() {
        settle_block();
        return blocks[filling];
    }
    // Makes blocks[filling] hold the whole of that view.
    void settle_block();

    // ---- schedule
    // Most APU cycles change nothing but the channel timers, and nothing
    // reads those timers until a sample is due or a register write changes a
    // period. So the timers run lazily: `synced` is the first cycle whose
    // timer steps have not been applied yet, and catch_up() applies them in
    // one go. A cycle in which something can be seen (a DMC fetch or output
    // tick that changes the DMC, a sample) runs in full, in the order of the
    // console's APU cycle; so does a frame sequencer step. These members are
    // derived from the state above: after changing the state directly (not
    // through run_to() or write_register()), call reschedule().
    int64_t synced = 0;
    int64_t next_frame_event = 0;   // CPU cycle
    int64_t next_dmc_event = 0;     // APU cycle
    int64_t next_sample_cycle = 0;  // APU cycle
    int64_t next_event = 0;         // the earliest of the three, as a CPU cycle
    // The pulse, triangle and noise timers lag further: their steps up to
    // `synced` less this many cycles are applied (catch_up() applies the rest).
    // Samples leave them behind while the outputs held are sure to stay.
    int64_t channels_behind = 0;

    // ---- outputs and mix held between samples
    // The APU cycle from which the pulse, triangle and noise outputs may
    // differ from those update_outputs() made last; a register write and a
    // frame sequencer step may change them, so each sets it back to 0.
    int64_t outputs_until = 0;
    // The mix of the held outputs with the DMC at `held_dmc_level` (-1 when
    // none is held): the sample, or without it (mix_more) the level of the
    // console's channels that the chip's level is added to.
    int32_t held_dmc_level = -1;
    int32_t held_sample = 0;
    double held_level = 0;
    LinearParts held_parts;  // of the held outputs
    void forget_outputs() {
        outputs_until = 0;
        held_dmc_level = -1;
    }

    APU() = default;
    APU(const APU&) = delete;
    APU& operator=(const APU&) = delete;

    void setCPU(CPU* cpu);

    // Immediate effect of a CPU write of `value` to an APU register
    // ($4000-$4017), before the bus stores the byte. The APU has run through
    // the write's CPU cycle (cpu_cycles - 1).
    void write_register(uint16_t address, uint8_t value);
    // A $4015 read: the length counters (bits 0-3), DMC bytes left (bit 4),
    // the frame and DMC interrupt flags (bits 6, 7). It clears the frame
    // interrupt flag.
    uint8_t read_status();
    // The console's Reset button: the channels are silenced as by a write
    // of 0 to $4015 (the caller stores that byte), the triangle's sequence
    // starts over, the DMC output keeps only its lowest bit and the frame
    // sequencer starts over as after a write of $4017's value; both
    // interrupt flags are cleared.
    void press_reset();

    // Runs the APU until it has done every CPU cycle before `target`: the
    // frame sequencer's steps and the APU cycles (APU cycle n with CPU cycle
    // 2n).
    void run_to(int64_t target) {
        while (next_event < target) {
            if (next_frame_event <= next_event) {  // a step comes before the APU cycle of its CPU cycle
                frame_step(next_frame_event);
            } else if (next_sample_cycle < next_dmc_event) {
                sample_run(target);
            } else {
                cycles = next_event / 2;
                full_cycle();
                ++cycles;
            }
            update_next_event();
        }
        if (cpu_cycles < target) cpu_cycles = target;
        if (cycles < (cpu_cycles + 1) / 2) cycles = (cpu_cycles + 1) / 2;
    }
    // Runs the APU up to the CPU's clock, which each DMC fetch on the way
    // moves on by the CPU cycles it stalls.
    void run_to_cpu() {
        while (cpu_cycles < cpu->cycles) run_to(cpu->cycles);
    }
    // Runs APU cycles until `cycles` reaches `target` (to CPU cycle 2 x target - 1).
    void run_until(int64_t target) { run_to(2 * target - 1); }
    // One APU cycle.
    void cycle() { run_until(cycles + 1); }
    // Applies the timer steps of every cycle before `cycles`.
    void sync() { catch_up(cycles); }
    // The earliest CPU cycle in which the APU may raise the IRQ line or
    // stall the CPU (the frame interrupt flag, a DMC fetch), INT64_MAX when
    // it cannot before a register write: the frame driver runs the CPU up to
    // it in one go.
    int64_t cpu_event() const;
    // Recomputes the schedule from the state.
    void reschedule();

    // The APU cycle `cycles` with all its steps.
    void full_cycle();

    // Frame sequencer: the step in CPU cycle `at`, the first CPU cycle from
    // `from` on with a step (with $4017 holding `frame_register`), and with
    // a step that sets the interrupt flag.
    void frame_step(int64_t at);
    int64_t frame_event_from(int64_t from, uint8_t frame_register) const;
    int64_t frame_irq_from(int64_t from, uint8_t frame_register) const;
    void quarter_frame();
    void half_frame(int64_t at);
    void clock_envs();
    void clock_linear();
    // The half-frame clock of the length counters, by the step in CPU cycle `at`.
    void clock_length(int64_t at = -1);
    void clock_sweep();

    // The channel timers' steps of `steps` cycles.
    void advance_channels(int64_t steps);
    void catch_up(int64_t target);
    // The DMC timer's steps up to `target`, with nothing but the bit count
    // moving; the channels' are left behind (channels_behind).
    void idle_to(int64_t target);
    // The DMC's step of one cycle: output tick, fetch, timer.
    void dmc();
    // The memory reader: the DMA that fills the sample buffer, stalling the CPU.
    void dmc_fetch();
    void start_sample() { dmc_unit.start_sample(); }
    // The CPU cycle in which the DMC's next DMA tries to halt the CPU: the
    // put half of the fetch's APU cycle (2n) for the reloads, the get half
    // after it (2n + 1) for a load; INT64_MAX when none is coming.
    int64_t dmc_dma_cycle() const {
        const int64_t at = dmc_unit.fetch_cycle(cycles, synced);
        if (at >= INT64_MAX / 2) return INT64_MAX;
        return 2 * at + (dmc_unit.dmc_buffer_empty && dmc_unit.load >= 0 ? 1 : 0);
    }
    // Tells the CPU where the DMC's next DMA comes (CPU::dmc_dma_at).
    void plan_dmc_dma() { cpu->dmc_dma_at = dmc_dma_cycle(); }
    // The work (QUARTER, HALF, FRAME_IRQ bits) of the frame sequencer step in
    // CPU cycle `at`, 0 when none comes then.
    uint8_t frame_work(int64_t at) const;
    // A write to a length counter's halt flag (`halt` tells the new flag) or
    // reload, of counter `n`: true when it may reload the counter.
    bool length_write(int n, bool reload, bool halt);

    void update_next_event();

    // The channel outputs of the last cycle run.
    void update_outputs();
    // The same, held for as long as they are sure to stay (outputs_until).
    void hold_outputs();
    // The mix of the outputs held with the DMC's level (held_sample or held_level).
    void hold_mix();
    // Sampling step: makes the sample that is due, publishing the previous
    // block first when a new one starts, and schedules the next look.
    void sample();
    // The APU cycles that do nothing but sample, from the next sample on,
    // before the DMC's next event and before CPU cycle `end` or the next frame
    // sequencer step: each sample at its cycle, the timers left as the full
    // cycles would have left them.
    void sample_run(int64_t end);
    // The samples due before APU cycle `limit`, all of the mix held (the
    // outputs held up to there, the DMC's level as held), the next look
    // being due (as sample() leaves it once the rate is set).
    void held_samples(int64_t limit);
    // The sample at index `i` of the block: at 0 the block just completed is
    // handed over first.
    void store_sample(int i, int16_t value) {
        if (i == 0) switch_blocks();
        blocks[filling][i] = value;
    }
    void switch_blocks();
    // The next look after this cycle's: the first cycle c with c *
    // sample_rate >= (sample_count + 1) * apu_clock, what this cycle lacks
    // divided by the rate (rounded up), at least the next cycle.
    void schedule_sample() {
        const int64_t shortfall = sample_shortfall(cycles, sample_count + 1);
        const int64_t due = cycles + (shortfall + sample_rate - 1) / sample_rate;
        next_sample_cycle = due > cycles ? due : cycles + 1;
    }
    // The sample of the hardware mixer, or of either with the cartridge's
    // sound chip brought up to this cycle (kept out of sample(), which most
    // consoles run without either), from held_level.
    NES_NOINLINE int32_t mix_with_expansion();
    // samples * apu_clock - cycle * sample_rate, exact without overflow for
    // any cycle count while the two are within a few sample periods (as the
    // sampling keeps them): > 0 while sample number `samples` - 1 is not due
    // at `cycle`.
    int64_t sample_shortfall(int64_t cycle, int64_t samples) const {
        // Both products wrap alike in unsigned arithmetic (defined, unlike
        // signed overflow); their difference, a few sample periods, is exact.
        return static_cast<int64_t>(static_cast<uint64_t>(samples) * static_cast<uint64_t>(apu_clock) -
                                    static_cast<uint64_t>(cycle) * static_cast<uint64_t>(sample_rate));
    }
    // Samples made in the first `cycle` APU cycles (one is taken in the cycle
    // in which it is due), for any cycle count.
    int64_t samples_before(int64_t cycle) const;
    // Copies the newest completed block into `out` (BUFFER_LEN * 2 bytes) and
    // marks it taken; false, leaving `out` alone, when none is waiting.
    // Safe from any thread while another one steps the APU.
    bool take_block(uint8_t* out);
    // Whether a completed block waits (a hint: another thread may take it first).
    bool block_waiting() const { return buffer_ready.load(std::memory_order_relaxed); }

    // Length counter load value for a 5-bit index.
    static uint8_t length_lookup(uint8_t index);

    // Every field the APU needs to go on exactly. Saving first applies the
    // lazy timer steps; loading recomputes the schedule. Loading version 2
    // (before the CPU-cycle clock) reads the CPU's clock, loaded before.
    void state(StateIO& io);
    void from_version_2(int64_t frame_base, int32_t direct_load);
    // Why the fields just loaded by state() cannot run, or nullptr.
    const char* state_error() const;
};

// The current mixed sample of the five channel outputs.
int32_t mix(const APU& apu);
// The level of the five channel outputs that a cartridge sound chip's level
// is added to, in either mixer, and the sample of such a sum (kept within 16
// bits): mix(apu, level) is mixed_sample(linear_level(apu) + level).
double linear_level(const APU& apu);
double hardware_level(const APU& apu);
int32_t mixed_sample(double level);
// The linear mix from its parts: the parts of the outputs, the sample with
// the DMC at `dmc_level` (mix(apu) is linear_sample(linear_parts(apu),
// dmc_level)), and the level a chip's is added to.
LinearParts linear_parts(const APU& apu);
int32_t linear_sample(const LinearParts& parts, int32_t dmc_level);
double linear_level(const LinearParts& parts, int32_t dmc_level);
// The same with a cartridge sound chip's level added, kept within 16 bits.
int32_t mix(const APU& apu, double expansion_level);
// The hardware mixer's sample, a cartridge sound chip's level added (0 for
// none), kept within 16 bits.
int32_t mix_hardware(const APU& apu, double expansion_level);

}  // namespace NES
