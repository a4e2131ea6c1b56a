// The console host: scheduler, save folder, state slots and battery file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "file_limit.h"
#include "glob_const.h"
#include "machine.h"
#include "portable.h"
#include "wrapper.h"

namespace fs = std::filesystem;

namespace {

// Points HOME at a fresh temporary folder for the test's lifetime (on
// Windows the profile folder too, the fallback for a missing HOME).
class TempHome : public ::testing::Test {
protected:
    fs::path home;
    SavedEnv saved_home{"HOME"};
    SavedEnv saved_profile{"USERPROFILE"};

    void SetUp() override {
        home = make_temp_folder("vintara-host-");
        set_env("HOME", home.string());
    }
    void TearDown() override { fs::remove_all(home); }

    fs::path game_folder(const std::string& name) const { return home / ".config" / "Quillsim" / name; }
    // The same folder as the console names it: joined with '/' on every platform.
    std::string game_folder_text(const std::string& name) const {
        return home.string() + "/.config/Quillsim/" + name;
    }

    std::string write_image(const std::string& file_name, const std::vector<uint8_t>& image) const {
        const fs::path path = home / file_name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
        return path.string();
    }
};

// 16 KB NROM image (mirrored at $C000) running `program` from $8000.
std::vector<uint8_t> program_image(const std::vector<uint8_t>& program, uint8_t flags6 = 0) {
    std::vector<uint8_t> image = make_ines(1, 0, 0, flags6);
    std::copy(program.begin(), program.end(), image.begin() + 16);
    image[16 + 0x3FFC] = 0x00;  // reset vector $8000
    image[16 + 0x3FFD] = 0x80;
    return image;
}

// LDA #2; STA $4014; JMP $8000: instructions of 2, 4 and 3 cycles give odd
// and even cycle totals.
const std::vector<uint8_t> DMA_LOOP = {0xA9, 0x02, 0x8D, 0x14, 0x40, 0x4C, 0x00, 0x80};

// Files in `folder` whose names end in ".tmp": temporary files left behind.
int leftover_temporaries(const fs::path& folder) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".tmp") ++count;
    return count;
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void expect_clocks_in_step(const NESUnit& unit) {
    const int64_t c = unit.cpu->cycles;
    ASSERT_EQ(unit.ppu->total_cycles, 3 * c);
    ASSERT_EQ(unit.apu->cycles, (c + 1) / 2);
}

}  // namespace

using HostScheduler = TempHome;

TEST_F(HostScheduler, NewConsoleCountsNothing) {
    NESUnit unit;
    EXPECT_EQ(unit.frame_count(), 0);
    EXPECT_EQ(unit.cycle_count(), 0);
    EXPECT_TRUE(unit.save_dir.empty());
}

TEST_F(HostScheduler, EveryStepKeepsApuAndPpuInClockRatio) {
    NESUnit unit(write_image("dma.nes", program_image(DMA_LOOP)).c_str());
    bool saw_odd = false;
    for (int i = 0; i < 12000; ++i) {  // more than one frame
        unit.single_cycle();
        saw_odd |= (unit.cpu->cycles % 2) != 0;
        expect_clocks_in_step(unit);
        if (HasFatalFailure()) return;
    }
    EXPECT_TRUE(saw_odd);
    EXPECT_GE(unit.frame_count(), 1);
}

TEST_F(HostScheduler, RunFrameCallsThePerFrameFunctionOncePerFrame) {
    NESUnit unit;
    std::vector<int64_t> seen;
    unit.perFrame([&] { seen.push_back(unit.ppu->frames); });
    for (int i = 0; i < 3; ++i) unit.runFrame();
    EXPECT_EQ(unit.frame_count(), 3);
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));
    expect_clocks_in_step(unit);
}

TEST_F(HostScheduler, EmptyPerFrameFunctionRestoresTheDefault) {
    NESUnit unit;
    unit.perFrame(std::function<void()>());
    EXPECT_NO_THROW(unit.runFrame());
    EXPECT_EQ(unit.frame_count(), 1);
}

TEST_F(HostScheduler, FailingPerFrameFunctionLeavesTheConsoleUsable) {
    NESUnit unit;
    unit.perFrame([] { throw std::runtime_error("callback failed"); });
    EXPECT_THROW(unit.runFrame(), std::runtime_error);
    EXPECT_EQ(unit.frame_count(), 1);
    unit.perFrame(std::function<void()>());
    unit.single_cycle();
    expect_clocks_in_step(unit);
    unit.runFrame();
    EXPECT_EQ(unit.frame_count(), 2);
}

