// NESUnit (one console: building, frames, states, battery file, run thread)
// and ControllerWrapper (see wrapper.h).
#include "wrapper.h"

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "files.h"
#include "glob_const.h"
#include "safe_file.h"
#include "savestate.h"
#include "scheduler.h"

namespace fs = std::filesystem;

namespace {

void do_nothing() {}

// The console whose run thread this is (nullptr on other threads).
thread_local NESUnit* running_unit = nullptr;

// Who waits for whom: a run thread that stops another console waits for that
// console's run thread to end. Such waits must never form a ring (A's thread
// waiting for B's while B's waits for A's), which would wait forever.
std::mutex& waits_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Records, while it exists, that the run thread of `waiter` (if the caller is
// one) waits for `target`'s run thread; throws std::runtime_error instead when
// that wait would close a ring.
class WaitRecord {
public:
    WaitRecord(NESUnit* waiter, NESUnit& target) : waiter_(waiter) {
        if (waiter_ == nullptr) return;
        const std::lock_guard<std::mutex> lock(waits_mutex());
        for (const NESUnit* unit = &target; unit != nullptr; unit = unit->waiting_for)
            if (unit == waiter_)
                throw std::runtime_error(
                    "stop: this console's run thread is itself waiting (through the per-frame functions of "
                    "the consoles it stops) for the run thread calling stop, so each would wait for the "
                    "other forever; stop it from another thread, or call setPaused(True)");
        waiter_->waiting_for = &target;
    }
    ~WaitRecord() {
        if (waiter_ == nullptr) return;
        const std::lock_guard<std::mutex> lock(waits_mutex());
        waiter_->waiting_for = nullptr;
    }
    WaitRecord(const WaitRecord&) = delete;
    WaitRecord& operator=(const WaitRecord&) = delete;

private:
    NESUnit* const waiter_;
};

// Pacing of the run thread. The clock is read once per millisecond of
// emulated time, and the thread sleeps only when the emulation is at least a
// millisecond ahead of the wall clock: it then sleeps until the two meet. So
// the emulation leads real time by 0 to about 2 ms and sleeps some 500 times
// a second; frames (16.6 ms) and sound blocks (23.2 ms) come out evenly.
constexpr int64_t PACING_CHECKS_PER_SECOND = 1000;
constexpr int64_t MIN_SLEEP_NS = 1'000'000;
// A thread further behind than this (about three frames: the machine was
// busy, or the per-frame function waited long for the interpreter lock) gives
// up the backlog instead of running flat out to catch up. So does one further
// ahead (a state with a later clock was loaded): it does not sleep the
// difference away, and stop() never waits for a long sleep.
constexpr int64_t MAX_LAG_NS = 50'000'000;

constexpr const char* HORIZON_REACHED =
    "runFrame: the console's clock has reached the end of its range (2^46 - 2^40 CPU cycles, about 447 days "
    "of emulated time); load an earlier state or build a new console";

// A state saved at the horizon could not run a frame, so no state loads with
// such a clock, and none is saved.
void refuse_save_at_horizon(const NES::CPU& cpu) {
    if (cpu.cycles >= NES::CLOCK_HORIZON)
        throw std::runtime_error(
            "saveState: the console's clock has reached the end of its range (2^46 - 2^40 CPU cycles, about 447 "
            "days of emulated time), where a state could not run; load an earlier state or build a new console");
}

// While it exists, the calling thread has the asynchronous signals blocked:
// everything except the faults that a thread raises against itself. A thread
// started meanwhile inherits the mask. Windows has no such signals.
class AsyncSignalsBlocked {
public:
#if defined(_WIN32)
    AsyncSignalsBlocked() {}
#else
    AsyncSignalsBlocked() {
        sigset_t set;
        sigfillset(&set);
        for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) sigdelset(&set, fault);
        pthread_sigmask(SIG_BLOCK, &set, &previous);
    }
    ~AsyncSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }

private:
    sigset_t previous;
#endif
};

}  // namespace

