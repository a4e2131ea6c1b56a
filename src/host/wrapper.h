#pragma once
// The console host: one emulated console (NESUnit) and the holder of a
// controller that Python owns (ControllerWrapper). No Python headers here, so
// the C++ tests link this code as it is.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "build.h"
#include "controller.h"
#include "debugger.h"

// A standard controller owned by a Python "Controller" object.
class ControllerWrapper {
public:
    NES::Controller controller;
};

// Bytes of one sound block handed out by getAudio: BUFFER_LEN signed 16-bit samples.
constexpr int AUDIO_BLOCK_BYTES = NES::BUFFER_LEN * 2;

// Name of the folder under HOME/.config that holds every game's folder.
constexpr const char* PROGRAM_FOLDER = "Quillsim";

// Game name (the per-game folder's name) derived from a cartridge path: the
// last path component without its last extension, spaces replaced by '_'.
// A name that would leave its folder ("", ".", "..") becomes "_".
std::string game_name(const std::string& path);

// Readings of the steady (monotonic) clock, in nanoseconds.
int64_t monotonic_ns();
// Sleeps until the steady clock reaches `deadline_ns`; a signal does not end
// the sleep early.
void sleep_until_ns(int64_t deadline_ns);
// Nanoseconds that `cycles` CPU cycles last at `clock_speed` Hz, rounded down;
// exact in 64-bit arithmetic for any cycle count a console can reach.
int64_t cycles_to_ns(int64_t cycles, int32_t clock_speed);

using FrameFunction = std::function<void()>;
using SharedFrameFunction = std::shared_ptr<const FrameFunction>;

// One emulated console: builds its machine (build_machine), steps it in the
// clock ratio of the real machine, runs it in real time on its own thread and
// keeps its save folder.
class NESUnit : public Machine {
public:
    // How a console is driven by its run thread.
    enum class RunState { idle, running, stopping };

    int64_t start_time = 0;
    std::atomic<int64_t> elapsed{0};
    // Called once per completed frame. Held by shared ownership: the run
    // thread keeps its own reference while it calls it, so replacing it never
    // releases a function that is being called.
    SharedFrameFunction perframefunc;
    // Kept by perFrame: each extension that links this code has its own
    // do-nothing default, so the function itself cannot tell.
    std::atomic<bool> frame_function_set{false};
    std::string save_dir;  // folder of the state slots; empty means none
    NES::Controller controller1;
    NES::Controller controller2;
    // Watches, patches and the trace, made by debug() when first asked for.
    std::unique_ptr<debugging::Debugger> debugger;
    // Bytes of the machine's state image: its layout is fixed by the
    // cartridge, so it is worked out once.
    size_t image_size = 0;
    // Bytes of the fields in this console's compact images.
    size_t compact_fields_size = 0;
    // Views of the CPU's or the PPU's memory were handed to Python (see
    // ROM::memory_shared, which follows it).
    bool memory_shared = false;
    void share_memory();
    std::atomic<bool> running{false};
    std::atomic<bool> paused{false};
    std::atomic<int64_t> pause_offset{0};
    std::thread run_thread;
    // This console's own per-game folder (holds its battery file); empty for a
    // console built without a cartridge. Unlike the global config_dir it never
    // changes when another console is built.
    std::string game_dir;

    // Run-thread control. The members from run_state to frame_driver are
    // guarded by control_mutex; running, paused, elapsed and pause_offset are
    // also read without it.
    std::mutex control_mutex;
    std::condition_variable control_changed;
    // Set while a stop, a pause or a hold is asked for: the one flag the run
    // thread reads after every step.
    std::atomic<bool> attention{false};
    RunState run_state = RunState::idle;
    // The run thread leaves the machine alone: it is parked between two
    // steps, asleep, inside the per-frame function, or gone.
    bool thread_quiet = true;
    bool parked = false;  // waiting between two steps (paused or held)
    int holds = 0;        // callers that need the machine to stand still
    std::thread::id thread_id;     // the run thread while it exists
    std::thread::id frame_driver;  // the thread inside runFrame, if any
    int64_t start_cycles = 0;      // CPU cycles at the latest start
    // The counters as the run thread shows them to other threads while it
    // steps: stored before it starts stepping and after every look at the
    // clock.
    std::atomic<int64_t> shown_frames{0};
    std::atomic<int64_t> shown_cycles{0};
    // The console this console's run thread is stopping (waiting for its run
    // thread to end), from its per-frame function; guarded by a global mutex.
    NESUnit* waiting_for = nullptr;
    // Calls the per-frame function on the run thread. The Python layer sets it
    // (to take the interpreter lock and report errors the Python way); when it
    // is empty the function is called directly and an error it raises is
    // printed on standard error. It must not let an exception escape.
    std::function<void(SharedFrameFunction)> call_on_run_thread;

    // A console with the blank cartridge and no save folder.
    NESUnit();
    // A console for the cartridge image `bytes`, as if it were read from a
    // file named `name`: its game folder is HOME/.config/Quillsim/NAME (NAME
    // the game_name of `name`), with `home` for HOME when given, the user's
    // home folder otherwise; the battery file there fills its battery RAM.
    // Throws std::invalid_argument for bytes that are not a usable image
    // (before any folder is made), std::runtime_error when there is no home
    // folder, std::filesystem::filesystem_error when a folder cannot be made.
    NESUnit(const uint8_t* bytes, size_t size, const std::string& name,
            const std::optional<std::string>& home = std::nullopt);
    // The console for the image file at `path`: its bytes, named by `path`.
    // Also throws std::system_error for a file that cannot be read and
    // std::invalid_argument for one that cannot be an image.
    explicit NESUnit(const char* path);
    ~NESUnit();
    NESUnit(const NESUnit&) = delete;
    NESUnit& operator=(const NESUnit&) = delete;