TEST_F(HostScheduler, ControllerPortsOtherThanZeroAndOneAreRefused) {
    NESUnit unit;
    ControllerWrapper pad;
    for (int port : {-1, 2, 256}) EXPECT_THROW(unit.setController(pad, port), std::invalid_argument) << port;
    EXPECT_EQ(unit.cpu->controllers.plugged[0], &unit.controller1);
    EXPECT_EQ(unit.cpu->controllers.plugged[1], &unit.controller2);
    unit.setController(pad, 1);
    EXPECT_EQ(unit.cpu->controllers.plugged[1], &pad.controller);
}

using HostRunThread = TempHome;

namespace {

using namespace std::chrono_literals;

// Latches the controller on port 0, reads its eight bits into $10 (the first
// one ends in bit 7) and copies the whole report to $11, over and over.
const std::vector<uint8_t> READ_PAD_LOOP = {
    0xA9, 0x01, 0x8D, 0x16, 0x40,  // LDA #1; STA $4016
    0xA9, 0x00, 0x8D, 0x16, 0x40,  // LDA #0; STA $4016
    0xA2, 0x08,                    // LDX #8
    0xAD, 0x16, 0x40,              // loop: LDA $4016
    0x4A,                          // LSR A
    0x26, 0x10,                    // ROL $10
    0xCA,                          // DEX
    0xD0, 0xF7,                    // BNE loop
    0xA5, 0x10, 0x85, 0x11,        // LDA $10; STA $11
    0x4C, 0x00, 0x80,              // JMP $8000
};

// The report the game last read, taken while the run thread stands still.
uint8_t report_read_by_game(NESUnit& unit) {
    const NESUnit::Hold hold(unit);
    return unit.cpu->memory[0x11];
}

// Adds 1 to $10 over and over.
const std::vector<uint8_t> COUNT_LOOP = {0xE6, 0x10, 0x4C, 0x00, 0x80};  // INC $10; JMP $8000

// A read through a live view (as Python's arrays read) while the run thread
// may be writing the byte: unlocked by design, so the ThreadSanitizer run
// suppresses races under this name (tools/sanitizers/tsan.supp).
uint8_t read_live_view(const uint8_t* view, size_t offset) {
    return static_cast<const volatile uint8_t*>(view)[offset];
}

}  // namespace

TEST_F(HostRunThread, LiveViewsShowTheMemoryAsTheThreadWritesIt) {
    NESUnit unit(write_image("count.nes", program_image(COUNT_LOOP)).c_str());
    unit.start();
    const uint8_t* memory = unit.cpuMem();
    const uint8_t* picture = unit.getImg();
    const uint8_t first = read_live_view(memory, 0x10);
    bool moved = false;
    unsigned sum = 0;
    for (int i = 0; i < 10000 && !moved; ++i) {  // up to ten seconds
        for (size_t j = 0; j < 240 * 256 * 3; j += 97) sum += read_live_view(picture, j);
        moved = read_live_view(memory, 0x10) != first;
        if (!moved) std::this_thread::sleep_for(1ms);
    }
    unit.stop();
    EXPECT_TRUE(moved) << "no snapshot: the view shows the byte the game counts up";
    EXPECT_EQ(unit.cpuMem(), memory);  // the views stay where they were
    EXPECT_EQ(unit.getImg(), picture);
    (void)sum;
}

