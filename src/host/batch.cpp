// The native batch of consoles and its thread pool (see batch.h).
#include "batch.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

#include "pictures.h"
#include "savestate.h"
#include "scheduler.h"

namespace batch {

namespace {

constexpr unsigned __int128 PCG_MULTIPLIER =
    (static_cast<unsigned __int128>(0x2360ED051FC65DA4ULL) << 64) | 0x4385DF649FCCF645ULL;

// Cycles one frame takes, with room to spare: a step must not carry a
// console past the end of its clock's range.
constexpr int64_t FRAME_CYCLES_BOUND = 40000;

constexpr int RAM_SIZE = 0x800;

// How long a thread of the pool spins for the next round (or the caller for
// the end of one) before it sleeps: about the time a tight training loop
// spends between two steps.
constexpr auto SPIN_TIME = std::chrono::microseconds(200);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until `done()` or SPIN_TIME has passed; returns done(). Past the
// first stretch it yields the processor at each turn, for the threads that
// still have a copy to step when there are more threads than free cores.
template <class Done>
bool spin_until(Done&& done) {
    const auto start = std::chrono::steady_clock::now();
    bool yielding = false;
    for (unsigned i = 1;; ++i) {
        if (done()) return true;
        if (yielding)
            std::this_thread::yield();
        else
            cpu_relax();
        if (i % 64 == 0) {
            const auto spent = std::chrono::steady_clock::now() - start;
            if (spent >= SPIN_TIME) return done();
            yielding = spent >= SPIN_TIME / 8;
        }
    }
}

// While it exists, the calling thread has the asynchronous signals blocked,
// so that the threads it starts leave them to the interpreter's threads.
class SignalsBlocked {
public:
    SignalsBlocked() {
#if !defined(_WIN32)
        sigset_t set;
        sigfillset(&set);
        for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&set, fault);
        pthread_sigmask(SIG_BLOCK, &set, &previous);
#endif
    }
    ~SignalsBlocked() {
#if !defined(_WIN32)
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
    }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
#if !defined(_WIN32)
    sigset_t previous;
#endif
};

}  // namespace

uint64_t Pcg64::next64() {
    state = state * PCG_MULTIPLIER + inc;
    const uint64_t folded = static_cast<uint64_t>(state >> 64) ^ static_cast<uint64_t>(state);
    const unsigned rotation = static_cast<unsigned>(state >> 122);
    return (folded >> rotation) | (folded << ((64 - rotation) & 63));
}

int64_t Variable::read(const uint8_t* memory) const {
    const size_t size = indexes.size();
    // Bytes most significant first.
    uint8_t digits[8];
    for (size_t k = 0; k < size; ++k) digits[k] = memory[indexes[order == '>' ? k : size - 1 - k]];
    if (kind == 'u' || kind == 'i') {
        uint64_t value = 0;
        for (size_t k = 0; k < size; ++k) value = value << 8 | digits[k];
        if (kind == 'i' && size < 8 && (value >> (8 * size - 1)) != 0) value -= uint64_t(1) << (8 * size);
        return static_cast<int64_t>(value);
    }
    int64_t value = 0;
    for (size_t k = 0; k < size; ++k)
        value = kind == 'd' ? value * 100 + (digits[k] >> 4) * 10 + (digits[k] & 15) : value * 10 + (digits[k] & 15);
    return value;
}

double Rule::measure(int64_t value, int64_t previous) const {
    const double measured = delta ? static_cast<double>(static_cast<__int128>(value) - previous)
                                  : static_cast<double>(value);
    bool holds = false;
    switch (op) {
        case Op::none: return measured;
        case Op::equal: holds = measured == reference; break;
        case Op::not_equal: holds = measured != reference; break;
        case Op::negative_equal: holds = measured == -reference; break;
        case Op::less: holds = measured < reference; break;
        case Op::greater: holds = measured > reference; break;
        case Op::less_equal: holds = measured <= reference; break;
        case Op::greater_equal: holds = measured >= reference; break;
        case Op::zero: holds = measured == 0; break;
        case Op::nonzero: holds = measured != 0; break;
        case Op::positive: holds = measured > 0; break;
        case Op::negative: holds = measured < 0; break;
    }
    return holds ? 1.0 : 0.0;
}