    // The console's debugger (made on first use).
    debugging::Debugger& debug();
    // One CPU instruction, then the APU and the PPU catch up with it.
    void single_cycle();
    // Steps until the PPU completes a frame.
    void runFrame();
    // Replaces the per-frame function; an empty one restores the do-nothing default.
    void perFrame(const std::function<void()>& f);
    // Whether a per-frame function other than the do-nothing default is set.
    bool has_frame_function() const { return frame_function_set.load(std::memory_order_acquire); }

    // Real-time run thread. start throws std::runtime_error while a thread
    // runs or a runFrame is in progress. stop ends the thread, then writes the
    // battery file; without a running thread it still writes the file and
    // then throws std::runtime_error. Both block until the thread has ended:
    // callers holding a lock the per-frame function needs must give it up
    // first. halt ends the thread without writing anything (destruction).
    // None of them may be called on the run thread itself (from the per-frame
    // function): stop throws there, and a console must not be destroyed there.
    // From the per-frame function of another console they may be called, but
    // stop throws std::runtime_error where waiting would close a ring of run
    // threads waiting for each other (A's stopping B while B's stops A).
    void start();
    void set_pause(bool p);
    void stop();
    void halt();
    // A run thread exists (running, or being stopped); stop and halt may
    // then have to wait for it.
    bool thread_alive();

    // While a Hold exists the run thread does not step: it waits between two
    // instructions (or inside the per-frame function, where the machine stands
    // still too). Taken by the operations that read or change the machine as
    // a whole while the thread may run.
    class Hold {
    public:
        explicit Hold(NESUnit& unit);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        NESUnit& unit;
    };

    // The PPU's frames and the CPU's cycles. Safe from any thread while the
    // run thread steps: another thread then reads the values the run thread
    // last showed (at most a millisecond of emulated time old), and the
    // machine's own ones while the thread stands still.
    int64_t frame_count() { return counter(shown_frames, ppu->frames); }
    int64_t cycle_count() { return counter(shown_cycles, cpu->cycles); }

    // Replaces the cartridge by `image` (one the image constructors do not
    // make: the Famicom Disk System's) in a machine built anew; the console
    // keeps its game folder, and no battery file is read. Throws
    // std::runtime_error while a run thread exists.
    void mount(std::unique_ptr<NES::ROM> image);

    // Plugs `c` into port 0 ($4016) or 1 ($4017); throws std::invalid_argument for other ports.
    void setController(ControllerWrapper& c, int port);

    // Save folder: makes the game folder of the cartridge at `path` under the
    // user's home folder, and makes it this console's.
    void detectOS(const char* path);
    bool setSaveDir(std::string dir);
    std::string getSaveDir() const { return save_dir; }

    // State slots. Both throw std::runtime_error when the console has no save
    // folder, std::system_error (filesystem_error naming the slot path) when
    // the file cannot be written or read. `load` returns false when the slot
    // has no file and throws std::invalid_argument for a file that is not a
    // state image; on every failure the machine is left as it was.
    void save(int slot);
    bool load(int slot);
    std::string slot_path(int slot) const;

    // The machine's state image, the bytes a state slot file holds: its size
    // is given to `allocate`, which returns where to write it.
    void save_image(const std::function<uint8_t*(size_t)>& allocate);
    // The same as a compact image: everything but the picture and what the
    // console rebuilds from the cartridge (ROM banks, unused memory).
    void save_compact_image(const std::function<uint8_t*(size_t)>& allocate);
    // Loads a state image of `size` bytes with the checks of `load`: throws
    // std::invalid_argument, saying why, for bytes that are not a state of
    // this console, and then leaves the machine as it was.
    void load_image(const uint8_t* image, size_t size);
    // Presses the console's Reset button: the CPU's reset sequence, the APU
    // silenced, the PPU's registers as after a reset; memory and the
    // cartridge board are kept.
    void press_reset();

    // Writes $6000-$7FFF into this console's battery file when the cartridge
    // has battery RAM (atomically: a failed write keeps the previous file).
    // Throws std::system_error when the file cannot be written.
    void write_battery();
    std::string battery_path() const;

    // Memory views: the data behind Python's live arrays.
    uint8_t* cpuMem() { return cpu->memory; }
    uint8_t* ppuMem() { return ppu->memory; }
    uint8_t* OAM() { return ppu->oam; }
    uint8_t* getImg() { return &ppu->picture[0][0][0]; }

    // Sound: copies the newest completed block of samples (AUDIO_BLOCK_BYTES
    // bytes) into `out` and marks it taken; false when none is waiting. Safe
    // from any thread while another one steps the console, which meets the
    // lock only when it starts a new block (and then waits at most for this copy).
    bool getAudio(uint8_t* out) { return apu->take_block(out); }
    // Whether a block waits for getAudio (another thread may take it first).
    bool audio_waiting() const { return apu->block_waiting(); }

private:
    NESUnit(const std::vector<uint8_t>& image, const char* path);
    void make_game_folder(const std::string& name, const std::optional<std::string>& home);
    void build(std::unique_ptr<NES::ROM> image, const std::string& battery_file);
    void call_frame_function();
    // Run thread.
    void operation_thread();
    void run_loop();
    void step_on_thread();
    void frame_completed_on_thread();
    bool park();
    void sleep_quietly_until(int64_t deadline_ns);
    void begin_quiet();
    void end_quiet();
    void update_attention();
    void show_counters();
    int64_t counter(const std::atomic<int64_t>& shown, const int64_t& own);
    void end_thread(bool write_battery_file);
};