int64_t monotonic_ns() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

void sleep_until_ns(int64_t deadline_ns) {
    // The standard library resumes a sleep that a signal interrupted.
    const std::chrono::steady_clock::time_point deadline{
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(deadline_ns))};
    std::this_thread::sleep_until(deadline);
}

int64_t cycles_to_ns(int64_t cycles, int32_t clock_speed) {
    // Whole seconds and the remainder apart, so that no product overflows.
    const int64_t seconds = cycles / clock_speed;
    const int64_t rest = cycles % clock_speed;
    return seconds * 1'000'000'000 + rest * 1'000'000'000 / clock_speed;
}

std::string game_name(const std::string& path) {
    std::string name = path;
    bool extension_cut = false;
    size_t start = 0;
    for (size_t i = name.size(); i-- > 0;) {
        const char c = name[i];
        if (c == '/' || c == '\\') {
            start = i + 1;
            break;
        }
        if (c == '.' && !extension_cut) {
            name.resize(i);
            extension_cut = true;
        }
    }
    name.erase(0, start);
    for (char& c : name)
        if (c == ' ') c = '_';
    if (name.empty() || name == "." || name == "..") name = "_";
    return name;
}

NESUnit::NESUnit() : perframefunc(std::make_shared<const FrameFunction>(do_nothing)) {
    NES::startup_print("No rom specified.\n");
    auto blank = std::make_unique<NES::ROM>();
    NES::startup_print("rom created.\n");
    build(std::move(blank), std::string());
    std::fflush(stdout);
}

NESUnit::NESUnit(const uint8_t* bytes, size_t size, const std::string& name, const std::optional<std::string>& home)
    : perframefunc(std::make_shared<const FrameFunction>(do_nothing)) {
    // The image is parsed first, so that one that cannot be used creates no folders.
    auto image = std::make_unique<NES::ROM>(size, bytes);
    make_game_folder(name, home);
    build(std::move(image), battery_path());
    std::fflush(stdout);
}

NESUnit::NESUnit(const char* path) : NESUnit(NES::read_image_file(path), path) {}

NESUnit::NESUnit(const std::vector<uint8_t>& image, const char* path) : NESUnit(image.data(), image.size(), path) {}

void NESUnit::build(std::unique_ptr<NES::ROM> image, const std::string& battery_file) {
    build_machine(*this, std::move(image), battery_file);
    cpu->set_controller(&controller1, 0);
    cpu->set_controller(&controller2, 1);
    image_size = NES::state_image_size(*cpu, *ppu, *apu);
    compact_fields_size = NES::compact_fields_size(*cpu, *ppu, *apu);
    rom->memory_shared = memory_shared;
}

void NESUnit::share_memory() {
    memory_shared = true;
    rom->memory_shared = true;
}

void NESUnit::mount(std::unique_ptr<NES::ROM> image) {
    if (thread_alive()) throw std::runtime_error("a cartridge cannot be changed while the console runs");
    build(std::move(image), std::string());
    std::fflush(stdout);
}

NESUnit::~NESUnit() {
    halt();
    debugger.reset();
    rom.reset();
    cpu.reset();
    ppu.reset();
    apu.reset();
}

void NESUnit::single_cycle() {
    NES::step(*cpu, *apu, *ppu, [this] { call_frame_function(); });
}

void NESUnit::call_frame_function() {
    const SharedFrameFunction f = std::atomic_load(&perframefunc);
    (*f)();
}

