#pragma once
// A batch of consoles stepped together on a pool of native threads, each copy
// playing the Gymnasium environment of vintara_tools.env.NESEnv: actions
// mapped to buttons, frameskip, max-pooling, sticky actions drawn from the
// copy's own random stream, observations written into one buffer of the
// batch, and rewards and episode ends from an integration's variables and
// scenario rules. No Python headers: the tools' extension wraps it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wrapper.h"

namespace batch {

// The random stream numpy's Generator(PCG64) draws from: a 128-bit linear
// congruential generator whose output folds the state with a rotation.
struct Pcg64 {
    unsigned __int128 state = 0;
    unsigned __int128 inc = 1;

    uint64_t next64();
    // Generator.random(): 53 random bits as a double in [0, 1).
    double next_double() { return static_cast<double>(next64() >> 11) * (1.0 / 9007199254740992.0); }
};

// A variable of the integration: the indexes into the CPU's memory of its
// bytes in address order, their order ('<', '>', '|') and their kind
// ('u', 'i', 'd', 'n').
struct Variable {
    std::vector<int32_t> indexes;
    char order = '|';
    char kind = 'u';

    int64_t read(const uint8_t* memory) const;
};

enum class Op { none, equal, not_equal, negative_equal, less, greater, less_equal, greater_equal, zero, nonzero,
                positive, negative };

// One variable of a scenario's reward or done rule.
struct Rule {
    int variable = 0;
    bool delta = false;
    Op op = Op::none;
    double reference = 0.0;
    double reward = 0.0;
    double penalty = 0.0;

    double measure(int64_t value, int64_t previous) const;
};

enum class ObsType { rgb, gray, ram };

struct Settings {
    int players = 1;
    std::vector<uint8_t> masks;  // the discrete actions' buttons; empty: one 0/1 entry per button
    int frameskip = 1;
    double sticky = 0.0;
    bool max_pool = false;
    ObsType obs = ObsType::rgb;
    int downscale = 1;
    std::vector<Variable> variables;
    std::vector<Rule> reward;
    std::vector<Rule> done;
    bool done_all = false;
    int life_variable = -1;

    // Entries of one copy's action: a discrete index per player, or 8 per player.
    int action_width() const { return masks.empty() ? 8 * players : players; }
    size_t observation_size() const;
};

// What a round does with a copy.
enum Todo : uint8_t { leave = 0, step = 1, reset = 2 };

class Batch {
public:
    // `units` must stay alive while the batch lives, `starts` too (each
    // copy's start state, `start_sizes` bytes). `threads` counts the calling
    // thread.
    Batch(std::vector<NESUnit*> units, std::vector<const uint8_t*> starts, std::vector<size_t> start_sizes,
          Settings settings, int threads);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    size_t size() const { return copies.size(); }
    int threads() const { return static_cast<int>(workers.size()) + 1; }
    const Settings& settings() const { return config; }

    // Checks every copy's action of the copies to step (`actions` holds
    // action_width() entries a copy) and throws std::invalid_argument naming
    // the first bad one, before anything runs.
    void check_actions(const uint8_t* todo, const int64_t* actions) const;
    // One round: each copy steps with its action, is reset to its start
    // state (then runs `noops` frames without buttons), or is left alone, as
    // `todo` says; the copies are shared out among the threads. Throws
    // std::runtime_error, before anything runs, for a console that is
    // running on its own thread, being stepped elsewhere or has a per-frame
    // function.
    void run(const uint8_t* todo, const int64_t* actions, const int64_t* noops);
    // run in two halves: send starts the round on the pool's threads and
    // returns (the orders must stay as they are until receive); receive
    // steps what the pool has not taken yet, waits for the round's end and
    // throws what run would have thrown. A round in flight holds its
    // consoles as run does; a second send throws std::runtime_error.
    void send(const uint8_t* todo, const int64_t* actions, const int64_t* noops);
    void receive();
    bool sending() const { return in_flight; }

    // Results of the latest round, per copy.
    std::vector<uint8_t> observations;  // size() * observation_size()
    std::vector<double> rewards;
    std::vector<uint8_t> terminated;
    std::vector<int64_t> frames;
    std::vector<int64_t> values;  // size() * variables, the latest values
    std::vector<int32_t> buttons;  // size() * 2, the buttons held

    std::vector<Pcg64> streams;  // the copies' random streams (sticky actions)

private:
    struct Copy {
        NESUnit* unit;
        const uint8_t* start;
        size_t start_size;
        std::vector<uint8_t> pool;  // the capture to pool with
        std::vector<int64_t> previous;  // the variables' values after the step before
        int64_t lives = 0;
    };

    Settings config;
    size_t obs_size = 0;
    std::vector<Copy> copies;

    // The round being run.
    const uint8_t* round_todo = nullptr;
    const int64_t* round_actions = nullptr;
    const int64_t* round_noops = nullptr;
    std::atomic<size_t> next_copy{0};
    std::mutex failure_mutex;
    std::string failure;
    bool in_flight = false;

    // The pool: workers wait for a new generation, share out the copies,
    // and report when the round has none left for them. Waiting threads
    // spin for a short while before they sleep, since waking a sleeping
    // thread can take as long as a frame of emulation.
    std::vector<std::thread> workers;
    std::mutex pool_mutex;  // guards the sleeps on the two conditions
    std::condition_variable round_started;
    std::condition_variable round_ended;
    std::atomic<uint64_t> generation{0};
    std::atomic<size_t> busy{0};
    std::atomic<bool> quitting{false};

    void worker_loop();
    void work();
    void acquire();
    void release(size_t count);
    void step_copy(size_t index, const int64_t* action);
    void reset_copy(size_t index, int64_t noops);
    void press(size_t index, int player, int mask);
    void capture(size_t index);
    void observe(size_t index);
    void read_values(size_t index);
    void score(size_t index);
};

}  // namespace batch