size_t Settings::observation_size() const {
    if (obs == ObsType::ram) return RAM_SIZE;
    const size_t pixels = static_cast<size_t>(pictures::PIXELS / (downscale * downscale));
    return obs == ObsType::rgb ? 3 * pixels : pixels;
}

Batch::Batch(std::vector<NESUnit*> units, std::vector<const uint8_t*> starts, std::vector<size_t> start_sizes,
             Settings settings, int threads)
    : config(std::move(settings)) {
    obs_size = config.observation_size();
    const size_t n = units.size();
    const size_t pool_size = config.max_pool && config.obs != ObsType::ram
                                 ? static_cast<size_t>(pictures::PIXELS) * (config.obs == ObsType::rgb ? 3 : 1)
                                 : 0;
    copies.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        Copy copy{units[i], starts[i], start_sizes[i], std::vector<uint8_t>(pool_size),
                  std::vector<int64_t>(config.variables.size()), 0};
        copies.push_back(std::move(copy));
    }
    observations.assign(n * obs_size, 0);
    rewards.assign(n, 0.0);
    terminated.assign(n, 0);
    frames.assign(n, 0);
    values.assign(n * config.variables.size(), 0);
    buttons.assign(2 * n, 0);
    streams.assign(n, Pcg64());
    for (size_t i = 0; i < n; ++i) frames[i] = copies[i].unit->frame_count();

    const size_t helpers = static_cast<size_t>(std::max(1, std::min<int>(threads, static_cast<int>(n)))) - 1;
    const SignalsBlocked blocked;
    try {
        for (size_t t = 0; t < helpers; ++t) workers.emplace_back(&Batch::worker_loop, this);
    } catch (...) {
        {
            const std::lock_guard<std::mutex> lock(pool_mutex);
            quitting.store(true);
        }
        round_started.notify_all();
        for (std::thread& worker : workers) worker.join();
        throw;
    }
}

Batch::~Batch() {
    if (in_flight) {
        try {
            receive();
        } catch (const std::exception&) {  // the round's failure has nobody left to hear it
        }
    }
    {
        const std::lock_guard<std::mutex> lock(pool_mutex);
        quitting.store(true);
    }
    round_started.notify_all();
    for (std::thread& worker : workers) worker.join();
}

void Batch::check_actions(const uint8_t* todo, const int64_t* actions) const {
    const int width = config.action_width();
    for (size_t i = 0; i < copies.size(); ++i) {
        if (todo[i] != step) continue;
        for (int e = 0; e < width; ++e) {
            const int64_t value = actions[i * width + e];
            if (config.masks.empty()) {
                if (value != 0 && value != 1)
                    throw std::invalid_argument("copy " + std::to_string(i) +
                                                ": a multibinary action holds only 0s and 1s");
            } else if (value < 0 || value >= static_cast<int64_t>(config.masks.size())) {
                throw std::invalid_argument("copy " + std::to_string(i) + ": action " + std::to_string(value) +
                                            " is outside 0-" + std::to_string(config.masks.size() - 1));
            }
        }
    }
}

// Takes the consoles of the round for the calling thread, as runFrame does
// for a frame: their own threads cannot start, nobody else can step them,
// and the operations that hold a console wait until the round is over.
void Batch::acquire() {
    const std::thread::id me = std::this_thread::get_id();
    for (size_t i = 0; i < copies.size(); ++i) {
        if (round_todo[i] == leave) continue;
        NESUnit& unit = *copies[i].unit;
        std::string why;
        {
            std::unique_lock<std::mutex> lock(unit.control_mutex);
            unit.control_changed.wait(lock, [&unit] { return unit.holds == 0 || unit.run_state != NESUnit::RunState::idle; });
            if (unit.run_state != NESUnit::RunState::idle)
                why = "is running on its own thread; call stop() first";
            else if (unit.frame_driver != std::thread::id())
                why = "is running a frame on another thread";
            else if (unit.has_frame_function())
                why = "has a per-frame function, which the batch cannot call without the interpreter lock; "
                      "clear it with perFrame(None)";
            // Idle and driven by no one: the machine's own clock (cycle_count
            // would take the lock held here).
            else if (round_todo[i] == step &&
                     unit.cpu->cycles > NES::CLOCK_HORIZON - config.frameskip * FRAME_CYCLES_BOUND)
                why = "has reached the end of its clock's range; reset it";
            else {
                unit.frame_driver = me;
                unit.thread_quiet = false;
            }
        }
        if (!why.empty()) {
            release(i);
            throw std::runtime_error("console " + std::to_string(i) + " of the batch " + why);
        }
    }
}