void NESUnit::runFrame() {
    const std::thread::id me = std::this_thread::get_id();
    bool outermost = false;
    {
        const std::lock_guard<std::mutex> lock(control_mutex);
        if (run_state != RunState::idle)
            throw std::runtime_error("runFrame: the console is running on its own thread; call stop() first");
        if (frame_driver != std::thread::id() && frame_driver != me)
            throw std::runtime_error("runFrame: another thread is running a frame of this console");
        if (cpu->cycles >= NES::CLOCK_HORIZON) throw std::runtime_error(HORIZON_REACHED);
        outermost = frame_driver == std::thread::id();
        frame_driver = me;
    }
    struct Release {
        NESUnit& unit;
        bool outermost;
        ~Release() {
            if (!outermost) return;
            const std::lock_guard<std::mutex> lock(unit.control_mutex);
            unit.frame_driver = std::thread::id();
        }
    } release{*this, outermost};
    NES::run_frame(*cpu, *apu, *ppu, [this] { call_frame_function(); });
    // What a watch's function raised, now that the frame driver has left
    // the machine consistent.
    if (debugger) debugger->rethrow();
}

debugging::Debugger& NESUnit::debug() {
    if (!debugger) debugger = std::make_unique<debugging::Debugger>(*cpu);
    return *debugger;
}

void NESUnit::perFrame(const std::function<void()>& f) {
    SharedFrameFunction next = std::make_shared<const FrameFunction>(f ? f : FrameFunction(do_nothing));
    // The previous function is released here, after the replacement is in
    // place, unless the run thread is calling it: then it goes when that call ends.
    const SharedFrameFunction previous = std::atomic_exchange(&perframefunc, std::move(next));
    frame_function_set.store(static_cast<bool>(f), std::memory_order_release);
}

void NESUnit::setController(ControllerWrapper& c, int port) {
    if (port != 0 && port != 1)
        throw std::invalid_argument("controller port must be 0 or 1, not " + std::to_string(port));
    const Hold hold(*this);
    cpu->set_controller(&c.controller, static_cast<uint8_t>(port));
}

// ---------------------------------------------------------------- run thread

void NESUnit::update_attention() {
    attention.store(!running || paused || holds > 0, std::memory_order_relaxed);
}

void NESUnit::show_counters() {
    shown_frames.store(ppu->frames, std::memory_order_relaxed);
    shown_cycles.store(cpu->cycles, std::memory_order_relaxed);
}

int64_t NESUnit::counter(const std::atomic<int64_t>& shown, const int64_t& own) {
    const std::lock_guard<std::mutex> lock(control_mutex);
    // While the run thread steps, only it reads the machine's own counters.
    return thread_quiet ? own : shown.load(std::memory_order_relaxed);
}

void NESUnit::start() {
    const std::lock_guard<std::mutex> lock(control_mutex);
    if (run_state == RunState::running) throw std::runtime_error("start: the console is already running");
    if (run_state == RunState::stopping) throw std::runtime_error("start: the console is still stopping");
    if (frame_driver != std::thread::id()) throw std::runtime_error("start: runFrame is in progress");
    start_cycles = cpu->cycles;
    show_counters();
    pause_offset = 0;
    elapsed = 0;
    running = true;
    thread_quiet = false;
    parked = false;
    update_attention();
    start_time = monotonic_ns();
    // The thread is born with the asynchronous signals blocked, so that they
    // reach the interpreter's own threads and never cut the thread's sleeps.
    try {
        const AsyncSignalsBlocked blocked;
        run_thread = std::thread(&NESUnit::operation_thread, this);
    } catch (...) {
        running = false;
        thread_quiet = true;
        update_attention();
        throw;
    }
    thread_id = run_thread.get_id();
    run_state = RunState::running;
}

void NESUnit::set_pause(bool p) {
    const std::lock_guard<std::mutex> lock(control_mutex);
    if (!p && paused && parked) {
        // A resume: the time the thread has stood still since it parked does
        // not count as running time, so it does not race to make it up.
        const int64_t now = monotonic_ns() - start_time;
        pause_offset += now - elapsed;
        elapsed = now;
    }
    paused = p;
    update_attention();
    control_changed.notify_all();
}

void NESUnit::stop() { end_thread(true); }

void NESUnit::halt() { end_thread(false); }

bool NESUnit::thread_alive() {
    const std::lock_guard<std::mutex> lock(control_mutex);
    return run_state != RunState::idle;
}

