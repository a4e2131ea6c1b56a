// Register effects, frame sequencer clocks, the DMC's fetch and output unit,
// the channel outputs, the mixer and the sample blocks.
#include "apu.h"

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>

namespace NES {

void APU::setCPU(CPU* c) {
    cpu = c;
    apu_clock = c->clock_speed / 2;
}

uint8_t APU::length_lookup(uint8_t index) {
    index &= 31;
    if (index & 1) return index == 1 ? 254 : static_cast<uint8_t>(index - 1);
    const bool upper = index & 16;
    switch (index & 15) {
        case 10: return upper ? 72 : 60;
        case 12: return upper ? 16 : 14;
        case 14: return upper ? 32 : 26;
        default:
            // 10 << bits 3-1 of the index; the upper half loads 12, 24, 48, 96, 192.
            return static_cast<uint8_t>((upper ? 12 : 10) << ((index >> 1) & 7));
    }
}

namespace {

// Which frame sequencer steps do what.
constexpr uint8_t QUARTER = 1, HALF = 2, FRAME_IRQ = 4;

struct FrameStep {
    int64_t at;  // CPU cycles from the start of the sequence
    uint8_t work;
};
constexpr FrameStep FOUR_STEPS[] = {{FRAME_STEP_1, QUARTER},          {FRAME_STEP_2, QUARTER | HALF},
                                    {FRAME_STEP_3, QUARTER},          {FRAME_IRQ_FIRST, FRAME_IRQ},
                                    {FRAME_STEP_4, QUARTER | HALF | FRAME_IRQ}, {FRAME_PERIOD_4, FRAME_IRQ}};
constexpr FrameStep FIVE_STEPS[] = {
    {FRAME_STEP_1, QUARTER}, {FRAME_STEP_2, QUARTER | HALF}, {FRAME_STEP_3, QUARTER}, {FRAME_STEP_5, QUARTER | HALF}};

struct FrameSequence {
    const FrameStep* steps;
    int count;
    int64_t period;
};

// $4017 bit 7 chooses the 5-step sequence.
FrameSequence frame_sequence(uint8_t frame_register) {
    if (frame_register & 0x80) return {FIVE_STEPS, 4, FRAME_PERIOD_5};
    return {FOUR_STEPS, 6, FRAME_PERIOD_4};
}

// The position of CPU cycle `cycle` (after `start`) in its sequence, 1 to the period.
int64_t frame_position(int64_t cycle, int64_t start, int64_t period) { return (cycle - start - 1) % period + 1; }

// An APU cycle's CPU cycle, kept clear of overflow for "never".
int64_t cpu_cycle_of(int64_t apu_cycle) { return apu_cycle >= INT64_MAX / 2 ? INT64_MAX : 2 * apu_cycle; }

}  // namespace

void APU::write_register(uint16_t address, uint8_t value) {
    // The lazy timers run up to this moment with the registers as they were.
    catch_up(cycles);
    forget_outputs();
    const uint8_t* reg = cpu->memory;
    bool* const enabled[4] = {&enable_pulse1, &enable_pulse2, &enable_triangle, &enable_noise};
    switch (address) {
        // The halt flags of the length counters.
        case 0x4000:
        case 0x4004:
        case 0x400C: length_write(address == 0x4000 ? 0 : address == 0x4004 ? 1 : 3, false, value & 0x20); break;
        case 0x4008: length_write(2, false, value & 0x80); break;
        case 0x4001:
        case 0x4002:
        case 0x4005:
        case 0x4006: pulse[address >> 2 & 1].write(address & 3, value, reg + (address & ~3)); break;
        // A length counter loads only while its channel is enabled.
        case 0x4003:
        case 0x4007: {
            const int n = address == 0x4003 ? 0 : 1;
            if (*enabled[n] && length_write(n, true, false)) length[n] = length_lookup(value >> 3);
            pulse[n].write(3, value, reg + (address & ~3));
            envelope[n].start = true;
            break;
        }
        case 0x400A: triangle.write(2, value, reg + 0x4008); break;
        case 0x400B:
            triangle.write(3, value, reg + 0x4008);
            if (enable_triangle && length_write(2, true, false)) length[2] = length_lookup(value >> 3);
            break;
        case 0x400F:
            if (enable_noise && length_write(3, true, false)) length[3] = length_lookup(value >> 3);
            envelope[2].start = true;
            break;
        case 0x4010:
        case 0x4011:
        case 0x4012:
        case 0x4013:
            dmc_unit.write(address & 3, value);
            if (address == 0x4010 && !(value & 0x80)) cpu->acknowledge_irq(IRQ_DMC);
            break;
        case 0x4015: {
            for (int n = 0; n < 4; ++n) {
                *enabled[n] = value & (1 << n);
                if (!*enabled[n]) length[n] = 0;
            }
            // Bit 4 starts a sample (unless one plays) or stops it.
            enable_dmc = value & 0x10;
            if (!enable_dmc) {
                dmc_unit.dmc_remaining = 0;
                dmc_unit.load = -1;
            } else if (dmc_unit.dmc_remaining == 0) {
                start_sample();
                if (dmc_unit.dmc_buffer_empty && dmc_unit.dmc_remaining != 0)
                    dmc_unit.load = (frame_restart(cpu_cycles - 1) - 1) / 2;
            }
            cpu->acknowledge_irq(IRQ_DMC);
            break;
        }
        case 0x4017:
            frame_start = frame_restart(cpu_cycles - 1);
            if (value & 0x40) cpu->acknowledge_irq(IRQ_FRAME);
            if (value & 0x80) {
                clock_envs();
                clock_length();
                clock_linear();
                clock_sweep();
            }
            break;
        default: break;
    }
    if (address >= 0x4010) {
        // $4017 is stored after this: the new mode is in `value`.
        next_frame_event = frame_event_from(cpu_cycles, address == 0x4017 ? value : reg[0x4017]);
        next_dmc_event = dmc_unit.event_from(cycles);
        update_next_event();
        plan_dmc_dma();
    }
}

uint8_t APU::read_status() {
    uint8_t status = 0;
    for (int n = 0; n < 4; ++n)
        if (length[n] != 0) status |= static_cast<uint8_t>(1 << n);
    if (dmc_unit.dmc_remaining != 0) status |= 0x10;
    if (cpu->irq_sources & IRQ_FRAME) status |= 0x40;
    if (cpu->irq_sources & IRQ_DMC) status |= 0x80;
    cpu->acknowledge_irq(IRQ_FRAME);
    return status;
}

void APU::press_reset() {
    write_register(0x4015, 0);
    cpu->memory[0x4015] = 0;
    triangle.tri_pos = 0;
    dmc_unit.dmc_level &= 1;
    write_register(0x4017, cpu->memory[0x4017]);
    // The sequence restarts as after a write RESET_4017_LEAD cycles before
    // the first instruction, which follows the seven cycles of the reset
    // sequence.
    frame_start = frame_restart(cpu_cycles + INTERRUPT_CYCLES - RESET_4017_LEAD);
    next_frame_event = frame_event_from(cpu_cycles, cpu->memory[0x4017]);
    update_next_event();
    cpu->acknowledge_irq(IRQ_FRAME);
    forget_outputs();
}

bool APU::length_write(int n, bool reload, bool halt) {
    const int64_t step = cpu_cycles;  // the cycle after the write's
    if (!(frame_work(step) & HALF)) return true;
    if (length_write_step != step) {
        length_write_step = step;
        length_skip = 0;
        length_force = 0;
    }
    const uint8_t bit = static_cast<uint8_t>(1 << n);
    if (reload) {
        if (length[n] != 0) return false;  // ignored: the step clocks the counter as it is
        length_skip |= bit;
        return true;
    }
    // The step sees the flag as it was before the write.
    const uint8_t* reg = cpu->memory;
    const bool was_halted = n == 2 ? (reg[0x4008] & 0x80) != 0 : (reg[0x4000 + 4 * n] & 0x20) != 0;
    length_skip = static_cast<uint8_t>(was_halted && !halt ? length_skip | bit : length_skip & ~bit);
    length_force = static_cast<uint8_t>(!was_halted && halt ? length_force | bit : length_force & ~bit);
    return true;
}

// ---------------------------------------------------------------- schedule

void APU::full_cycle() {
    // The timer steps of the cycles before this one and of this one; the
    // DMC's step of this cycle may tick or fetch.
    const int64_t steps = cycles + 1 - synced;
    channels_behind += steps;
    if (steps > 1) dmc_unit.idle(steps - 1);
    dmc();
    synced = cycles + 1;
    if (cycles >= next_sample_cycle) sample();
    if (next_dmc_event <= cycles) next_dmc_event = dmc_unit.event_from(cycles + 1);
}

uint8_t APU::frame_work(int64_t at) const {
    if (at <= frame_start) return 0;
    const FrameSequence sequence = frame_sequence(cpu->memory[0x4017]);
    const int64_t position = frame_position(at, frame_start, sequence.period);
    for (int i = 0; i < sequence.count; ++i)
        if (sequence.steps[i].at == position) return sequence.steps[i].work;
    return 0;
}

void APU::frame_step(int64_t at) {
    const uint8_t frame_register = cpu->memory[0x4017];
    const uint8_t work = frame_work(at);
    if (work & (QUARTER | HALF)) {
        // Its sweeps may change a period: the timers catch up first (with
        // the APU cycle of this CPU cycle when that comes before it).
        catch_up((at + 1) / 2);
        forget_outputs();
        if (work & QUARTER) quarter_frame();
        if (work & HALF) half_frame(at);
    }
    if ((work & FRAME_IRQ) && !(frame_register & 0x40)) cpu->raise_irq(IRQ_FRAME, at);
    next_frame_event = frame_event_from(at + 1, frame_register);
}

int64_t APU::frame_event_from(int64_t from, uint8_t frame_register) const {
    if (from <= frame_start) from = frame_start + 1;
    const FrameSequence sequence = frame_sequence(frame_register);
    const int64_t position = frame_position(from, frame_start, sequence.period);
    for (int i = 0; i < sequence.count; ++i)
        if (position <= sequence.steps[i].at) return from + (sequence.steps[i].at - position);
    return from + (sequence.period - position) + sequence.steps[0].at;
}

int64_t APU::frame_irq_from(int64_t from, uint8_t frame_register) const {
    if (frame_register & 0xC0) return INT64_MAX;  // the 5-step sequence, or the flag inhibited
    if (from <= frame_start) from = frame_start + 1;
    const int64_t position = frame_position(from, frame_start, FRAME_PERIOD_4);
    if (position < FRAME_IRQ_FIRST) return from + (FRAME_IRQ_FIRST - position);
    return from;  // the last three cycles of the sequence all set it
}

int64_t APU::cpu_event() const {
    int64_t event = dmc_dma_cycle();
    if (!(cpu->irq_sources & IRQ_FRAME)) {
        const int64_t irq = frame_irq_from(cpu_cycles, cpu->memory[0x4017]);
        if (irq < event) event = irq;
    }
    return event;
}

void APU::idle_to(int64_t target) {
    const int64_t steps = target - synced;
    if (steps <= 0) return;
    // No DMC tick in these cycles changes anything but the output cycle's bit count (Dmc::event_from).
    dmc_unit.idle(steps);
    channels_behind += steps;
    synced = target;
}

void APU::catch_up(int64_t target) {
    idle_to(target);
    if (channels_behind > 0) {
        advance_channels(channels_behind);
        channels_behind = 0;
    }
}

void APU::advance_channels(int64_t steps) {
    pulse[0].advance(steps);
    pulse[1].advance(steps);
    triangle.advance(steps);
    noise.advance(steps, cpu->memory + 0x400C);
}

void APU::reschedule() {
    catch_up(cycles);
    next_frame_event = frame_event_from(cpu_cycles, cpu->memory[0x4017]);
    next_dmc_event = dmc_unit.event_from(cycles);
    next_sample_cycle = cycles;  // the sampling step works out its next look itself
    forget_outputs();
    update_next_event();
    plan_dmc_dma();
}

void APU::update_next_event() {
    const int64_t apu_next = next_dmc_event < next_sample_cycle ? next_dmc_event : next_sample_cycle;
    const int64_t next = cpu_cycle_of(apu_next);
    next_event = next_frame_event < next ? next_frame_event : next;
}

// ---------------------------------------------------------------- frame sequencer

void APU::quarter_frame() {
    clock_envs();
    clock_linear();
}

void APU::half_frame(int64_t at) {
    clock_length(at);
    clock_sweep();
}

void APU::clock_envs() {
    const uint8_t* reg = cpu->memory;
    envelope[0].clock(reg[0x4000]);
    envelope[1].clock(reg[0x4004]);
    envelope[2].clock(reg[0x400C]);
}

void APU::clock_linear() { triangle.clock_linear(cpu->memory + 0x4008); }

void APU::clock_length(int64_t at) {
    const uint8_t* reg = cpu->memory;
    const bool enabled[4] = {enable_pulse1, enable_pulse2, enable_triangle, enable_noise};
    const bool halted[4] = {(reg[0x4000] & 0x20) != 0, (reg[0x4004] & 0x20) != 0, (reg[0x4008] & 0x80) != 0,
                            (reg[0x400C] & 0x20) != 0};
    // A write in the cycle before this step: see length_write().
    const bool after_write = length_write_step >= 0 && at == length_write_step;
    const uint8_t skip = after_write ? length_skip : 0;
    const uint8_t force = after_write ? length_force : 0;
    if (after_write) length_write_step = -1;
    for (int n = 0; n < 4; ++n) {
        if (!enabled[n])
            length[n] = 0;
        else if (!(skip >> n & 1) && (!halted[n] || (force >> n & 1)) && length[n] > 0)
            --length[n];
    }
}

void APU::clock_sweep() {
    pulse[0].clock_sweep(cpu->memory + 0x4000, true);
    pulse[1].clock_sweep(cpu->memory + 0x4004, false);
}

// ---------------------------------------------------------------- noise and DMC

void Noise::advance(int64_t steps, const uint8_t* reg) {
    // A step shifts the register when it starts with the timer at 0: step 0
    // if the timer is 0 now, step i >= 1 if (timer + i) mod modulus is 0.
    const uint8_t mode = reg[2];
    const uint64_t modulus = static_cast<uint64_t>(noise_periods[mode & 15] / 2);
    const uint64_t start = static_cast<uint64_t>(noise_timer);
    const uint64_t last = start + static_cast<uint64_t>(steps) - 1;  // the timer before the last step, unreduced
    if (start != 0 && last < modulus) {
        noise_timer = static_cast<int32_t>(last + 1 == modulus ? 0 : last + 1);
        return;
    }
    if (modulus == 0) return;
    uint64_t shifts;
    if (start < modulus) {
        uint64_t rest = last;
        shifts = (start == 0 ? 1 : 0) + divide_steps(rest, modulus);
        noise_timer = static_cast<int32_t>(rest + 1 == modulus ? 0 : rest + 1);
    } else {
        shifts = last / modulus - start / modulus;
        noise_timer = static_cast<int32_t>((last + 1) % modulus);
    }
    run_shifts(mode, shifts);
}

namespace {

// A step of the shift register is linear over GF(2): 2^k steps at once are
// a 15 x 15 bit matrix, kept as the images of the 15 single bits.
struct NoiseJumps {
    uint16_t image[2][64][15];  // [tap 1, tap 6][k][bit]
};

constexpr uint16_t noise_step(uint16_t bits, int tap) {
    return static_cast<uint16_t>((bits >> 1) | (((bits ^ (bits >> tap)) & 1) << 14));
}

constexpr uint16_t apply_jump(const uint16_t (&image)[15], uint32_t bits) {
    uint16_t result = 0;
    for (int j = 0; j < 15; ++j)
        if (bits >> j & 1) result = static_cast<uint16_t>(result ^ image[j]);
    return result;
}

constexpr NoiseJumps make_noise_jumps() {
    NoiseJumps jumps{};
    for (int mode = 0; mode < 2; ++mode) {
        for (int j = 0; j < 15; ++j) jumps.image[mode][0][j] = noise_step(static_cast<uint16_t>(1 << j), mode ? 6 : 1);
        for (int k = 1; k < 64; ++k)
            for (int j = 0; j < 15; ++j)
                jumps.image[mode][k][j] = apply_jump(jumps.image[mode][k - 1], jumps.image[mode][k - 1][j]);
    }
    return jumps;
}

constexpr NoiseJumps NOISE_JUMPS = make_noise_jumps();

}  // namespace

void Noise::run_shifts(uint8_t mode, uint64_t count) {
    // The steps in multiples of 64 as jumps of 2^k steps (k >= 6), the rest
    // several steps at once: step j's feedback is bit j XOR bit j + tap of the
    // register as it is now, as long as the tap has not reached the bits fed
    // back in at bit 14 (14 steps with tap 1, 9 with tap 6).
    const int tap = (mode & 0x80) ? 6 : 1;
    const uint64_t batch_limit = static_cast<uint64_t>(15 - tap);
    uint32_t bits = noise_shift;
    for (uint64_t high = count >> 6; high != 0; high &= high - 1)
        bits = apply_jump(NOISE_JUMPS.image[tap == 6][6 + __builtin_ctzll(high)], bits);
    count &= 63;
    while (count > 0) {
        const int batch = static_cast<int>(count < batch_limit ? count : batch_limit);
        const uint32_t feedback = (bits ^ (bits >> tap)) & ((1u << batch) - 1);
        bits = (bits >> batch) | (feedback << (15 - batch));
        count -= static_cast<uint64_t>(batch);
    }
    noise_shift = static_cast<uint16_t>(bits);
}

void APU::dmc() {
    dmc_unit.clock();
    if (dmc_unit.fetch_due(cycles)) dmc_fetch();
}

void Dmc::idle(int64_t steps) {
    // The timer counts down and ticks in a cycle that starts at 0, reloading
    // with the rate of that moment.
    const int64_t left_now = dmc_timer;
    if (steps <= left_now) {
        dmc_timer = static_cast<int32_t>(left_now - steps);
        return;
    }
    const int64_t rate = modulus();
    const int64_t after_first = steps - left_now - 1;  // cycles after the first tick
    const uint64_t ticks = static_cast<uint64_t>(1 + after_first / rate);
    dmc_timer = static_cast<int32_t>(rate - 1 - after_first % rate);
    // The count runs down to the tick that ends the output cycle, then from 8.
    const uint64_t left = dmc_bits > 1 ? static_cast<uint64_t>(dmc_bits) : 1;
    dmc_bits = ticks < left ? static_cast<int32_t>(left - ticks) : static_cast<int32_t>(8 - (ticks - left) % 8);
}

void APU::dmc_fetch() {
    // The DMA halts the CPU for the byte (CPU::dmc_dma).
    const int64_t at = cpu_cycle_of(cycles);
    cpu->dmc_dma(dmc_dma_cycle());
    dmc_unit.load = -1;
    if (dmc_unit.take(cpu->read_address(dmc_unit.dmc_address, false))) cpu->raise_irq(IRQ_DMC, at);
    plan_dmc_dma();
}

void Dmc::tick() {
    if (!dmc_silence) {
        if (dmc_shift & 1) {
            if (dmc_level + 2 <= 127) dmc_level += 2;
        } else {
            if (dmc_level - 2 >= 0) dmc_level -= 2;
        }
        dmc_shift >>= 1;
    }
    if (--dmc_bits > 0) return;
    // A new output cycle: the buffered byte moves into the shift register
    // (the reader then fetches the next), or the unit falls silent, back at
    // the centre when a sample has just ended.
    dmc_bits = 8;
    if (dmc_buffer_empty) {
        if (!dmc_silence) dmc_level = DMC_CENTRE;
        dmc_silence = true;
    } else {
        dmc_silence = false;
        dmc_shift = dmc_buffer;
        dmc_buffer_empty = true;
    }
}

// ---------------------------------------------------------------- outputs and samples

void APU::update_outputs() {
    catch_up(cycles);
    const uint8_t* reg = cpu->memory;
    pulse[0].update_output(reg + 0x4000, length[0], envelope[0].decay);
    pulse[1].update_output(reg + 0x4004, length[1], envelope[1].decay);
    triangle.update_output(length[2]);
    noise.update_output(reg + 0x400C, length[3], envelope[2].decay);
    held_dmc_level = -1;  // the mix follows these outputs
}

void APU::hold_outputs() {
    update_outputs();
    const uint8_t* reg = cpu->memory;
    int64_t steady = pulse[0].steady_cycles(reg + 0x4000);
    steady = std::min(steady, pulse[1].steady_cycles(reg + 0x4004));
    steady = std::min(steady, triangle.steady_cycles());
    steady = std::min(steady, noise.steady_cycles(reg + 0x400C, length[3], envelope[2].decay));
    outputs_until = cycles + steady;
}

void APU::hold_mix() {
    // Outputs made afresh (or new enable flags, a new mixer) come with no
    // level held; otherwise only the DMC's level has moved.
    if (held_dmc_level < 0) held_parts = linear_parts(*this);
    held_dmc_level = dmc_unit.dmc_level;
    if (mixer == Mixer::HARDWARE)
        held_level = hardware_level(*this);
    else if (mix_more)
        held_level = linear_level(held_parts, held_dmc_level);
    else
        held_sample = linear_sample(held_parts, held_dmc_level);
}

LinearParts linear_parts(const APU& apu) {
    const int8_t pulse = static_cast<int8_t>((apu.enable_pulse1 ? apu.pulse[0].pulse_out : 0) +
                                             (apu.enable_pulse2 ? apu.pulse[1].pulse_out : 0));
    const double t = apu.enable_triangle ? apu.triangle.tri_out * 0.00851 : 0.0;
    const double n = apu.enable_noise ? apu.noise.noise_out * 0.00494 : 0.0;
    return {pulse * PULSE_VOLUME_STEP, t + n};
}

namespace {

// The DMC is heard whenever its level is off the centre: $4011 sets the
// level whether or not a sample plays.
double dmc_part(int32_t dmc_level) { return (2 * dmc_level - 2 * DMC_CENTRE) * 0.00335; }

}  // namespace

int32_t linear_sample(const LinearParts& parts, int32_t dmc_level) {
    const float tnd = static_cast<float>(parts.triangle_noise + dmc_part(dmc_level));
    const float s = static_cast<float>(parts.pulses + tnd);
    return static_cast<int32_t>(s * 32767.0f);
}

double linear_level(const LinearParts& parts, int32_t dmc_level) {
    return parts.pulses + parts.triangle_noise + dmc_part(dmc_level);
}

int32_t mix(const APU& apu) { return linear_sample(linear_parts(apu), apu.dmc_unit.dmc_level); }

double linear_level(const APU& apu) { return linear_level(linear_parts(apu), apu.dmc_unit.dmc_level); }

int32_t mixed_sample(double level) {
    // Loud chips over a loud console would wrap around: they clip instead.
    const double scaled = level * 32767.0;
    return static_cast<int32_t>(scaled > 32767.0 ? 32767.0 : scaled < -32768.0 ? -32768.0 : scaled);
}

int32_t mix(const APU& apu, double expansion_level) { return mixed_sample(linear_level(apu) + expansion_level); }

double hardware_pulse_level(int pulse_sum) {
    return pulse_sum <= 0 ? 0.0 : 95.88 / (8128.0 / pulse_sum + 100.0);
}

double hardware_tnd_level(double triangle, int noise, int dmc) {
    const double sum = triangle / 8227.0 + noise / 12241.0 + dmc / 22638.0;
    return sum <= 0 ? 0.0 : 159.79 / (1.0 / sum + 100.0);
}

namespace {

// The triangle's DAC input. One that is silent here (stopped by its counters,
// or ultrasonic with period 0 or 1) is heard at its mean step, 7.5, as the
// linear mixer hears it at its centre: the triangle's sequence position is
// not held while it is stopped, so the step the hardware would hold is not known.
double hardware_triangle(const APU& apu) { return apu.enable_triangle ? apu.triangle.tri_out / 2 + 7.5 : 7.5; }

// The DACs' output at power and after Reset (pulses and noise at 0, the
// triangle silent, the DMC at its centre): the hardware mixer's 0.
const double HARDWARE_REST = hardware_tnd_level(7.5, 0, DMC_CENTRE);
// A full-volume pulse at 50 % duty swings between 0 and hardware_pulse_level(15):
// scaled so that it is as loud as in the linear mixer, which keeps the
// cartridge sound chips at their levels against it.
const double HARDWARE_SCALE = 2 * FULL_PULSE_RMS / hardware_pulse_level(15);

}  // namespace

double hardware_level(const APU& apu) {
    const int pulse1 = apu.enable_pulse1 && apu.pulse[0].pulse_out > 0 ? apu.pulse[0].pulse_out : 0;
    const int pulse2 = apu.enable_pulse2 && apu.pulse[1].pulse_out > 0 ? apu.pulse[1].pulse_out : 0;
    const int noise = apu.enable_noise ? apu.noise.noise_out : 0;
    const double dacs = hardware_pulse_level(pulse1 + pulse2) +
                        hardware_tnd_level(hardware_triangle(apu), noise, apu.dmc_unit.dmc_level);
    return (dacs - HARDWARE_REST) * HARDWARE_SCALE;
}

int32_t mix_hardware(const APU& apu, double expansion_level) {
    return mixed_sample(hardware_level(apu) + expansion_level);
}

void APU::sample() {
    if (sample_rate <= 0 || apu_clock <= 0) {
        next_sample_cycle = cycles + 1;  // not set up yet: look again next cycle
        return;
    }
    // Sample n is due once cycles * sample_rate / apu_clock (truncated)
    // exceeds n, that is once cycles * sample_rate >= (n + 1) * apu_clock.
    if (sample_shortfall(cycles, sample_count + 1) <= 0) {
        if (cycles >= outputs_until) hold_outputs();
        if (dmc_unit.dmc_level != held_dmc_level) hold_mix();
        const int i = static_cast<int>(static_cast<uint64_t>(sample_count) % BUFFER_LEN);
        store_sample(i, static_cast<int16_t>(mix_more ? mix_with_expansion() : held_sample));
        ++sample_count;
    }
    schedule_sample();
}

void APU::switch_blocks() {
    // A new block starts: hand over the one just completed.
    std::lock_guard<std::mutex> lock(buffer_mutex);
    filling ^= 1;
    rest_in_other = true;
    buffer_ready.store(true, std::memory_order_relaxed);
}

void APU::held_samples(int64_t limit) {
    if (mix_more || limit - next_sample_cycle < 64) {
        // One by one: the chip's level moves on by itself, and a few samples
        // cost less so than through the formula below.
        while (next_sample_cycle < limit) {
            cycles = next_sample_cycle;
            const int i = static_cast<int>(static_cast<uint64_t>(sample_count) % BUFFER_LEN);
            store_sample(i, static_cast<int16_t>(mix_more ? mix_with_expansion() : held_sample));
            ++sample_count;
            schedule_sample();
        }
        return;
    }
    // The samples due before `limit` all repeat the held one: they are
    // worked out, and the cycle of the last one and the next look, from
    // the schedule's formula (the samples are due on time: sample_count is
    // samples_before(next_sample_cycle)).
    const int16_t value = static_cast<int16_t>(held_sample);
    const int64_t end_count = samples_before(limit);
    for (int64_t n = sample_count; n < end_count;) {
        const int i = static_cast<int>(static_cast<uint64_t>(n) % BUFFER_LEN);
        if (i == 0) switch_blocks();
        const int64_t run = std::min<int64_t>(BUFFER_LEN - i, end_count - n);
        std::fill_n(blocks[filling] + i, run, value);
        n += run;
    }
    sample_count = end_count;
    const int64_t rate = sample_rate;
    // The last sample's cycle: the first c with c * sample_rate >= sample_count * apu_clock.
    cycles = limit - (-sample_shortfall(limit, sample_count)) / rate;
    const int64_t shortfall = sample_shortfall(limit, sample_count + 1);
    next_sample_cycle = shortfall > 0 ? limit + (shortfall + rate - 1) / rate : limit;
}

void APU::sample_run(int64_t end) {
    const int64_t before = std::min(end, next_frame_event);  // CPU cycle
    // The first APU cycle not to run here: the DMC's event, or the first one
    // of CPU cycle `before` or after.
    const int64_t stop = std::min(next_dmc_event, before / 2 + (before & 1));
    while (next_sample_cycle < stop) {
        // Outputs are held only from a sample on, which leaves the next look due.
        if (next_sample_cycle < outputs_until && held_dmc_level == dmc_unit.dmc_level && sample_rate > 0 &&
            apu_clock > 0) {
            held_samples(std::min(stop, outputs_until));
            continue;
        }
        cycles = next_sample_cycle;
        // Outputs made afresh see the timers of this cycle's steps.
        if (cycles >= outputs_until) catch_up(cycles + 1);
        sample();
    }
    idle_to(cycles + 1);
    ++cycles;
}

int32_t APU::mix_with_expansion() {
    double level = 0;
    if (expansion != nullptr) {
        expansion->run_to(2 * cycles);
        level = expansion->level();
    }
    return mixed_sample(held_level + level);
}

int64_t APU::samples_before(int64_t cycle) const {
    if (sample_rate <= 0 || apu_clock <= 0 || cycle <= 0) return 0;
    // (cycle - 1) * sample_rate / apu_clock, whole clock periods apart so no product overflows.
    const int64_t last = cycle - 1;
    return last / apu_clock * sample_rate + last % apu_clock * sample_rate / apu_clock;
}

bool APU::take_block(uint8_t* out) {
    std::lock_guard<std::mutex> lock(buffer_mutex);
    if (!buffer_ready.load(std::memory_order_relaxed)) return false;
    buffer_ready.store(false, std::memory_order_relaxed);
    std::memcpy(out, blocks[filling ^ 1], sizeof blocks[0]);
    return true;
}

void APU::settle_block() {
    if (!rest_in_other) return;
    // Only the stepping thread writes blocks[filling]; the other block is
    // only read, by take_block() too.
    // The switch came with the block's first sample: 1 to BUFFER_LEN are made.
    const size_t made = static_cast<size_t>(static_cast<uint64_t>(sample_count - 1) % BUFFER_LEN) + 1;
    std::memcpy(blocks[filling] + made, blocks[filling ^ 1] + made, (BUFFER_LEN - made) * sizeof blocks[0][0]);
    rest_in_other = false;
}

void APU::state(StateIO& io) {
    // Saved with every timer step applied, so the schedule is not part of it.
    if (!io.loading) sync();
    // The block in progress is one buffer in the state; a load may change
    // the sample count, which says where the block's own samples end.
    settle_block();
    const bool version_2 = io.version < 3;
    io(cycles);
    if (!version_2) io(cpu_cycles);
    int64_t frame_base = 0;  // version 2: the sequence's start in APU cycles, less 1
    io(version_2 ? frame_base : frame_start);
    io(enable_pulse1);
    io(enable_pulse2);
    io(enable_triangle);
    io(enable_noise);
    io(enable_dmc);
    io(length);
    for (Envelope& e : envelope) {
        io(e.start);
        io(e.divider);
        io(e.decay);
    }
    for (Pulse& p : pulse) io(p.pulse_out);
    for (Pulse& p : pulse) io(p.duty_pos);
    for (Pulse& p : pulse) io(p.pulse_timer);
    for (Pulse& p : pulse) io(p.pulse_period);
    for (Pulse& p : pulse) {
        io(p.sweep.divider);
        io(p.sweep.reload);
        io(p.sweep.mute);
    }
    io(triangle.tri_period);
    io(triangle.tri_out);
    io(triangle.tri_pos);
    io(triangle.tri_timer);
    io(triangle.linear_counter);
    io(triangle.linear_reload);
    io(noise.noise_shift);
    io(noise.noise_out);
    io(noise.noise_timer);
    Dmc& d = dmc_unit;
    io(d.dmc_level);
    io(d.dmc_buffer);
    io(d.dmc_control);
    io(d.dmc_timer);
    io(d.dmc_silence);
    io(d.dmc_shift);
    io(d.dmc_bits);
    io(d.dmc_buffer_empty);
    io(d.dmc_sample_address);
    io(d.dmc_sample_length);
    int32_t direct_load = -1;  // version 2: a $4011 level waiting for the next tick
    if (version_2) io(direct_load);
    io(d.dmc_address);
    io(d.dmc_remaining);
    io(sample_count);
    io(blocks[filling]);
    if (io.version >= APU_WRITE_TIMING_VERSION) {
        io(d.load);
        io(length_write_step);
        io(length_skip);
        io(length_force);
    } else if (io.loading) {
        // Earlier versions fetched at once and had no write against a clock.
        d.load = -1;
        length_write_step = -1;
        length_skip = 0;
        length_force = 0;
    }
    if (!io.loading) return;
    if (version_2) from_version_2(frame_base, direct_load);
    synced = cycles;
    channels_behind = 0;
    // The schedule is worked out from fields that can run; fields that
    // cannot are refused by the loader, which then puts the old ones back.
    if (state_error() == nullptr) reschedule();
}

// Version 2 ran its frame sequencer in APU cycles and had a different DMC:
// the sequence keeps its position, the DMC its level (a waiting $4011 level
// applied, a level the DMC's enable bit kept silent moved to the centre, so
// that it stays silent) and the byte it is shifting out, with an empty
// buffer that the reader fills at once. Version 2 had no frame interrupt.
void APU::from_version_2(int64_t frame_base, int32_t direct_load) {
    cpu_cycles = cpu->cycles;  // loaded before; the APU had caught up with it
    // Values out of range take part in no arithmetic: they leave a state
    // that state_error() refuses.
    if (!clock_in_range(cpu_cycles) || cycles < 0 || cycles > MAX_STATE_CYCLES || frame_base < -1 ||
        frame_base > cycles) {
        frame_start = std::numeric_limits<int64_t>::min();
    } else {
        const int64_t period_2 = (cpu->memory[0x4017] & 0x80) ? 18640 : 14916;
        const int64_t position_2 = (cycles - frame_base) % period_2;  // APU cycles
        frame_start = cpu_cycles - 2 * position_2 + 1;
    }
    // The DMC's timer counted up to its period; it counts down now.
    Dmc& d = dmc_unit;
    const int32_t modulus = static_cast<int32_t>(d.modulus());
    d.dmc_timer = (modulus - d.dmc_timer % modulus) % modulus;
    if (direct_load < -1 || direct_load > 255)
        d.dmc_level = -1;  // out of range: state_error() refuses it
    else if (direct_load != -1)
        d.dmc_level = direct_load & 0x7F;
    else if (!enable_dmc)
        d.dmc_level = DMC_CENTRE;
    if (d.dmc_level > 127 && d.dmc_level <= 255) d.dmc_level &= 0x7F;  // a whole byte from $4011
    if (!d.dmc_buffer_empty) {
        d.dmc_buffer_empty = true;
        d.dmc_silence = false;
    }
    cpu->acknowledge_irq(IRQ_FRAME);
}

const char* APU::state_error() const {
    if (cpu_cycles < 0 || cpu_cycles > MAX_STATE_CYCLES)
        return "the APU's clock is outside 0 to 2^46 CPU cycles (over a year of emulated time)";
    if (cycles != (cpu_cycles + 1) / 2) return "the APU cycle counts are out of step";
    // The sequence starts at a $4017 write (or, from a version-2 state, up to
    // two of its periods back); a start long before that cannot have been.
    if (frame_start > cpu_cycles + 4 || frame_start < -2 * 18640)
        return "the APU frame sequencer starts outside the APU's clock";
    const Dmc& d = dmc_unit;
    if (pulse[0].duty_pos > 7 || pulse[1].duty_pos > 7 || triangle.tri_pos > 31)
        return "an APU sequence position is out of range";
    for (const Envelope& e : envelope)
        if (e.decay > 15 || e.divider > 15) return "an APU envelope is out of range";
    if (pulse[0].sweep.divider > 7 || pulse[1].sweep.divider > 7) return "an APU sweep divider is out of range";
    if (noise.noise_timer < 0 || d.dmc_timer < 0 || d.dmc_timer > 255 || noise.noise_shift > 0x7FFF)
        return "an APU noise or DMC timer is out of range";
    if (d.dmc_level < 0 || d.dmc_level > 127 || d.dmc_bits < 0 || d.dmc_bits > 8 || d.dmc_remaining < 0 ||
        d.dmc_remaining > 0xFF1 || d.dmc_sample_length > 0xFF1)
        return "the APU's DMC state is out of range";
    if (d.load < -1 || d.load > cycles + 2 || length_write_step < -1 || length_write_step > cpu_cycles + 1 ||
        length_skip > 15 || length_force > 15)
        return "the APU's pending DMC load or length counter write lies outside its clock";
    if (!std::isfinite(triangle.tri_out) || triangle.tri_out < -15 || triangle.tri_out > 15)
        return "the APU's triangle output is out of range";
    if (sample_count != samples_before(cycles)) return "the APU sample count does not match its cycle count";
    return nullptr;
}

}  // namespace NES