TEST_F(HostRunThread, ButtonsUpdatedFromAnotherThreadReachTheRunningGame) {
    NESUnit unit(write_image("pad.nes", program_image(READ_PAD_LOOP)).c_str());
    ControllerWrapper pad;
    unit.setController(pad, 0);
    unit.start();
    for (uint8_t report : {0x80, 0x01, 0x90, 0xFF, 0x00, 0x5A}) {
        pad.controller.press(report);
        bool seen = false;
        for (int i = 0; i < 10000 && !seen; ++i) {  // up to ten seconds
            seen = report_read_by_game(unit) == report;
            if (!seen) std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(seen) << "report " << int(report);
    }
    unit.stop();
}

TEST_F(HostRunThread, ALatchSeesAllButtonsOfOneUpdate) {
    NESUnit unit(write_image("pad.nes", program_image(READ_PAD_LOOP)).c_str());
    unit.cpu->clock_speed = INT32_MAX;  // never sleeps: updates land while it steps
    ControllerWrapper pad;
    const uint8_t left_half = 0xF0, right_half = 0x0F;
    pad.controller.press(left_half);
    unit.setController(pad, 0);
    unit.start();
    std::atomic<bool> done{false};
    std::thread presser([&] {
        for (bool left = false; !done; left = !left) pad.controller.press(left ? left_half : right_half);
    });
    std::vector<uint8_t> reports;
    for (int i = 0; i < 300; ++i) {
        std::this_thread::sleep_for(100us);
        reports.push_back(report_read_by_game(unit));
    }
    done = true;
    presser.join();
    unit.stop();
    for (uint8_t report : reports)
        if (report != 0xF0 && report != 0x0F && report != 0x00) ADD_FAILURE() << "mixed report " << int(report);
}

TEST(HostGameName, DerivedFromTheLastPathComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"game", "game"},
        {"a.b.nes", "a.b"},
        {"roms/game", "game"},
        {"roms.d/game", "game"},
        {"/home/u/roms/My Game (U).nes", "My_Game_(U)"},
        {"C:\\roms\\my game.nes", "my_game"},
        {"x/.nes", "_"},
        {".nes", "_"},
        {"roms/..", "_"},
        {"roms/...", "_"},
        {"", "_"},
        {"roms/", "_"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(game_name(path), name) << path;
}

using HostSaveFolder = TempHome;

TEST_F(HostSaveFolder, BuildsThePerGameFolderAndRemembersIt) {
    const std::string path = write_image("My Game.nes", make_ines(1, 0));
    // Neither HOME nor HOME/.config exist yet: every missing level is made.
    const fs::path user = home / "new" / "user";
    set_env("HOME", user.string());
    NESUnit unit(path.c_str());
    const fs::path folder = user / ".config" / "Quillsim" / "My_Game";
    EXPECT_TRUE(fs::is_directory(folder));
    const std::string folder_text = user.string() + "/.config/Quillsim/My_Game";
    EXPECT_EQ(unit.save_dir, folder_text);
    EXPECT_EQ(unit.game_dir, folder_text);
    EXPECT_EQ(NES::config_dir, folder_text);
    EXPECT_EQ(NES::sep, '/');
}

TEST_F(HostSaveFolder, MissingHomeIsAnError) {
    const std::string path = write_image("game.nes", make_ines(1, 0));
    unset_env("HOME");
    unset_env("USERPROFILE");
    EXPECT_THROW(NESUnit unit(path.c_str()), std::runtime_error);
}

TEST_F(HostSaveFolder, InvalidImageCreatesNoFolder) {
    std::vector<uint8_t> image = make_ines(1, 0);
    image[0] = 'X';
    const std::string path = write_image("bad.nes", image);
    EXPECT_THROW(NESUnit unit(path.c_str()), std::invalid_argument);
    EXPECT_FALSE(fs::exists(home / ".config"));
}

TEST_F(HostSaveFolder, SetSaveDirNeedsAnExistingEntry) {
    NESUnit unit;
    EXPECT_FALSE(unit.setSaveDir(""));
    EXPECT_FALSE(unit.setSaveDir((home / "missing").string()));
    EXPECT_TRUE(unit.save_dir.empty());
    EXPECT_TRUE(unit.setSaveDir(home.string()));
    EXPECT_EQ(unit.getSaveDir(), home.string());
}

using HostStateSlots = TempHome;

TEST_F(HostStateSlots, NoFolderMeansNoSlots) {
    NESUnit unit;
    EXPECT_THROW(unit.save(0), std::runtime_error);
    EXPECT_THROW(unit.load(0), std::runtime_error);
    ASSERT_TRUE(unit.setSaveDir(home.string()));
    unit.save(0);
    EXPECT_GT(fs::file_size(home / "0"), NES::STATE_SIZE);  // the slot layout, then the trailer
    EXPECT_TRUE(unit.load(0));
}

TEST_F(HostStateSlots, RoundTripRestoresTheMachineAndItsCounters) {
    NESUnit unit(write_image("dma.nes", program_image(DMA_LOOP)).c_str());
    unit.runFrame();
    unit.cpu->memory[0x0123] = 0x5A;
    unit.cpu->memory[0x6789] = 0xA5;
    unit.ppu->memory[0x2345] = 0x3C;
    const NES::CPU before = *unit.cpu;
    const std::vector<uint8_t> ppu_before(unit.ppu->memory, unit.ppu->memory + sizeof unit.ppu->memory);

    const int64_t cycles = unit.cycle_count();
    const int64_t frames = unit.frame_count();
    unit.save(-1);
    EXPECT_GT(fs::file_size(fs::path(unit.save_dir) / "-1"), NES::STATE_SIZE);
    EXPECT_EQ(leftover_temporaries(unit.save_dir), 0);

    unit.runFrame();
    unit.cpu->A ^= 0xFF;
    unit.cpu->X ^= 0xFF;
    unit.cpu->Y ^= 0xFF;
    unit.cpu->SP ^= 0xFF;
    unit.cpu->P ^= 0xC3;
    unit.cpu->PC ^= 0x1234;
    unit.cpu->memory[0x0123] = 0;
    unit.cpu->memory[0x6789] = 0;
    unit.ppu->memory[0x2345] = 0;

    ASSERT_TRUE(unit.load(-1));
    EXPECT_EQ(unit.cpu->A, before.A);
    EXPECT_EQ(unit.cpu->X, before.X);
    EXPECT_EQ(unit.cpu->Y, before.Y);
    EXPECT_EQ(unit.cpu->SP, before.SP);
    EXPECT_EQ(unit.cpu->P, before.P);
    EXPECT_EQ(unit.cpu->PC, before.PC);
    EXPECT_EQ(0, std::memcmp(unit.cpu->memory, before.memory, sizeof before.memory));
    EXPECT_EQ(0, std::memcmp(unit.ppu->memory, ppu_before.data(), ppu_before.size()));
    EXPECT_EQ(unit.cycle_count(), cycles);
    EXPECT_EQ(unit.frame_count(), frames);
    EXPECT_FALSE(unit.load(7));
}

TEST_F(HostStateSlots, FailedSaveKeepsThePreviousSlot) {
    NESUnit unit(write_image("game.nes", make_ines(1, 0)).c_str());
    unit.save(2);
    const std::vector<uint8_t> saved = read_bytes(fs::path(unit.save_dir) / "2");
    unit.cpu->memory[0] ^= 0xFF;
#if !defined(_WIN32)  // file size limits are POSIX
    try {
        const FileSizeLimit limit(4096);  // the state cannot be written whole
        unit.save(2);
        FAIL() << "save succeeded";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code().value(), EFBIG);
        EXPECT_EQ(e.path1(), fs::path(unit.save_dir) / "2");
    }
    EXPECT_EQ(read_bytes(fs::path(unit.save_dir) / "2"), saved);
#endif
    // A folder at the slot's name cannot be replaced by the file.
    fs::create_directories(fs::path(unit.save_dir) / "5" / "inside");
    EXPECT_THROW(unit.save(5), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(fs::path(unit.save_dir) / "5" / "inside"));
    EXPECT_EQ(leftover_temporaries(unit.save_dir), 0);
}

