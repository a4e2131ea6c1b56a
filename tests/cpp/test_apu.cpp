// The APU: register effects, frame sequencer, envelopes, sweeps, length and
// linear counters, the channels, the mixer, the sample schedule and the block
// hand-over between threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "apu.h"
#include "apu_compare.h"
#include "cpu/cpu.h"
#include "machine.h"

namespace {

class Apu : public ::testing::Test {
protected:
    TestMachine machine = TestMachine::from_bytes(make_ines(2, 1));
    NES::CPU& cpu = *machine.cpu;
    NES::APU& apu = *machine.apu;

    // A CPU write through the bus: the APU's immediate effect, then the store.
    void write(uint16_t address, uint8_t value) { cpu.write_address(address, value); }
    void run(int64_t count) {
        for (int64_t i = 0; i < count; ++i) apu.cycle();
    }
    // One cycle, then the channel outputs of that cycle.
    void cycle_with_outputs() {
        apu.cycle();
        apu.update_outputs();
    }
};

// ---------------------------------------------------------------- frame sequencer

struct FrameCase {
    std::string name;
    int64_t write_at;   // CPU cycle of the $4017 write
    int write_value;    // -1: no write
    int64_t until;      // CPU cycles recorded: up to this one
    std::vector<int64_t> quarters, halves, irqs;  // CPU cycles with a quarter / half frame / the interrupt flag set
    bool clocks_at_write;
};

class ApuFrameSequencer : public Apu, public ::testing::WithParamInterface<FrameCase> {};

// Quarter frames are seen on the looping noise envelope (it moves at every
// one), half frames on pulse 1's length counter (enabled, not halted), the
// interrupt flag on the CPU's IRQ line (acknowledged each time, so that every
// cycle that sets it shows).
TEST_P(ApuFrameSequencer, StepsAtTheirCpuCycles) {
    const FrameCase& c = GetParam();
    write(0x4015, 0x01);
    write(0x4000, 0x00);
    write(0x4003, 0x08);  // length 254
    write(0x400C, 0x20);  // noise: envelope loop, period 0
    std::vector<int64_t> quarters, halves, irqs;
    for (int64_t at = 0; at <= c.until; ++at) {
        if (at == c.write_at) {
            const uint8_t decay = apu.envelope[2].decay, length = apu.length[0];
            cpu.cycles = at + 1;  // a store's write is its last cycle
            write(0x4017, static_cast<uint8_t>(c.write_value));
            EXPECT_EQ(apu.envelope[2].decay != decay, c.clocks_at_write);
            EXPECT_EQ(apu.length[0] != length, c.clocks_at_write);
        }
        const uint8_t decay = apu.envelope[2].decay, length = apu.length[0];
        apu.run_to(at + 1);
        if (apu.envelope[2].decay != decay) quarters.push_back(at);
        if (apu.length[0] != length) halves.push_back(at);
        if (cpu.irq_sources & NES::IRQ_FRAME) irqs.push_back(at);
        cpu.acknowledge_irq(NES::IRQ_FRAME);
    }
    EXPECT_EQ(quarters, c.quarters);
    EXPECT_EQ(halves, c.halves);
    EXPECT_EQ(irqs, c.irqs);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ApuFrameSequencer,
    ::testing::Values(
        // From power-on: the 4-step sequence of 29830 CPU cycles, begun as
        // after a $00 write 10 cycles before the first instruction (in cycle
        // -7); the flag is set in its last three cycles (the third starts the
        // next sequence).
        FrameCase{"FourStepFromPowerOn", -1, -1, 59661,
                  {7450, 14906, 22364, 29822, 37280, 44736, 52194, 59652},
                  {14906, 29822, 44736, 59652},
                  {29821, 29822, 29823, 59651, 59652, 59653}, false},
        // A write restarts the sequence 3 cycles after it in an even cycle,
        // 4 in an odd one.
        FrameCase{"FourStepWrittenInAnEvenCycle", 2000, 0x00, 33000, {9460, 16916, 24374, 31832}, {16916, 31832},
                  {31831, 31832, 31833}, false},
        FrameCase{"FourStepWrittenInAnOddCycle", 2001, 0x00, 33000, {9462, 16918, 24376, 31834}, {16918, 31834},
                  {31833, 31834, 31835}, false},
        FrameCase{"FourStepWithTheFlagInhibited", 2000, 0x40, 33000, {9460, 16916, 24374, 31832}, {16916, 31832}, {},
                  false},
        // Bit 7: the 5-step sequence of 37282 cycles, clocked at once by the
        // write, with no interrupt.
        FrameCase{"FiveStepWrittenAtPowerOn", 0, 0x80, 45000, {7460, 14916, 22374, 37284, 44742}, {14916, 37284}, {},
                  true},
        FrameCase{"FiveStepWrittenLater", 2001, 0xC0, 40000, {9462, 16918, 24376, 39286}, {16918, 39286}, {}, true}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

// $4015 shows the flag in bit 6 and its read clears it; a flag set three
// cycles in a row is seen again after a read in the first two.
TEST_F(Apu, FrameInterruptFlagReadAndClearedThroughStatus) {
    std::vector<int> bits;
    const int64_t first = NES::frame_restart(-NES::RESET_4017_LEAD) + NES::FRAME_IRQ_FIRST;  // from power-on
    for (int64_t at = first - 2; at <= first + 4; ++at) {
        cpu.cycles = at + 1;  // a load reads in its last cycle
        bits.push_back((cpu.read_address(0x4015, true) >> 6) & 1);
    }
    EXPECT_EQ(bits, (std::vector<int>{0, 0, 1, 1, 1, 0, 0}));
    EXPECT_EQ(cpu.irq_sources, 0);
}

TEST_F(Apu, FrameInterruptFlagAndTheFrameRegister) {
    const struct {
        uint8_t value;
        bool stays;
    } cases[] = {{0x00, true}, {0x80, true}, {0x40, false}, {0xC0, false}};
    for (const auto& c : cases) {
        cpu.raise_irq(NES::IRQ_FRAME, cpu.cycles);
        write(0x4017, c.value);
        EXPECT_EQ((cpu.irq_sources & NES::IRQ_FRAME) != 0, c.stays) << "$4017 = " << int(c.value);
    }
}

// ---------------------------------------------------------------- envelope, sweep, counters

TEST(ApuEnvelope, DecaysEveryPeriodPlusOneClocksThenHoldsOrLoops) {
    const struct {
        uint8_t reg;
        int clocks;
        std::vector<int> decay;  // after each clock, the first one with the start flag set
    } cases[] = {
        {0x02, 8, {15, 15, 15, 14, 14, 14, 13, 13}},
        {0x00, 18, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0}},
        {0x20, 18, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14}},
        {0x31, 5, {15, 15, 14, 14, 13}},  // constant volume does not stop the decay
    };
    for (const auto& c : cases) {
        NES::Envelope envelope;
        envelope.start = true;
        std::vector<int> decay;
        for (int i = 0; i < c.clocks; ++i) {
            envelope.clock(c.reg);
            decay.push_back(envelope.decay);
        }
        EXPECT_EQ(decay, c.decay) << "register " << int(c.reg);
        EXPECT_FALSE(envelope.start);
    }
}

// A write to a length counter's halt flag or reload in the cycle just
// before the step that clocks the counters: the step still sees the halt
// flag from before the write; a reload then is ignored when the counter is
// not 0 (the step clocks it) and, when it is 0, loads it and the step leaves
// it alone. One cycle earlier, both act before the step.
TEST_F(Apu, LengthHaltAndReloadWrittenJustBeforeTheirClock) {
    const struct {
        const char* what;
        uint8_t halt_before;  // $4000 before the write
        int length_before;
        uint16_t address;
        uint8_t value;
        int64_t before_step;  // the write's cycle, counted back from the step
        int length_after;
    } cases[] = {
        {"halt set one cycle earlier: not clocked", 0x10, 20, 0x4000, 0x30, 2, 20},
        {"halt set just before: clocked", 0x10, 20, 0x4000, 0x30, 1, 19},
        {"halt cleared one cycle earlier: clocked", 0x30, 20, 0x4000, 0x10, 2, 19},
        {"halt cleared just before: not clocked", 0x30, 20, 0x4000, 0x10, 1, 20},
        {"reload one cycle earlier: reloaded, then clocked", 0x10, 20, 0x4003, 0x08, 2, 253},
        {"reload just before, counter not 0: ignored, clocked", 0x10, 20, 0x4003, 0x08, 1, 19},
        {"reload just before, counter 0: reloaded, not clocked", 0x10, 0, 0x4003, 0x08, 1, 254},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write(0x4015, 0x00);
        write(0x4015, 0x01);
        write(0x4000, c.halt_before);
        apu.length[0] = static_cast<uint8_t>(c.length_before);
        cpu.cycles = 2 * apu.cycles + 101;  // a $4017 write in an even cycle: the sequence starts 3 later
        write(0x4017, 0x00);
        const int64_t step = apu.frame_start + NES::FRAME_STEP_2;  // clocks the length counters
        apu.run_to(step - c.before_step);
        cpu.cycles = step - c.before_step + 1;
        write(c.address, c.value);
        apu.run_to(step + 1);
        EXPECT_EQ(apu.length[0], c.length_after);
    }
}

TEST_F(Apu, LengthWritesRestartTheEnvelopes) {
    write(0x4003, 0x08);
    write(0x4007, 0x08);
    write(0x400F, 0x08);
    EXPECT_TRUE(apu.envelope[0].start && apu.envelope[1].start && apu.envelope[2].start);
    apu.clock_envs();
    for (const NES::Envelope& e : apu.envelope) EXPECT_EQ(e.decay, 15);
}

TEST_F(Apu, SweepTargetsAndMute) {
    const struct {
        uint8_t reg;
        uint16_t period;
        uint16_t new_period[2];  // pulse 1, pulse 2
        bool mute;
    } cases[] = {
        {0x89, 256, {127, 128}, false},  // negate, shift 1: ones' versus two's complement
        {0x8A, 256, {191, 192}, false},
        {0x81, 256, {384, 384}, false},
        {0x88, 256, {0, 0}, false},            // shift 0 negated: -1 (pulse 1) and 0
        {0x09, 256, {256, 256}, false},        // not enabled: the period stays
        {0x81, 0x600, {0x900, 0x900}, true},   // target past $7FF mutes, but is still stored
        {0x01, 0x600, {0x600, 0x600}, true},   // mute is computed while disabled too
        {0x81, 5, {7, 7}, true},               // a period below 8 mutes
    };
    for (const auto& c : cases) {
        for (int n = 0; n < 2; ++n) {
            const uint16_t base = static_cast<uint16_t>(0x4000 + 4 * n);
            write(base + 1, c.reg);
            write(base + 2, static_cast<uint8_t>(c.period));
            write(base + 3, static_cast<uint8_t>(c.period >> 8));
            apu.pulse[n].sweep.divider = 0;
        }
        apu.clock_sweep();
        for (int n = 0; n < 2; ++n) {
            EXPECT_EQ(apu.pulse[n].pulse_period, c.new_period[n]) << "pulse " << n + 1 << ", register " << int(c.reg);
            EXPECT_EQ(apu.pulse[n].sweep.mute, c.mute) << "pulse " << n + 1 << ", register " << int(c.reg);
        }
    }
}

TEST_F(Apu, SweepDividerUpdatesEveryPeriodPlusOneHalfFrames) {
    write(0x4001, 0xA1);  // enabled, divider period 2, shift 1
    write(0x4002, 0x00);
    write(0x4003, 0x01);  // period 256
    std::vector<int> periods;
    for (int i = 0; i < 5; ++i) {
        apu.clock_sweep();
        periods.push_back(apu.pulse[0].pulse_period);
    }
    EXPECT_EQ(periods, (std::vector<int>{384, 384, 384, 576, 576}));
    write(0x4001, 0xA1);  // a write sets the reload flag: the divider restarts
    apu.clock_sweep();
    apu.clock_sweep();
    EXPECT_EQ(apu.pulse[0].pulse_period, 576);
}

TEST_F(Apu, SweepMuteSilencesOnlyWhileTheSweepIsEnabled) {
    write(0x4015, 0x01);
    write(0x4000, 0x3F);  // halt, constant volume 15
    write(0x4002, 0x00);
    write(0x4003, 0x0E);  // period $600
    write(0x4001, 0x01);  // shift 1, not enabled: target $900
    apu.clock_sweep();
    ASSERT_TRUE(apu.pulse[0].sweep.mute);
    cycle_with_outputs();
    EXPECT_NE(apu.pulse[0].pulse_out, 0);
    cpu.memory[0x4001] = 0x81;  // enabled (the live byte, without a new sweep clock)
    cycle_with_outputs();
    EXPECT_EQ(apu.pulse[0].pulse_out, 0);
}

TEST_F(Apu, PulsePeriodBelowEightIsSilentWhateverTheSweep) {
    write(0x4015, 0x01);
    write(0x4000, 0xBF);
    write(0x4001, 0x00);
    write(0x4002, 0x07);
    write(0x4003, 0x08);
    for (int i = 0; i < 100; ++i) {
        cycle_with_outputs();
        ASSERT_EQ(apu.pulse[0].pulse_out, 0) << "cycle " << i;
    }
    write(0x4002, 0x08);
    int loud = 0;
    for (int i = 0; i < 100; ++i) {
        cycle_with_outputs();
        loud += apu.pulse[0].pulse_out != 0;
    }
    EXPECT_EQ(loud, 100);
}

TEST(ApuLengthTable, HardwareValues) {
    const uint8_t expected[32] = {10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
                                  12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30};
    for (uint8_t i = 0; i < 32; ++i) EXPECT_EQ(NES::APU::length_lookup(i), expected[i]) << "index " << int(i);
}

TEST_F(Apu, LengthCountersLoadCountAndHalt) {
    const struct {
        const char* name;
        uint8_t enable_bit;
        uint16_t halt_register;
        uint8_t halt_bit;
        uint16_t load_register;
    } channels[] = {
        {"pulse 1", 0x01, 0x4000, 0x20, 0x4003},
        {"pulse 2", 0x02, 0x4004, 0x20, 0x4007},
        {"triangle", 0x04, 0x4008, 0x80, 0x400B},
        {"noise", 0x08, 0x400C, 0x20, 0x400F},
    };
    for (int n = 0; n < 4; ++n) {
        const auto& ch = channels[n];
        SCOPED_TRACE(ch.name);
        write(0x4015, ch.enable_bit);
        write(ch.halt_register, 0x00);
        write(ch.load_register, 0x08);  // index 1: 254
        EXPECT_EQ(apu.length[n], 254);
        apu.clock_length();
        EXPECT_EQ(apu.length[n], 253);
        write(ch.halt_register, ch.halt_bit);
        apu.clock_length();
        EXPECT_EQ(apu.length[n], 253) << "halted";
        write(0x4015, 0x00);
        EXPECT_EQ(apu.length[n], 0) << "disabling clears at once";
        write(ch.load_register, 0x50);
        EXPECT_EQ(apu.length[n], 0) << "no load while disabled";
    }
    write(0x4015, 0x04);
    write(0x400B, 0xD0);
    EXPECT_EQ(apu.length[2], 72);
}

// Bits 0-3: the length counters, bit 4: DMC bytes left, bit 6: the frame
// interrupt flag (the read clears it), bit 7: the DMC interrupt flag.
TEST_F(Apu, StatusReadShowsEveryChannelAndBothInterruptFlags) {
    write(0x4015, 0x0F);
    EXPECT_EQ(cpu.read_address(0x4015, true), 0x00);
    const uint16_t loads[4] = {0x4003, 0x4007, 0x400B, 0x400F};
    uint8_t expected = 0;
    for (int n = 0; n < 4; ++n) {
        write(loads[n], 0x18);  // index 3: length 2
        expected |= static_cast<uint8_t>(1 << n);
        EXPECT_EQ(cpu.read_address(0x4015, true), expected);
    }
    apu.clock_length();
    apu.clock_length();
    EXPECT_EQ(cpu.read_address(0x4015, true), 0x00);

    write(0x4013, 0x01);  // 17 bytes
    write(0x4015, 0x10);
    EXPECT_EQ(cpu.read_address(0x4015, true), 0x10);
    cpu.raise_irq(NES::IRQ_FRAME | NES::IRQ_DMC, 0);
    EXPECT_EQ(cpu.read_address(0x4015, true), 0xD0);
    EXPECT_EQ(cpu.read_address(0x4015, true), 0x90) << "the read cleared the frame flag, not the DMC's";
}

TEST_F(Apu, LinearCounterReloadAndControl) {
    write(0x4008, 0x05);
    write(0x400B, 0x08);  // sets the reload flag
    std::vector<int> counts;
    for (int i = 0; i < 7; ++i) {
        apu.clock_linear();
        counts.push_back(apu.triangle.linear_counter);
    }
    EXPECT_EQ(counts, (std::vector<int>{5, 4, 3, 2, 1, 0, 0}));
    EXPECT_FALSE(apu.triangle.linear_reload);

    write(0x4008, 0x83);  // control set: the flag stays and every clock reloads
    write(0x400B, 0x08);
    for (int i = 0; i < 3; ++i) {
        apu.clock_linear();
        EXPECT_EQ(apu.triangle.linear_counter, 3);
        EXPECT_TRUE(apu.triangle.linear_reload);
    }
    write(0x4008, 0x03);  // control cleared: one more reload, then counting down
    apu.clock_linear();
    apu.clock_linear();
    EXPECT_EQ(apu.triangle.linear_counter, 2);
}

// ---------------------------------------------------------------- channels

TEST_F(Apu, PulseFollowsItsDutySequence) {
    write(0x4015, 0x01);
    write(0x4000, 0xBA);  // duty 2, halt, constant volume 10
    write(0x4002, 0x08);
    write(0x4003, 0x08);  // period 8: nine cycles per duty step
    const int duty[8] = {0, 1, 1, 1, 1, 0, 0, 0};
    for (int c = 0; c < 150; ++c) {
        cycle_with_outputs();
        ASSERT_EQ(apu.pulse[0].pulse_out, duty[(c / 9) % 8] ? 10 : -10) << "cycle " << c;
    }
    const uint8_t position = apu.pulse[0].duty_pos;
    write(0x4003, 0x08);  // a period write does not restart the sequence
    EXPECT_EQ(apu.pulse[0].duty_pos, position);
}

TEST_F(Apu, PulseVolumeComesFromTheEnvelopeUnlessConstant) {
    write(0x4015, 0x02);
    write(0x4004, 0xE5);  // duty 3 (position 0 is high), halt, envelope period 5
    write(0x4006, 0x40);
    write(0x4007, 0x08);
    apu.quarter_frame();  // starts the envelope
    cycle_with_outputs();
    EXPECT_EQ(apu.pulse[1].pulse_out, 15);
    write(0x4004, 0xF5);
    cycle_with_outputs();
    EXPECT_EQ(apu.pulse[1].pulse_out, 5);
}

TEST_F(Apu, TriangleStepsTwicePerCycle) {
    write(0x4015, 0x04);
    write(0x4008, 0xFF);
    write(0x400A, 0x03);
    write(0x400B, 0x08);
    apu.quarter_frame();  // loads the linear counter
    std::vector<float> out;
    for (int i = 0; i < 8; ++i) {
        cycle_with_outputs();
        out.push_back(apu.triangle.tri_out);
    }
    EXPECT_EQ(out, (std::vector<float>{15, 15, 13, 13, 11, 11, 9, 9}));
}

TEST_F(Apu, TriangleWithPeriodZeroOrOneIsSilentButKeepsStepping) {
    for (int period : {0, 1}) {
        write(0x4015, 0x04);
        write(0x4008, 0xFF);
        write(0x400A, static_cast<uint8_t>(period));
        write(0x400B, 0x08);
        const int start = apu.triangle.tri_pos;
        for (int i = 0; i < 10; ++i) {
            cycle_with_outputs();
            ASSERT_EQ(apu.triangle.tri_out, 0.0f) << "period " << period;
        }
        EXPECT_EQ(apu.triangle.tri_pos, (start + (period == 0 ? 20 : 10)) & 31) << "period " << period;
    }
}

TEST_F(Apu, NoiseShiftRegister) {
    const struct {
        uint16_t before;
        uint8_t mode;
        uint16_t after;
    } cases[] = {
        {0x0001, 0x00, 0x4000}, {0x0001, 0x80, 0x4000},  // the first step from power-on
        {0x0003, 0x00, 0x0001}, {0x0003, 0x80, 0x4001},  // bit 1 versus bit 6
        {0x0042, 0x80, 0x4021}, {0x0042, 0x00, 0x4021},
    };
    for (const auto& c : cases) {
        apu.noise.noise_shift = c.before;
        apu.noise.run_shifts(c.mode, 1);
        EXPECT_EQ(apu.noise.noise_shift, c.after) << std::hex << c.before << " mode " << int(c.mode);
    }
    // Many steps at once equal as many single steps.
    for (uint8_t mode : {0x00, 0x80}) {
        for (uint64_t count : {2, 9, 10, 14, 15, 40, 63, 64, 65, 127, 128, 1000, 4097, 32767, 32768, 100003}) {
            NES::APU one_by_one, at_once;
            one_by_one.noise.noise_shift = at_once.noise.noise_shift = 0x5A3C;
            for (uint64_t i = 0; i < count; ++i) one_by_one.noise.run_shifts(mode, 1);
            at_once.noise.run_shifts(mode, count);
            EXPECT_EQ(at_once.noise.noise_shift, one_by_one.noise.noise_shift)
                << "mode " << int(mode) << ", " << count << " steps";
        }
        // Counts too large to step one by one: in two parts as in one.
        for (uint64_t count : {uint64_t(1) << 20, (uint64_t(1) << 40) + 12345, ~uint64_t(0) >> 1}) {
            NES::APU whole, parts;
            whole.noise.noise_shift = parts.noise.noise_shift = 0x1234;
            whole.noise.run_shifts(mode, count);
            parts.noise.run_shifts(mode, count / 3);
            parts.noise.run_shifts(mode, count - count / 3);
            EXPECT_EQ(whole.noise.noise_shift, parts.noise.noise_shift) << "mode " << int(mode) << ", " << count;
        }
    }
}

TEST_F(Apu, NoiseFirstStepShiftsBeforeTheOutputAndFollowsItsPeriod) {
    write(0x4015, 0x08);
    write(0x400C, 0x3F);  // halt, constant volume 15
    write(0x400E, 0x0F);  // period 4068 CPU cycles: a shift every 2034 APU cycles
    write(0x400F, 0x08);
    cycle_with_outputs();
    EXPECT_EQ(apu.noise.noise_shift, 0x4000);
    EXPECT_EQ(apu.noise.noise_out, 15);
    int shifts = 0;
    for (int i = 0; i < 2034 * 3; ++i) {
        const uint16_t before = apu.noise.noise_shift;
        apu.cycle();
        apu.sync();
        shifts += apu.noise.noise_shift != before;
    }
    EXPECT_EQ(shifts, 3);
}

// ---------------------------------------------------------------- DMC

// The reader fills the empty sample buffer by the second APU cycle after
// the $4015 write (its load DMA); the last byte of a sample raises the DMC's
// IRQ (IRQ enabled, no loop), or a loop starts the sample again.
TEST_F(Apu, DmcFetchLoopAndInterrupt) {
    const struct {
        uint8_t control;
        bool irq;
        int remaining;
        uint16_t address;
    } cases[] = {
        {0x80, true, 0, 0xC001},   // interrupt enabled, no loop: one byte, then the IRQ
        {0xC0, false, 1, 0xC000},  // looping restarts the sample and never interrupts
        {0x00, false, 0, 0xC001},
    };
    cpu.memory[0xC000] = 0xA5;
    for (const auto& c : cases) {
        apu.dmc_unit.dmc_buffer_empty = true;
        write(0x4010, c.control);
        write(0x4012, 0x00);  // $C000
        write(0x4013, 0x00);  // one byte
        write(0x4015, 0x00);
        write(0x4015, 0x10);
        EXPECT_EQ(apu.dmc_unit.dmc_remaining, 1);
        EXPECT_EQ(cpu.irq_sources, 0) << "the $4015 write acknowledged the last one";
        run(2);
        EXPECT_EQ(apu.dmc_unit.dmc_buffer, 0xA5);
        EXPECT_FALSE(apu.dmc_unit.dmc_buffer_empty);
        EXPECT_EQ(cpu.irq_sources == NES::IRQ_DMC, c.irq) << "control " << int(c.control);
        EXPECT_EQ(apu.dmc_unit.dmc_remaining, c.remaining) << "control " << int(c.control);
        EXPECT_EQ(apu.dmc_unit.dmc_address, c.address) << "control " << int(c.control);
    }
    // Looping through many bytes still never interrupts.
    write(0x4010, 0xCF);  // the fastest rate
    write(0x4013, 0x01);  // 17 bytes
    write(0x4015, 0x00);
    write(0x4015, 0x10);
    int fetches = 0;
    for (int i = 0; i < 20000; ++i) {
        const uint16_t address = apu.dmc_unit.dmc_address;
        apu.cycle();
        fetches += address != apu.dmc_unit.dmc_address;
    }
    EXPECT_GT(fetches, 80);
    EXPECT_EQ(cpu.irq_sources & NES::IRQ_DMC, 0);
}

TEST_F(Apu, DmcInterruptIsAcknowledgedByA4015WriteOrByClearingItsEnable) {
    const struct {
        uint16_t address;
        uint8_t value;
        bool acknowledges;
    } writes[] = {{0x4015, 0x00, true}, {0x4015, 0x10, true}, {0x4010, 0x8F, false},
                  {0x4010, 0x0F, true}, {0x4011, 0x00, false}, {0x4017, 0x40, false}};
    for (const auto& w : writes) {
        cpu.raise_irq(NES::IRQ_DMC, 0);
        EXPECT_EQ(cpu.read_address(0x4015, true) & 0x80, 0x80);
        EXPECT_EQ(cpu.irq_sources, NES::IRQ_DMC) << "reading does not acknowledge";
        write(w.address, w.value);
        EXPECT_EQ(cpu.irq_sources == 0, w.acknowledges) << std::hex << w.address << "=" << int(w.value);
        cpu.acknowledge_irq(NES::IRQ_ALL_SOURCES);
    }
}

// A $4015 write that starts a sample with an empty buffer asks for its load
// DMA in the get (odd) cycle of the second APU cycle after the write's: 3
// cycles after a write in an even cycle, 4 after one in an odd cycle. Halting
// in a get cycle, it takes 3 cycles; the reloads that follow ask in the put
// (even) cycle of their APU cycle.
TEST_F(Apu, DmcLoadDmaComesInTheSecondApuCycleAfterThe4015Write) {
    for (int64_t parity = 0; parity < 2; ++parity) {
        apu.dmc_unit.dmc_buffer_empty = true;
        write(0x4015, 0x00);
        write(0x4013, 0x01);  // 17 bytes
        cpu.cycles = 2 * apu.cycles + 20 + parity + 1;
        const int64_t write_cycle = cpu.cycles - 1;
        write(0x4015, 0x10);
        EXPECT_EQ(apu.dmc_dma_cycle(), write_cycle + 3 + parity);
        cpu.opcode = 0xEA;                      // a NOP whose last cycle is the request's
        cpu.cycles = apu.dmc_dma_cycle() + 1;
        const int64_t before = cpu.cycles;
        apu.run_to_cpu();
        EXPECT_EQ(cpu.cycles - before, 3) << "write in an " << (parity ? "odd" : "even") << " cycle";
        EXPECT_FALSE(apu.dmc_unit.dmc_buffer_empty);
        EXPECT_EQ(apu.dmc_unit.dmc_buffer_empty ? -1 : apu.dmc_dma_cycle() % 2, 0) << "a reload asks in a put cycle";
    }
}

// A program of NOPs while the DMC plays at its fastest rate: the load DMA
// adds 3 cycles to the count, every reload 4 (NOPs read in every cycle, and a
// reload asks in a put cycle, so it aligns).
TEST(ApuConsole, DmcFetchesAddTheirStallToTheCycleCount) {
    std::vector<uint8_t> image = make_ines(2, 1, 0, 0, 0xEA);  // NOPs, reset vector $EAEA
    TestMachine m = TestMachine::from_bytes(image);
    m.cpu->write_address(0x4010, 0x0F);
    m.cpu->write_address(0x4012, 0x00);
    m.cpu->write_address(0x4013, 0xFF);
    m.cpu->write_address(0x4015, 0x10);
    const int64_t start = m.cpu->cycles;
    int64_t steps = 0;
    while (m.cpu->PC < 0xFF00) {
        m.step();
        ++steps;
    }
    const int64_t fetches = m.apu->dmc_unit.dmc_address - 0xC000;
    EXPECT_GT(fetches, 10);
    EXPECT_EQ(m.cpu->cycles - start, 2 * steps + 3 + 4 * (fetches - 1));
}

TEST_F(Apu, DmcSampleRegistersAndAddressWrap) {
    write(0x4012, 0xFF);
    write(0x4013, 0xFF);
    EXPECT_EQ(apu.dmc_unit.dmc_sample_address, 0xFFC0);
    EXPECT_EQ(apu.dmc_unit.dmc_sample_length, 0xFF1);
    cpu.memory[0xFFFF] = 0x3C;
    apu.dmc_unit.dmc_address = 0xFFFF;
    apu.dmc_unit.dmc_remaining = 5;
    apu.reschedule();
    apu.cycle();
    EXPECT_EQ(apu.dmc_unit.dmc_buffer, 0x3C);
    EXPECT_EQ(apu.dmc_unit.dmc_address, 0x8000);
    EXPECT_EQ(apu.dmc_unit.dmc_remaining, 4);
}

TEST_F(Apu, DmcLevelFollowsTheBitsThenFallsSilentAtTheCentre) {
    cpu.memory[0xC000] = 0x0F;
    write(0x4010, 0x0F);  // rate 54: an output tick every 27 APU cycles
    write(0x4011, 100);
    write(0x4012, 0x00);
    write(0x4013, 0x00);
    write(0x4015, 0x10);
    std::vector<int> levels;
    for (int tick = 0; tick < 18; ++tick) {
        run(27);
        levels.push_back(apu.dmc_unit.dmc_level);
    }
    // Tick 0 ends the (silent) output cycle the unit was in and the reader
    // fills the buffer; tick 8 moves the byte into the shift register; its
    // bits (low first) follow, then the unit falls silent at the centre.
    EXPECT_EQ(levels, (std::vector<int>{100, 100, 100, 100, 100, 100, 100, 100, 100, 102, 104, 106, 108, 106, 104,
                                        102, 64, 64}));
    EXPECT_TRUE(apu.dmc_unit.dmc_silence);
}

TEST_F(Apu, DmcLevelStaysWithinItsRange) {
    const struct {
        int level;
        uint8_t bits;
        int after;
    } cases[] = {{126, 0xFF, 126}, {125, 0xFF, 127}, {1, 0x00, 1}, {2, 0x00, 0}};
    for (const auto& c : cases) {
        apu.dmc_unit.dmc_level = c.level;
        apu.dmc_unit.dmc_silence = false;
        apu.dmc_unit.dmc_shift = c.bits;
        apu.dmc_unit.dmc_bits = 8;
        apu.dmc_unit.tick();
        EXPECT_EQ(apu.dmc_unit.dmc_level, c.after) << "from " << c.level;
    }
}

// $4011 sets the level's seven bits at once, heard whether or not the DMC
// plays (its $4015 bit only starts and stops samples).
TEST_F(Apu, DirectLoadSetsTheLevelAtOnceAndIsHeardWithTheDmcOff) {
    write(0x4015, 0x00);
    write(0x4011, 0xC8);
    EXPECT_EQ(apu.dmc_unit.dmc_level, 0x48);
    EXPECT_EQ(NES::mix(apu), static_cast<int32_t>(static_cast<float>((2 * 0x48 - 128) * 0.00335) * 32767.0f));
    write(0x4011, 64);
    EXPECT_EQ(NES::mix(apu), 0);
}

// ---------------------------------------------------------------- mixer

TEST(ApuMix, KnownValues) {
    struct Case {
        const char* name;
        bool enable[5];  // pulse 1, pulse 2, triangle, noise, DMC
        int pulse1, pulse2;
        float triangle;
        int noise, dmc;
        int32_t expected;
    };
    const Case cases[] = {
        {"all disabled, DMC at the centre", {false, false, false, false, false}, 15, 15, 15, 15, 64, 0},
        {"DMC at 0", {false, false, false, false, true}, 0, 0, 0, 0, 0, -14050},
        {"DMC at 0 heard with its enable bit clear", {false, false, false, false, false}, 0, 0, 0, 0, 0, -14050},
        {"DMC at 127", {false, false, false, false, false}, 0, 0, 0, 0, 127, 13830},
        {"DMC at 64", {false, false, false, false, true}, 0, 0, 0, 0, 64, 0},
        {"pulse 1 at 15", {true, false, false, false, false}, 15, 15, 0, 0, 64, 3696},
        {"both pulses at 15", {true, true, false, false, false}, 15, 15, 0, 0, 64, 7392},
        {"all high", {true, true, true, true, true}, 15, 15, 15, 15, 127, 27833},
        {"all low", {true, true, true, true, true}, -15, -15, -15, 0, 0, -25625},
    };
    for (const Case& c : cases) {
        NES::APU apu;
        apu.enable_pulse1 = c.enable[0];
        apu.enable_pulse2 = c.enable[1];
        apu.enable_triangle = c.enable[2];
        apu.enable_noise = c.enable[3];
        apu.enable_dmc = c.enable[4];
        apu.pulse[0].pulse_out = static_cast<int8_t>(c.pulse1);
        apu.pulse[1].pulse_out = static_cast<int8_t>(c.pulse2);
        apu.triangle.tri_out = c.triangle;
        apu.noise.noise_out = static_cast<int8_t>(c.noise);
        apu.dmc_unit.dmc_level = c.dmc;
        EXPECT_EQ(NES::mix(apu), c.expected) << c.name;
    }
}

// The DAC formulas at a few points (values worked out by hand from the
// NESdev wiki's "APU Mixer" formulas); their full range is 0 to 1.
TEST(ApuHardwareMix, DacLevels) {
    struct PulseCase {
        int sum;
        double level;
    };
    for (const PulseCase& c : {PulseCase{0, 0.0}, PulseCase{1, 0.0116528926}, PulseCase{15, 0.1493768176},
                               PulseCase{30, 0.2584831057}})
        EXPECT_NEAR(NES::hardware_pulse_level(c.sum), c.level, 1e-9) << "pulse sum " << c.sum;
    struct TndCase {
        double triangle;
        int noise, dmc;
        double level;
    };
    for (const TndCase& c : {TndCase{0, 0, 0, 0.0}, TndCase{15, 0, 0, 0.2464120489}, TndCase{0, 15, 0, 0.1744305364},
                             TndCase{0, 0, 127, 0.5742636822}, TndCase{7.5, 0, 64, 0.4348382387},
                             TndCase{15, 15, 127, 0.7415162451}})
        EXPECT_NEAR(NES::hardware_tnd_level(c.triangle, c.noise, c.dmc), c.level, 1e-9)
            << "triangle " << c.triangle << " noise " << c.noise << " DMC " << c.dmc;
    EXPECT_NEAR(NES::hardware_pulse_level(30) + NES::hardware_tnd_level(15, 15, 127), 1.0, 1e-3);
}

// Samples of the hardware mixer: 0 at the power-up levels, a full pulse as
// loud as in the linear mixer, two of them less than twice as loud, the DMC
// holding the triangle down, a sound chip's level added as it is.
TEST(ApuHardwareMix, Samples) {
    NES::APU apu;
    EXPECT_EQ(NES::mix_hardware(apu, 0), 0);
    apu.enable_pulse1 = apu.enable_pulse2 = true;
    apu.pulse[0].pulse_out = 15;
    const int32_t one = NES::mix_hardware(apu, 0);
    EXPECT_NEAR(one, 2 * NES::mix(apu), 2);  // the linear pulse swings about its centre
    apu.pulse[1].pulse_out = 15;
    const int32_t two = NES::mix_hardware(apu, 0);
    EXPECT_GT(two, one);
    EXPECT_NEAR(static_cast<double>(two) / one, 0.2584831057 / 0.1493768176, 1e-3);
    apu.pulse[0].pulse_out = apu.pulse[1].pulse_out = -15;  // low half of the duty: the DAC sees 0
    EXPECT_EQ(NES::mix_hardware(apu, 0), 0);
    apu.pulse[0].pulse_out = 15;
    apu.enable_pulse1 = false;
    EXPECT_EQ(NES::mix_hardware(apu, 0), 0);

    // The triangle playing its step 0 against step 15, with the DMC at 0 and at 127.
    NES::APU tri;
    tri.enable_triangle = true;
    int32_t swing[2];
    for (int i = 0; i < 2; ++i) {
        tri.dmc_unit.dmc_level = i == 0 ? 0 : 127;
        tri.triangle.tri_out = 15;
        const int32_t high = NES::mix_hardware(tri, 0);
        tri.triangle.tri_out = -15;
        swing[i] = high - NES::mix_hardware(tri, 0);
    }
    EXPECT_GT(swing[0], swing[1] * 2);

    const int32_t plain = NES::mix_hardware(tri, 0);
    EXPECT_NEAR(NES::mix_hardware(tri, NES::FULL_PULSE_RMS) - plain, NES::FULL_PULSE_RMS * 32767, 1);
    EXPECT_EQ(NES::mix_hardware(tri, 10.0), 32767);  // clipped, not wrapped
    EXPECT_EQ(NES::mix_hardware(tri, -10.0), -32768);
}

// ---------------------------------------------------------------- samples

std::vector<uint8_t> take(NES::APU& apu) {
    std::vector<uint8_t> block(NES::BUFFER_LEN * 2, 0xEE);
    if (!apu.take_block(block.data())) return {};
    return block;
}

TEST_F(Apu, FirstSampleAtCycle21PublishesTheZeroBlock) {
    run(21);
    EXPECT_EQ(apu.sample_count, 0);
    EXPECT_TRUE(take(apu).empty());
    run(1);  // the cycle with counter 21
    EXPECT_EQ(apu.sample_count, 1);
    EXPECT_EQ(take(apu), std::vector<uint8_t>(NES::BUFFER_LEN * 2, 0));
    EXPECT_TRUE(take(apu).empty()) << "a block is handed out once";
    run(20800 - 22);
    EXPECT_EQ(apu.sample_count, 1024);
    EXPECT_TRUE(take(apu).empty());
    run(1);  // the cycle with counter 20800 makes sample 1024
    EXPECT_EQ(apu.sample_count, 1025);
    EXPECT_EQ(take(apu).size(), size_t(NES::BUFFER_LEN * 2));
}

TEST_F(Apu, SampleScheduleEqualsTheTruncatingFormula) {
    int64_t mismatches = 0, first_mismatch = -1;
    for (int64_t i = 0; i < 2'000'000; ++i) {
        const int64_t c = apu.cycles;
        const int64_t before = apu.sample_count;
        apu.cycle();
        const int64_t made = apu.sample_count - before;
        const int64_t due = before < c * 44100 / 894886 ? 1 : 0;
        if (made != due && mismatches++ == 0) first_mismatch = c;
    }
    EXPECT_EQ(mismatches, 0) << "first at APU cycle " << first_mismatch;
    EXPECT_EQ(apu.sample_count, int64_t{2'000'000 - 1} * 44100 / 894886);
}

// Only the DMC is enabled and its level is set from the number of the block
// being filled, so every sample of block k has the value block_value(k):
// consecutive blocks differ, and a torn block has two different values.
constexpr int SIGNAL_LEVELS = 58;
int dmc_level_for_block(int64_t block) { return 11 + static_cast<int>(block % SIGNAL_LEVELS) * 2; }  // odd: never 64

int16_t block_value(int64_t block) {
    if (block < 0) return 0;  // the zero block published at sample 0
    NES::APU apu;
    apu.enable_dmc = true;
    apu.dmc_unit.dmc_level = dmc_level_for_block(block);
    return static_cast<int16_t>(NES::mix(apu));
}

void cycle_with_block_signal(NES::APU& apu) {
    apu.dmc_unit.dmc_level = dmc_level_for_block(apu.sample_count / NES::BUFFER_LEN);
    apu.cycle();
}

// Whether all samples of the block have the one value `value`.
bool block_is(const std::vector<uint8_t>& bytes, int16_t value) {
    int16_t samples[NES::BUFFER_LEN];
    std::memcpy(samples, bytes.data(), sizeof samples);
    for (int16_t s : samples)
        if (s != value) return false;
    return true;
}

// Whether the block is whole: all its samples are those of one block.
bool block_is_whole(const std::vector<uint8_t>& bytes) {
    for (int64_t k = -1; k < SIGNAL_LEVELS; ++k)
        if (block_is(bytes, block_value(k))) return true;
    return false;
}

TEST_F(Apu, UntakenBlocksAreReplacedByTheNewest) {
    apu.enable_dmc = true;
    while (apu.sample_count <= 4 * NES::BUFFER_LEN) cycle_with_block_signal(apu);  // blocks 0-3 complete
    const std::vector<uint8_t> block = take(apu);
    ASSERT_FALSE(block.empty());
    EXPECT_TRUE(block_is(block, block_value(3)));
    EXPECT_TRUE(take(apu).empty());
}

// The state keeps one block buffer, overwritten sample by sample: the
// samples made of the block in progress, then the rest of the block before.
// Saving and loading leave the block waiting for the other thread alone.
TEST_F(Apu, StateHoldsTheBlockInProgressOverTheOneBefore) {
    apu.enable_dmc = true;
    const auto run_to_sample = [&](int64_t count) {
        while (apu.sample_count < count) cycle_with_block_signal(apu);
    };
    const auto view = [](int made, int16_t now, int16_t before) {
        std::vector<int16_t> samples(NES::BUFFER_LEN, before);
        std::fill(samples.begin(), samples.begin() + made, now);
        return samples;
    };
    const auto saved_block = [](const std::vector<uint8_t>& image) {
        // The block is the image's one bulk field; after it come the DMC's
        // pending load and the length counter write (18 bytes).
        std::vector<int16_t> samples(NES::BUFFER_LEN);
        std::memcpy(samples.data(), image.data() + image.size() - 18 - sizeof(int16_t) * NES::BUFFER_LEN,
                    sizeof(int16_t) * NES::BUFFER_LEN);
        return samples;
    };
    int64_t k = 3;  // the block in progress
    for (const int made : {0, 1, 100, NES::BUFFER_LEN - 1}) {
        SCOPED_TRACE(made);
        k += 3;
        const int64_t base = k * NES::BUFFER_LEN;
        run_to_sample(base + made);
        std::vector<uint8_t> image;
        NES::StateIO saving(image);
        apu.state(saving);
        const std::vector<int16_t> expected = view(made, block_value(k), block_value(k - 1));
        EXPECT_EQ(saved_block(image), expected);

        run_to_sample(base + NES::BUFFER_LEN + 7);  // the block completes, 7 samples into the next
        std::vector<int16_t> later(NES::BUFFER_LEN);
        std::memcpy(later.data(), apu.sample_block(), sizeof(int16_t) * NES::BUFFER_LEN);
        EXPECT_EQ(later, view(7, block_value(k + 1), block_value(k)));
        EXPECT_TRUE(block_is(take(apu), block_value(k)));
        run_to_sample(base + 2 * NES::BUFFER_LEN + 3);  // block k + 1 waits
        NES::StateIO loading(image.data(), image.size());
        apu.state(loading);
        ASSERT_EQ(apu.state_error(), nullptr);
        EXPECT_EQ(std::memcmp(apu.sample_block(), expected.data(), sizeof(int16_t) * NES::BUFFER_LEN), 0);
        EXPECT_TRUE(block_is(take(apu), block_value(k + 1))) << "the waiting block stays";
        // The loaded block goes out with the first sample after it is full:
        // without a sample of it made, it is the loaded image's block before.
        run_to_sample((made == 0 ? base : base + NES::BUFFER_LEN) + 1);
        EXPECT_TRUE(block_is(take(apu), made == 0 ? block_value(k - 1) : block_value(k)));
    }
}

// One thread steps the APU while another takes blocks as fast as it can:
// every block it gets is whole.
TEST_F(Apu, BlocksTakenFromAnotherThreadAreNeverTorn) {
    apu.enable_dmc = true;
    std::atomic<bool> done{false};
    std::thread stepper([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < end)
            for (int i = 0; i < 20000; ++i) cycle_with_block_signal(apu);
        done = true;
    });
    int64_t taken = 0, torn = 0;
    while (!done) {
        const std::vector<uint8_t> block = take(apu);
        if (block.empty()) continue;
        ++taken;
        torn += !block_is_whole(block);
    }
    stepper.join();
    EXPECT_EQ(torn, 0) << "of " << taken;
    EXPECT_GT(taken, 10);
}