void Batch::release(size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (round_todo[i] == leave) continue;
        NESUnit& unit = *copies[i].unit;
        {
            const std::lock_guard<std::mutex> lock(unit.control_mutex);
            unit.frame_driver = std::thread::id();
            unit.thread_quiet = true;
        }
        unit.control_changed.notify_all();
    }
}

void Batch::send(const uint8_t* todo, const int64_t* actions, const int64_t* noops) {
    if (in_flight) throw std::runtime_error("the batch has a round in flight: receive it first");
    check_actions(todo, actions);
    round_todo = todo;
    round_actions = actions;
    round_noops = noops;
    acquire();
    failure.clear();
    next_copy.store(0, std::memory_order_relaxed);
    busy.store(workers.size(), std::memory_order_relaxed);
    {
        const std::lock_guard<std::mutex> lock(pool_mutex);
        generation.fetch_add(1, std::memory_order_release);
    }
    round_started.notify_all();
    in_flight = true;
}

void Batch::receive() {
    if (!in_flight) throw std::runtime_error("the batch has no round in flight: send one first");
    work();  // the copies no thread of the pool has taken yet
    const auto finished = [this] { return busy.load(std::memory_order_acquire) == 0; };
    if (!spin_until(finished)) {
        std::unique_lock<std::mutex> lock(pool_mutex);
        round_ended.wait(lock, finished);
    }
    release(copies.size());
    in_flight = false;
    if (!failure.empty()) throw std::runtime_error(failure);
}

void Batch::run(const uint8_t* todo, const int64_t* actions, const int64_t* noops) {
    send(todo, actions, noops);
    receive();
}

void Batch::worker_loop() {
    uint64_t seen = 0;
    const auto called = [&] {
        return quitting.load(std::memory_order_relaxed) || generation.load(std::memory_order_acquire) != seen;
    };
    for (;;) {
        if (!spin_until(called)) {
            std::unique_lock<std::mutex> lock(pool_mutex);
            round_started.wait(lock, called);
        }
        if (quitting.load()) return;
        seen = generation.load(std::memory_order_acquire);
        work();
        if (busy.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            const std::lock_guard<std::mutex> lock(pool_mutex);
            round_ended.notify_one();
        }
    }
}

void Batch::work() {
    const size_t n = copies.size();
    const int width = config.action_width();
    for (;;) {
        const size_t i = next_copy.fetch_add(1, std::memory_order_relaxed);
        if (i >= n) return;
        try {
            if (round_todo[i] == step)
                step_copy(i, round_actions + i * width);
            else if (round_todo[i] == reset)
                reset_copy(i, round_noops[i]);
        } catch (const std::exception& error) {
            const std::lock_guard<std::mutex> lock(failure_mutex);
            if (failure.empty()) failure = "console " + std::to_string(i) + " of the batch: " + error.what();
        }
    }
}

void Batch::press(size_t index, int player, int mask) {
    buttons[2 * index + player] = mask;
    NES::Controller* pad = copies[index].unit->cpu->controllers.plugged[player];
    if (pad != nullptr) pad->press(NES::report_of_mask(static_cast<unsigned>(mask)));
}

void Batch::capture(size_t index) {
    Copy& copy = copies[index];
    if (!copy.pool.empty()) pictures::capture(*copy.unit, copy.pool.data(), config.obs == ObsType::gray);
}

void Batch::observe(size_t index) {
    Copy& copy = copies[index];
    uint8_t* out = observations.data() + index * obs_size;
    if (config.obs == ObsType::ram) {
        std::memcpy(out, copy.unit->cpuMem(), RAM_SIZE);
        return;
    }
    pictures::observe(*copy.unit, out, config.obs == ObsType::gray, config.downscale,
                      copy.pool.empty() ? nullptr : copy.pool.data());
}