using HostBattery = TempHome;

TEST_F(HostBattery, WritesCartridgeRamIntoThisConsolesOwnFolder) {
    NESUnit first(write_image("first.nes", program_image(DMA_LOOP, 0x02)).c_str());
    for (int i = 0; i < 8192; ++i) first.cpu->memory[0x6000 + i] = static_cast<uint8_t>(i * 7 + 1);
    // A console built later moves the global folder elsewhere.
    NESUnit second(write_image("second.nes", make_ines(1, 0, 0, 0x02)).c_str());
    ASSERT_EQ(NES::config_dir, game_folder_text("second"));

    first.write_battery();
    const std::vector<uint8_t> file = read_bytes(game_folder("first") / "ram");
    ASSERT_EQ(file.size(), NES::BATTERY_SIZE);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), first.cpu->memory + 0x6000));
    EXPECT_FALSE(fs::exists(game_folder("second") / "ram"));
    EXPECT_EQ(leftover_temporaries(game_folder("first")), 0);

    // The next console of the same game mounts the file.
    NESUnit again((home / "first.nes").string().c_str());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), again.cpu->memory + 0x6000));
}

// GTROM saves in its flash: the battery file keeps the flash after the
// 8 KB, once the game has written to it, and the next console shows it.
TEST_F(HostBattery, GtromKeepsItsFlashAfterTheCartridgeRam) {
    std::vector<uint8_t> image = make_ines(32, 0, 111, 0x0B);  // 512 KB, battery, four-screen
    for (size_t i = 16; i < image.size(); ++i) image[i] = uint8_t(i * 13 + (i >> 12));
    const std::string path = write_image("gtrom.nes", image);
    {
        NESUnit unit(path.c_str());
        unit.write_battery();
        EXPECT_EQ(read_bytes(game_folder("gtrom") / "ram").size(), NES::BATTERY_SIZE) << "nothing written yet";
        for (const auto& [address, value] : {std::pair<uint16_t, uint8_t>{0x5000, 0x06}, {0xD555, 0xAA}, {0xAAAA, 0x55},
                                             {0xD555, 0xA0}, {0x8123, 0x00}})
            unit.cpu->write_address(address, value);
        unit.write_battery();
    }
    const std::vector<uint8_t> file = read_bytes(game_folder("gtrom") / "ram");
    ASSERT_EQ(file.size(), NES::BATTERY_SIZE + 512 * 1024);
    const size_t chip = 6 * 0x8000 + 0x123;
    EXPECT_EQ(file[NES::BATTERY_SIZE + chip], 0x00);
    EXPECT_EQ(file[NES::BATTERY_SIZE + chip + 1], image[16 + chip + 1]);

    NESUnit again(path.c_str());
    again.cpu->write_address(0x5000, 0x06);
    EXPECT_EQ(again.cpu->read_address(0x8123), 0x00);
    EXPECT_EQ(again.cpu->read_address(0x8124), image[16 + chip + 1]);
}