// ---------------------------------------------------------------- lazy timers

// Random register writes at random moments to two consoles: one runs the
// APU the way the console does (timers caught up lazily, many cycles at
// once, only cycles with visible work run in full), the other runs every
// cycle in full.
// Both must make the same samples and end in the same state, through
// shortened periods, every noise period and mode, DMC fetches and their
// stalls, loops, IRQs and direct loads, and $4017 writes in both modes.
TEST(ApuLazyTimers, MatchCycleByCycleStepping) {
    std::mt19937 rng(2024);
    std::vector<uint8_t> image = make_ines(2, 0);
    for (size_t i = 16; i < image.size(); ++i) image[i] = static_cast<uint8_t>(rng());
    TestMachine lazy = TestMachine::from_bytes(image);
    TestMachine stepped = TestMachine::from_bytes(image);
    const uint16_t registers[] = {0x4000, 0x4001, 0x4002, 0x4003, 0x4004, 0x4005, 0x4006, 0x4007,
                                  0x4008, 0x400A, 0x400B, 0x400C, 0x400E, 0x400F, 0x4010, 0x4011,
                                  0x4012, 0x4013, 0x4015, 0x4015, 0x4015, 0x4017};
    for (int i = 0; i < 60000; ++i) {
        const int gap = static_cast<int>(rng() % 64);
        lazy.apu->run_until(lazy.apu->cycles + gap);
        step_each_cycle(*stepped.apu, gap);
        const uint16_t address = registers[rng() % (sizeof registers / sizeof registers[0])];
        uint8_t value = static_cast<uint8_t>(rng());
        if (address == 0x4015) value |= 0x0F;  // mostly sounding
        if (address == 0x4017 && rng() % 8 != 0) continue;  // rare: each one restarts the sequencer
        lazy.cpu->write_address(address, value);
        stepped.cpu->write_address(address, value);
        if (i % 5000 == 0) {
            expect_same_apu(*lazy.apu, *stepped.apu, "after write " + std::to_string(i));
            if (HasFailure()) return;
        }
    }
    expect_same_apu(*lazy.apu, *stepped.apu, "at the end");
    EXPECT_GT(lazy.apu->sample_count, 40 * NES::BUFFER_LEN);
}

