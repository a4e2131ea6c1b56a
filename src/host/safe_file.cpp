// The console's own files written safely (see safe_file.h).
#include "safe_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "files.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_file_error(const char* what, const std::string& path, int err) {
    throw fs::filesystem_error(what, NES::file_path(path), std::error_code(err, std::generic_category()));
}

// 64 random bits drawn once per process: a forked child, whose process id
// differs, draws its own. (Opening a random device can cost more than the
// whole save: in a virtual machine its processor queries trap to the host.)
uint64_t process_random_bits() {
    static std::atomic<uint64_t> bits{0};
    static std::atomic<int64_t> drawn_by{-1};
    const int64_t process = NES::process_id();
    if (drawn_by.load(std::memory_order_acquire) != process) {
        std::random_device device;
        bits.store((uint64_t(device()) << 32) ^ device(), std::memory_order_relaxed);
        drawn_by.store(process, std::memory_order_release);
    }
    return bits.load(std::memory_order_relaxed);
}

// A name no other writer uses at the same time: the process's random bits
// and a counter. The exclusive creation still checks that nothing is there.
std::string unique_token() {
    static std::atomic<uint64_t> counter{0};
    uint64_t z = process_random_bits() ^ counter.fetch_add(1, std::memory_order_relaxed);
    // splitmix64's finaliser spreads the counter's bits.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(z));
    return text;
}

// The temporary file's path for `path`: a hidden name in the same folder,
// so that the rename stays within one file system.
std::string temporary_path(const std::string& path) {
#if defined(_WIN32)
    const size_t slash = path.find_last_of("/\\");
#else
    const size_t slash = path.rfind('/');
#endif
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, name) + "." + path.substr(name, 64) + "." + unique_token() + ".tmp";
}

// Creates the temporary file for `path`; returns its descriptor and stores
// its name in `temp`, or returns -1 with errno set.
int create_temporary(const std::string& path, std::string& temp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = temporary_path(path);
        const int fd = NES::create_new_file(temp.c_str());
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

void write_file_atomically(const std::string& path, const uint8_t* data, size_t size, bool durable) {
    std::string temp;
    const int fd = create_temporary(path, temp);
    if (fd < 0) throw_file_error("cannot write", path, errno);
    int err = 0;
    if (!NES::write_all(fd, data, size) || (durable && !NES::sync_file(fd))) err = errno;
    if (!NES::close_file(fd) && err == 0) err = errno;
    if (err == 0 && !NES::replace_file(temp.c_str(), path.c_str())) err = errno;
    if (err != 0) {
        NES::remove_file(temp.c_str());
        throw_file_error("cannot write", path, err);
    }
    if (durable) NES::sync_folder_of(path.c_str());
}

size_t read_file(const std::string& path, std::unique_ptr<uint8_t[]>& out, size_t limit) {
    const int fd = NES::open_file(path.c_str(), NES::OpenFor::reading);
    if (fd < 0) throw_file_error("cannot read", path, errno);
    NES::FileType type;
    int64_t file_size = 0;
    size_t capacity = limit;
    if (NES::file_type_and_size(fd, type, file_size) && type == NES::FileType::regular && file_size >= 0)
        capacity = std::min(limit, static_cast<size_t>(file_size) + 1);  // + 1: a file that grew shows it
    out.reset(new uint8_t[capacity]);  // not zeroed: the read fills what is used
    size_t total = 0;
    while (total < capacity) {
        const int64_t n = NES::read_some(fd, out.get() + total, capacity - total);
        if (n == 0) break;
        if (n < 0) {
            const int err = errno;
            NES::close_file(fd);
            throw_file_error("cannot read", path, err);
        }
        total += static_cast<size_t>(n);
    }
    NES::close_file(fd);
    return total;
}
