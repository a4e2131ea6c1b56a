// The process-wide save folder and path separator, and formatted printing
// of the console's diagnostic lines.
#include "glob_const.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace NES {

std::string config_dir;
char sep = '\0';

bool startup_quiet() {
    const char* value = std::getenv("VINTARA_QUIET");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

namespace {

thread_local int quiet_builds = 0;

}  // namespace

QuietStartup::QuietStartup(bool quiet) : quiet_(quiet) {
    if (quiet_) ++quiet_builds;
}

QuietStartup::~QuietStartup() {
    if (quiet_) --quiet_builds;
}

void startup_print(const char* format, ...) {
    if (quiet_builds > 0 || startup_quiet()) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

}  // namespace NES
