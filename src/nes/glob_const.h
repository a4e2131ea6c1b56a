#pragma once
// The process-wide save folder and path separator, and formatted printing
// of the console's diagnostic lines.
#include <string>

namespace NES {

// Per-game folder of the console most recently built from a cartridge, and
// the path separator, shared by every console in the process (the host sets
// them under a lock). Consoles read their battery file from their own folder;
// only CPU::loadRom(rom, true) looks here.
extern std::string config_dir;
extern char sep;

// Whether the start-up lines are silenced: the environment variable
// VINTARA_QUIET is set to anything but "" or "0". Read at every line, so a
// program may set it at any time before it builds a console.
bool startup_quiet();
// While one exists, the start-up lines of the consoles this thread builds
// are not printed (when `quiet`); other threads are not affected.
class QuietStartup {
public:
    explicit QuietStartup(bool quiet);
    ~QuietStartup();
    QuietStartup(const QuietStartup&) = delete;
    QuietStartup& operator=(const QuietStartup&) = delete;

private:
    bool quiet_;
};

// Prints one of the lines a console writes while it is built (printf's
// format), unless startup_quiet() or a QuietStartup of this thread.
#if defined(__GNUC__)
void startup_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
#else
void startup_print(const char* format, ...);
#endif

}  // namespace NES