// Held outputs and runs of held samples against the exact path, channel by
// channel: each case sets its channels up at cycle 0, and its later writes
// end the spans in which the outputs were held.
struct HeldCase {
    std::string name;
    std::vector<TimedWrite> writes;
};

std::vector<HeldCase> held_cases() {
    std::vector<HeldCase> cases;
    // Noise at every period in both modes: sounding, at volume 0 (silent
    // whatever the register holds), sounding again, another period.
    for (int mode : {0x00, 0x80}) {
        for (int period = 0; period < 16; ++period) {
            const uint8_t p = static_cast<uint8_t>(mode | period);
            cases.push_back({"noise_" + std::string(mode ? "short_" : "long_") + std::to_string(period),
                             {{0, 0x4015, 0x08}, {0, 0x400C, 0x3F}, {0, 0x400E, p}, {0, 0x400F, 0x08},
                              {9000, 0x400C, 0x30}, {14000, 0x400C, 0x3A},
                              {18000, 0x400E, static_cast<uint8_t>(mode | ((period + 5) & 15))}}});
        }
    }
    cases.push_back({"noise_envelope_decays_to_silence_and_restarts",
                     {{0, 0x4015, 0x08}, {0, 0x400C, 0x01}, {0, 0x400E, 0x04}, {0, 0x400F, 0x00},
                      {15000, 0x400F, 0x00}}});
    // Pulse 1 muted by its sweep's target, pulse 2 by a period below 8, both
    // released later; then a sweep that lowers the period into the mute.
    cases.push_back({"pulses_muted_by_the_sweep_and_a_short_period",
                     {{0, 0x4015, 0x03}, {0, 0x4000, 0xBF}, {0, 0x4001, 0x81}, {0, 0x4002, 0xFF}, {0, 0x4003, 0x07},
                      {0, 0x4004, 0x7F}, {0, 0x4005, 0x8F}, {0, 0x4006, 0x05}, {0, 0x4007, 0x00},
                      {8000, 0x4001, 0x00}, {16000, 0x4006, 0x40}}});
    cases.push_back({"pulse_swept_down_into_its_mute",
                     {{0, 0x4015, 0x01}, {0, 0x4000, 0x3F}, {0, 0x4001, 0x99}, {0, 0x4002, 0x00}, {0, 0x4003, 0x01}}});
    // Every duty, the volume from decaying envelopes, duty changes mid-note.
    cases.push_back({"pulses_every_duty_with_envelopes",
                     {{0, 0x4015, 0x03}, {0, 0x4000, 0x02}, {0, 0x4002, 0x53}, {0, 0x4003, 0x00},
                      {0, 0x4004, 0x6F}, {0, 0x4006, 0x11}, {0, 0x4007, 0x01}, {5000, 0x4000, 0x82},
                      {9001, 0x4000, 0xC2}, {13000, 0x4004, 0x10}, {13000, 0x4007, 0x02}, {20000, 0x4004, 0xB5}}});
    // The triangle with its linear counter at 0 (silent, its sequence going
    // on), reloaded, then ultrasonic; and one whose linear counter runs out.
    cases.push_back({"triangle_linear_counter_zero_then_reloaded_then_ultrasonic",
                     {{0, 0x4015, 0x04}, {0, 0x4008, 0x00}, {0, 0x400A, 0x40}, {0, 0x400B, 0x08},
                      {10000, 0x4008, 0xFF}, {10000, 0x400B, 0x08}, {20000, 0x400A, 0x01}, {20000, 0x400B, 0x00}}});
    cases.push_back({"triangle_linear_counter_runs_out",
                     {{0, 0x4015, 0x04}, {0, 0x4008, 0x03}, {0, 0x400A, 0x07}, {0, 0x400B, 0xF8}}});
    // The DMC playing a sample to its end (the level stays), a direct load,
    // a looping sample, stopped by $4015; a pulse sounding throughout.
    cases.push_back({"dmc_plays_stops_loads_loops_and_is_stopped",
                     {{0, 0x4015, 0x01}, {0, 0x4000, 0xBF}, {0, 0x4002, 0x80}, {0, 0x4003, 0x00},
                      {0, 0x4010, 0x0F}, {0, 0x4011, 0x40}, {0, 0x4012, 0x00}, {0, 0x4013, 0x02},
                      {0, 0x4015, 0x11}, {12000, 0x4011, 0x7F}, {15000, 0x4010, 0x4E}, {15000, 0x4015, 0x11},
                      {21000, 0x4015, 0x01}}});
    // Everything sounding, then silenced by $4015 and woken by a note: a long
    // held span ended by a write.
    cases.push_back({"all_channels_silenced_then_a_note",
                     {{0, 0x4015, 0x1F}, {0, 0x4000, 0x9F}, {0, 0x4002, 0x30}, {0, 0x4003, 0x00},
                      {0, 0x4004, 0x5C}, {0, 0x4006, 0x90}, {0, 0x4007, 0x00}, {0, 0x4008, 0xFF},
                      {0, 0x400A, 0x20}, {0, 0x400B, 0x00}, {0, 0x400C, 0x34}, {0, 0x400E, 0x07},
                      {0, 0x400F, 0x00}, {0, 0x4010, 0x0C}, {0, 0x4013, 0x01}, {0, 0x4015, 0x1F},
                      {6000, 0x4015, 0x00}, {17000, 0x4015, 0x01}, {17000, 0x4003, 0x08}, {17001, 0x4000, 0x34}}});
    return cases;
}

