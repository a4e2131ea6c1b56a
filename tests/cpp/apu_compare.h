#pragma once
// The APU's exact path against the console's: one console runs the APU as it
// always does (timers caught up lazily, outputs and mix held while they
// cannot change, runs of samples at once), the other runs every APU cycle in
// full, steps every timer one cycle at a time and makes every sample's
// outputs and mix afresh. Both must make the same samples and end in the
// same state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "apu.h"
#include "machine.h"

// The sample of the outputs as they are, by the mixers' own formulas.
inline int32_t expected_sample(const NES::APU& apu) {
    const double chip = apu.expansion != nullptr ? apu.expansion->level() : 0.0;
    if (apu.mixer == NES::Mixer::HARDWARE) return NES::mix_hardware(apu, chip);
    return apu.expansion != nullptr ? NES::mix(apu, chip) : NES::mix(apu);
}

// `count` APU cycles, each one in full; every sample made is checked against
// the mixers' formulas.
inline void step_each_cycle(NES::APU& apu, int64_t count) {
    for (int64_t g = 0; g < count; ++g) {
        apu.next_dmc_event = apu.cycles;  // every step of this cycle, now
        apu.forget_outputs();             // outputs and mix made afresh for every sample
        apu.update_next_event();
        const int64_t made = apu.sample_count;
        apu.cycle();
        apu.sync();  // the channel timers one cycle at a time
        if (apu.sample_count != made) {
            const int16_t sample = apu.blocks[apu.filling][static_cast<uint64_t>(made) % NES::BUFFER_LEN];
            if (sample != static_cast<int16_t>(expected_sample(apu))) {
                ADD_FAILURE() << "sample " << made << " is " << sample << ", not " << expected_sample(apu);
                return;
            }
        }
    }
}

inline void expect_same_apu(NES::APU& a, NES::APU& b, const std::string& when) {
    SCOPED_TRACE(when);
    a.sync();
    b.sync();
    EXPECT_EQ(a.sample_count, b.sample_count);
    EXPECT_EQ(std::memcmp(a.sample_block(), b.sample_block(), NES::BUFFER_LEN * 2), 0);
    for (int n = 0; n < 2; ++n) {
        EXPECT_EQ(a.pulse[n].pulse_timer, b.pulse[n].pulse_timer);
        EXPECT_EQ(a.pulse[n].duty_pos, b.pulse[n].duty_pos);
        EXPECT_EQ(a.pulse[n].pulse_period, b.pulse[n].pulse_period);
        EXPECT_EQ(a.pulse[n].sweep.divider, b.pulse[n].sweep.divider);
        EXPECT_EQ(a.pulse[n].sweep.mute, b.pulse[n].sweep.mute);
        EXPECT_EQ(a.pulse[n].pulse_out, b.pulse[n].pulse_out);
    }
    for (int n = 0; n < 3; ++n) EXPECT_EQ(a.envelope[n].decay, b.envelope[n].decay);
    for (int n = 0; n < 4; ++n) EXPECT_EQ(a.length[n], b.length[n]);
    EXPECT_EQ(a.triangle.tri_timer, b.triangle.tri_timer);
    EXPECT_EQ(a.triangle.tri_pos, b.triangle.tri_pos);
    EXPECT_EQ(a.triangle.linear_counter, b.triangle.linear_counter);
    EXPECT_EQ(a.triangle.tri_out, b.triangle.tri_out);
    EXPECT_EQ(a.noise.noise_timer, b.noise.noise_timer);
    EXPECT_EQ(a.noise.noise_shift, b.noise.noise_shift);
    EXPECT_EQ(a.noise.noise_out, b.noise.noise_out);
    EXPECT_EQ(a.dmc_unit.dmc_timer, b.dmc_unit.dmc_timer);
    EXPECT_EQ(a.dmc_unit.dmc_level, b.dmc_unit.dmc_level);
    EXPECT_EQ(a.dmc_unit.dmc_address, b.dmc_unit.dmc_address);
    EXPECT_EQ(a.dmc_unit.dmc_remaining, b.dmc_unit.dmc_remaining);
    EXPECT_EQ(a.dmc_unit.dmc_bits, b.dmc_unit.dmc_bits);
    EXPECT_EQ(a.cpu->irq_sources, b.cpu->irq_sources);
    EXPECT_EQ(a.cpu->irq_rise, b.cpu->irq_rise);
    EXPECT_EQ(a.cpu->cycles, b.cpu->cycles) << "the same DMC stalls";
    EXPECT_EQ(a.dmc_unit.dmc_buffer_empty, b.dmc_unit.dmc_buffer_empty);
}

// A register write in the APU cycle `at`.
struct TimedWrite {
    int64_t at;
    uint16_t address;
    uint8_t value;
};

// Two consoles from the same image: `lazy` runs in pieces of random length
// (a few up to hundreds of cycles), `stepped` one full cycle at a time, both
// to APU cycle `end` with `writes` (in order of `at`) at their cycles.
// `prepare` is applied to both consoles first (a mixer, a sound chip).
template <class Prepare>
void expect_lazy_equals_stepped(const std::vector<uint8_t>& image, const std::vector<TimedWrite>& writes, int64_t end,
                                uint32_t seed, Prepare prepare) {
    TestMachine lazy = TestMachine::from_bytes(image);
    TestMachine stepped = TestMachine::from_bytes(image);
    prepare(lazy);
    prepare(stepped);
    std::mt19937 rng(seed);
    size_t next = 0;
    while (lazy.apu->cycles < end) {
        const int64_t piece = rng() % 4 == 0 ? 1 + rng() % 8 : 1 + rng() % 700;
        int64_t to = std::min(end, lazy.apu->cycles + piece);
        if (next < writes.size()) to = std::min(to, writes[next].at);
        if (to > lazy.apu->cycles) {
            lazy.apu->run_until(to);
            step_each_cycle(*stepped.apu, to - stepped.apu->cycles);
        }
        while (next < writes.size() && writes[next].at <= lazy.apu->cycles) {
            lazy.cpu->write_address(writes[next].address, writes[next].value);
            stepped.cpu->write_address(writes[next].address, writes[next].value);
            ++next;
            expect_same_apu(*lazy.apu, *stepped.apu, "after the write at " + std::to_string(lazy.apu->cycles));
            if (::testing::Test::HasFailure()) return;
        }
    }
    expect_same_apu(*lazy.apu, *stepped.apu, "at the end");
}