void NESUnit::end_thread(bool write_battery_file) {
    std::unique_lock<std::mutex> lock(control_mutex);
    if (thread_id == std::this_thread::get_id())
        throw std::runtime_error("stop: cannot be called from the per-frame function of the running console "
                                 "(it runs on the console's own thread); call setPaused(True) there, or stop() "
                                 "from another thread");
    if (run_state == RunState::idle && !write_battery_file) return;
    // Whatever follows may wait for this console's run thread to end.
    lock.unlock();
    const WaitRecord wait(running_unit, *this);
    lock.lock();
    control_changed.wait(lock, [this] { return run_state != RunState::stopping; });
    if (run_state == RunState::idle && !write_battery_file) return;
    const bool was_running = run_state == RunState::running;
    // Stopping keeps start and runFrame away until the battery file is written.
    run_state = RunState::stopping;
    std::thread thread = std::move(run_thread);
    running = false;
    update_attention();
    control_changed.notify_all();
    lock.unlock();

    struct BackToIdle {
        NESUnit& unit;
        ~BackToIdle() {
            const std::lock_guard<std::mutex> lock(unit.control_mutex);
            unit.run_state = RunState::idle;
            unit.control_changed.notify_all();
        }
    } back_to_idle{*this};
    if (thread.joinable()) thread.join();
    if (write_battery_file) write_battery();
    if (!was_running) throw std::runtime_error("stop: the console is not running");
}

NESUnit::Hold::Hold(NESUnit& u) : unit(u) {
    std::unique_lock<std::mutex> lock(unit.control_mutex);
    ++unit.holds;
    unit.update_attention();
    // The run thread itself (in its per-frame function) is not stepping.
    if (unit.thread_id == std::this_thread::get_id()) return;
    unit.control_changed.wait(lock, [this] { return unit.thread_quiet; });
}

NESUnit::Hold::~Hold() {
    const std::lock_guard<std::mutex> lock(unit.control_mutex);
    --unit.holds;
    unit.update_attention();
    unit.control_changed.notify_all();
}

void NESUnit::operation_thread() {
    running_unit = this;
    // However the thread ends, holders and stop learn that it is gone.
    struct Gone {
        NESUnit& unit;
        ~Gone() {
            const std::lock_guard<std::mutex> lock(unit.control_mutex);
            unit.thread_quiet = true;
            unit.parked = false;
            unit.thread_id = std::thread::id();
            unit.control_changed.notify_all();
        }
    } gone{*this};
    run_loop();
}

void NESUnit::run_loop() {
    const int32_t clock_speed = std::max<int32_t>(cpu->clock_speed, 1);
    const int64_t check_cycles = std::max<int64_t>(clock_speed / PACING_CHECKS_PER_SECOND, 1);
    int64_t given_up_ns = 0;  // differences dropped while far behind or ahead
    for (;;) {
        // A state loaded meanwhile may move the clock either way: unsigned,
        // a move back counts as a check being due too.
        const int64_t from = cpu->cycles;
        while (!attention.load(std::memory_order_relaxed)) {
            step_on_thread();
            if (static_cast<uint64_t>(cpu->cycles - from) >= static_cast<uint64_t>(check_cycles)) break;
        }
        show_counters();
        if (attention.load(std::memory_order_relaxed) || cpu->cycles >= NES::CLOCK_HORIZON) {
            if (!park()) return;
            continue;
        }
        const int64_t now = monotonic_ns();
        elapsed = now - start_time;
        const int64_t emulated = cycles_to_ns(cpu->cycles - start_cycles, clock_speed);
        const int64_t lead = emulated - (elapsed - pause_offset - given_up_ns);
        if (lead < -MAX_LAG_NS || lead > MAX_LAG_NS)
            given_up_ns -= lead;
        else if (lead >= MIN_SLEEP_NS)
            sleep_quietly_until(now + lead);
    }
}

void NESUnit::step_on_thread() {
    NES::step(*cpu, *apu, *ppu, [this] { frame_completed_on_thread(); });
}