TEST_F(HostBattery, NothingIsWrittenWithoutBatteryRam) {
    NESUnit unit(write_image("plain.nes", make_ines(1, 0)).c_str());
    unit.write_battery();
    EXPECT_FALSE(fs::exists(game_folder("plain") / "ram"));
    NESUnit blank;
    EXPECT_NO_THROW(blank.write_battery());
}

TEST_F(HostBattery, FailedWriteThrowsAndKeepsThePreviousFile) {
    NESUnit unit(write_image("game.nes", make_ines(1, 0, 0, 0x02)).c_str());
    unit.cpu->memory[0x6000] = 0x11;
    unit.write_battery();
    unit.cpu->memory[0x6000] = 0x22;
#if !defined(_WIN32)  // file size limits are POSIX
    {
        const FileSizeLimit limit(4096);  // the file cannot be written whole
        EXPECT_THROW(unit.write_battery(), std::system_error);
    }
    const std::vector<uint8_t> file = read_bytes(game_folder("game") / "ram");
    ASSERT_EQ(file.size(), NES::BATTERY_SIZE);
    EXPECT_EQ(file[0], 0x11);
    EXPECT_EQ(leftover_temporaries(game_folder("game")), 0);
#endif

    fs::remove(game_folder("game") / "ram");
    fs::create_directories(game_folder("game") / "ram" / "inside");  // cannot be replaced by a file
    EXPECT_THROW(unit.write_battery(), std::system_error);
    EXPECT_EQ(leftover_temporaries(game_folder("game")), 0);
}

