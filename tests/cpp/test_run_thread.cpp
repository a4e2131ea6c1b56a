// The real-time run thread: its clock helpers, holds, pause, stop and the
// per-frame function called on the thread.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

#include <atomic>
#include <climits>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "wrapper.h"

namespace {

using namespace std::chrono_literals;

constexpr int32_t NTSC_CLOCK = 1789773;

struct CyclesToNsCase {
    int64_t cycles;
    int64_t ns;
};

class CyclesToNs : public ::testing::TestWithParam<CyclesToNsCase> {};

TEST_P(CyclesToNs, IsExactAndDoesNotOverflow) {
    EXPECT_EQ(cycles_to_ns(GetParam().cycles, NTSC_CLOCK), GetParam().ns);
}

INSTANTIATE_TEST_SUITE_P(
    RunThread, CyclesToNs,
    ::testing::Values(CyclesToNsCase{0, 0}, CyclesToNsCase{1, 558},  // 558.73 ns, rounded down
                      CyclesToNsCase{NTSC_CLOCK, 1'000'000'000},
                      CyclesToNsCase{NTSC_CLOCK + 1, 1'000'000'558},
                      // A year of emulation: the product cycles x 10^9 would need 76 bits.
                      CyclesToNsCase{int64_t{NTSC_CLOCK} * 31'536'000, int64_t{31'536'000} * 1'000'000'000},
                      CyclesToNsCase{int64_t{NTSC_CLOCK} * 5'000'000'000 + NTSC_CLOCK - 1,
                                     int64_t{5'000'000'000} * 1'000'000'000 + 999'999'441}),
    [](const ::testing::TestParamInfo<CyclesToNsCase>& info) { return std::to_string(info.param.cycles) + "_cycles"; });

#if !defined(_WIN32)  // POSIX signals; Windows interrupts no sleep with them
std::atomic<int> signals_caught{0};
void count_signal(int) { ++signals_caught; }

TEST(RunThreadClock, SignalsDoNotCutASleepShort) {
    // A handler without SA_RESTART: an interrupted clock_nanosleep returns EINTR.
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    signals_caught = 0;

    const int64_t deadline = monotonic_ns() + 150'000'000;
    std::atomic<int64_t> woke{0};
    std::thread sleeper([&] {
        sleep_until_ns(deadline);
        woke = monotonic_ns();
    });
    const pthread_t target = sleeper.native_handle();
    while (woke == 0) {
        pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(2ms);
    }
    sleeper.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_GE(woke.load(), deadline);
    EXPECT_GE(signals_caught.load(), 10);
}
#endif

// Cycles and frames of a console, read together.
struct Counters {
    int64_t cycles, dots, apu_cycles, frames;
    bool operator==(const Counters& o) const {
        return cycles == o.cycles && dots == o.dots && apu_cycles == o.apu_cycles && frames == o.frames;
    }
};

Counters counters(const NESUnit& unit) {
    return {unit.cpu->cycles, unit.ppu->total_cycles, unit.apu->cycles, unit.ppu->frames};
}

// Waits (up to a second) until the console has completed `frames` frames.
bool wait_for_frames(const NESUnit& unit, int64_t frames) {
    for (int i = 0; i < 1000; ++i) {
        if (unit.ppu->frames >= frames) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(RunThread, AHoldFreezesTheWholeMachine) {
    NESUnit unit;
    // A clock the emulation can never keep up with: the thread never sleeps,
    // so every hold lands while it is stepping.
    unit.cpu->clock_speed = INT32_MAX;
    unit.start();
    ASSERT_TRUE(wait_for_frames(unit, 2));
    for (int i = 0; i < 100; ++i) {
        const NESUnit::Hold hold(unit);
        const Counters held = counters(unit);
        std::this_thread::sleep_for(500us);
        ASSERT_EQ(counters(unit), held) << "the machine moved during hold " << i;
    }
    const int64_t frames = unit.ppu->frames;
    EXPECT_TRUE(wait_for_frames(unit, frames + 2));  // and it runs on afterwards
    unit.stop();
}

TEST(RunThread, StartedWhilePausedItWaitsBeforeItsFirstStep) {
    NESUnit unit;
    unit.set_pause(true);
    unit.start();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(unit.cpu->cycles, 0);
    unit.set_pause(false);
    EXPECT_TRUE(wait_for_frames(unit, 1));
    unit.set_pause(true);
    unit.stop();  // ends a paused thread
    EXPECT_FALSE(unit.run_thread.joinable());
}

TEST(RunThread, CallsThatCollideWithTheThreadAreRefused) {
    NESUnit unit;
    EXPECT_THROW(unit.stop(), std::runtime_error);  // not running
    unit.start();
    EXPECT_THROW(unit.start(), std::runtime_error);
    EXPECT_THROW(unit.runFrame(), std::runtime_error);
    unit.stop();
    EXPECT_THROW(unit.stop(), std::runtime_error);
    unit.runFrame();  // stopped: the caller may drive it again
    unit.start();     // and start it again
    ASSERT_TRUE(wait_for_frames(unit, unit.ppu->frames + 1));
    unit.stop();
}

TEST(RunThread, StopFromThePerFrameFunctionIsRefusedAndTheThreadRunsOn) {
    NESUnit unit;
    std::atomic<int> refused{0};
    unit.perFrame([&] {
        try {
            unit.stop();
        } catch (const std::runtime_error&) {
            ++refused;
        }
    });
    unit.start();
    ASSERT_TRUE(wait_for_frames(unit, 3));
    unit.stop();
    EXPECT_GE(refused.load(), 2);
}

TEST(RunThread, AFailingPerFrameFunctionIsReportedAndTheThreadRunsOn) {
    NESUnit unit;
    std::atomic<int> calls{0};
    unit.perFrame([&] {
        ++calls;
        throw std::runtime_error("callback failed");
    });
    ::testing::internal::CaptureStderr();
    unit.start();
    const bool ran = wait_for_frames(unit, 3);
    unit.stop();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ran);
    EXPECT_GE(calls.load(), 3);
    EXPECT_NE(errors.find("callback failed"), std::string::npos);
}

TEST(RunThread, ReplacingThePerFrameFunctionWhileFramesCompleteIsSafe) {
    NESUnit unit;
    std::atomic<int64_t> calls{0};
    unit.start();
    for (int i = 0; i < 1000; ++i) {
        // Each function owns data it reads when called: a function released
        // while it is being called would read freed memory.
        auto data = std::make_shared<std::vector<int64_t>>(64, i);
        unit.perFrame([data, &calls] { calls += (*data)[63] >= 0 ? 1 : 0; });
        if (i % 100 == 0) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(wait_for_frames(unit, unit.ppu->frames + 2));
    unit.stop();
    EXPECT_GE(calls.load(), 2);
}

TEST(RunThread, DestroyingARunningConsoleEndsItsThread) {
    for (bool paused : {false, true}) {
        auto unit = std::make_unique<NESUnit>();
        std::atomic<int> calls{0};
        unit->perFrame([&] { ++calls; });
        unit->start();
        ASSERT_TRUE(wait_for_frames(*unit, 1));
        unit->set_pause(paused);
        const auto before = std::chrono::steady_clock::now();
        unit.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
        const int after = calls.load();
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(calls.load(), after);  // nothing calls into the freed console
    }
}

}  // namespace