void NESUnit::frame_completed_on_thread() {
    begin_quiet();
    {
        SharedFrameFunction f = std::atomic_load(&perframefunc);
        try {
            if (call_on_run_thread) {
                call_on_run_thread(std::move(f));
            } else {
                (*f)();
            }
        }
#if defined(__GLIBCXX__)
        catch (abi::__forced_unwind&) {
            throw;  // the thread is being ended from outside
        }
#endif
        catch (const std::exception& error) {
            std::fprintf(stderr, "vintara: the per-frame function failed on the run thread: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "vintara: the per-frame function failed on the run thread\n");
        }
    }  // our reference to the function goes while quiet: releasing it may take the interpreter lock
    end_quiet();
}

bool NESUnit::park() {
    std::unique_lock<std::mutex> lock(control_mutex);
    if (!running) return false;
    elapsed = monotonic_ns() - start_time;  // the last step ended now
    parked = true;
    thread_quiet = true;
    control_changed.notify_all();
    if (cpu->cycles >= NES::CLOCK_HORIZON && !paused && holds == 0)
        std::fprintf(stderr, "vintara: the console's clock has reached the end of its range (about 447 days of "
                             "emulated time): it stands still until an earlier state is loaded\n");
    // At the clock's horizon it stands still as if paused; a state loaded
    // meanwhile (by a holder) may move the clock back.
    control_changed.wait(lock, [this] {
        return !running || (!paused && holds == 0 && cpu->cycles < NES::CLOCK_HORIZON);
    });
    parked = false;
    if (!running) return false;
    show_counters();  // a holder may have loaded a state meanwhile
    thread_quiet = false;
    return true;
}

void NESUnit::sleep_quietly_until(int64_t deadline_ns) {
    begin_quiet();
    sleep_until_ns(deadline_ns);
    end_quiet();
}

void NESUnit::begin_quiet() {
    const std::lock_guard<std::mutex> lock(control_mutex);
    thread_quiet = true;
    control_changed.notify_all();
}

void NESUnit::end_quiet() {
    std::unique_lock<std::mutex> lock(control_mutex);
    control_changed.wait(lock, [this] { return holds == 0; });
    show_counters();
    thread_quiet = false;
}

namespace {

// The home folder: `given` when there is one, else HOME; on Windows, where
// HOME is usually not set, the profile folder in its place.
bool home_folder(const std::optional<std::string>& given, std::string& home) {
    if (given) {
        home = *given;
        if (!home.empty()) return true;
    } else if (NES::environment_variable("HOME", home) && !home.empty()) {
        return true;
    }
#if defined(_WIN32)
    if (NES::environment_variable("USERPROFILE", home) && !home.empty()) return true;
#endif
    return false;
}

// Guards the global folder of the console built last.
std::mutex& config_dir_mutex() {
    static std::mutex mutex;
    return mutex;
}

#if defined(_WIN32)
constexpr const char* SYSTEM_NAME = "WINDOWS";
#elif defined(__APPLE__)
constexpr const char* SYSTEM_NAME = "MACOS";
#else
constexpr const char* SYSTEM_NAME = "LINUX";
#endif

}  // namespace

void NESUnit::detectOS(const char* path) { make_game_folder(path, std::nullopt); }

void NESUnit::make_game_folder(const std::string& cartridge_name, const std::optional<std::string>& given_home) {
    const std::string name = game_name(cartridge_name);
    std::string home;
    if (!home_folder(given_home, home))
        throw std::runtime_error("HOME is not set: cannot find the save folder HOME/.config/" +
                                 std::string(PROGRAM_FOLDER));
    std::string dir = home + "/.config";
    NES::startup_print("%s, %s\n", SYSTEM_NAME, dir.c_str());
    if (!fs::exists(NES::file_path(dir))) fs::create_directories(NES::file_path(dir));
    dir += '/';
    dir += PROGRAM_FOLDER;
    if (!fs::exists(NES::file_path(dir))) fs::create_directory(NES::file_path(dir));
    dir += '/';
    dir += name;
    NES::startup_print("%s\n", dir.c_str());
    if (fs::exists(NES::file_path(dir)))
        NES::startup_print("Folder already exists. Checking for save...\n");
    else
        fs::create_directory(NES::file_path(dir));
    {
        const std::lock_guard<std::mutex> lock(config_dir_mutex());
        NES::config_dir = dir;
        NES::sep = '/';
    }
    save_dir = dir;
    game_dir = dir;
}

bool NESUnit::setSaveDir(std::string dir) {
    if (dir.empty() || !fs::exists(NES::file_path(dir))) return false;
    save_dir = std::move(dir);
    return true;
}

std::string NESUnit::slot_path(int slot) const {
    if (save_dir.empty())
        throw std::runtime_error("this console has no save folder (it was built without a cartridge): "
                                 "call setSaveDir first");
    return save_dir + '/' + std::to_string(slot);
}

void NESUnit::save(int slot) {
    const std::string path = slot_path(slot);
    std::unique_ptr<uint8_t[]> image;
    {
        const Hold hold(*this);
        refuse_save_at_horizon(*cpu);
        image.reset(new uint8_t[image_size]);  // not zeroed: the image fills it
        NES::save_machine(image.get(), image_size, *cpu, *ppu, *apu);
    }
    write_file_atomically(path, image.get(), image_size, false);
}

bool NESUnit::load(int slot) {
    const std::string path = slot_path(slot);
    if (!fs::exists(NES::file_path(path))) return false;
    // One byte more than the longest image, to tell a longer file from one that fits.
    const size_t limit = NES::STATE_SIZE + NES::MAX_TRAILER_SIZE + 1;
    std::unique_ptr<uint8_t[]> image;
    const size_t size = read_file(path, image, limit);
    std::string why;
    {
        const Hold hold(*this);
        why = NES::load_machine(image.get(), size, *cpu, *ppu, *apu, image_size);
    }
    if (!why.empty()) throw std::invalid_argument("state slot file " + path + " is not a state of this console: " + why);
    return true;
}

void NESUnit::save_image(const std::function<uint8_t*(size_t)>& allocate) {
    const Hold hold(*this);
    refuse_save_at_horizon(*cpu);
    NES::save_machine(allocate(image_size), image_size, *cpu, *ppu, *apu);
}

void NESUnit::save_compact_image(const std::function<uint8_t*(size_t)>& allocate) {
    const Hold hold(*this);
    refuse_save_at_horizon(*cpu);
    NES::save_compact(allocate, *cpu, *ppu, *apu, compact_fields_size);
}

void NESUnit::load_image(const uint8_t* image, size_t size) {
    std::string why;
    {
        const Hold hold(*this);
        why = NES::load_machine(image, size, *cpu, *ppu, *apu, image_size);
    }
    if (!why.empty()) throw std::invalid_argument("not a state of this console: " + why);
}

void NESUnit::press_reset() {
    const Hold hold(*this);
    // The PPU and the APU take the button at the moment the sequence starts;
    // the APU then runs through its seven cycles, and the PPU catches up at
    // the next step, as after any instruction.
    ppu->press_reset();
    apu->press_reset();
    if (rom->mapper) rom->mapper->press_reset();
    cpu->press_reset();
    apu->run_to_cpu();
}

std::string NESUnit::battery_path() const { return game_dir.empty() ? std::string() : game_dir + "/ram"; }

void NESUnit::write_battery() {
    if (!rom->battery || game_dir.empty()) return;
    const size_t size = cpu->battery_size();
    std::vector<uint8_t> ram(size + NES::Mapper::MAX_BATTERY_EXTRA);
    cpu->save_ram(ram.data());
    const size_t extra = cpu->save_battery_extra(ram.data() + size);
    write_file_atomically(battery_path(), ram.data(), size + extra, true);
}
