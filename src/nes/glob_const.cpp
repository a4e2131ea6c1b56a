#include "glob_const.h"

namespace NES {

std::string config_dir;
char sep = '\0';

}  // namespace NES
