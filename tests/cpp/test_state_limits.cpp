// Loaded states whose values could not go on (clocks near overflow, counters
// ahead of their clocks, inconsistent DMC fields) are refused; the clock
// arithmetic is exact at any clock; a console stops at its clock's horizon;
// and a state the console saves after any accepted load loads again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crc32.h"
#include "machine.h"
#include "portable.h"
#include "savestate.h"
#include "wrapper.h"

namespace {

// Turns on the picture and every sound channel, the DMC playing a looped
// sample from $C000, then counts at $0200 for ever.
const std::vector<uint8_t> SOUND_PROGRAM = {
    0xA9, 0x18, 0x8D, 0x01, 0x20,  // LDA #$18; STA $2001 (background and sprites on)
    0xA9, 0x4F, 0x8D, 0x10, 0x40,  // LDA #$4F; STA $4010 (DMC: loop, fastest rate)
    0xA9, 0x10, 0x8D, 0x13, 0x40,  // LDA #$10; STA $4013 (257-byte sample)
    0xA9, 0xBF, 0x8D, 0x00, 0x40,  // LDA #$BF; STA $4000
    0xA9, 0x08, 0x8D, 0x03, 0x40,  // LDA #$08; STA $4003
    0xA9, 0x0F, 0x8D, 0x0C, 0x40,  // LDA #$0F; STA $400C
    0xA9, 0x08, 0x8D, 0x0F, 0x40,  // LDA #$08; STA $400F
    0xA9, 0x1F, 0x8D, 0x15, 0x40,  // LDA #$1F; STA $4015 (all channels, DMC starts)
    0xEE, 0x00, 0x02,              // loop: INC $0200
    0x4C, 0x28, 0x80,              //       JMP loop
};

std::vector<uint8_t> sound_image() {
    std::vector<uint8_t> image = make_ines(2, 1);
    std::copy(SOUND_PROGRAM.begin(), SOUND_PROGRAM.end(), image.begin() + 16);
    for (size_t i = 0; i < 4096; ++i) image[16 + 0x4000 + i] = static_cast<uint8_t>(i * 37);  // DMC sample bytes
    image[16 + 0x7FFC] = 0x00;  // reset vector $8000
    image[16 + 0x7FFD] = 0x80;
    return image;
}

TestMachine running_machine(int frames) {
    TestMachine machine = TestMachine::from_bytes(sound_image());
    machine.run_frames(frames);
    return machine;
}

// Samples taken in the first `apu_cycles` APU cycles, computed in 128 bits.
int64_t exact_samples(const NES::APU& apu, int64_t apu_cycles) {
    if (apu_cycles <= 0) return 0;
    return static_cast<int64_t>(static_cast<__int128>(apu_cycles - 1) * apu.sample_rate / apu.apu_clock);
}

// The sample count a crafted state carries to pass a check that computes
// (cycles - 1) * sample_rate / apu_clock in 64 bits: the exact count wherever
// the product fits, a wrapped (even negative) one beyond.
int64_t wrapped_samples(const NES::APU& apu, int64_t apu_cycles) {
    if (apu_cycles <= 0) return 0;
    const uint64_t product = static_cast<uint64_t>(apu_cycles - 1) * static_cast<uint64_t>(apu.sample_rate);
    return static_cast<int64_t>(product) / apu.apu_clock;
}

// Moves every clock of the machine on so that the CPU has counted about
// `cpu_cycles`, as if it had run that long: CPU, PPU and APU stay in step,
// the APU's frame sequencer keeps its phase and its sample count fits its
// cycle count (`count` computes it), and the frame count stays within the
// dots done.
void move_clocks(NES::CPU& cpu, NES::PPU& ppu, NES::APU& apu, int64_t cpu_cycles,
                 int64_t (*count)(const NES::APU&, int64_t) = exact_samples) {
    int64_t shift = cpu_cycles - cpu.cycles;
    shift -= shift % 2;  // the APU clock then moves by exactly half
    apu.sync();
    cpu.cycles += shift;
    if (cpu.irq_rise != NES::NO_IRQ_RISE) cpu.irq_rise += shift;
    if (cpu.irq_poll >= 0 && cpu.irq_poll != NES::INTERRUPT_DUE) cpu.irq_poll += shift;
    if (cpu.irq_unmasked_poll >= 0) cpu.irq_unmasked_poll += shift;
    ppu.total_cycles += 3 * shift;
    ppu.frames += 3 * shift / (341 * 262);
    apu.cycles += shift / 2;
    apu.cpu_cycles += shift;
    apu.frame_start += shift;
    if (apu.dmc_unit.load >= 0) apu.dmc_unit.load += shift / 2;
    if (apu.length_write_step >= 0) apu.length_write_step += shift;
    apu.synced = apu.cycles;
    apu.sample_count = count(apu, apu.cycles);
    apu.reschedule();
}

void move_clocks(TestMachine& m, int64_t cpu_cycles, int64_t (*count)(const NES::APU&, int64_t) = exact_samples) {
    move_clocks(*m.cpu, *m.ppu, *m.apu, cpu_cycles, count);
}

std::string load(const std::vector<uint8_t>& image, TestMachine& into) {
    return NES::load_machine(image.data(), image.size(), *into.cpu, *into.ppu, *into.apu);
}

// A frame the way the console runs one: not at or past the clock's horizon.
void run_frame_like_the_console(TestMachine& m) {
    if (m.cpu->cycles < NES::CLOCK_HORIZON) m.run_frame();
}

}  // namespace

