#pragma once
// Files and environment variables the same way on every platform. A path is
// the text Python hands over: the path's own bytes on POSIX systems, UTF-8 on
// Windows (where the C runtime's narrow functions would take the ANSI code
// page instead). Failures set errno, as the POSIX calls do.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace NES {

// The std::filesystem path of a path given as text, and back.
std::filesystem::path file_path(const std::string& path);
std::string path_text(const std::filesystem::path& path);

// The value of an environment variable; false when it is not set.
bool environment_variable(const char* name, std::string& value);

enum class OpenFor { reading, writing };
enum class FileType { regular, directory, other };

// Opens a file as a descriptor that child processes do not inherit, or
// returns -1. Reading never waits for a writer (a FIFO at the path does not
// block); writing creates the file or empties it.
int open_file(const char* path, OpenFor purpose);
// Creates a new file for writing, or returns -1 (errno EEXIST when anything
// is at the path already, a symbolic link included: it is never followed).
int create_new_file(const char* path);
bool file_type_and_size(int fd, FileType& type, int64_t& size);
// Up to `size` bytes; 0 at the end of the file, -1 on an error. An
// interrupted read is resumed.
int64_t read_some(int fd, uint8_t* out, size_t size);
bool write_all(int fd, const uint8_t* data, size_t size);
// Waits until the file's data is on the disk.
bool sync_file(int fd);
bool close_file(int fd);
// Renames `from` to `to`, replacing a file at `to` in one step.
bool replace_file(const char* from, const char* to);
// Waits until the entries of the folder holding `path` (a rename in it) are
// on the disk, where the system allows that.
void sync_folder_of(const char* path);
void remove_file(const char* path);
// This process's id (a forked child has its own).
int64_t process_id();

}  // namespace NES