void Batch::read_values(size_t index) {
    const uint8_t* memory = copies[index].unit->cpuMem();
    const size_t count = config.variables.size();
    for (size_t v = 0; v < count; ++v) values[index * count + v] = config.variables[v].read(memory);
    frames[index] = copies[index].unit->ppu->frames;  // this thread steps the console
}

namespace {
void run_frames(NESUnit& unit, int64_t count) {
    for (int64_t f = 0; f < count; ++f) NES::run_frame(*unit.cpu, *unit.apu, *unit.ppu, [] {});
}
}  // namespace

// NESEnv.step, frame for frame.
void Batch::step_copy(size_t index, const int64_t* action) {
    Copy& copy = copies[index];
    NESUnit& unit = *copy.unit;
    int masks[2] = {0, 0};
    for (int p = 0; p < config.players; ++p) {
        if (config.masks.empty()) {
            for (int b = 0; b < 8; ++b) masks[p] |= static_cast<int>(action[8 * p + b] != 0) << b;
        } else {
            masks[p] = config.masks[static_cast<size_t>(action[p])];
        }
    }
    const int count = config.frameskip;
    const double sticky = config.sticky;
    if (sticky == 0.0 && copy.pool.empty()) {
        for (int p = 0; p < config.players; ++p) press(index, p, masks[p]);
        run_frames(unit, count);
    } else {
        Pcg64& stream = streams[index];
        for (int frame = 0; frame < count; ++frame) {
            for (int p = 0; p < config.players; ++p) {
                const int held = sticky == 0.0 || stream.next_double() >= sticky ? masks[p] : buttons[2 * index + p];
                press(index, p, held);
            }
            if (frame == count - 1 && count > 1) capture(index);
            run_frames(unit, 1);
        }
    }
    observe(index);
    if (count == 1) capture(index);
    read_values(index);
    score(index);
}

// The scenario's reward and episode end, and a lost life, after a step.
void Batch::score(size_t index) {
    Copy& copy = copies[index];
    const size_t count = config.variables.size();
    const int64_t* now = values.data() + index * count;
    double reward = 0.0;
    for (const Rule& rule : config.reward) {
        const double measured = rule.measure(now[rule.variable], copy.previous[rule.variable]);
        reward += measured * (measured > 0 ? rule.reward : rule.penalty);
    }
    bool any = false, all = true, some = false;
    for (const Rule& rule : config.done) {
        if (rule.op == Op::none) continue;
        const bool holds = rule.measure(now[rule.variable], copy.previous[rule.variable]) != 0;
        some = true;
        any = any || holds;
        all = all && holds;
    }
    bool done = config.done_all ? some && all : any;
    if (config.life_variable >= 0) {
        const int64_t lives = now[config.life_variable];
        done = done || lives < copy.lives;
        copy.lives = lives;
    }
    std::copy(now, now + count, copy.previous.begin());
    rewards[index] = reward;
    terminated[index] = done ? 1 : 0;
}

// NESEnv.reset after its draw of the no-op frames.
void Batch::reset_copy(size_t index, int64_t noops) {
    Copy& copy = copies[index];
    NESUnit& unit = *copy.unit;
    const std::string why = NES::load_machine(copy.start, copy.start_size, *unit.cpu, *unit.ppu, *unit.apu,
                                              unit.image_size);
    if (!why.empty()) throw std::invalid_argument("the start state is not a state of this console: " + why);
    press(index, 0, 0);
    press(index, 1, 0);
    if (noops > 0) {
        run_frames(unit, noops - 1);
        capture(index);
        run_frames(unit, 1);
    } else {
        capture(index);
    }
    read_values(index);
    const size_t count = config.variables.size();
    std::copy(values.begin() + index * count, values.begin() + (index + 1) * count, copy.previous.begin());
    if (config.life_variable >= 0) copy.lives = values[index * count + config.life_variable];
    observe(index);
    if (config.frameskip == 1) capture(index);
    rewards[index] = 0.0;
    terminated[index] = 0;
}

}  // namespace batch