// ------------------------------------------------------------------ clocks

class ClocksMovedTogether : public ::testing::TestWithParam<int64_t> {};

TEST_P(ClocksMovedTogether, LoadOnlyWithinTheClocksRange) {
    const int64_t cycles = GetParam();
    TestMachine crafted = running_machine(3);
    move_clocks(crafted, cycles, wrapped_samples);
    const std::vector<uint8_t> image = NES::save_machine(*crafted.cpu, *crafted.ppu, *crafted.apu);

    TestMachine target = running_machine(2);
    const std::vector<uint8_t> before = NES::save_machine(*target.cpu, *target.ppu, *target.apu);
    const std::string why = load(image, target);
    if (crafted.cpu->cycles < NES::CLOCK_HORIZON) {
        EXPECT_EQ(why, "");
        EXPECT_EQ(target.cpu->cycles, crafted.cpu->cycles);
        // A loaded state always runs at least one frame, as the console runs them.
        const int64_t frames = target.ppu->frames;
        run_frame_like_the_console(target);
        EXPECT_EQ(target.ppu->frames, frames + 1);
        return;
    }
    EXPECT_NE(why.find("2^46"), std::string::npos) << why;
    EXPECT_EQ(NES::save_machine(*target.cpu, *target.ppu, *target.apu), before);  // nothing changed
    // It runs on. (Had the state been taken, this frame would write samples
    // before the sample buffer, or never end.)
    target.run_frame();
}

// Up to the range's end (the clock's horizon, where the console stops
// running), at it, within 2^40 of 2^46 (such a state used to load and then
// refuse to run), just past 2^46, where the sample count used to wrap
// (2^53 cycles), where it went negative and the samples were written before
// their buffer (from 4.19e14), and where the PPU's dot count overflows a
// frame later (2^63 / 3).
INSTANTIATE_TEST_SUITE_P(StateLimits, ClocksMovedTogether,
                         ::testing::Values(int64_t(1) << 30, NES::CLOCK_HORIZON - 40000, NES::CLOCK_HORIZON,
                                           NES::MAX_STATE_CYCLES - 40000,
                                           NES::MAX_STATE_CYCLES + 2, int64_t(1) << 53, int64_t(4192) << 32 << 5,
                                           std::numeric_limits<int64_t>::max() / 3 - 20000));

// The sampling schedule of a machine that has run for ever: every sample is
// taken when it is due and lands in the buffer (an AddressSanitizer build of
// the old arithmetic reports a heap-buffer-overflow write here).
TEST(StateLimits, SamplingIsExactAtAnyClock) {
    // The last but one is where cycles * 44100 passes 2^63 within the frames.
    const int64_t wrap = 2 * (std::numeric_limits<int64_t>::max() / 44100) - 40000;
    for (const int64_t cycles : {int64_t(0), int64_t(1) << 46, int64_t(1) << 53, wrap, int64_t(1) << 60}) {
        TestMachine m = running_machine(1);
        move_clocks(m, cycles);
        const int64_t first = m.apu->sample_count;
        m.run_frames(3);
        EXPECT_EQ(m.apu->sample_count, exact_samples(*m.apu, m.apu->cycles)) << "at " << cycles;
        const int64_t made = m.apu->sample_count - first;
        EXPECT_TRUE(made > 2190 && made < 2220) << made << " samples in 3 frames at " << cycles;
    }
}