class ApuHeldOutputs : public ::testing::TestWithParam<std::tuple<HeldCase, NES::Mixer>> {};

TEST_P(ApuHeldOutputs, MatchTheExactPath) {
    const HeldCase& c = std::get<0>(GetParam());
    const NES::Mixer mixer = std::get<1>(GetParam());
    std::mt19937 rng(7);
    std::vector<uint8_t> image = make_ines(2, 0);
    for (size_t i = 16; i < image.size(); ++i) image[i] = static_cast<uint8_t>(rng());
    expect_lazy_equals_stepped(image, c.writes, 26000, 11, [&](TestMachine& m) { m.apu->set_mixer(mixer); });
}

INSTANTIATE_TEST_SUITE_P(Cases, ApuHeldOutputs,
                         ::testing::Combine(::testing::ValuesIn(held_cases()),
                                            ::testing::Values(NES::Mixer::LINEAR, NES::Mixer::HARDWARE)),
                         [](const ::testing::TestParamInfo<std::tuple<HeldCase, NES::Mixer>>& info) {
                             return std::get<0>(info.param).name +
                                    (std::get<1>(info.param) == NES::Mixer::LINEAR ? "_linear" : "_hardware");
                         });

TEST(ApuTimer, StepsWrapAtTheModulusAndAShortenedPeriodComesBackOnTheFirstStep) {
    const struct {
        uint32_t timer, modulus;
        int64_t steps;
    } cases[] = {{0, 9, 1}, {7, 9, 1}, {8, 9, 1}, {3, 9, 30}, {0, 1, 5}, {100, 9, 1}, {100, 9, 25}, {99, 10, 1},
                 {2033, 2034, 4069}};
    for (const auto& c : cases) {
        // The rule, one step at a time.
        uint32_t timer = c.timer;
        uint64_t wraps = 0;
        for (int64_t i = 0; i < c.steps; ++i) {
            timer = (timer + 1) % c.modulus;
            wraps += timer == 0;
        }
        uint32_t fast = c.timer;
        EXPECT_EQ(NES::advance_timer(fast, c.modulus, c.steps), wraps) << c.timer << " " << c.modulus << " " << c.steps;
        EXPECT_EQ(fast, timer) << c.timer << " " << c.modulus << " " << c.steps;
    }
}

