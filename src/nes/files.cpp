// The portable file and environment calls of files.h: POSIX calls on the
// path's bytes, or the C runtime's wide functions on Windows.
#include "files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace NES {

#if defined(_WIN32)

fs::path file_path(const std::string& path) { return fs::u8path(path); }

std::string path_text(const fs::path& path) { return path.u8string(); }

bool environment_variable(const char* name, std::string& value) {
    const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    const wchar_t* found = _wgetenv(wide_name.c_str());
    if (found == nullptr) return false;
    value = fs::path(found).u8string();
    return true;
}

int open_file(const char* path, OpenFor purpose) {
    const fs::path native = file_path(path);
    const int flags = purpose == OpenFor::reading ? _O_RDONLY : _O_WRONLY | _O_CREAT | _O_TRUNC;
    const int fd = _wopen(native.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0 && errno == EACCES) {
        // Windows refuses to open a folder as a file with "access denied".
        std::error_code ignored;
        if (fs::is_directory(native, ignored)) errno = EISDIR;
    }
    return fd;
}

int create_new_file(const char* path) {
    return _wopen(file_path(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

bool file_type_and_size(int fd, FileType& type, int64_t& size) {
    struct _stat64 status;
    if (_fstat64(fd, &status) != 0) return false;
    const unsigned kind = status.st_mode & _S_IFMT;
    type = kind == _S_IFREG ? FileType::regular : kind == _S_IFDIR ? FileType::directory : FileType::other;
    size = status.st_size;
    return true;
}

int64_t read_some(int fd, uint8_t* out, size_t size) {
    return _read(fd, out, static_cast<unsigned>(std::min<size_t>(size, INT_MAX)));
}

bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const int n = _write(fd, data, static_cast<unsigned>(std::min<size_t>(size, INT_MAX)));
        if (n < 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool sync_file(int fd) { return _commit(fd) == 0; }

bool close_file(int fd) { return _close(fd) == 0; }

namespace {

int errno_of_windows_error(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_WRITE_PROTECT: return EROFS;
        default: return EIO;
    }
}

}  // namespace

bool replace_file(const char* from, const char* to) {
    // rename() on Windows refuses to replace an existing file.
    if (MoveFileExW(file_path(from).c_str(), file_path(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    errno = errno_of_windows_error(GetLastError());
    return false;
}

void remove_file(const char* path) { _wunlink(file_path(path).c_str()); }

// Windows cannot sync a folder; MoveFileEx has already written the rename.
void sync_folder_of(const char*) {}

int64_t process_id() { return static_cast<int64_t>(GetCurrentProcessId()); }

#else

fs::path file_path(const std::string& path) { return fs::path(path); }

std::string path_text(const fs::path& path) { return path.native(); }

bool environment_variable(const char* name, std::string& value) {
    const char* found = std::getenv(name);
    if (found == nullptr) return false;
    value = found;
    return true;
}

int open_file(const char* path, OpenFor purpose) {
    if (purpose == OpenFor::reading) return ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Without blocking: a FIFO left at the path fails instead of waiting for a reader.
    return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
}

int create_new_file(const char* path) {
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool file_type_and_size(int fd, FileType& type, int64_t& size) {
    struct stat status;
    if (fstat(fd, &status) != 0) return false;
    type = S_ISREG(status.st_mode) ? FileType::regular : S_ISDIR(status.st_mode) ? FileType::directory : FileType::other;
    size = static_cast<int64_t>(status.st_size);
    return true;
}

int64_t read_some(int fd, uint8_t* out, size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, out, size);
        if (n >= 0 || errno != EINTR) return n;
    }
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

bool sync_file(int fd) { return ::fsync(fd) == 0; }

bool close_file(int fd) { return ::close(fd) == 0; }

bool replace_file(const char* from, const char* to) { return ::rename(from, to) == 0; }

void remove_file(const char* path) { ::unlink(path); }

int64_t process_id() { return static_cast<int64_t>(::getpid()); }

void sync_folder_of(const char* path) {
    const std::string folder = fs::path(path).parent_path().string();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

#endif

}  // namespace NES
