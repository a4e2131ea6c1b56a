#pragma once
// The console host: one emulated console (NESUnit) and the holder of a
// controller that Python owns (ControllerWrapper). No Python headers here, so
// the C++ tests link this code as it is.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "apu.h"
#include "controller.h"
#include "cpu.h"
#include "ppu.h"
#include "rom.h"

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

// One emulated console: builds its components, wires them, steps them in the
// clock ratio of the real machine and keeps its save folder.
class NESUnit {
public:
    int64_t start_time = 0;
    std::atomic<int64_t> elapsed{0};
    std::function<void()> perframefunc;
    std::string save_dir;  // folder of the state slots; empty means none
    NES::Controller controller1;
    NES::Controller controller2;
    std::unique_ptr<NES::CPU> cpu;
    std::unique_ptr<NES::PPU> ppu;
    std::unique_ptr<NES::APU> apu;
    std::unique_ptr<NES::ROM> rom;
    std::atomic<bool> running{false};
    std::atomic<bool> paused{false};
    std::atomic<int64_t> pause_offset{0};
    std::thread run_thread;
    // This console's own per-game folder (holds its battery file); empty for a
    // console built without a cartridge. Unlike the global config_dir it never
    // changes when another console is built.
    std::string game_dir;

    NESUnit();
    explicit NESUnit(const char* path);
    ~NESUnit();
    NESUnit(const NESUnit&) = delete;
    NESUnit& operator=(const NESUnit&) = delete;

    // One CPU instruction, then the APU and the PPU catch up with it.
    void single_cycle();
    // Steps until the PPU completes a frame.
    void runFrame();
    // Replaces the per-frame function; an empty one restores the do-nothing default.
    void perFrame(const std::function<void()>& f);

    int64_t frame_count() const { return ppu->frames; }
    int64_t cycle_count() const { return cpu->cycles; }

    // Plugs `c` into port 0 ($4016) or 1 ($4017); throws std::invalid_argument for other ports.
    void setController(ControllerWrapper& c, int port);

    // Save folder.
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
    // from any thread while another one steps the console; it waits at most
    // for one block copy of the stepping thread.
    bool getAudio(uint8_t* out) { return apu->take_block(out); }

private:
    void build();
};