TEST_F(Apu, PulseTimerAboveAShortenedPeriodWrapsAtTheNewModulus) {
    write(0x4002, 200);
    write(0x4003, 0x00);
    run(150);
    apu.sync();
    ASSERT_EQ(apu.pulse[0].pulse_timer, 150);
    const uint8_t position = apu.pulse[0].duty_pos;
    write(0x4002, 9);  // period 9: the timer goes (151 mod 10) = 1, 2, ..., 9, then 0
    run(9);
    apu.sync();
    EXPECT_EQ(apu.pulse[0].pulse_timer, 9);
    EXPECT_EQ(apu.pulse[0].duty_pos, position);
    run(1);
    apu.sync();
    EXPECT_EQ(apu.pulse[0].pulse_timer, 0);
    EXPECT_EQ(apu.pulse[0].duty_pos, (position + 1) & 7);
}

TEST_F(Apu, StateFieldsOutOfRangeAreRefused) {
    run(5000);
    ASSERT_EQ(apu.state_error(), nullptr);
    const struct {
        const char* name;
        void (*spoil)(NES::APU&);
    } cases[] = {
        {"duty position", [](NES::APU& a) { a.pulse[1].duty_pos = 8; }},
        {"triangle position", [](NES::APU& a) { a.triangle.tri_pos = 32; }},
        {"envelope", [](NES::APU& a) { a.envelope[2].decay = 16; }},
        {"DMC level", [](NES::APU& a) { a.dmc_unit.dmc_level = 128; }},
        {"DMC timer", [](NES::APU& a) { a.dmc_unit.dmc_timer = 256; }},
        {"clocks out of step", [](NES::APU& a) { a.cpu_cycles += 2; }},
        {"DMC bits", [](NES::APU& a) { a.dmc_unit.dmc_bits = 9; }},
        {"noise timer", [](NES::APU& a) { a.noise.noise_timer = -1; }},
        {"sample count", [](NES::APU& a) { a.sample_count = -1; }},
        {"frame sequencer start", [](NES::APU& a) { a.frame_start = a.cpu_cycles + 5; }},
    };
    for (const auto& c : cases) {
        TestMachine fresh = TestMachine::from_bytes(make_ines(2, 1));
        fresh.apu->run_until(5000);
        c.spoil(*fresh.apu);
        EXPECT_NE(fresh.apu->state_error(), nullptr) << c.name;
    }
}

