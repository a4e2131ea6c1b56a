#pragma once
#include <string>

namespace NES {

// Per-game folder of the console most recently built from a cartridge path,
// and the path separator. Shared by every console in the process.
extern std::string config_dir;
extern char sep;

}  // namespace NES