// A console does not run on at the end of its clock's range (so that no
// count can overflow and its states load again), until an earlier state is
// loaded.
TEST(StateLimits, ConsoleStandsStillAtTheClocksHorizon) {
    const std::filesystem::path folder = make_temp_folder("vintara-limits-");
    NESUnit unit;
    ASSERT_TRUE(unit.setSaveDir(folder.string()));
    unit.runFrame();
    unit.save(1);
    move_clocks(*unit.cpu, *unit.ppu, *unit.apu, NES::CLOCK_HORIZON - 10);
    unit.runFrame();  // the frame that crosses the horizon
    EXPECT_THROW(unit.runFrame(), std::runtime_error);
    const int64_t at = unit.cycle_count();
    // A state saved now could not run: none is saved (and the slot keeps its file).
    EXPECT_THROW(unit.save(1), std::runtime_error);
    std::vector<uint8_t> image;
    EXPECT_THROW(unit.save_image([&image](size_t size) {
        image.resize(size);
        return image.data();
    }),
                 std::runtime_error);
    EXPECT_EQ(unit.cycle_count(), at);

    unit.start();  // the run thread stands still at the first look at the clock
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(unit.cycle_count(), at + 2 * 1789 + 7);
    EXPECT_TRUE(unit.load(1));  // an earlier state: it runs on
    const int64_t earlier = unit.cycle_count();
    for (int i = 0; i < 2000 && unit.cycle_count() < earlier + 100000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(unit.cycle_count(), earlier + 100000);
    unit.stop();
    std::filesystem::remove_all(folder);
}

constexpr uint8_t INTERRUPT_DISABLE = 0x04;  // the I flag of P

// An image of an older trailer version, laid out by the state walker as that
// version had it, with its CPU clock replaced by `cycles` (the first field of
// every version) and, so that the conversions compute interrupt polls from
// that clock, an IRQ raised (version 2) or an NMI due (version 3).
std::vector<uint8_t> old_version_image(TestMachine& m, uint16_t version, int64_t cycles) {
    m.apu->sync();
    std::vector<uint8_t> image(NES::STATE_SIZE);
    m.cpu->save_state(image.data());
    std::vector<uint8_t> payload;
    NES::StateIO fields(payload);
    fields.version = version;
    m.cpu->state(fields);
    m.ppu->state(fields);
    m.apu->state(fields);
    if (NES::Mapper* board = m.cpu->rom->mapper.get()) board->state(fields);
    for (int i = 0; i < 8; ++i) payload[i] = static_cast<uint8_t>(static_cast<uint64_t>(cycles) >> (8 * i));
    const size_t raised = version == 2 ? 9 : 31;  // irq_sources in version 2, nmi_due in version 3
    payload[raised] = 1;
    uint8_t header[NES::TRAILER_HEADER_SIZE];
    std::memcpy(header, NES::TRAILER_MAGIC, 4);
    NES::write_le(header + 4, version, 2);
    NES::write_le(header + 6, 0, 4);  // NROM
    NES::write_le(header + 10, static_cast<uint32_t>(payload.size()), 4);
    std::vector<uint8_t> trailer(header, header + sizeof header);
    trailer.insert(trailer.end(), payload.begin(), payload.end());
    const uint32_t checksum = NES::crc32(trailer.data(), trailer.size());
    for (int i = 0; i < 4; ++i) trailer.push_back(static_cast<uint8_t>(checksum >> (8 * i)));
    image.insert(image.end(), trailer.begin(), trailer.end());
    return image;
}

// Older versions convert their fields from the loaded clock; a clock out of
// range (up to the 64-bit limits, where that arithmetic would overflow) is
// refused before any arithmetic on it, and the machine is left as it was.
TEST(StateLimits, OlderVersionsRefuseAClockOutOfRangeBeforeConvertingFromIt) {
    const int64_t min = std::numeric_limits<int64_t>::min(), max = std::numeric_limits<int64_t>::max();
    for (const uint16_t version : {uint16_t(2), uint16_t(3)}) {
        TestMachine source = running_machine(3);
        source.cpu->P &= static_cast<uint8_t>(~INTERRUPT_DISABLE);
        const std::vector<uint8_t> in_range = old_version_image(source, version, source.cpu->cycles);
        TestMachine plain = running_machine(2);
        plain.cpu->P &= static_cast<uint8_t>(~INTERRUPT_DISABLE);
        EXPECT_EQ(load(in_range, plain), "") << "version " << version;  // the layout itself is right
        for (const int64_t cycles : {min, min + 1, int64_t(-1), NES::CLOCK_HORIZON, NES::MAX_STATE_CYCLES,
                                     max - 4, max}) {
            const std::vector<uint8_t> image = old_version_image(source, version, cycles);
            TestMachine target = running_machine(2);
            target.cpu->P &= static_cast<uint8_t>(~INTERRUPT_DISABLE);
            const std::vector<uint8_t> before = NES::save_machine(*target.cpu, *target.ppu, *target.apu);
            const std::string why = load(image, target);
            EXPECT_NE(why.find("2^46"), std::string::npos) << "version " << version << ", " << cycles << ": " << why;
            EXPECT_EQ(NES::save_machine(*target.cpu, *target.ppu, *target.apu), before);
            target.run_frame();
        }
    }
}

// ------------------------------------------------------------------ fields

struct BadField {
    const char* name;
    std::function<void(TestMachine&)> change;
};

class FieldsThatCannotGoOn : public ::testing::TestWithParam<BadField> {};

TEST_P(FieldsThatCannotGoOn, AreRefusedAndChangeNothing) {
    TestMachine crafted = running_machine(4);
    crafted.apu->sync();
    GetParam().change(crafted);
    crafted.apu->synced = crafted.apu->cycles;  // saving applies no timer steps
    const std::vector<uint8_t> image = NES::save_machine(*crafted.cpu, *crafted.ppu, *crafted.apu);

    TestMachine target = running_machine(2);
    const std::vector<uint8_t> before = NES::save_machine(*target.cpu, *target.ppu, *target.apu);
    EXPECT_NE(load(image, target), "");
    EXPECT_EQ(NES::save_machine(*target.cpu, *target.ppu, *target.apu), before);
}

INSTANTIATE_TEST_SUITE_P(
    StateLimits, FieldsThatCannotGoOn,
    ::testing::Values(
        BadField{"FrameCountAtItsTop", [](TestMachine& m) { m.ppu->frames = std::numeric_limits<int64_t>::max(); }},
        BadField{"FrameCountAheadOfTheDots", [](TestMachine& m) { m.ppu->frames += 2; }},
        BadField{"DmcSampleLongerThanAnyWrite", [](TestMachine& m) { m.apu->dmc_unit.dmc_sample_length = 0xFFFF; }},
        BadField{"FrameSequencerLongBeforeTheClock",
                 [](TestMachine& m) { m.apu->frame_start = std::numeric_limits<int64_t>::min(); }},
        BadField{"ApuClockAloneNearItsTop",
                 [](TestMachine& m) {
                     m.apu->cpu_cycles = std::numeric_limits<int64_t>::max() - 1;
                     m.apu->cycles = m.apu->cpu_cycles / 2;
                 }},
        BadField{"SpritePositionAtItsTop", [](TestMachine& m) { m.ppu->sprite_x[3] = 0x7FFFFFFF; }},
        BadField{"MirroringUnknown", [](TestMachine& m) { m.ppu->mirroring = 9; }},
        BadField{"MirroringArrangementUnknown", [](TestMachine& m) { m.ppu->mirroring = NES::NAMETABLES_ARRANGED << 1; }},
        BadField{"TriangleOutputNotANumber", [](TestMachine& m) { m.apu->triangle.tri_out = std::nanf(""); }},
        BadField{"DmcLoadLongAfterTheClock", [](TestMachine& m) { m.apu->dmc_unit.load = m.apu->cycles + 100; }},
        BadField{"LengthWriteStepLongAfterTheClock",
                 [](TestMachine& m) { m.apu->length_write_step = m.apu->cpu_cycles + 100; }},
        BadField{"LengthSkipOfAFifthCounter", [](TestMachine& m) { m.apu->length_skip = 0x10; }}),
    [](const ::testing::TestParamInfo<BadField>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ property

// Values that find the edges of a field's range.
int64_t interesting_value(std::mt19937_64& rng, int64_t now) {
    static const int64_t values[] = {0, 1, 2, 7, 8, 9, 15, 16, 255, 256, 0xFF1, 0x7FFF, 0xFFFF, 0x7FFFFFFF,
                                     int64_t(0xFFFFFFFF), int64_t(1) << 46, int64_t(1) << 53,
                                     std::numeric_limits<int64_t>::max(), -1, -9, -10,
                                     std::numeric_limits<int64_t>::min()};
    switch (rng() % 4) {
        case 0: return values[rng() % (sizeof values / sizeof values[0])];
        case 1: return now + static_cast<int64_t>(rng() % 5) - 2;
        case 2: return now ^ (int64_t(1) << (rng() % 63));
        default: return static_cast<int64_t>(rng());
    }
}

// A field of a machine, read and written as a 64-bit number.
struct Field {
    const char* name;
    std::function<int64_t(TestMachine&)> get;
    std::function<void(TestMachine&, int64_t)> set;
};

#define MACHINE_FIELD(part, member, type)                                                  \
    Field {                                                                                \
        #part "." #member, [](TestMachine& m) { return static_cast<int64_t>(m.part->member); }, \
            [](TestMachine& m, int64_t v) { m.part->member = static_cast<type>(v); }        \
    }

std::vector<Field> fields() {
    return {
        MACHINE_FIELD(cpu, cycles, int64_t),          MACHINE_FIELD(cpu, irq_sources, uint8_t),
        MACHINE_FIELD(ppu, total_cycles, int64_t),    MACHINE_FIELD(ppu, frames, int64_t),
        MACHINE_FIELD(ppu, scanline, int32_t),        MACHINE_FIELD(ppu, dot, int32_t),
        MACHINE_FIELD(ppu, mirroring, int32_t),
        MACHINE_FIELD(ppu, sprites_found, uint8_t),   MACHINE_FIELD(ppu, line_sprite_count, int8_t),
        MACHINE_FIELD(ppu, sprite_x[0], int32_t),     MACHINE_FIELD(ppu, next_sprite_x[7], int32_t),
        MACHINE_FIELD(ppu, eval_index, uint8_t),      MACHINE_FIELD(ppu, fine_index, uint8_t),
        MACHINE_FIELD(apu, cycles, int64_t),          MACHINE_FIELD(apu, frame_start, int64_t),
        MACHINE_FIELD(apu, cpu_cycles, int64_t),      MACHINE_FIELD(cpu, irq_rise, int64_t),
        MACHINE_FIELD(apu, sample_count, int64_t),       MACHINE_FIELD(apu, noise.noise_timer, int32_t),
        MACHINE_FIELD(apu, dmc_unit.dmc_timer, int32_t),     MACHINE_FIELD(apu, dmc_unit.dmc_bits, int32_t),
        MACHINE_FIELD(apu, dmc_unit.dmc_silence, bool),      MACHINE_FIELD(apu, dmc_unit.dmc_remaining, int32_t),
        MACHINE_FIELD(apu, dmc_unit.dmc_sample_length, uint16_t), MACHINE_FIELD(apu, dmc_unit.dmc_level, int32_t),
        MACHINE_FIELD(apu, dmc_unit.dmc_buffer_empty, bool), MACHINE_FIELD(apu, noise.noise_shift, uint16_t),
        MACHINE_FIELD(apu, pulse[0].pulse_timer, uint16_t),    MACHINE_FIELD(apu, triangle.tri_pos, uint8_t),
        MACHINE_FIELD(apu, dmc_unit.load, int64_t),      MACHINE_FIELD(apu, length_write_step, int64_t),
        MACHINE_FIELD(apu, length_skip, uint8_t),     MACHINE_FIELD(apu, length_force, uint8_t),
    };
}

// Cases of the property test; VINTARA_STATE_FUZZ_CASES asks for more.
int property_cases() {
    const char* text = std::getenv("VINTARA_STATE_FUZZ_CASES");
    return text != nullptr ? std::atoi(text) : 400;
}

// After any load the machine accepts, it runs a frame, and the state it then
// saves (the console saves none at the clock's horizon) loads again (into
// another machine) and runs on.
TEST(StateLimits, EveryStateSavedAfterAnAcceptedLoadLoadsAgain) {
    const std::vector<Field> all = fields();
    std::mt19937_64 rng(2024);
    int accepted = 0;
    const int cases = property_cases();
    for (int i = 0; i < cases; ++i) {
        TestMachine crafted = running_machine(5);
        crafted.apu->sync();
        if (rng() % 3 == 0) move_clocks(crafted, NES::CLOCK_HORIZON - static_cast<int64_t>(rng() % 200000));
        for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) {
            const Field& field = all[rng() % all.size()];
            field.set(crafted, interesting_value(rng, field.get(crafted)));
        }
        crafted.apu->synced = crafted.apu->cycles;
        const std::vector<uint8_t> image = NES::save_machine(*crafted.cpu, *crafted.ppu, *crafted.apu);

        TestMachine first = running_machine(1);
        if (!load(image, first).empty()) continue;
        ++accepted;
        const int64_t frames = first.ppu->frames;
        run_frame_like_the_console(first);
        ASSERT_EQ(first.ppu->frames, frames + 1) << "case " << i;  // an accepted state runs
        if (first.cpu->cycles >= NES::CLOCK_HORIZON) continue;     // the console saves no state there
        const std::vector<uint8_t> saved = NES::save_machine(*first.cpu, *first.ppu, *first.apu);
        TestMachine second = running_machine(1);
        ASSERT_EQ(load(saved, second), "") << "case " << i;
        run_frame_like_the_console(second);
    }
    RecordProperty("accepted", accepted);
    EXPECT_GT(accepted, cases / 10);
}
