#include "wrapper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "glob_const.h"
#include "savestate.h"
#include "scheduler.h"

namespace fs = std::filesystem;

namespace {

void do_nothing() {}

[[noreturn]] void throw_file_error(const char* what, const std::string& path, int err) {
    throw fs::filesystem_error(what, fs::path(path), std::error_code(err, std::generic_category()));
}

bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Writes the file through a temporary file in the same folder that is renamed
// over `path`, so that a failed or interrupted write never leaves a truncated
// file behind: `path` holds either its old or its new content. With `durable`
// the data is synced to the disk before the rename, so it also survives a
// power cut; the battery file (the game's own saves) is written this way.
// State slots are not: programs that search with them save many per second,
// a sync costs more than the rest of a save, and a slot damaged by a power
// cut is refused by its checksum.
void write_file_atomically(const std::string& path, const uint8_t* data, size_t size, bool durable) {
    const std::string temp = path + ".tmp";
    // Without blocking: a FIFO left at the temporary path fails instead of waiting for a reader.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) throw_file_error("cannot write", path, errno);
    int err = 0;
    if (!write_all(fd, data, size) || (durable && ::fsync(fd) != 0)) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        throw_file_error("cannot write", path, err);
    }
}

// Reads at most `limit` bytes from the start of the file; returns how many.
// Opens without blocking so that a FIFO at the path cannot hang the caller.
size_t read_file(const std::string& path, uint8_t* out, size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw_file_error("cannot read", path, errno);
    size_t total = 0;
    while (total < limit) {
        const ssize_t n = ::read(fd, out + total, limit - total);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            throw_file_error("cannot read", path, err);
        }
        total += static_cast<size_t>(n);
    }
    ::close(fd);
    return total;
}

}  // namespace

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

NESUnit::NESUnit() : perframefunc(do_nothing) {
    std::printf("No rom specified.\n");
    rom = std::make_unique<NES::ROM>();
    std::printf("rom created.\n");
    build();
    std::fflush(stdout);
}

NESUnit::NESUnit(const char* path) : perframefunc(do_nothing) {
    // The image is parsed first, so that a file that cannot be used creates no folders.
    rom = std::make_unique<NES::ROM>(path);
    detectOS(path);
    build();
    std::fflush(stdout);
}

void NESUnit::build() {
    cpu = std::make_unique<NES::CPU>(false);
    apu = std::make_unique<NES::APU>();
    apu->setCPU(cpu.get());
    apu->sample_rate = 44100;
    cpu->apu = apu.get();
    cpu->loadRom(*rom, true);
    cpu->set_controller(&controller1, 0);
    cpu->set_controller(&controller2, 1);
    cpu->reset();
    ppu = std::make_unique<NES::PPU>(cpu.get());
}

NESUnit::~NESUnit() {
    if (run_thread.joinable()) {
        running = false;
        paused = false;
        run_thread.join();
    }
    rom.reset();
    cpu.reset();
    ppu.reset();
    apu.reset();
}

void NESUnit::single_cycle() { NES::step(*cpu, *apu, *ppu, perframefunc); }

void NESUnit::runFrame() {
    const int64_t frames = ppu->frames;
    while (ppu->frames == frames) single_cycle();
}

void NESUnit::perFrame(const std::function<void()>& f) {
    // The previous function is released only after the replacement is in place.
    std::function<void()> previous = std::move(perframefunc);
    if (f)
        perframefunc = f;
    else
        perframefunc = do_nothing;
}

void NESUnit::setController(ControllerWrapper& c, int port) {
    if (port != 0 && port != 1)
        throw std::invalid_argument("controller port must be 0 or 1, not " + std::to_string(port));
    cpu->set_controller(&c.controller, static_cast<uint8_t>(port));
}

void NESUnit::detectOS(const char* path) {
    const std::string name = game_name(path);
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0')
        throw std::runtime_error("HOME is not set: cannot find the save folder HOME/.config/" +
                                 std::string(PROGRAM_FOLDER));
    std::string dir = std::string(home) + "/.config";
    NES::sep = '/';
    std::printf("LINUX, %s\n", dir.c_str());
    if (!fs::exists(dir)) fs::create_directories(dir);
    dir += NES::sep;
    dir += PROGRAM_FOLDER;
    if (!fs::exists(dir)) fs::create_directory(dir);
    dir += NES::sep;
    dir += name;
    std::printf("%s\n", dir.c_str());
    if (fs::exists(dir))
        std::printf("Folder already exists. Checking for save...\n");
    else
        fs::create_directory(dir);
    NES::config_dir = dir;
    save_dir = dir;
    game_dir = dir;
}

bool NESUnit::setSaveDir(std::string dir) {
    if (dir.empty() || !fs::exists(dir)) return false;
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
    const std::vector<uint8_t> image = NES::save_machine(*cpu, *ppu, *apu);
    write_file_atomically(path, image.data(), image.size(), false);
}

bool NESUnit::load(int slot) {
    const std::string path = slot_path(slot);
    if (!fs::exists(path)) return false;
    // One byte more than the longest image, to tell a longer file from one that fits.
    const size_t limit = NES::STATE_SIZE + NES::MAX_TRAILER_SIZE + 1;
    const std::unique_ptr<uint8_t[]> image(new uint8_t[limit]);  // not zeroed: the read fills what is used
    const size_t size = read_file(path, image.get(), limit);
    const std::string why = NES::load_machine(image.get(), size, *cpu, *ppu, *apu);
    if (!why.empty()) throw std::invalid_argument("state slot file " + path + " is not a state of this console: " + why);
    return true;
}

std::string NESUnit::battery_path() const { return game_dir.empty() ? std::string() : game_dir + "/ram"; }

void NESUnit::write_battery() {
    if (!rom->battery || game_dir.empty()) return;
    uint8_t ram[NES::BATTERY_SIZE];
    cpu->save_ram(ram);
    write_file_atomically(battery_path(), ram, sizeof ram, true);
}