namespace {

// A NES 2.0 image of `mapper` with a battery and PRG-RAM / PRG-NVRAM shift
// counts `ram_shift` / `nvram_shift` (64 << n bytes, 0 none).
std::vector<uint8_t> nes2_battery_image(int mapper, int ram_shift, int nvram_shift) {
    std::vector<uint8_t> image = make_ines(2, 1, mapper, 0x02);
    image[7] |= 0x08;
    image[10] = uint8_t(ram_shift | nvram_shift << 4);
    return image;
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

using HostBatterySizes = TempHome;

TEST_F(HostBatterySizes, TheFileHoldsTheNvramTheHeaderGives) {
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        size_t size;
    };
    const Case cases[] = {
        {"iNES", make_ines(1, 1, 0, 0x02), NES::BATTERY_SIZE},
        {"NES 2.0, 8 KB", nes2_battery_image(0, 0, 7), 8192},
        {"NES 2.0, 2 KB", nes2_battery_image(4, 0, 5), 2048},
        {"NES 2.0, 32 KB on a board that maps 8 KB", nes2_battery_image(4, 0, 9), 8192},
        {"SOROM: 8 KB beside 8 KB kept", nes2_battery_image(1, 7, 7), 8192},
        {"SXROM, 32 KB", nes2_battery_image(1, 0, 9), 32768},
        {"MMC5, 32 KB", nes2_battery_image(5, 0, 9), 32768},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string game = "game" + std::to_string(n++);
        {
            NESUnit unit(write_image(game + ".nes", c.image).c_str());
            for (int i = 0; i < 0x2000; ++i) unit.cpu->memory[0x6000 + i] = uint8_t(i * 3 + n);
            unit.write_battery();
        }
        std::vector<uint8_t> file = read_bytes(game_folder(game) / "ram");
        ASSERT_EQ(file.size(), c.size);
        // The file starts with the bank shown at $6000, except on SOROM,
        // whose battery keeps the second chip and not the first (shown).
        const bool sorom = std::string(c.name).rfind("SOROM", 0) == 0;
        for (size_t i = 0; i < std::min<size_t>(c.size, 8192); ++i)
            ASSERT_EQ(file[i], sorom ? 0 : uint8_t(i * 3 + n)) << i;

        // Mounted again, the file's bytes come back: all of them, in order.
        for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 5 + 1);
        write_bytes(game_folder(game) / "ram", file);
        NESUnit again((home / (game + ".nes")).string().c_str());
        again.write_battery();
        EXPECT_EQ(read_bytes(game_folder(game) / "ram"), file);
    }
}