// ---------------------------------------------------------------- whole console

// Enables the DMC and writes a rising X to $4011 over and over, so that the
// level (and every block) keeps changing.
const std::vector<uint8_t> DIRECT_LOAD_RAMP = {
    0xA9, 0x10, 0x8D, 0x15, 0x40,  // $8000 LDA #$10; STA $4015
    0xE8,                          // $8005 INX
    0x8E, 0x11, 0x40,              //       STX $4011
    0x4C, 0x05, 0x80,              //       JMP $8005
};

TestMachine ramp_machine() {
    std::vector<uint8_t> image = make_ines(1, 0);
    std::copy(DIRECT_LOAD_RAMP.begin(), DIRECT_LOAD_RAMP.end(), image.begin() + 16);
    image[16 + 0x3FFC] = 0x00;
    image[16 + 0x3FFD] = 0x80;
    return TestMachine::from_bytes(image);
}

// The console steps frames on one thread while another takes blocks: each
// block taken is one of the blocks a single-threaded run of the same program
// makes, in order.
TEST(ApuConsole, BlocksTakenWhileAnotherThreadRunsFramesMatchASingleThreadedRun) {
    constexpr int FRAMES = 240;
    // The first frames wait until the other thread has taken the blocks
    // made so far, so that blocks are taken while frames run however fast
    // the frames are and however the threads are scheduled.
    constexpr int PACED_FRAMES = 40;
    std::vector<std::vector<uint8_t>> reference;
    std::vector<int64_t> made_by_frame;  // blocks made up to the end of each frame
    {
        TestMachine machine = ramp_machine();
        for (int f = 0; f < FRAMES; ++f) {
            machine.run_frame();  // fewer than one block per frame: every block is seen
            std::vector<uint8_t> block = take(*machine.apu);
            if (!block.empty()) reference.push_back(std::move(block));
            made_by_frame.push_back(static_cast<int64_t>(reference.size()));
        }
    }
    ASSERT_GT(reference.size(), size_t(150));
    ASSERT_NE(reference[10], reference[11]);
    ASSERT_GT(made_by_frame[PACED_FRAMES - 1], 10);

    TestMachine machine = ramp_machine();
    std::atomic<bool> done{false};
    std::atomic<int64_t> taken{0};
    std::thread stepper([&] {
        for (int f = 0; f < FRAMES; ++f) {
            machine.run_frame();
            if (f < PACED_FRAMES)
                while (taken.load() < made_by_frame[f]) std::this_thread::yield();
        }
        done = true;
    });
    size_t next = 0;
    int64_t unmatched = 0;
    auto match = [&](const std::vector<uint8_t>& block) {
        ++taken;
        while (next < reference.size() && reference[next] != block) ++next;
        if (next == reference.size()) ++unmatched;
        else ++next;
    };
    while (!done) {
        std::vector<uint8_t> block = take(*machine.apu);
        if (!block.empty()) match(block);
    }
    stepper.join();
    std::vector<uint8_t> block = take(*machine.apu);
    if (!block.empty()) match(block);
    EXPECT_EQ(unmatched, 0);
    EXPECT_GT(taken.load(), 10);
}

}  // namespace