TEST_F(HostBatterySizes, FilesOfAnotherSizeLoadWhatFits) {
    for (const size_t size : {size_t(100), size_t(2048), size_t(4096), size_t(20000)}) {
        SCOPED_TRACE(size);
        const std::string game = "short" + std::to_string(size);
        NESUnit(write_image(game + ".nes", nes2_battery_image(0, 0, 5)).c_str()).write_battery();  // 2 KB
        std::vector<uint8_t> file(size);
        for (size_t i = 0; i < size; ++i) file[i] = uint8_t(i * 7 + 3);
        write_bytes(game_folder(game) / "ram", file);
        NESUnit unit((home / (game + ".nes")).string().c_str());
        const size_t loaded = std::min<size_t>(size, 2048);
        for (size_t i = 0; i < loaded; ++i) ASSERT_EQ(unit.cpu->memory[0x6000 + i], file[i]) << i;
        // The 2 KB repeat through $6000-$7FFF.
        EXPECT_EQ(unit.cpu->memory[0x6800], unit.cpu->memory[0x6000]);
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------- consoles from images in memory

using HostImage = TempHome;

std::vector<uint8_t> state_of(NESUnit& unit) {
    std::vector<uint8_t> image;
    unit.save_image([&image](size_t size) {
        image.resize(size);
        return image.data();
    });
    return image;
}

// The start-up lines without the one that shows memory addresses.
std::string without_addresses(const std::string& lines) {
    std::string kept;
    size_t start = 0;
    while (start < lines.size()) {
        const size_t end = std::min(lines.find('\n', start), lines.size() - 1) + 1;
        const std::string line = lines.substr(start, end - start);
        if (line.rfind("reset loc:", 0) != 0) kept += line;
        start = end;
    }
    return kept;
}

TEST_F(HostImage, BuiltFromBytesIsTheConsoleBuiltFromTheFile) {
    const std::vector<uint8_t> image = program_image(DMA_LOOP, 0x02);  // with a battery
    const std::string path = write_image("dma game.nes", image);
    std::vector<uint8_t> battery(8192);
    for (size_t i = 0; i < battery.size(); ++i) battery[i] = uint8_t(i * 13 + 5);
    fs::create_directories(game_folder("dma_game"));
    write_bytes(game_folder("dma_game") / "ram", battery);

    testing::internal::CaptureStdout();
    NESUnit from_file(path.c_str());
    const std::string file_lines = without_addresses(testing::internal::GetCapturedStdout());
    testing::internal::CaptureStdout();
    NESUnit from_bytes(image.data(), image.size(), "dma game.nes");
    EXPECT_EQ(without_addresses(testing::internal::GetCapturedStdout()), file_lines);
    EXPECT_NE(file_lines.find("RAM file exists: 1\n"), std::string::npos);
    EXPECT_EQ(from_bytes.save_dir, from_file.save_dir);
    EXPECT_EQ(from_bytes.battery_path(), game_folder_text("dma_game") + "/ram");
    EXPECT_TRUE(std::equal(battery.begin(), battery.end(), from_bytes.cpu->memory + 0x6000));
    for (int frame = 0; frame < 3; ++frame) {
        from_file.runFrame();
        from_bytes.runFrame();
    }
    EXPECT_EQ(state_of(from_bytes), state_of(from_file));
}

TEST_F(HostImage, AGivenHomeHoldsTheGameFolderAndTheBatteryFile) {
    const fs::path other = make_temp_folder("vintara-host-other-");
    const std::vector<uint8_t> image = make_ines(1, 0, 0, 0x02);
    const fs::path folder = other / ".config" / "Quillsim" / "saver";
    fs::create_directories(folder);
    write_bytes(folder / "ram", std::vector<uint8_t>(8192, 0x5A));
    {
        NESUnit unit(image.data(), image.size(), "roms/saver.nes", other.string());
        EXPECT_EQ(unit.save_dir, other.string() + "/.config/Quillsim/saver");
        EXPECT_EQ(unit.cpu->memory[0x6000], 0x5A);
        unit.cpu->memory[0x6000] = 0xA5;
        unit.write_battery();
    }
    EXPECT_EQ(read_bytes(folder / "ram")[0], 0xA5);
    EXPECT_FALSE(fs::exists(home / ".config"));  // HOME is not where it went
    fs::remove_all(other);
}

TEST_F(HostImage, AnEmptyGivenHomeIsNoHome) {
    const std::vector<uint8_t> image = make_ines(1, 0);
#if !defined(_WIN32)  // Windows falls back to the profile folder
    EXPECT_THROW(NESUnit(image.data(), image.size(), "game.nes", std::string()), std::runtime_error);
#endif
    EXPECT_FALSE(fs::exists(home / ".config"));
}

TEST_F(HostImage, ConsolesBuiltOnThreadsAtOnceKeepTheirOwnFolders) {
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 20;
    const std::vector<uint8_t> image = make_ines(1, 0, 0, 0x02);
    std::vector<fs::path> homes;
    for (int t = 0; t < THREADS; ++t) {
        homes.push_back(home / ("home" + std::to_string(t)));
        const fs::path folder = homes.back() / ".config" / "Quillsim" / "saver";
        fs::create_directories(folder);
        write_bytes(folder / "ram", std::vector<uint8_t>(8192, uint8_t(0x40 + t)));
    }
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    testing::internal::CaptureStdout();
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready < THREADS) std::this_thread::yield();
            for (int round = 0; round < ROUNDS; ++round) {
                const NES::QuietStartup quiet(true);
                NESUnit unit(image.data(), image.size(), "saver.nes", homes[t].string());
                const bool own = unit.game_dir == homes[t].string() + "/.config/Quillsim/saver" &&
                                 std::all_of(unit.cpu->memory + 0x6000, unit.cpu->memory + 0x8000,
                                             [t](uint8_t byte) { return byte == 0x40 + t; });
                if (!own) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // every build was quiet
    EXPECT_EQ(wrong, 0);
}

TEST_F(HostImage, UnusableBytesThrowTheFilesErrorAndMakeNoFolder) {
    std::vector<uint8_t> bad_magic = make_ines(1, 0);
    bad_magic[1] = 'X';
    std::vector<uint8_t> short_prg = make_ines(2, 0);
    short_prg.resize(20000);
    const std::vector<uint8_t> cases[] = {{}, {'N', 'E', 'S', 0x1A, 1}, bad_magic, short_prg};
    for (const std::vector<uint8_t>& image : cases) {
        SCOPED_TRACE(image.size());
        const std::string path = write_image("bad.nes", image);
        std::string from_file;
        try {
            NESUnit unit(path.c_str());
        } catch (const std::invalid_argument& error) {
            from_file = error.what();
        }
        ASSERT_FALSE(from_file.empty());
        try {
            NESUnit unit(image.data(), image.size(), "bad.nes");
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), from_file);
        }
    }
    EXPECT_FALSE(fs::exists(home / ".config"));
}

}  // namespace
